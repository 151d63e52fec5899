#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every relative link in the README and the guides under docs/ leads somewhere:
# the file exists, and a #fragment names a heading of that file (as the
# repository's web view makes anchors from headings).
set -euo pipefail
source_dir=${1:?usage: docs_links_test.sh SOURCE_DIR}
cd "$source_dir"

# The anchors of a Markdown file's headings: lower case, punctuation dropped,
# each blank a hyphen; outside fenced code blocks only.
anchors() {
  awk '/^```/ { fence = !fence; next } !fence && /^#+ / { sub(/^#+ /, ""); print }' "$1" |
    tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

bad=0
checked=0
for doc in README.md docs/*.md; do
  dir=$(dirname "$doc")
  # Inline links and pictures: ](target), outside fenced code blocks.
  while IFS= read -r target; do
    case "$target" in http://* | https://* | mailto:*) continue ;; esac
    checked=$((checked + 1))
    path=${target%%#*}
    fragment=""
    [[ "$target" == *"#"* ]] && fragment=${target#*#}
    file="$doc"
    [ -z "$path" ] || file="$dir/$path"
    if [ ! -e "$file" ]; then
      echo "$doc: the link '$target' leads to $file, which does not exist" >&2
      bad=1
      continue
    fi
    if [ -n "$fragment" ]; then
      if [[ "$file" != *.md ]] || ! grep -qxF -- "$fragment" < <(anchors "$file"); then
        echo "$doc: the link '$target' names no heading of $file" >&2
        bad=1
      fi
    fi
  done < <(awk '/^```/ { fence = !fence; next } !fence' "$doc" | grep -oE '\]\([^)[:space:]]+\)' | sed -e 's/^](//' -e 's/)$//')
done
if [ "$checked" -eq 0 ]; then
  echo "no relative links found: the README should lead to the guides" >&2
  exit 1
fi
[ "$bad" -eq 0 ] || exit 1
echo "$checked relative links resolve"
