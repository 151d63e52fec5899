#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Per-board values from a shared pool, against one engine: "sqlite" (a file)
# or "postgresql" (a throwaway PostgreSQL 15 server started here, on a Unix
# socket only, and stopped at the end). Both engines run the same cases.
# Usage: line_test.sh ENGINE VELM. Exit 77 (skipped) only when the server's
# binaries are missing.
set -u
engine=$1
shift
source "$(dirname "$0")/../cli/job_lib.sh"
chmod 755 "$work"
pg_bin=/usr/lib/postgresql/15/bin

# The server refuses to run as root: as root it runs as nobody.
as_server() {
  if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
if [ "$engine" = postgresql ]; then
  if [ ! -x "$pg_bin/initdb" ] || [ ! -x "$pg_bin/pg_ctl" ]; then
    echo "SKIP: no PostgreSQL 15 server binaries in $pg_bin"
    exit 77
  fi
  mkdir "$work/pg" "$work/sock"
  [ "$(id -u)" = 0 ] && chown nobody "$work/pg" "$work/sock"
  as_server "$pg_bin/initdb" -D "$work/pg" -A trust -U velm >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log"; echo "FAIL: initdb"; exit 1; }
  port=$((20000 + RANDOM % 20000))
  server_start() {
    as_server "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/sock/server.log" -w -s \
      -o "-k $work/sock -c listen_addresses='' -p $port -c max_connections=60" start
  }
  server_start || { cat "$work/sock/server.log"; echo "FAIL: the server did not start"; exit 1; }
  trap 'as_server "$pg_bin/pg_ctl" -D "$work/pg" -m immediate -s stop >/dev/null 2>&1; rm -rf "$work"' EXIT
  db="postgresql:///postgres?host=$work/sock&port=$port&user=velm"
  unreachable="postgresql:///postgres?host=$work/nowhere&port=$port&user=velm"
  unreachable_line="velm download: cannot reach the database $unreachable: connection to server on socket \"$work/nowhere/.s.PGSQL.$port\" failed: No such file or directory"
else
  db=$work/line.sqlite
  unreachable=$work/no/such/folder/line.sqlite
  unreachable_line="velm download: cannot open the database $unreachable: unable to open database file"
fi
export VELM_DB=$db
export XDG_DATA_HOME=$work/data # the journal's folder
echo "engine $engine"

hex=$examples/blinky-velma100.hex
head -c 4096 /dev/urandom >"$work/app.bin"

# The values a pool handed out, "value status uid" a line, in value order.
values() { "$velm" serial export "$1" --csv | tail -n +2 | cut -d, -f2,4,5 | tr , ' '; }

run pool_conc 0 "$velm" serial pool add conc --address 0x0800F000 --length 4 --encoding le --start 1000 &&
  [ "$out" == "Pool conc: 4 bytes of le at 0800F000H, values 1000 to 4294967295 step 1 (4294966296 values)" ] ||
  bad "pool line"
run pool_taken 1 env -u VELM_DB "$velm" serial pool add conc --address 0x0800F000 --length 4 --encoding le --db "$db" &&
  usage_error "velm serial pool add: pool conc exists already"

# Concurrency: 8 stations at once, each with 20 boards of its own, take 160
# values: distinct, contiguous, each bound to one chip, each board verified.
# The records' patched SHA-256 is the image with the board's own value at the
# block, computed here: with "Verify OK." it says the flash holds that value.
pids=()
for p in $(seq 0 7); do
  list=$(for i in $(seq 1 20); do printf 'VelmA100#%d,' $((p * 20 + i)); done)
  (cd "$work" && env -u VELM_SIMULATE "$velm" --simulate "${list%,}" download app.bin --address 0x08000000 \
    --all --json --serial conc --station "station-$p" >"$work/conc-$p.out" 2>"$work/conc-$p.err"
   echo $? >"$work/conc-$p.status") &
  pids+=($!)
done
wait "${pids[@]}"
name=concurrency
for p in $(seq 0 7); do
  [ "$(cat "$work/conc-$p.status")" = 0 ] || { out=$(cat "$work/conc-$p.out"); err=$(cat "$work/conc-$p.err"); bad "station $p failed"; }
done
out=$(values conc)
[ "$(wc -l <<<"$out")" = 160 ] || bad "want 160 values"
[ "$(cut -d' ' -f1 <<<"$out" | tr '\n' ' ')" == "$(seq -s ' ' 1000 1159) " ] || bad "values not 1000..1159"
[ "$(cut -d' ' -f2 <<<"$out" | sort -u)" == verified ] || bad "not all verified"
[ "$(cut -d' ' -f3 <<<"$out" | sort -u | wc -l)" = 160 ] || bad "a chip holds two values"
[ "$(cat "$work"/conc-*.out | grep -c '"event":"result","code":0,"message":"PASS".*"serial":"1[01][0-9][0-9]"}$')" = 160 ] ||
  bad "want 160 PASS results that name their value"
[ "$(cat "$work"/conc-*.out | grep -c 'Verify OK.')" = 160 ] || bad "want 160 Verify OK."
records=$("$velm" serial export conc --csv --records | tail -n +2)
[ "$(wc -l <<<"$records")" = 160 ] || bad "want 160 records"
wrong=0
while IFS=, read -r _ _ _ _ uid _ patched _ value _ code result _; do
  le=$(printf '%08x' "$value" | sed -E 's/(..)(..)(..)(..)/\\x\4\\x\3\\x\2\\x\1/')
  want=$({ cat "$work/app.bin"; printf "$le"; } | sha256sum | cut -d' ' -f1)
  [ "$patched" == "$want" ] && [ "$code" = 0 ] && [ "$result" = PASS ] || wrong=$((wrong + 1))
done <<<"$records"
[ "$wrong" = 0 ] || bad "$wrong records without their own value in the patched image"
echo "ok   concurrency (8 stations x 20 boards)"

# Re-running a chip gives its value back and takes no new one.
run rerun 0 "$velm" --simulate "VelmA100#1" download app.bin --address 0x08000000 --json --serial conc && {
  grep -q '"text":"Serial number 1[01][0-9][0-9] from pool conc at 0800F000H, this chip.s own"' <<<"$out" ||
    bad "no line naming the chip's own value"
  again=$(tail -n 1 <<<"$out" | sed -E 's/.*"uid":"([0-9A-F]+)".*"serial":"([0-9]+)".*/\2 verified \1/')
  grep -qx "$again" <<<"$(values conc)" || bad "'$again' is not the chip's value"
  [ "$(values conc | wc -l)" = 160 ] || bad "the re-run took a new value"
}

# A station killed between reserve and verify: its chip keeps its value
# (reserved), the next board gets the next one, and the chip gets its own
# back when it is run again.
run pool_kill 0 "$velm" serial pool add kill --address 0x0800F000 --length 8 --encoding dec --start 1
head -c 49152 /dev/urandom >"$work/slow.bin"
(cd "$work" && exec env -u VELM_SIMULATE VELM_SIMULATE_TIMING=real "$velm" --simulate "VelmA100#900" download \
  slow.bin --address 0x08000000 --json --serial kill >"$work/kill.out" 2>&1) &
victim=$!
for _ in $(seq 1 500); do grep -q 'Serial number 00000001' "$work/kill.out" && break; sleep 0.01; done
kill -KILL "$victim"
wait "$victim" 2>/dev/null
name=sigkill
out=$(cat "$work/kill.out")
grep -q 'Serial number 00000001' <<<"$out" || bad "no reservation before the kill"
grep -q 'Verify OK.' <<<"$out" && bad "the station verified before the kill: no kill between reserve and verify"
killed=$(values kill)
[[ "$killed" =~ ^1\ reserved\ [0-9A-F]{24}$ ]] || bad "want value 1 reserved for the killed chip, have '$killed'"
echo "ok   sigkill"
run after_kill 0 "$velm" --simulate "VelmA100#901" download app.bin --address 0x08000000 --serial kill &&
  in_order "Serial number 00000002 from pool kill at 0800F000H" "PASS"
run killed_again 0 "$velm" --simulate "VelmA100#900" download app.bin --address 0x08000000 --serial kill &&
  in_order "Serial number 00000001 from pool kill at 0800F000H, this chip's own" "PASS"
[ "$(values kill | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 verified " ] || bad "kill pool: $(values kill)"

# A journal replayed late: a board journalled as failed before its chip was
# run again and verified keeps the later mark; the row joins the records.
journal=$work/data/velm/journal-$(printf %s "$db" | sha256sum | cut -c1-16).jsonl
mkdir -p "$work/data/velm"
printf '{"time":"2000-01-01T00:00:00Z","station":"s","port":"p","model":"VelmA100","uid":"u","sha256":"","patched_sha256":"","pool":"kill","value":1,"code":1,"result":"FAIL","seconds":1.0,"verified":false,"job_id":"late-1"}\n' >"$journal"
run late_replay 0 "$velm" --simulate "VelmA100#902" download app.bin --address 0x08000000 --serial kill &&
  [ "$err" == "velm download: wrote 1 board from the journal $journal to the database" ] || bad "replay line"
[ "$(values kill | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 verified 3 verified " ] || bad "kill pool: $(values kill)"
[ "$("$velm" serial export kill --csv --records | grep -c ',FAIL,')" = 1 ] || bad "the late row is not in the records"

# Refusals: one line naming the cause, before any board is touched (no job
# starts, no value is taken).
run pool_tiny 0 "$velm" serial pool add tiny --address 0x0800F000 --length 2 --encoding be --start 1 --end 2
run pool_over 0 "$velm" serial pool add over --address 0x08000100 --length 4 --encoding le
run pool_out 0 "$velm" serial pool add out --address 0x0801FFFE --length 2 --encoding hex --crc32
one_line() { # LINE: stderr is this one line, and no job started
  [ "$err" == "$1" ] || { bad "want the one line '$1' on stderr"; return 1; }
  ! grep -q '^Start \|"event":"start"' <<<"$out" || bad "a job started"
}
while IFS='|' read -r case want line options; do
  read -r -a args <<<"$options"
  run "refuse_$case" "$want" "$velm" "${args[@]}" && one_line "$line"
done <<EOF_CASES
exhausted|1|velm download: pool tiny has 2 values left, fewer than the 3 boards in hand|--simulate VelmA100#1,VelmA100#2,VelmA100#3 download app.bin --address 0x08000000 --all --serial tiny
over_image|1|velm download: pool over: the image holds bytes that are not erased (0xFF) at 08000100H, inside its block 08000100H to 08000103H|--simulate VelmA100 download app.bin --address 0x08000000 --serial over
outside_flash|1|velm download: pool out: its block 0801FFFEH to 08020003H lies outside the flash (08000000H to 0801FFFFH)|--simulate VelmA100,VelmA100 download app.bin --address 0x08000000 --all --serial out
no_pool|1|velm download: there is no pool nothing (see velm serial pool list)|--simulate VelmA100 download app.bin --address 0x08000000 --serial nothing
unreachable|74|$unreachable_line|--simulate VelmA100 download app.bin --address 0x08000000 --serial conc --db $unreachable
EOF_CASES
[ -z "$(values tiny)$(values over)$(values out)" ] || bad "a refusal took a value"

# A bytes pool (keys, MACs): the values file's lines go to the boards, but
# logs, events, records and the database name only the line number.
printf '%s\n' 5A17C0DE0001 5A17C0DE0002 5A17C0DE0003 >"$work/macs.txt"
run pool_macs 0 "$velm" serial pool add macs --address 0x0800F000 --length 6 --encoding bytes --values "$work/macs.txt"
run macs_all 0 "$velm" --simulate "VelmA100#71,VelmA100#72" download app.bin --address 0x08000000 --all --json \
  --serial macs && {
  [ "$(grep -c '"serial":"line [12]"}$' <<<"$out")" = 2 ] || bad "want results naming lines 1 and 2"
}
logs=$out
run macs_watch 0 "$velm" --simulate "VelmA100#73" watch app.bin --address 0x08000000 --count 1 --serial macs \
  --record "$work/macs.csv"
name=macs_secret
[ "$(tail -n 1 "$work/macs.csv" | rev | cut -d, -f2 | rev)" == "line 3" ] || bad "record has no 'line 3' column"
head -n 1 "$work/macs.csv" | grep -q ',serial,cause$' || bad "record header has no serial column"
everything=$logs$out$err$(cat "$work/macs.csv")$("$velm" serial export macs --json)$("$velm" serial export macs --json --records)
grep -qi '5A17C0DE' <<<"$everything" && bad "a value of the bytes pool was written out"
# The patched image of each board holds its own line.
while IFS=, read -r _ _ _ _ _ _ patched _ value _; do
  want=$({ cat "$work/app.bin"; printf "\x5a\x17\xc0\xde\x00\x0$value"; } | sha256sum | cut -d' ' -f1)
  [ "$patched" == "$want" ] || bad "board with line $value: patched image without its value"
done < <("$velm" serial export macs --csv --records | tail -n +2)
echo "ok   macs_secret"

# A scrapped board's value is voided: its row stays, its chip is free.
run void 0 "$velm" serial void kill 00000002 --reason "cracked board" &&
  [ "$out" == "Voided 00000002 of pool kill: cracked board" ] || bad "void line"
[ "$(values kill | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 void 3 verified " ] || bad "kill pool after void: $(values kill)"
run void_again 1 "$velm" serial void kill 2 --reason twice && usage_error "velm serial void: pool kill has no value 2 in use"

# The server stopped (immediate mode) mid-watch: the boards in hand finish,
# their rows go to the record file and the journal, no new board is taken,
# velm ends with 74; the next run with the database replays the journal.
if [ "$engine" = postgresql ]; then
  run pool_jrnl 0 "$velm" serial pool add jrnl --address 0x0800F000 --length 4 --encoding be --start 1
  (cd "$work" && env -u VELM_SIMULATE VELM_SIMULATE_TIMING=real "$velm" --simulate "VelmA100#801,VelmA100#802" \
    watch slow.bin --address 0x08000000 --count 3 --json --serial jrnl --record jrnl.csv >"$work/w.out" 2>"$work/w.err"
   echo $? >"$work/w.status") &
  watcher=$!
  for _ in $(seq 1 500); do [ "$(grep -c 'Serial number' "$work/w.out")" = 2 ] && break; sleep 0.01; done
  as_server "$pg_bin/pg_ctl" -D "$work/pg" -m immediate -s stop
  wait "$watcher"
  name=server_lost
  out=$(cat "$work/w.out") err=$(cat "$work/w.err")
  [ "$(cat "$work/w.status")" = 74 ] || bad "status $(cat "$work/w.status"), want 74"
  [ "$(grep -c '"event":"result","code":0,"message":"PASS".*"serial":"[12]"}$' <<<"$out")" = 2 ] ||
    bad "want both boards in hand to pass"
  [ "$(grep -c '"event":"start"' <<<"$out")" = 2 ] || bad "a new board was taken"
  journal=$(ls "$work"/data/velm/journal-*.jsonl 2>/dev/null)
  [ "$(wc -l <"$journal" 2>/dev/null)" = 2 ] || bad "want 2 boards in the journal"
  [[ "$(tail -n 1 <<<"$err")" == "velm watch: "*"; no new board was taken, 2 boards kept in the journal $journal" ]] ||
    bad "want the cause and the journal as the last line"
  [ "$(tail -n +2 "$work/jrnl.csv" | rev | cut -d, -f1 | rev | sort | tr '\n' ' ')" == "1 2 " ] ||
    bad "record file without both boards' values"
  echo "ok   server_lost"
  server_start || { echo "FAIL: the server did not start again"; exit 1; }
  cp "$journal" "$work/journal.kept"
  run replay 0 "$velm" --simulate "VelmA100#803" download app.bin --address 0x08000000 --serial jrnl &&
    { [ "$err" == "velm download: wrote 2 boards from the journal $journal to the database" ] || bad "replay line"; } &&
    in_order "Serial number 3 from pool jrnl at 0800F000H" "PASS"
  [ ! -e "$journal" ] || bad "the journal is still there"
  [ "$(values jrnl | cut -d' ' -f1,2 | tr '\n' ' ')" == "1 verified 2 verified 3 verified " ] ||
    bad "jrnl pool: $(values jrnl)"
  [ "$("$velm" serial export jrnl --csv --records | tail -n +2 | wc -l)" = 3 ] || bad "want 3 records"
  # A replay cut short after its rows reached the database, before the
  # journal was emptied: replaying the same rows again adds none.
  cp "$work/journal.kept" "$journal"
  run replay_again 0 "$velm" --simulate "VelmA100#803" download app.bin --address 0x08000000 --serial jrnl &&
    in_order "Serial number 3 from pool jrnl at 0800F000H, this chip's own" "PASS"
  [ ! -e "$journal" ] || bad "the journal is still there"
  [ "$("$velm" serial export jrnl --csv --records | tail -n +2 | cut -d, -f9 | sort | tr '\n' ' ')" == "1 2 3 3 " ] ||
    bad "want one record for each journalled board and two for the board run twice"
fi

exit $fail
