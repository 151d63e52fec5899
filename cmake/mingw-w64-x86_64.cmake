# SPDX-License-Identifier: Apache-2.0
# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model, so std::thread works).
# Libraries built for Windows go under VELM_WIN_PREFIX (default: build-win/prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velm_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_velm_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velm_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_velm_triple}-windres)
set(CMAKE_AR ${_velm_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_velm_triple}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT DEFINED VELM_WIN_PREFIX)
  set(VELM_WIN_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build-win/prefix")
endif()
get_filename_component(VELM_WIN_PREFIX "${VELM_WIN_PREFIX}" ABSOLUTE)
# try_compile reads this file again in the same process, where it would set
# pkg-config's path from the default prefix instead of the one given.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELM_WIN_PREFIX)

# Search the target's libraries in the MinGW sysroot, our prefix and windows/ (package files for
# Debian's header-only libraries and GoogleTest's sources) only; programs come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_velm_triple} ${VELM_WIN_PREFIX} ${CMAKE_CURRENT_LIST_DIR}/windows)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${VELM_WIN_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine when it is there (Debian: wine64). Set WINEPREFIX and
# WINEDEBUG=-all in the environment; scripts/windows.sh does.
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
