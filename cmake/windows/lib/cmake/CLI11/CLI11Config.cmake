# SPDX-License-Identifier: Apache-2.0
# CLI11 for the Windows build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/../../../DebianHeaders.cmake)
velm_debian_headers(CLI11::CLI11 CLI)
