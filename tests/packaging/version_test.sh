#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The project's version, written once in project(), is the one velm prints, the
# Debian package carries (its name and its changelog) and the Windows README
# and zip take; the window's title and About box are checked by the window tests.
# Usage: version_test.sh VELM VERSION SOURCE_DIR BUILD_DIR
set -u
velm=$1 version=$2 source=$3 build=$4
failed=0
bad() {
  echo "FAILED: $*" >&2
  failed=1
}

out=$("$velm" --version)
[ "$out" = "velm $version" ] || bad "velm --version prints '$out', the project is $version"

# The package's version and with it its file name (velmvovovav_<version>_amd64.deb).
config=$build/CPackConfig.cmake
if [ -f "$config" ]; then
  packaged=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$config")
  [ "$packaged" = "$version" ] || bad "CPackConfig.cmake packages version '$packaged', the project is $version"
else
  bad "no $config"
fi

# The changelog's newest entry must name the version being packaged.
logged=$(sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' "$source/packaging/changelog")
[ "$logged" = "$version" ] || bad "packaging/changelog starts with '$logged', the project is $version"

# Nothing that ships spells the version out by hand: the sources take it from
# the generated header, the Windows README from windows.sh. (The WinUSB INF's
# DriverVer is the driver package's own version, changed only with the INF.)
literal=$(grep -rlF --exclude=changelog --exclude='*.inf' -- "$version" "$source/src" "$source/packaging" || true)
[ -z "$literal" ] || bad "the version $version is written by hand in: $literal"
grep -qF '@VERSION@' "$source/packaging/windows/README.txt" || bad "packaging/windows/README.txt does not take @VERSION@"
grep -qF 'zip_name=velm-$version-windows-x86_64' "$source/scripts/windows.sh" ||
  bad "scripts/windows.sh does not name the zip after the project's version"

[ "$failed" -eq 0 ] && echo "version $version agrees"
exit "$failed"
