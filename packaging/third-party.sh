#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Writes the notices of the libraries the programs are built with, taken from
# the Debian packages' copyright files on this machine (/usr/share/doc/<package>/
# copyright), so that they name what was really linked:
#
#   third-party.sh linux VERSION              THIRD-PARTY.md for the Debian package
#   third-party.sh windows VERSION LIBUSB SQLITE
#                                             THIRD-PARTY.md for the Windows zip, whose
#                                             programs hold libusb and SQLite built from
#                                             Debian's source packages libusb-1.0 version
#                                             LIBUSB and sqlite3 version SQLITE
#   third-party.sh copyright HEAD             the package's machine-readable copyright
#                                             file: HEAD, then the libraries compiled
#                                             into the programs
#
# Prints to stdout. Fails, naming the file, when a copyright file is missing or
# no longer holds what is looked for, rather than writing an incomplete notice.
set -euo pipefail

fail() {
  echo "third-party: $*" >&2
  exit 1
}

# VELM_DOC_DIR stands in for /usr/share/doc (for the tests).
copyright_file() { # PACKAGE
  local file=${VELM_DOC_DIR:-/usr/share/doc}/$1/copyright
  [ -f "$file" ] || fail "$file is missing (is $1 installed? scripts/deps.sh run)"
  printf '%s\n' "$file"
}

# FILE FIRST-PATTERN FIELD: the field of the paragraph whose Files field starts
# with FIRST-PATTERN, one line per line of the value, leading blanks removed.
stanza_field() {
  awk -v RS= -v files="Files: $2" -v field="$3: " '
    {
      n = split($0, line, "\n")
      if (line[1] != files) next
      on = 0
      for (i = 1; i <= n; i++) {
        if (line[i] ~ /^[^ \t]/) {
          on = index(line[i], field) == 1
          if (on) print substr(line[i], length(field) + 1)
        } else if (on) {
          sub(/^[ \t]+/, "", line[i])
          print line[i]
        }
      }
      exit
    }' "$1"
}

# FILE NAME: the text of the licence NAME as the file gives it (the body under
# the first "License: NAME" line that has one), " ." lines as empty lines.
license_text() {
  awk -v RS= -v name="License: $2" '
    {
      n = split($0, line, "\n")
      for (i = 1; i < n; i++) {
        if (line[i] != name || line[i + 1] !~ /^[ \t]/) continue
        for (j = i + 1; j <= n && line[j] ~ /^[ \t]/; j++) {
          text = substr(line[j], 2)
          print (text == ".") ? "" : text
        }
        found = 1
        exit
      }
    }
    END { exit !found }' "$1"
}

# FILE FIRST-LINE NEXT: the lines of a copyright file that is not machine-readable
# from the one starting with FIRST-LINE up to the next one starting with NEXT,
# without the blank lines at the end.
legacy_section() {
  awk -v first="$2" -v next_one="$3" '
    index($0, first) == 1 { on = 1 }
    on && index($0, next_one) == 1 && index($0, first) != 1 { exit }
    on { if ($0 == "") blank++; else { for (; blank > 0; blank--) print ""; print } found = 1 }
    END { exit !found }' "$1"
}

package_version() { # PACKAGE
  dpkg-query -W -f='${Version} (source package ${source:Package} ${source:Version})' "$1" 2>/dev/null ||
    fail "$1 is not installed"
}

fence() { # a block of text, shown as it is
  echo '```text'
  cat
  echo '```'
}

# The licence names of an expression such as "LGPL-3 or GPL-2", one a line.
license_names() { sed 's/ or /\n/g; s/ and /\n/g' <<<"$1"; }

# NAME PACKAGE FILES-PATTERN HOW: one library from a machine-readable copyright file.
library() {
  local name=$1 package=$2 pattern=$3 how=$4 file copyright license text
  file=$(copyright_file "$package")
  copyright=$(stanza_field "$file" "$pattern" Copyright)
  license=$(stanza_field "$file" "$pattern" License | head -n 1)
  [ -n "$copyright" ] && [ -n "$license" ] || fail "$file has no Copyright and License for 'Files: $pattern'"
  echo "## $name"
  echo
  echo "- Used: $how"
  echo "- Debian package: $package $(package_version "$package")"
  echo "- Licence: $license"
  echo "- Copyright and licence from: $file (\`Files: $pattern\`)"
  echo
  sed '/^public-domain$/!s/^/Copyright /' <<<"$copyright" | fence
  echo
  while read -r one; do
    text=$(license_text "$file" "$one") || fail "$file has no text for the licence '$one'"
    echo "### $name: $one"
    echo
    fence <<<"$text"
    echo
  done < <(license_names "$license")
}

