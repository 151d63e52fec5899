# SPDX-License-Identifier: Apache-2.0
# Shared by the package files beside it: Debian's header-only libraries for the
# Windows build. Their own CMake files point at /usr/include, which would put the
# host's C library before MinGW's, so each library's folder is linked alone into
# the build tree and used from there.
function(velm_debian_headers target folder)
  if(TARGET ${target})
    return()
  endif()
  set(root /usr/include)
  if(NOT EXISTS ${root}/${folder})
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE PARENT_SCOPE)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "${root}/${folder} is missing" PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/debian-headers/${folder})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${root}/${folder} ${dir}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
endfunction()
