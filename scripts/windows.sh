#!/usr/bin/env bash
# Cross-builds velm.exe for 64-bit Windows with MinGW-w64 into build-win/ and
# tries it under Wine: the core tests, the demo download against a virtual chip,
# and `convert` both ways compared byte for byte with the Linux build. Leaves
# build-win/velm-<version>-windows-x86_64.zip (velm.exe, README.txt).
#
#   scripts/windows.sh            the above
#   scripts/windows.sh --window   also VelmVovOvav.exe, on a Qt cross-built
#                                 from Debian's sources (slow; not run by CI)
#
# libusb is built from Debian's source package once and kept in build-win/prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

window=0
for arg in "$@"; do
  case "$arg" in
  --window) window=1 ;;
  *)
    echo "windows.sh: unknown argument: $arg" >&2
    exit 64
    ;;
  esac
done

scripts/deps.sh

jobs=${VELM_JOBS:-2}
out=$root/build-win
prefix=$out/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
mkdir -p "$out"

say() { echo "windows.sh: $*"; }

# apt-get with a private list of source repositories: the machine's own apt
# configuration is neither read for sources nor changed.
apt_sources() {
  local state=$out/apt-src
  mkdir -p "$state/lists/partial" "$state/archives/partial"
  printf '%s\n' "deb-src http://deb.debian.org/debian bookworm main" \
    "deb-src http://deb.debian.org/debian-security bookworm-security main" >"$state/sources.list"
  apt-get -q \
    -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$state/lists" -o Dir::Cache::Archives="$state/archives" \
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    -o APT::Sandbox::User=root "$@"
}

# libusb-1.0, static, from Debian's source package.
build_libusb() {
  if [ -f "$prefix/lib/libusb-1.0.a" ] && [ -f "$prefix/lib/pkgconfig/libusb-1.0.pc" ]; then
    return
  fi
  say "libusb-1.0 for Windows from Debian's sources"
  local src=$out/src
  rm -rf "$src/libusb" && mkdir -p "$src/libusb"
  apt_sources update >/dev/null
  (cd "$src/libusb" && apt_sources source libusb-1.0 >/dev/null)
  local dir
  dir=$(find "$src/libusb" -mindepth 1 -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n 1)
  [ -n "$dir" ] || {
    echo "windows.sh: apt-get source libusb-1.0 gave no source folder" >&2
    exit 1
  }
  (cd "$dir" &&
    ./configure -q --host=$triple --prefix="$prefix" --disable-shared --enable-static \
      --disable-udev --disable-examples-build --disable-tests-build CFLAGS="-O2" >/dev/null &&
    make -s -j "$jobs" >/dev/null && make -s install >/dev/null)
  rm -rf "$src/libusb"
}

start=$(date +%s)
build_libusb

say "configure and build velm.exe and the core tests"
cmake -S . -B "$out/velm" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELM_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELM_WERROR=ON >/dev/null
cmake --build "$out/velm" -j "$jobs" --target velm_cli velm_core_tests
