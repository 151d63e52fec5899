#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The licence and the third-party notices: LICENSE is the Apache-2.0 text,
# THIRD-PARTY.md names every library with its copyright and licence for the
# Debian package and for velm.exe (with the libusb source version and the LGPL
# text), the package's copyright file is machine-readable, and a copyright
# file that is missing or changed stops the build instead of shipping a gap.
# Usage: notices_test.sh SOURCE_DIR BUILD_DIR
set -u
source=$1 build=$2
tool=$source/packaging/third-party.sh
failed=0
bad() {
  echo "FAILED: $*" >&2
  failed=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmp -s "$source/LICENSE" /usr/share/common-licenses/Apache-2.0 || bad "LICENSE is not the Apache-2.0 text"
grep -qF 'Apache License, Version 2.0' "$source/NOTICE" || bad "NOTICE does not name the licence"

# SECTION FILE: the lines of one library's section, up to the next library.
section() { awk -v h="## $1" '$0 == h { on = 1; next } on && /^## / { exit } on' "$2"; }
# Each library: its section, a licence line and at least one copyright line.
has_library() { # FILE NAME LICENCE
  local text
  text=$(section "$2" "$1")
  [ -n "$text" ] || { bad "$1: no section '## $2'"; return; }
  grep -qF -- "- Licence: $3" <<<"$text" || bad "$1: $2 is not under '$3'"
  grep -qE '^Copyright [(0-9]' <<<"$text" || bad "$1: $2 has no copyright line"
}

if bash "$tool" linux 9.8.7 >"$work/linux.md" 2>"$work/err"; then
  head -n 1 "$work/linux.md" | grep -qF 'velmvovovav 9.8.7' || bad "linux: the title does not name the version"
  has_library "$work/linux.md" libusb-1.0 LGPL-2.1-or-later
  has_library "$work/linux.md" '{fmt}' 'Expat'
  has_library "$work/linux.md" CLI11 BSD-3-clause
  has_library "$work/linux.md" nlohmann-json Expat
  has_library "$work/linux.md" 'Qt 6' 'LGPL-3'
  grep -qF 'shared libraries (Qt Core' "$work/linux.md" || bad "linux: Qt is not said to be linked dynamically"
else
  bad "third-party.sh linux failed: $(cat "$work/err")"
fi

if bash "$tool" windows 9.8.7 2:1.0.99-7 3.40.9-2 >"$work/windows.md" 2>"$work/err"; then
  has_library "$work/windows.md" libusb-1.0 LGPL-2.1-or-later
  section SQLite "$work/windows.md" | grep -qF -- '- Licence: public-domain' || bad "windows: no SQLite in the public domain"
  grep -qF "Debian's source package sqlite3 version 3.40.9-2" "$work/windows.md" ||
    bad "windows: the SQLite source version is not named"
  has_library "$work/windows.md" CLI11 BSD-3-clause
  has_library "$work/windows.md" winpthreads expat
  grep -qF "Debian's source package libusb-1.0 version 2:1.0.99-7" "$work/windows.md" ||
    bad "windows: the libusb source version is not named"
  grep -qF 'apt-get source libusb-1.0=2:1.0.99-7' "$work/windows.md" || bad "windows: no way to fetch libusb's source"
  grep -qF 'snapshot.debian.org/package/libusb-1.0/2%3A1.0.99-7/' "$work/windows.md" || bad "windows: no snapshot address"
  grep -qi 'relink' "$work/windows.md" || bad "windows: no relink instructions"
  grep -qF 'GNU LESSER GENERAL PUBLIC LICENSE' "$work/windows.md" && grep -qF 'Version 2.1, February 1999' "$work/windows.md" ||
    bad "windows: the LGPL-2.1 text is missing"
  ! grep -qF '## Qt 6' "$work/windows.md" || bad "windows: Qt is listed, but velm.exe has no Qt"
else
  bad "third-party.sh windows failed: $(cat "$work/err")"
fi

# The package's copyright file: our licence for everything, the compiled-in
# libraries for the programs, and a text for every licence a Files paragraph names.
if bash "$tool" copyright "$source/packaging/copyright" >"$work/copyright" 2>"$work/err"; then
  head -n 1 "$work/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    bad "copyright: not machine-readable"
  awk -v RS= '/^Files: \*\n/' "$work/copyright" | grep -qxF 'License: Apache-2.0' || bad "copyright: Files: * is not Apache-2.0"
  awk -v RS= '/^Files: usr\/bin\/\*\n/' "$work/copyright" | grep -qF 'Niels Lohmann' ||
    bad "copyright: the programs' paragraph lacks nlohmann-json"
  for name in Apache-2.0 BSD-3-clause Expat 'Expat with embedded exception'; do
    grep -qxF "License: $name" "$work/copyright" || bad "copyright: no text for '$name'"
  done
else
  bad "third-party.sh copyright failed: $(cat "$work/err")"
fi

# A copyright file that is gone or no longer says what it did: the tool fails and names it.
mkdir -p "$work/doc"
for p in libusb-1.0-0-dev libfmt-dev libcli11-dev nlohmann-json3-dev qt6-base-dev libsqlite3-dev libpq-dev; do
  mkdir -p "$work/doc/$p" && cp "/usr/share/doc/$p/copyright" "$work/doc/$p/"
done
VELM_DOC_DIR=$work/doc bash "$tool" linux 1 >/dev/null 2>&1 || bad "linux: fails on a copy of the copyright files"
rm "$work/doc/libcli11-dev/copyright"
if VELM_DOC_DIR=$work/doc bash "$tool" linux 1 >/dev/null 2>"$work/err"; then
  bad "linux: succeeded without CLI11's copyright file"
else
  grep -qF "$work/doc/libcli11-dev/copyright is missing" "$work/err" || bad "missing file not named: $(cat "$work/err")"
fi
cp "/usr/share/doc/libcli11-dev/copyright" "$work/doc/libcli11-dev/"
sed -i 's/version 2.1 of the License/version 3 of the License/' "$work/doc/libusb-1.0-0-dev/copyright"
if VELM_DOC_DIR=$work/doc bash "$tool" linux 1 >/dev/null 2>"$work/err"; then
  bad "linux: succeeded although libusb's copyright file no longer says LGPL-2.1-or-later"
else
  grep -qF 'LGPL-2.1-or-later' "$work/err" || bad "changed licence not named: $(cat "$work/err")"
fi

# What the build wrote for the package, when it has been built.
if [ -f "$build/packaging/THIRD-PARTY.md" ]; then
  has_library "$build/packaging/THIRD-PARTY.md" 'Qt 6' 'LGPL-3'
fi

[ "$failed" -eq 0 ] && echo "notices complete"
exit "$failed"
