# SPDX-License-Identifier: Apache-2.0
# Helpers for the job-command tests (sourced; not a test of its own).
# Each check runs velm once, with stdout and stderr captured, and compares
# the exit status; line checks then look at $out.
velm=$(cd "$(dirname "$1")" && pwd)/$(basename "$1") # the checks run in a scratch folder
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
name="" out="" err="" status=0

bad() { echo "FAIL $name: $*"; echo "--- stdout"; echo "$out"; echo "--- stderr"; echo "$err"; fail=1; }

# run NAME WANT-STATUS COMMAND...: runs COMMAND with VELM_SIMULATE cleared.
run() {
  name=$1; local want=$2; shift 2
  out=$(cd "$work" && env -u VELM_SIMULATE "$@" 2>"$work/stderr"); status=$?
  err=$(cat "$work/stderr")
  if [ "$status" != "$want" ]; then bad "status $status, want $want"; return 1; fi
  echo "ok   $name"
}

# in_order LINE...: each LINE occurs as a whole line of $out, after the one before.
in_order() {
  local missing
  printf '%s\n' "$@" >"$work/want"
  missing=$(awk 'NR == FNR { want[++n] = $0; next }
                 k < n && $0 == want[k + 1] { k++ }
                 END { if (k < n) print want[k + 1] }' "$work/want" - <<<"$out")
  if [ -n "$missing" ]; then bad "no line '$missing' (in this order)"; return 1; fi
}

absent() { # LINE...: none of them occurs
  local line
  for line in "$@"; do
    if grep -qxF -- "$line" <<<"$out"; then bad "unexpected line '$line'"; return 1; fi
  done
}

last_line() { # LINE: the last stdout line
  if [ "$(tail -n 1 <<<"$out")" != "$1" ]; then bad "last line is not '$1'"; return 1; fi
}

usage_error() { # PREFIX: stdout empty, one stderr line starting with PREFIX
  if [ -n "$out" ] || [ "$(wc -l <<<"$err")" != 1 ] || [[ "$err" != "$1"* ]]; then bad "want one line '$1...' on stderr only"; return 1; fi
}

ff_file() { # PATH BYTES: a file of BYTES bytes of 0xFF
  head -c "$2" /dev/zero | tr '\0' '\377' >"$1"
}
