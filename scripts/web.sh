#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The web page: builds the site (static files only) into build-web/site/, or
# serves it on 127.0.0.1 (a secure context, as WebUSB needs), or runs its
# tests in headless Chromium.
#
# Usage: scripts/web.sh [build]        build build-web/site/
#        scripts/web.sh serve [PORT]   build, then serve it on 127.0.0.1:PORT (8080)
#        scripts/web.sh test           build, then run the WebUSB backend's contract
#                                      tests in Node and the browser tests
#        scripts/web.sh shot           the tests, keeping docs/window-web.png,
#                                      docs/window-web-empty.png (a first visit, no
#                                      board yet) and docs/option-bytes-web.png
#        scripts/web.sh bench          build, then measure the page against native velm
#                                      (bench/web_bench.mjs; VELM_NATIVE names a built velm,
#                                      VELM_WEB_BASELINE an earlier site to compare with)
# Needs: scripts/deps.sh web
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-web
site=$build/site
# emcc finds its acorn through Node's module path.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

build_site() {
  if [ ! -f "$build/build.ninja" ]; then
    emcmake cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELM_WERROR=ON >/dev/null
  fi
  cmake --build "$build" -j"${VELM_JOBS:-2}" --target velm_web velm_fakechip "$@"
  rm -rf "$site"
  mkdir -p "$site"
  cp "$root"/src/web/site/* "$site"/
  cp "$build"/src/web/velm.js "$build"/src/web/velm.wasm "$site"/
  echo "web: site in $site" >&2
}

case "${1:-build}" in
build) build_site ;;
serve)
  build_site
  port=${2:-8080}
  echo "web: open http://127.0.0.1:$port/ in Chrome or Edge" >&2
  exec python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port"
  ;;
test | shot)
  build_site velm_web_contract
  if [ "$1" = shot ]; then
    export VELM_WEB_SHOT=$root/docs/window-web.png
    export VELM_WEB_SHOT_EMPTY=$root/docs/window-web-empty.png
    export VELM_WEB_SHOT_OPTION_BYTES=$root/docs/option-bytes-web.png
  fi
  cd "$root/tests/web"
  VELM_FAKECHIP=$build/tests/web/fakechip.js VELM_WEB_CONTRACT=$build/tests/web/contract.js node contract.mjs
  [ -d node_modules/puppeteer-core ] || npm ci --ignore-scripts --no-audit --no-fund
  VELM_WEB_SITE=$site VELM_FAKECHIP=$build/tests/web/fakechip.js node --test web.test.mjs
  ;;
bench)
  build_site
  (cd "$root/tests/web" && { [ -d node_modules/puppeteer-core ] || npm ci --ignore-scripts --no-audit --no-fund; })
  # Native velm for the CPU-time ratio: VELM_NATIVE, or built as scripts/run.sh builds it.
  if [ -z "${VELM_NATIVE:-}" ]; then
    native_build=$(realpath -m "${VELM_BUILD_DIR:-build-run}")
    cmake -S "$root" -B "$native_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELM_WERROR=ON \
      -DVELM_TESTS=OFF -DVELM_BENCH=OFF -DVELM_USB_TESTS=OFF >/dev/null
    cmake --build "$native_build" -j"${VELM_JOBS:-2}" --target velm_cli
    export VELM_NATIVE=$native_build/src/velm
  fi
  VELM_WEB_SITE=$site VELM_FAKECHIP=$build/tests/web/fakechip.js node "$root/bench/web_bench.mjs"
  ;;
*)
  echo "usage: scripts/web.sh [build | serve [PORT] | test | shot | bench]" >&2
  exit 64
  ;;
esac
