# SPDX-License-Identifier: Apache-2.0
# nlohmann-json for the Windows build: Debian's headers.
include(${CMAKE_CURRENT_LIST_DIR}/../../../DebianHeaders.cmake)
velm_debian_headers(nlohmann_json::nlohmann_json nlohmann)
