#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The files upload and convert write: only a regular file, or a link to one,
# is ever replaced; anything else, and a path that cannot be written, is
# refused with one line before the chip or the input is read, and the node
# stays as it was.
set -u
source "$(dirname "$0")/job_lib.sh"
hex=$examples/blinky-velma100.hex

# kind_of PATH: what is at PATH, not following a link.
kind_of() { stat -c %F "$1" 2>/dev/null || echo missing; }

# A character device of our own when we may make one: a mistake then never
# replaces a real node. Elsewhere /dev/null, which a user cannot replace.
mkdir "$work/dev"
if mknod "$work/dev/null" c 1 3 2>/dev/null; then chardev=$work/dev/null; else chardev=/dev/null; fi
[ "$(id -u)" != 0 ] || [ "$chardev" != /dev/null ] ||
  { echo "SKIP device rows: no device node can be made here, and /dev/null is not risked as root"; chardev=""; }

# put_node KIND DIR: puts a node of KIND at DIR/out.bin, DIR/out.hex and DIR/out.srec.
put_node() {
  local kind=$1 dir=$2 ext
  mkdir -p "$dir"
  for ext in bin hex srec; do
    local p=$dir/out.$ext
    case $kind in
      fifo) mkfifo "$p" ;;
      fifo_link) mkfifo "$dir/pipe.$ext"; ln -s "pipe.$ext" "$p" ;;
      device_link) ln -s "$chardev" "$p" ;;
      socket) perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die $!' "$p" ;;
      directory) mkdir "$p" ;;
      read_only) printf 'keep' >"$p"; chmod 444 "$p" ;;
      missing_folder) rm -rf "$dir"; return ;;
    esac
  done
}
refusal() { # KIND PATH: the line that refuses PATH
  case $1 in
    fifo) echo "Cannot write $2: it is a FIFO, not a regular file." ;;
    fifo_link) echo "Cannot write $2: it leads to ${2%/out.*}/pipe.${2##*.}, a FIFO, not a regular file." ;;
    device_link) echo "Cannot write $2: it leads to $chardev, a character device, not a regular file." ;;
    socket) echo "Cannot write $2: it is a socket, not a regular file." ;;
    directory) echo "Cannot write $2: Is a directory." ;;
    read_only) echo "Cannot write $2: the file is read-only." ;;
    missing_folder) echo "Cannot create $2: No such file or directory." ;;
  esac
}

kinds=(fifo fifo_link socket directory read_only missing_folder)
[ -z "$chardev" ] || kinds+=(device_link)
for kind in "${kinds[@]}"; do
  dir=$work/$kind
  put_node "$kind" "$dir"
  for ext in bin hex srec; do
    p=$dir/out.$ext
    before=$(kind_of "$p")
    want=$(refusal "$kind" "$p")
    # upload: refused before the job starts, so the chip is never read.
    run "upload_${kind}_$ext" 1 "$velm" --simulate VelmA100 upload -o "$p" && {
      [ "$out" == "$want" ] || bad "stdout is not '$want'"
      [ "$err" == "$want" ] || bad "stderr is not '$want'"
    }
    run "convert_${kind}_$ext" 1 "$velm" convert "$hex" "$p" && {
      [ "$out" == "$want" ] || bad "stdout is not '$want'"
      [ "$err" == "$want" ] || bad "stderr is not '$want'"
    }
    [ "$(kind_of "$p")" == "$before" ] || { name="${kind}_$ext"; bad "$p is now $(kind_of "$p"), was $before"; }
  done
  [ "$kind" != read_only ] || [ "$(cat "$dir/out.bin")" == keep ] || { name=$kind; bad "read-only file changed"; }
  [ "$(ls -A "$dir" 2>/dev/null | grep -c '\.part$')" == 0 ] || { name=$kind; bad "temporary file left"; }
done
[ -z "$chardev" ] || [ -c "$chardev" ] || { name=device; bad "$chardev is no longer a character device"; }

# A link to a regular file is written through: the link stays and the file
# it names gets the bytes.
mkdir -p "$work/real/store"
for ext in bin hex; do
  ln -s "store/image.$ext" "$work/real/link.$ext"
  run "upload_link_$ext" 0 "$velm" --simulate VelmA100 upload -o "$work/real/link.$ext" --size 0x100 &&
    last_line PASS && {
      [ -L "$work/real/link.$ext" ] || bad "the link was replaced"
      [ -f "$work/real/store/image.$ext" ] || bad "the linked file was not written"
    }
done
ff_file "$work/real/want.bin" 256
cmp -s "$work/real/store/image.bin" "$work/real/want.bin" || { name=upload_link_bin; bad "bytes differ"; }
# The HEX's 256 bytes come out padded to the end of their sector.
run convert_link 0 "$velm" convert "$work/real/link.hex" "$work/real/link.bin" &&
  { [ -L "$work/real/link.bin" ] || bad "the link was replaced"; } &&
  { [ "$(stat -c %s "$work/real/store/image.bin")" == 8192 ] || bad "the linked file was not written"; }

# An empty range is refused like any other usage mistake, before a board is sought.
run upload_size_zero 64 "$velm" --simulate VelmA100 upload -o "$work/zero.bin" --size 0x0 &&
  usage_error "velm upload: --size needs a byte count from 1, not '0x0'" &&
  { [ ! -e "$work/zero.bin" ] || bad "file written"; }
exit $fail
