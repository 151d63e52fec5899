#!/usr/bin/env bash
# The demo: installs what is missing, builds `velm`, and downloads the bundled
# sample application into a virtual VelmA100, so it works on a machine without
# any hardware attached. Prints the job's log, ends with PASS (or
# "FAIL: <message>") and exits with velm's status.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
build=${VELM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON >/dev/null
cmake --build "$build" -j "${VELM_JOBS:-2}" --target velm_cli

sample=examples/blinky-velma100.hex
echo "\$ velm --simulate VelmA100 download $sample"
status=0
"$build/src/velm" --simulate VelmA100 download "$sample" || status=$?
exit "$status"
