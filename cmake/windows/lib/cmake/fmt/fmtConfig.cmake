# SPDX-License-Identifier: Apache-2.0
# {fmt} for the Windows build: Debian's headers, header-only.
include(${CMAKE_CURRENT_LIST_DIR}/../../../DebianHeaders.cmake)
velm_debian_headers(fmt::fmt fmt)
if(TARGET fmt::fmt)
  target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
endif()
