#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo: installs what is missing, builds `velm`, and downloads the bundled
# sample application into a virtual VelmA100, so it works on a machine without
# any hardware attached. Prints the job's log, ends with PASS (or
# "FAIL: <message>") and exits with velm's status.
#   scripts/run.sh [VelmA100|VelmB200]   the model, and with it its sample
#                                        (default VelmA100)
set -euo pipefail
cd "$(dirname "$0")/.."

model=${1:-VelmA100}
case "$model" in
  VelmA100) sample=examples/blinky-velma100.hex ;;
  VelmB200) sample=examples/blinky-velmb200.hex ;; # beyond a VelmA100's 128 KiB
  *)
    echo "run.sh: unknown model '$model': VelmA100 or VelmB200" >&2
    exit 64
    ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one model at most: scripts/run.sh [VelmA100|VelmB200]" >&2
  exit 64
fi

# Only what building velm and the window needs: no test, Windows or packaging tools.
scripts/deps.sh run
# A folder of its own, configured without tests and benchmarks, so that the
# developer's build/ keeps its tests.
build=${VELM_BUILD_DIR:-build-run}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON \
  -DVELM_TESTS=OFF -DVELM_BENCH=OFF -DVELM_USB_TESTS=OFF >/dev/null
cmake --build "$build" -j "${VELM_JOBS:-2}" --target velm_cli

echo "\$ velm --simulate $model download $sample"
status=0
"$build/src/velm" --simulate "$model" download "$sample" || status=$?
exit "$status"
