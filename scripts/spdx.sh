#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Puts the line "SPDX-License-Identifier: Apache-2.0", as a comment in the
# file's own syntax, at the top of every source file of the project (after a
# "#!" line), unless it is there already. Safe to run again.
#
# Usage: scripts/spdx.sh           add the line where it is missing
#        scripts/spdx.sh --check   only list the files without it; fails if any
#
# Source files: C++, CMake and shell files, the packaging's maintainer scripts,
# udev rule, desktop entry, manual page and INF under src/, tests/, bench/,
# cmake/, packaging/, scripts/ and .ci/, and the top CMake files. Data (HEX
# files, fuzzing seeds), documentation and generated files are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

tag="SPDX-License-Identifier: Apache-2.0"
check=false
case "${1:-}" in
"") ;;
--check) check=true ;;
*)
  echo "usage: scripts/spdx.sh [--check]" >&2
  exit 64
  ;;
esac

# The comment that carries the line in FILE, or nothing for a file that is no source.
comment_for() {
  case "$1" in
  *.cpp | *.h | *.h.in) echo "// $tag" ;;
  *.cmake | */CMakeLists.txt | CMakeLists.txt | *.sh | *.rules | *.desktop | .ci/run | \
    packaging/postinst | packaging/postrm) echo "# $tag" ;;
  *.inf) echo "; $tag" ;;
  *.1.in) echo ".\\\" $tag" ;;
  esac
}

sources() {
  find src tests bench cmake packaging scripts .ci -type f \
    -not -path 'tests/data/*' -not -path 'tests/fuzz/corpus/*' -not -path '*/node_modules/*' 2>/dev/null
  ls CMakeLists.txt CMakeGraphVizOptions.cmake
}

missing=0
while IFS= read -r file; do
  line=$(comment_for "$file")
  [ -n "$line" ] || continue
  # Already tagged: the comment among the first lines (after a "#!" line).
  if head -n 2 "$file" | grep -qxF -- "$line"; then
    continue
  fi
  missing=$((missing + 1))
  if $check; then
    echo "$file"
    continue
  fi
  tmp=$file.spdx-tmp
  if head -n 1 "$file" | grep -q '^#!'; then
    { head -n 1 "$file"; printf '%s\n' "$line"; tail -n +2 "$file"; } >"$tmp"
  else
    { printf '%s\n' "$line"; cat "$file"; } >"$tmp"
  fi
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
done < <(sources | sort)

if $check; then
  if [ "$missing" -ne 0 ]; then
    echo "spdx: $missing source files lack the line '$tag' (scripts/spdx.sh adds it)" >&2
    exit 1
  fi
  echo "spdx: every source file carries '$tag'"
elif [ "$missing" -ne 0 ]; then
  echo "spdx: added '$tag' to $missing files"
fi
