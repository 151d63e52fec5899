#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian 12 packages that one or more purposes need, and only those
# that are missing. Safe to run again; never asks a question.
#
# Usage: scripts/deps.sh PURPOSE...
#   run      building `velm` and the window (what scripts/run.sh needs), with the
#            SQLite and PostgreSQL client libraries
#   test     run, plus the test tools: GoogleTest, Google Benchmark, umockdev,
#            objcopy and srec_cat, clang for the fuzzers, a font for screenshots,
#            a PostgreSQL 15 server for the line-database tests
#   windows  run, plus the Windows build: MinGW-w64, Wine, zip and unzip,
#            GoogleTest's sources, make and dpkg-dev (build-essential) for
#            Debian's libusb, tclsh for Debian's SQLite; Xvfb, xwd and
#            ImageMagick for a screenshot of the window under Wine
#   package  run, plus the Debian package: dpkg-dev, lintian, help2man,
#            debootstrap for the clean root and the like
#   web      run, plus the web page: emscripten, chromium-headless-shell for its
#            tests, nodejs and npm (npm ci then takes puppeteer-core from
#            tests/web/package-lock.json), googletest's sources for the
#            backend's tests in Node
#   all      every purpose above
# `scripts/deps.sh --list PURPOSE...` prints the packages instead of installing them.
set -euo pipefail

usage() {
  echo "usage: scripts/deps.sh [--list] PURPOSE... (purposes: run, test, windows, package, web, all)" >&2
  exit 64
}

run=(g++ cmake ninja-build pkg-config libusb-1.0-0-dev libcli11-dev libfmt-dev nlohmann-json3-dev qt6-base-dev)
# The line database: SQLite on one PC, a PostgreSQL server for a line of stations.
run+=(libsqlite3-dev libpq-dev)
test=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  binutils srecord
  # ELF fixtures for the interop tests: as, ld and objcopy for 32-bit ARM.
  binutils-arm-none-eabi
  clang libclang-rt-14-dev
  fonts-dejavu-core
  # A throwaway PostgreSQL server that the serial-number tests start themselves.
  postgresql-15
)
windows=(
  g++-mingw-w64-x86-64-posix wine64 zip unzip googletest build-essential
  # The window's picture: a virtual X display, convert, and Wine's own fonts
  # (its Marlett draws the title bar's buttons).
  xvfb imagemagick fonts-wine
  # SQLite's build makes its one-file source with tclsh.
  tcl
)
package=(dpkg-dev fakeroot file help2man desktop-file-utils lintian debootstrap)
web=(emscripten chromium-headless-shell nodejs npm googletest)
# A nodejs that brings its own npm (as other vendors' builds do) conflicts with
# Debian's npm package.
if command -v npm >/dev/null 2>&1; then
  web=(emscripten chromium-headless-shell nodejs googletest)
fi

list=false
if [ "${1:-}" = "--list" ]; then
  list=true
  shift
fi
[ $# -gt 0 ] || usage

packages=("${run[@]}")
for purpose in "$@"; do
  case "$purpose" in
  run) ;;
  test) packages+=("${test[@]}") ;;
  windows) packages+=("${windows[@]}") ;;
  package) packages+=("${package[@]}") ;;
  web) packages+=("${web[@]}") ;;
  all) packages+=("${test[@]}" "${windows[@]}" "${package[@]}" "${web[@]}") ;;
  *)
    echo "deps: unknown purpose '$purpose'" >&2
    usage
    ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps: missing packages: ${missing[*]}" >&2
    echo "deps: run this script as root, or install sudo, to install them" >&2
    exit 1
  fi
  sudo="sudo"
fi

echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
