#!/usr/bin/env bash
# The demo: installs what is missing, builds, and runs `velm` against virtual
# chips, so it works on a machine without any hardware attached.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON >/dev/null
cmake --build build -j "${VELM_JOBS:-2}" --target velm_cli

velm=build/src/velm
export VELM_SIMULATE=${VELM_SIMULATE:-VelmA100,VelmA100,VelmB200}
echo "\$ velm list    (virtual chips: $VELM_SIMULATE)"
"$velm" list
