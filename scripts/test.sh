#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds with warnings as errors and runs every test:
# the full suite, the core tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, the HEX-reader fuzzer for a minute, velm.exe and
# the window under Wine, the web page in headless Chromium, and the Debian package installed into a clean Debian 12 root.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh test windows package web

# The clean Debian 12 root for the package test is fetched and unpacked while
# the builds run: it waits on the network and the disk, they on the processor.
mkdir -p build-pkg
scripts/package_test.sh --prepare >build-pkg/prepare.log 2>&1 &
prepare=$!
trap '[ -z "$prepare" ] || kill "$prepare" 2>/dev/null || true' EXIT

jobs=${VELM_JOBS:-2}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELM_WERROR=ON -DVELM_SANITIZE=ON \
  -DVELM_USB_TESTS=OFF -DVELM_BENCH=OFF
cmake --build build-asan -j "$jobs" --target velm_core_tests velm_dialog_tests
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L core

if [ -x scripts/fuzz.sh ] && command -v clang++ >/dev/null 2>&1; then
  scripts/fuzz.sh "${VELM_FUZZ_SECONDS:-60}"
fi
# velm.exe and the window, cross-built with MinGW-w64: the core, dialog and
# window tests, the demo and convert under Wine, and the zip.
scripts/windows.sh

# The web page: the dialog and the core compiled with emscripten, tested in
# headless Chromium against the virtual chip compiled likewise.
VELM_JOBS=$jobs scripts/web.sh test

# The Debian package: built and checked by lintian, then installed with apt into a
# clean Debian 12 root and tried there.
scripts/package.sh
wait "$prepare" || true # a failure shows again, with its cause, in the test below
prepare=""
scripts/package_test.sh
echo "All tests passed."
