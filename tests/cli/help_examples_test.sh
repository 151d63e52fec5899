#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every example that a command's --help shows runs green against virtual
# chips, as it stands. The examples are read out of the help texts, so a new
# or changed one is checked without an edit here.
set -u
source "$(dirname "$0")/job_lib.sh"
cp "$examples/blinky-velma100.hex" "$work/firmware.hex"
export HOME=$work VELM_DB=$work/line.sqlite
chips=VelmA100,VelmA100

commands=$("$velm" --help | sed -n '/^Subcommands:/,$p' | grep -E '^  [a-z]' | awk '{print $1}')
[ -n "$commands" ] || { echo "FAIL no commands in velm --help"; exit 1; }
count=0
for command in $commands; do
  examples_of=$("$velm" "$command" --help | sed -n '/^Examples\?:$/,$p' | sed -n 's/^  velm //p')
  [ -n "$examples_of" ] || { name="$command"; out="" err=""; bad "its --help shows no example"; continue; }
  while IFS= read -r example; do
    case $example in *[\'\"\\\$\`]*) name="$command: $example"; bad "quotes or escapes: run it by hand"; continue ;; esac
    read -r -a words <<<"$example"
    # A fresh pair of chips for each, so that no example leans on another.
    run "$command: velm $example" 0 env VELM_SIMULATE=$chips "$velm" "${words[@]}" || true
    count=$((count + 1))
  done <<<"$examples_of"
done
[ "$count" -ge "$(wc -w <<<"$commands")" ] || { echo "FAIL only $count examples"; fail=1; }

# The help names every image format a command reads.
for command in download run watch convert; do
  name="$command names the formats"
  out=$("$velm" "$command" --help)
  for format in "Intel HEX" ELF S-records binary; do
    grep -qF "$format" <<<"$out" || bad "no '$format'"
  done
done
exit $fail
