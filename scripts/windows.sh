#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds velm.exe for 64-bit Windows with MinGW-w64 into build-win/ and
# tries it under Wine: the core tests, the demo download against a virtual chip,
# and `convert` both ways compared byte for byte with the Linux build. Leaves
# build-win/velm-<version>-windows-x86_64.zip (velm.exe, README.txt, the
# WinUSB INF, LICENSE.txt, NOTICE.txt and THIRD-PARTY.txt). The window is not built: see "The window on Windows" in README.md.
#
# libusb is built from Debian's source package once and kept in build-win/prefix;
# a second run only rebuilds what changed. VELM_LINUX names a Linux velm to
# compare with (default build/src/velm; without it, velm is built in build-run/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -gt 0 ]; then
  echo "windows.sh: takes no arguments" >&2
  exit 64
fi

scripts/deps.sh windows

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

# libusb-1.0, static, from Debian's source package. Its version goes into
# THIRD-PARTY.txt, and its source files stay in build-win/libusb-source/ to be
# offered beside the zip (libusb's licence asks for the source of what ships).
libusb_version_file=$prefix/libusb-source-version
build_libusb() {
  if [ -f "$prefix/lib/libusb-1.0.a" ] && [ -f "$prefix/lib/pkgconfig/libusb-1.0.pc" ] && [ -s "$libusb_version_file" ]; then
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
  rm -rf "$out/libusb-source" && mkdir -p "$out/libusb-source"
  find "$src/libusb" -maxdepth 1 -type f -exec mv {} "$out/libusb-source/" \;
  sed -n 's/^Version: //p' "$out"/libusb-source/*.dsc | head -n 1 >"$libusb_version_file"
  [ -s "$libusb_version_file" ] || {
    echo "windows.sh: the libusb-1.0 source package names no version" >&2
    exit 1
  }
  rm -rf "$src/libusb"
}

build_libusb

say "configure and build velm.exe and the core tests"
cmake -S . -B "$out/velm" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELM_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELM_WERROR=ON >/dev/null
cmake --build "$out/velm" -j "$jobs" --target velm_cli velm_core_tests

# Wine, headless: a prefix of our own, no debug chatter, no offer to install
# Mono or Gecko. wineboot creates the prefix once (about 15 s).
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "Wine prefix in $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
# Windows console output ends its lines in CR LF.
unix_lines() { tr -d '\r'; }
# shellcheck disable=SC1003 # a backslash, not an escaped quote
forward_slashes() { tr '\\' '/'; }

say "core tests under Wine"
tests_log=$out/core-tests.log
(cd "$out/velm" && "$wine" tests/velm_core_tests.exe --gtest_brief=1) >"$tests_log" 2>&1 || {
  unix_lines <"$tests_log" | tail -n 60
  echo "windows.sh: core tests failed under Wine (log: $tests_log)" >&2
  exit 1
}
unix_lines <"$tests_log" | grep -E '^\[ *(PASSED|SKIPPED|FAILED) *\]|^\[==========\]|Skipped|POSIX only' || true

# The window: built, its dialog layer's and its own tests run with Wine's null
# display driver (windows without a display), then the program itself.
say "the window: VelmVovOvav.exe, the dialog-layer and window tests under Wine"
cmake --build "$out/velm" -j "$jobs" --target VelmVovOvav velm_win32_tests velm_dialog_tests
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
for suite in tests/velm_dialog_tests tests/win32/velm_win32_tests; do
  suite_log=$out/$(basename "$suite").log
  (cd "$out/velm" && timeout 600 "$wine" "$suite.exe" --gtest_brief=1) >"$suite_log" 2>&1 || {
    unix_lines <"$suite_log" | tail -n 60
    echo "windows.sh: $(basename "$suite") failed under Wine (log: $suite_log)" >&2
    exit 1
  }
  unix_lines <"$suite_log" | grep -E '^\[ *(PASSED|SKIPPED|FAILED) *\]|^\[==========\]' || true
done
window_exe=$out/velm/src/win32/VelmVovOvav.exe
window_dlls=$($triple-objdump -p "$window_exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
for dll in $window_dlls; do
  case "$dll" in
  kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | msvcrt.dll | comctl32.dll | comdlg32.dll | uxtheme.dll | \
    shell32.dll | ole32.dll | setupapi.dll | ws2_32.dll | api-ms-win-*) ;;
  *)
    echo "windows.sh: VelmVovOvav.exe needs $dll, which Windows does not bring" >&2
    exit 1
    ;;
  esac
done
# An image on the command line is downloaded at once and the window closes
# on PASS; nobody can close it here, so exiting in time means it passed.
status=0
(cd "$root" && VELM_SIMULATE=VelmA100 timeout 120 "$wine" "$window_exe" 'examples\blinky-velma100.hex') \
  >"$out/window.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "windows.sh: VelmVovOvav.exe with the demo image did not close on PASS (status $status)" >&2
  exit 1
fi
# After a failure the window stays open with the cause in its log (the
# window tests read that log): a file that is no image, and a Download with
# no chip attached. Still running after some seconds, it is stopped here.
printf 'not an image\n' >"$out/window-bad.hex"
for attempt in "VelmA100 window-bad.hex" "- $root/examples/blinky-velma100.hex"; do
  read -r models image <<<"$attempt"
  [ "$models" = - ] && models=
  [ "$image" = "${image#/}" ] || image=Z:${image//\//\\}
  status=0
  (cd "$out" && VELM_SIMULATE=$models timeout 8 "$wine" "$window_exe" "$image") >>"$out/window.log" 2>&1 || status=$?
  if [ "$status" -ne 124 ]; then
    echo "windows.sh: VelmVovOvav.exe $image (chips: ${models:-none}) did not stay open after its failure (status $status)" >&2
    exit 1
  fi
done
$triple-strip -o "$out/window-stripped.exe" "$window_exe"
window_size=$(stat -c %s "$out/window-stripped.exe")
rm -f "$out/window-stripped.exe"
say "VelmVovOvav.exe: closes on PASS, stays open after a failure; $window_size bytes stripped (uses $window_dlls)"

say "demo download under Wine"
demo_log=$out/demo.log
status=0
(cd "$root" && "$wine" "$out/velm/src/velm.exe" --simulate VelmA100 download 'examples\blinky-velma100.hex') \
  >"$demo_log" 2>&1 || status=$?
unix_lines <"$demo_log"
if [ "$status" -ne 0 ] || [ "$(unix_lines <"$demo_log" | tail -n 1)" != "PASS" ]; then
  echo "windows.sh: the demo download did not end in PASS (status $status)" >&2
  exit 1
fi

# convert both ways with velm.exe and the Linux velm, in twin folders with the
# same relative names (the Windows side with backslashes); files and log must match.
linux_velm=${VELM_LINUX:-$root/build/src/velm}
if [ ! -x "$linux_velm" ]; then
  say "building the Linux velm for the comparison"
  # As scripts/run.sh builds it: without the tests, whose tools this purpose does not install.
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON \
    -DVELM_TESTS=OFF -DVELM_BENCH=OFF -DVELM_USB_TESTS=OFF >/dev/null
  cmake --build build-run -j "$jobs" --target velm_cli
  linux_velm=$root/build-run/src/velm
fi
say "convert HEX<->BIN under Wine against $linux_velm"
compare=$out/convert
rm -rf "$compare"
for side in linux windows; do
  mkdir -p "$compare/$side/in" "$compare/$side/out"
  cp examples/blinky-velma100.hex examples/blinky-velma100.bin tests/data/export-0800FFE0-50.hex "$compare/$side/in/"
done
# name of the input, output, extra options
conversions=(
  "blinky-velma100.hex blinky-from-hex.bin"
  "blinky-velma100.bin blinky-from-bin.hex --address 0x08000000"
  "export-0800FFE0-50.hex export.bin"
  "export-0800FFE0-50.hex export.hex"
  "blinky-velma100.bin blinky-b200.hex --address 0x08002000 --size 0x1800 --model VelmB200"
)
compared=0
for conversion in "${conversions[@]}"; do
  read -r input output options <<<"$conversion"
  # shellcheck disable=SC2086 # options are words
  if ! (cd "$compare/linux" && "$linux_velm" convert "in/$input" "out/$output" $options) >"$compare/linux.log" 2>&1; then
    cat "$compare/linux.log" >&2
    echo "windows.sh: the Linux velm failed to convert $input" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  if ! (cd "$compare/windows" && "$wine" "$out/velm/src/velm.exe" convert "in\\$input" "out\\$output" $options) \
    >"$compare/windows.log" 2>&1; then
    unix_lines <"$compare/windows.log" >&2
    echo "windows.sh: velm.exe failed to convert $input" >&2
    exit 1
  fi
  if ! cmp -s "$compare/linux/out/$output" "$compare/windows/out/$output"; then
    echo "windows.sh: convert $input -> $output differs between Linux and Windows" >&2
    exit 1
  fi
  if ! diff <(cat "$compare/linux.log") <(unix_lines <"$compare/windows.log" | forward_slashes) >/dev/null; then
    echo "windows.sh: convert $input -> $output logs differently on Windows:" >&2
    diff <(cat "$compare/linux.log") <(unix_lines <"$compare/windows.log" | forward_slashes) >&2 || true
    exit 1
  fi
  compared=$((compared + 1))
done
say "convert: $compared conversions byte for byte identical to Linux"

# The zip: the program, statically linked (it must need no DLL beyond Windows'
# own), and a README for Windows users.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/velm/CMakeCache.txt")
exe_version=$("$wine" "$out/velm/src/velm.exe" --version 2>&1 | unix_lines)
if [ "$exe_version" != "velm $version" ]; then
  echo "windows.sh: velm.exe --version prints '$exe_version', the project is $version" >&2
  exit 1
fi
zip_name=velm-$version-windows-x86_64
stage=$out/$zip_name
rm -rf "$stage" "$out/$zip_name.zip"
mkdir -p "$stage"
$triple-strip -o "$stage/velm.exe" "$out/velm/src/velm.exe"
dlls=$($triple-objdump -p "$stage/velm.exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
for dll in $dlls; do
  case "$dll" in
  kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | setupapi.dll | ole32.dll | shell32.dll | ws2_32.dll | \
    api-ms-win-*) ;;
  *)
    echo "windows.sh: velm.exe needs $dll, which Windows does not bring" >&2
    exit 1
    ;;
  esac
done
crlf() { sed 's/$/\r/'; }
sed "s/@VERSION@/$version/" packaging/windows/README.txt | crlf >"$stage/README.txt"
crlf <packaging/windows/velm-winusb.inf >"$stage/velm-winusb.inf"
# The licence and the notices of what velm.exe holds, libusb's source version among them.
crlf <LICENSE >"$stage/LICENSE.txt"
crlf <NOTICE >"$stage/NOTICE.txt"
packaging/third-party.sh windows "$version" "$(cat "$libusb_version_file")" | crlf >"$stage/THIRD-PARTY.txt"
(cd "$out" && zip -q -r -X "$zip_name.zip" "$zip_name")
say "$out/$zip_name.zip: $(stat -c %s "$out/$zip_name.zip") bytes (velm.exe uses $dlls)"