libusb() { # HOW [SOURCE-VERSION]
  local how=$1 package=libusb-1.0-0-dev file copyright notice
  file=$(copyright_file "$package")
  copyright=$(awk '/^Copyright:$/ { on = 1; next } on && /^$/ { exit } on { sub(/^[ \t]+/, ""); print }' "$file")
  notice=$(legacy_section "$file" "License of the libusb library" "License of ") ||
    fail "$file has no paragraph 'License of the libusb library'"
  [ -n "$copyright" ] || fail "$file has no Copyright: block"
  grep -qF 'version 2.1 of the License, or (at your option) any later version' <<<"$notice" ||
    fail "$file no longer says LGPL-2.1-or-later for the library"
  echo "## libusb-1.0"
  echo
  echo "- Used: $how"
  echo "- Debian package: $package $(package_version "$package")"
  echo "- Licence: LGPL-2.1-or-later"
  echo "- Copyright and licence from: $file"
  echo
  fence <<<"$copyright"
  echo
  fence <<<"$notice"
  echo
}

header() { # TITLE
  echo "# Third-party software in $1"
  echo
  echo "VelmVovOvav itself is licensed under the Apache License, Version 2.0 (LICENSE, NOTICE)."
  echo "Its programs are built with the libraries below, each under its own licence. The"
  echo "copyright lines and licence texts are taken, when the programs are built, from the"
  echo "copyright files of the Debian 12 packages they were built with."
  echo
}

linux() { # VERSION
  header "the Debian package velmvovovav $1"
  libusb "shared library (libusb-1.0.so.0, Debian package libusb-1.0-0), by velm and VelmVovOvav"
  library "{fmt}" libfmt-dev '*' "shared library (libfmt.so.9, Debian package libfmt9), by velm and VelmVovOvav; parts of its headers are compiled into both"
  library "CLI11" libcli11-dev '*' "header-only, compiled into velm"
  library "nlohmann-json" nlohmann-json3-dev '*' "header-only, compiled into velm and VelmVovOvav"
  library "Qt 6" qt6-base-dev '*' "shared libraries (Qt Core, Gui and Widgets, Debian packages libqt6core6, libqt6gui6, libqt6widgets6), by VelmVovOvav only"
  library "SQLite" libsqlite3-dev '*' "shared library (libsqlite3.so.0, Debian package libsqlite3-0): the line database of velm --serial; linked by VelmVovOvav through the shared core"
  library "libpq" libpq-dev '*' "shared library (libpq.so.5, Debian package libpq5): the PostgreSQL client of velm --serial, opened by velm and VelmVovOvav only when a postgresql:// database is used"
  echo "The full texts of the GNU licences named above are in /usr/share/common-licenses/ on Debian."
}

