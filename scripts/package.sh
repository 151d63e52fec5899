#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package velmvovovav_<version>_amd64.deb (Release, warnings as
# errors, Debian's hardening flags) in build-pkg/package/ and checks it with
# lintian, which must report no error. Prints the package's path last.
# VELM_PKG_BUILD_DIR picks another build folder (default build-pkg).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh package
build=${VELM_PKG_BUILD_DIR:-build-pkg}
jobs=${VELM_JOBS:-2}

# The flags Debian builds its own packages with: fortified libc calls, stack
# protector, PIE, read-only relocations bound at start.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

# Only what the package holds is built: no tests, no benchmarks. Release takes
# its optimisation from Debian's flags (-O2), as Debian's own packages do.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DVELM_WERROR=ON \
  -DVELM_TESTS=OFF -DVELM_BENCH=OFF -DVELM_USB_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j "$jobs" --target velm_cli VelmVovOvav velm_package_data

rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/package/velmvovovav_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "package: cpack made no .deb in $build/package" >&2; exit 1; }

desktop-file-validate packaging/velmvovovav.desktop

# The changelog's newest entry names the version being packaged.
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/velmvovovav/changelog.gz | gzip -dc |
  sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p')
if [ "$logged" != "$version" ]; then
  echo "package: packaging/changelog starts with version '$logged', the package is $version" >&2
  exit 1
fi

# Warnings and notes are shown; an error fails the build.
lintian --fail-on error --display-info "$deb"
echo "$deb"
