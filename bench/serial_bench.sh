#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs SerialBench against an SQLite file and a throwaway PostgreSQL 15
# server started here (a Unix socket only; as nobody when run as root), and
# first prints how long the disk takes to sync a write.
# Usage: bench/serial_bench.sh BUILD-DIR [benchmark options]
set -eu
build=$1
shift
pg_bin=/usr/lib/postgresql/15/bin
work=$(mktemp -d)
chmod 755 "$work"
as_server() { if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi; }
mkdir "$work/pg" "$work/sock"
[ "$(id -u)" = 0 ] && chown nobody "$work/pg" "$work/sock"
trap 'as_server "$pg_bin/pg_ctl" -D "$work/pg" -m fast -s stop >/dev/null 2>&1; rm -rf "$work"' EXIT
as_server "$pg_bin/initdb" -D "$work/pg" -A trust -U velm >/dev/null
port=$((20000 + RANDOM % 20000))
as_server "$pg_bin/pg_ctl" -D "$work/pg" -l "$work/sock/server.log" -w -s \
  -o "-k $work/sock -c listen_addresses='' -p $port" start
# Every commit waits for the disk, so its sync time goes with the figures.
start=$(date +%s%N)
dd if=/dev/zero of="$work/sync-probe" bs=8k count=200 oflag=dsync status=none
echo "disk: $(( ($(date +%s%N) - start) / 200000 )) us per synced 8 KiB write (200 writes)"
rm -f "$work/sync-probe"
# The benchmark's SQLite file goes in $work too, which the trap removes.
TMPDIR=$work VELM_BENCH_PG="postgresql:///postgres?host=$work/sock&port=$port&user=velm" "$build/bench/SerialBench" "$@"