windows() { # VERSION LIBUSB-SOURCE-VERSION SQLITE-SOURCE-VERSION
  local source=$2 sqlite=$3
  header "velm $1 for Windows (velm.exe and VelmVovOvav.exe)"
  echo "velm.exe (the command line) and VelmVovOvav.exe (the window) are linked statically: every library"
  echo "below is part of both programs, except CLI11 and SQLite, which only velm.exe holds."
  echo
  libusb "statically linked into velm.exe and VelmVovOvav.exe, built from Debian's source package libusb-1.0 version $source"
  cat <<EOF
### libusb-1.0: its source, and relinking the programs with another libusb

libusb is under the GNU Lesser General Public License 2.1 (its text follows at the
end of this file), which lets you change libusb and use your version in velm.exe and VelmVovOvav.exe:

1. The exact source of the libusb in both programs is Debian's source package libusb-1.0
   version $source. On Debian 12 with a deb-src line for bookworm:
   \`apt-get source libusb-1.0=$source\`; from anywhere:
   https://snapshot.debian.org/package/libusb-1.0/$(sed 's/:/%3A/' <<<"$source")/
2. The source of both programs is VelmVovOvav $1, under the Apache License 2.0.
   scripts/windows.sh cross-builds it on Debian 12 with MinGW-w64; it builds libusb
   into build-win/prefix (lib/libusb-1.0.a, include/libusb-1.0/) and links both
   programs against it.
3. To relink with your libusb: build it static for x86_64-w64-mingw32 (as
   scripts/windows.sh does: ./configure --host=x86_64-w64-mingw32
   --prefix=.../build-win/prefix --disable-shared --enable-static --disable-udev,
   then make install), keeping libusb's API, and run scripts/windows.sh again,
   which links both programs against build-win/prefix/lib/libusb-1.0.a and makes a new
   zip.

EOF
  library "{fmt}" libfmt-dev '*' "header-only (FMT_HEADER_ONLY), compiled into both programs"
  library "CLI11" libcli11-dev '*' "header-only, compiled into velm.exe"
  library "nlohmann-json" nlohmann-json3-dev '*' "header-only, compiled into both programs"
  library "SQLite" libsqlite3-dev '*' "statically linked into velm.exe (the line database of velm serial and --serial; the window does not use it), built from Debian's source package sqlite3 version $sqlite"
  library "MinGW-w64 runtime" mingw-w64-common 'mingw-w64-crt/crt/*' "the C runtime start-up code, statically linked into both programs"
  library "winpthreads" mingw-w64-common 'mingw-w64-libraries/winpthreads/*' "the threads library of MinGW-w64, statically linked into both programs"
  echo "## GCC runtime libraries"
  echo
  echo "- Used: libstdc++ and libgcc, statically linked into both programs by MinGW-w64's g++"
  echo "  (Debian package g++-mingw-w64-x86-64-posix $(package_version g++-mingw-w64-x86-64-posix))"
  echo "- Licence: GPL-3.0-or-later WITH GCC-exception-3.1; the GCC Runtime Library Exception"
  echo "  allows programs compiled with GCC to carry these libraries under terms of their choice."
  echo
  [ -f /usr/share/common-licenses/LGPL-2.1 ] || fail "/usr/share/common-licenses/LGPL-2.1 is missing"
  echo "## GNU Lesser General Public License 2.1 (for libusb-1.0)"
  echo
  fence </usr/share/common-licenses/LGPL-2.1
}

# The package's copyright file: the head (our own licence), then one paragraph
# for the programs with the libraries compiled into them, and their licences.
copyright() { # HEAD
  local head=$1 names=() copyrights=() licenses=() pkg pattern file license
  cat "$head"
  for pkg in libcli11-dev nlohmann-json3-dev libfmt-dev; do
    file=$(copyright_file "$pkg")
    license=$(stanza_field "$file" '*' License | head -n 1)
    [ -n "$license" ] || fail "$file has no License for 'Files: *'"
    copyrights+=("$(stanza_field "$file" '*' Copyright)")
    licenses+=("$license")
    names+=("$pkg")
  done
  echo
  echo "Files: usr/bin/*"
  printf 'Copyright: 2026 VelmVovOvav maintainers\n'
  printf '%s\n' "${copyrights[@]}" | sed 's/^/           /'
  printf 'License: Apache-2.0 and %s\n' "$(printf '%s\n' "${licenses[@]}" | paste -sd '#' | sed 's/#/ and /g')"
  echo "Comment: The programs hold code of the header-only libraries CLI11 and"
  echo " nlohmann-json and parts of the headers of {fmt}, under the licences below."
  echo " They link libusb-1.0, {fmt}, Qt 6, SQLite and libpq as shared libraries;"
  echo " /usr/share/doc/velmvovovav/THIRD-PARTY.md lists every library."
  for i in "${!names[@]}"; do
    file=$(copyright_file "${names[$i]}")
    echo
    echo "License: ${licenses[$i]}"
    license_text "$file" "${licenses[$i]}" | sed 's/^$/./; s/^/ /' || fail "$file has no text for '${licenses[$i]}'"
  done
}

case "${1:-}" in
linux) [ $# -eq 2 ] || fail "usage: third-party.sh linux VERSION"; linux "$2" ;;
windows) [ $# -eq 4 ] || fail "usage: third-party.sh windows VERSION LIBUSB-SOURCE-VERSION SQLITE-SOURCE-VERSION"; windows "$2" "$3" "$4" ;;
copyright) [ $# -eq 2 ] || fail "usage: third-party.sh copyright HEAD"; copyright "$2" ;;
*) fail "usage: third-party.sh linux|windows|copyright ..." ;;
esac
