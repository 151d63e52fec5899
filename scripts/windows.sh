#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Cross-builds velm.exe for 64-bit Windows with MinGW-w64 into build-win/ and
# tries it under Wine: the core tests, the window (VelmVovOvav.exe) with the
# dialog layer's and its own tests under Wine's null display driver, the demo
# download against a virtual chip, per-board serial numbers in an SQLite file,
# `convert` both ways compared byte for byte with the Linux build, and a path
# with non-ASCII folder and file names. Leaves
# build-win/velm-<version>-windows-x86_64.zip (velm.exe, the window
# VelmVovOvav.exe, the sample image, README.txt, the WinUSB INF, LICENSE.txt,
# NOTICE.txt and THIRD-PARTY.txt), and checks the README's first command in
# the unpacked zip.
#
# libusb and SQLite are built from Debian's source packages once and kept in
# build-win/prefix; a second run only rebuilds what changed. VELM_LINUX names a
# Linux velm to compare with (default build/src/velm; without it, velm is built
# in build-run/).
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

# Debian's source package $1, unpacked into $out/src/$1; prints its folder.
fetch_source() {
  local into=$out/src/$1
  rm -rf "$into" && mkdir -p "$into"
  apt_sources update >/dev/null
  (cd "$into" && apt_sources source "$1" >/dev/null)
  local dir
  dir=$(find "$into" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1)
  [ -n "$dir" ] || {
    echo "windows.sh: apt-get source $1 gave no source folder" >&2
    exit 1
  }
  echo "$dir"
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
  local src=$out/src/libusb-1.0 dir
  dir=$(fetch_source libusb-1.0)
  (cd "$dir" &&
    ./configure -q --host=$triple --prefix="$prefix" --disable-shared --enable-static \
      --disable-udev --disable-examples-build --disable-tests-build CFLAGS="-O2" >/dev/null &&
    make -s -j "$jobs" >/dev/null && make -s install >/dev/null)
  rm -rf "$out/libusb-source" && mkdir -p "$out/libusb-source"
  find "$src" -maxdepth 1 -type f -exec mv {} "$out/libusb-source/" \;
  sed -n 's/^Version: //p' "$out"/libusb-source/*.dsc | head -n 1 >"$libusb_version_file"
  [ -s "$libusb_version_file" ] || {
    echo "windows.sh: the libusb-1.0 source package names no version" >&2
    exit 1
  }
  rm -rf "$src"
}

build_libusb

# SQLite, static, from Debian's source package: the line database of
# `velm serial` and --serial. Its build makes the one-file amalgamation with
# the host's compiler and tclsh; that file is then compiled for Windows. Its
# version goes into THIRD-PARTY.txt (SQLite is in the public domain).
sqlite_version_file=$prefix/sqlite-source-version
build_sqlite() {
  if [ -f "$prefix/lib/libsqlite3.a" ] && [ -f "$prefix/include/sqlite3.h" ] && [ -s "$sqlite_version_file" ]; then
    return
  fi
  say "SQLite for Windows from Debian's sources"
  local src=$out/src/sqlite3 dir
  dir=$(fetch_source sqlite3)
  mkdir -p "$src/amalgamation"
  # velm never loads SQLite extensions, so the code that would is left out.
  (cd "$src/amalgamation" &&
    "$dir/configure" -q --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null &&
    $triple-gcc-posix -O2 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_THREADSAFE=1 -c sqlite3.c -o sqlite3.o &&
    $triple-gcc-ar-posix rcs libsqlite3.a sqlite3.o)
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$src/amalgamation/libsqlite3.a" "$prefix/lib/"
  cp "$src/amalgamation/sqlite3.h" "$prefix/include/"
  sed -n 's/^Version: //p' "$src"/*.dsc | head -n 1 >"$sqlite_version_file"
  [ -s "$sqlite_version_file" ] || {
    echo "windows.sh: the sqlite3 source package names no version" >&2
    exit 1
  }
  rm -rf "$src"
}

build_sqlite

# The Linux programs this script uses: the velm to compare with, and the tool
# that draws the window's icon. VELM_LINUX names a ready velm; otherwise they
# are brought up to date in build/ when it is configured, or are built in
# build-run/ as scripts/run.sh builds them: without the tests, whose tools this
# purpose does not install.
linux_program() { # TARGET PATH-IN-BUILD
  if [ -f "$root/build/CMakeCache.txt" ] && cmake --build "$root/build" -j "$jobs" --target "$1" >&2; then
    echo "$root/build/$2"
    return
  fi
  say "building the Linux $1" >&2
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON \
    -DVELM_TESTS=OFF -DVELM_BENCH=OFF -DVELM_USB_TESTS=OFF >/dev/null
  cmake --build build-run -j "$jobs" --target "$1" >&2
  echo "$root/build-run/$2"
}

# The window's icon, drawn by the same code as the Linux icon.
icon=$out/VelmVovOvav.ico
"$(linux_program velm_render_app_icon src/qt/velm_render_app_icon)" --ico "$icon" 16 24 32 48 64 256

say "configure and build velm.exe, the window and the core tests"
cmake -S . -B "$out/velm" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVELM_WIN_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELM_WERROR=ON -DVELM_WIN_ICON="$icon" \
  -DVELM_SQLITE=ON -DVELM_POSTGRESQL=OFF >/dev/null
cmake --build "$out/velm" -j "$jobs" --target velm_cli velm_core_tests VelmVovOvav

# Wine, headless: a prefix of our own, no debug chatter, no offer to install
# Mono or Gecko. wineboot creates the prefix once (about 15 s).
export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
wine=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "Wine prefix in $WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
# Windows with no display: Wine's null graphics driver. Wine's desktop process
# keeps the driver it started with, and while it runs no new window can be
# created under the other one; so after a change the prefix's server (and the
# desktop with it) is stopped, to start again with the null driver.
if ! "$wine" reg query 'HKCU\Software\Wine\Drivers' /v Graphics 2>/dev/null | tr -d '\r' | grep -q 'REG_SZ *null$'; then
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  /usr/lib/wine/wineserver -w 2>/dev/null || true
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
say "VelmVovOvav.exe: closes on PASS, stays open after a failure"
# A bad VELM_SIMULATE on a scripted start (an image on the command line):
# nobody could close a message box, so the cause goes to stderr and the
# window ends at once with status 64.
status=0
(cd "$root" && VELM_SIMULATE=NoSuchChip timeout 60 "$wine" "$window_exe" 'examples\blinky-velma100.hex') \
  >"$out/window-bad-simulate.log" 2>&1 || status=$?
if [ "$status" -ne 64 ] || ! grep -q 'unknown model "NoSuchChip"' "$out/window-bad-simulate.log"; then
  unix_lines <"$out/window-bad-simulate.log" >&2
  echo "windows.sh: VelmVovOvav.exe with a bad VELM_SIMULATE did not end at once with status 64 and the cause (status $status)" >&2
  exit 1
fi
say "VelmVovOvav.exe: a bad VELM_SIMULATE on a scripted start ends with status 64 and its cause"
# A file dropped on the window from a folder whose name holds a space:
# Explorer passes its path in double quotes. wine quotes its own arguments
# again, so the command line is written as Windows would see it, in a batch
# file that cmd runs and waits for. The window closes by itself only on PASS.
spaced="$out/drop folder with space"
rm -rf "$spaced" && mkdir -p "$spaced"
cp examples/blinky-velmb200.hex "$spaced/"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
printf '@"%s" "%s"\r\n@exit /b %%errorlevel%%\r\n' "$(windows_path "$window_exe")" \
  "$(windows_path "$spaced/blinky-velmb200.hex")" >"$spaced/drop.bat"
status=0
(cd "$spaced" && VELM_SIMULATE=VelmB200 timeout 120 "$wine" cmd /c drop.bat) >>"$out/window.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "windows.sh: VelmVovOvav.exe given a quoted path with a space did not close on PASS (status $status)" >&2
  exit 1
fi
say "VelmVovOvav.exe: a quoted path from a folder with a space downloads and closes on PASS"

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

# Per-board serial numbers with the SQLite line database: a pool in a fresh
# file, a chip downloaded twice (the second run gets the chip's own value back
# and takes no new one), a second chip the next value, and the pool's list.
# Then the default file in the user's data folder, and the one line for a
# PostgreSQL server, for which this build has no client.
say "serial numbers under Wine: an SQLite pool, download --serial, serial list"
serial=$out/serial
rm -rf "$serial" && mkdir -p "$serial"
cp examples/blinky-velma100.hex "$serial/"
serial_out=$serial/out
serial_run() { # STATUS ARGUMENTS...: velm.exe in $serial, its output in $serial_out
  local want=$1 status=0
  shift
  (cd "$serial" && "$wine" "$out/velm/src/velm.exe" "$@") >"$serial/raw" 2>&1 || status=$?
  unix_lines <"$serial/raw" >"$serial_out"
  if [ "$status" -ne "$want" ]; then
    cat "$serial_out" >&2
    echo "windows.sh: velm.exe $* ended with status $status, not $want" >&2
    exit 1
  fi
}
serial_has() { # LINE: the last run printed this line
  grep -qxF -- "$1" "$serial_out" || {
    cat "$serial_out" >&2
    echo "windows.sh: velm.exe did not print '$1'" >&2
    exit 1
  }
}
serial_run 0 serial --db line.sqlite pool add board --address 0x0800F000 --length 4 --encoding dec --start 1
serial_has "Pool board: 4 bytes of dec at 0800F000H, values 0001 to 9999 step 1 (9999 values)"
for run in "VelmA100#7|0001 from pool board at 0800F000H" "VelmA100#7|0001 from pool board at 0800F000H, this chip's own" \
  "VelmA100#8|0002 from pool board at 0800F000H"; do
  serial_run 0 --simulate "${run%%|*}" download blinky-velma100.hex --serial board --db line.sqlite
  serial_has "Serial number ${run#*|}"
  serial_has PASS
done
serial_run 0 serial --db line.sqlite list board
if [ "$(awk 'NR > 1 { print $1, $2 }' "$serial_out" | tr '\n' ' ')" != "0001 verified 0002 verified " ]; then
  cat "$serial_out" >&2
  echo "windows.sh: serial list does not show 0001 and 0002 verified, one each" >&2
  exit 1
fi
# Without --db or VELM_DB: line.sqlite in %LOCALAPPDATA%\velm, which only
# `serial pool add` makes; every other command refuses a database that is not there.
default_db=$("$wine" cmd /c echo %LOCALAPPDATA% 2>/dev/null | unix_lines)
default_db=$("$wine" winepath -u "$default_db\velm\line.sqlite" 2>/dev/null)
rm -f "$default_db"
(unset VELM_DB && serial_run 74 serial pool list)
(unset VELM_DB && serial_run 0 serial pool add board --address 0x0800F000 --length 4 --encoding dec --start 1)
if [ ! -s "$default_db" ]; then
  printf '%s\n' "windows.sh: velm.exe made no line database at $default_db (%LOCALAPPDATA%\velm\line.sqlite)" >&2
  exit 1
fi
serial_run 74 --simulate VelmA100 download blinky-velma100.hex --serial board --db postgresql://station@line-server/velm
if [ "$(cat "$serial_out")" != "velm download: --db postgresql:// needs the Linux build of velm; this one has the SQLite line database only" ]; then
  cat "$serial_out" >&2
  echo "windows.sh: --db postgresql:// did not say in one line that it needs the Linux build" >&2
  exit 1
fi
say "serial numbers: a chip keeps its value on a re-run, the next chip gets the next; the default database is in %LOCALAPPDATA%"

# convert both ways with velm.exe and the Linux velm, in twin folders with the
# same relative names (the Windows side with backslashes); files and log must match.
linux_velm=${VELM_LINUX:-$(linux_program velm_cli src/velm)}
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

# A path with non-ASCII folder and file names (Latin, Cyrillic, CJK, and a
# character beyond 16 bits): velm.exe must open the right file, write the
# right one, and log the names as the Linux velm does. Wine hands the
# arguments over in the locale's encoding, so the locale is UTF-8.
say "non-ASCII paths under Wine"
nonascii=$out/nonascii
rm -rf "$nonascii"
folder="in-ÄÖ-папка"
image="blinky-ÄÖ-образ-映像-𝄞.hex"
for side in linux windows; do
  mkdir -p "$nonascii/$side/$folder"
  cp examples/blinky-velma100.hex "$nonascii/$side/$folder/$image"
done
# what, velm's arguments with / for the folder separator
nonascii_runs=(
  "download|--simulate VelmA100 download $folder/$image"
  "convert to BIN|convert $folder/$image $folder/копия-映像.bin"
  "convert to HEX|convert $folder/копия-映像.bin $folder/копия-映像-zurück.hex --address 0x08000000"
  "missing file|--simulate VelmA100 download $folder/fehlt-映像.hex"
  "JSON events|--simulate VelmA100 download --json $folder/$image"
)
# Times, the JSON's durations and how often progress is reported differ from
# run to run. A JSON line writes a backslash as two, and has escapes of its own.
same() { sed -E '/"event":"progress"/d; s/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/g; s/"seconds":[0-9.e+-]+/"seconds":S/g'; }
windows_same() { unix_lines <"$nonascii/windows.log" | sed '/^{/{s|\\\\|/|g;b;};s|\\|/|g' | same; }
for run in "${nonascii_runs[@]}"; do
  what=${run%%|*}
  read -r -a args <<<"${run#*|}"
  linux_status=0 windows_status=0
  (cd "$nonascii/linux" && LC_ALL=C.UTF-8 "$linux_velm" "${args[@]}") >"$nonascii/linux.log" 2>&1 || linux_status=$?
  (cd "$nonascii/windows" && LC_ALL=C.UTF-8 "$wine" "$out/velm/src/velm.exe" "${args[@]//\//\\}") \
    >"$nonascii/windows.log" 2>&1 || windows_status=$?
  if [ "$linux_status" -ne "$windows_status" ] || ! diff <(same <"$nonascii/linux.log") <(windows_same) >/dev/null; then
    echo "windows.sh: $what with a non-ASCII path: velm.exe (status $windows_status) differs from Linux (status $linux_status):" >&2
    diff <(same <"$nonascii/linux.log") <(windows_same) >&2 || true
    exit 1
  fi
done
for output in копия-映像.bin копия-映像-zurück.hex; do
  if ! cmp -s "$nonascii/linux/$folder/$output" "$nonascii/windows/$folder/$output"; then
    echo "windows.sh: velm.exe wrote $folder/$output differently from Linux (or not at all)" >&2
    exit 1
  fi
done
# The window with the same image on its command line: loaded, downloaded,
# closed on PASS.
status=0
(cd "$nonascii/windows" && LC_ALL=C.UTF-8 VELM_SIMULATE=VelmA100 timeout 120 "$wine" "$window_exe" "$folder\\$image") \
  >"$nonascii/window.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "windows.sh: VelmVovOvav.exe with the non-ASCII image did not close on PASS (status $status)" >&2
  exit 1
fi
say "non-ASCII paths: ${#nonascii_runs[@]} runs log the names as on Linux, and the window downloads the image"

# The zip: the two programs, statically linked (they must need no DLL beyond
# Windows' own), the sample image and a README for Windows users.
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
$triple-strip -o "$stage/VelmVovOvav.exe" "$out/velm/src/win32/VelmVovOvav.exe"
declare -A uses
for exe in velm.exe VelmVovOvav.exe; do
  dlls=$($triple-objdump -p "$stage/$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u | tr '\n' ' ')
  for dll in $dlls; do
    case "$dll" in
    kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll | setupapi.dll | ole32.dll | shell32.dll | ws2_32.dll | \
      gdi32.dll | comctl32.dll | comdlg32.dll | uxtheme.dll | api-ms-win-*) ;;
    *)
      echo "windows.sh: $exe needs $dll, which Windows does not bring" >&2
      exit 1
      ;;
    esac
  done
  uses[$exe]=$dlls
done
# The images the README's first commands download, one per model.
cp examples/blinky-velma100.hex examples/blinky-velmb200.hex "$stage/"
crlf() { sed 's/$/\r/'; }
sed "s/@VERSION@/$version/" packaging/windows/README.txt | crlf >"$stage/README.txt"
crlf <packaging/windows/velm-winusb.inf >"$stage/velm-winusb.inf"
# The licence and the notices of what velm.exe holds, libusb's source version among them.
crlf <LICENSE >"$stage/LICENSE.txt"
crlf <NOTICE >"$stage/NOTICE.txt"
packaging/third-party.sh windows "$version" "$(cat "$libusb_version_file")" "$(cat "$sqlite_version_file")" | crlf >"$stage/THIRD-PARTY.txt"
(cd "$out" && zip -q -r -X "$zip_name.zip" "$zip_name")

# The README's first command, as a user types it in a freshly unpacked zip.
unpacked=$out/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$out/$zip_name.zip")
first=$(unix_lines <"$unpacked/$zip_name/README.txt" | sed -n 's/^ *\(velm --simulate .*\)$/\1/p' | head -n 1)
[ -n "$first" ] || {
  echo "windows.sh: README.txt names no first command (velm --simulate ...)" >&2
  exit 1
}
first_log=$out/first-command.log
status=0
(cd "$unpacked/$zip_name" && "$wine" cmd /c "$first") >"$first_log" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ "$(unix_lines <"$first_log" | tail -n 1)" != "PASS" ]; then
  unix_lines <"$first_log" >&2
  echo "windows.sh: the README's first command '$first' did not end in PASS in the unpacked zip (status $status)" >&2
  exit 1
fi
# And the window's command line as the README gives it: load, download, and
# close by itself with status 0 after PASS. Headless: Wine's null driver.
window_line=$(unix_lines <"$unpacked/$zip_name/README.txt" | sed -n 's/^ *\(VelmVovOvav [^ ]*\.hex\)$/\1/p' | head -n 1)
# grep -q stops reading at its match: fed through a pipe, the writer could
# die of SIGPIPE, and pipefail would take that for a missing line.
if [ -z "$window_line" ] || ! grep -qxF "    set VELM_SIMULATE=VelmA100" < <(unix_lines <"$unpacked/$zip_name/README.txt"); then
  echo "windows.sh: README.txt does not show how to start the window against a virtual chip" >&2
  exit 1
fi
status=0
(cd "$unpacked/$zip_name" && VELM_SIMULATE=VelmA100 timeout 120 "$wine" "${window_line%% *}.exe" "${window_line#* }") \
  >"$out/first-window.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  unix_lines <"$out/first-window.log" >&2
  echo "windows.sh: the README's window command '$window_line' ended with status $status in the unpacked zip" >&2
  exit 1
fi
say "the README's first commands work in the unpacked zip"
say "$out/$zip_name.zip: $(stat -c %s "$out/$zip_name.zip") bytes; VelmVovOvav.exe $(stat -c %s "$stage/VelmVovOvav.exe") bytes" \
  "(velm.exe uses ${uses[velm.exe]% }; VelmVovOvav.exe uses ${uses[VelmVovOvav.exe]% })"
