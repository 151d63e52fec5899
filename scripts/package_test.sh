#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian package with apt into a clean Debian 12 root (debootstrap
# --variant=minbase bookworm, entered with chroot, no container) and checks it
# there: the programs run, the demo ends in PASS, the window downloads offscreen,
# the udev rule, desktop entry, icons and manual pages are in place, and the
# package removes cleanly.
#
# Usage: scripts/package_test.sh [DEB]   (default: what scripts/package.sh made)
#        scripts/package_test.sh --prepare   (only make the pristine root, e.g.
#                                             while the package builds)
#        scripts/package_test.sh --demo [SOURCE.tar]
#            runs scripts/run.sh from the sources (default: `git archive HEAD`)
#            in a fresh root with nothing cached, times it, and checks that it
#            ends in PASS without installing the Windows, packaging or test tools.
# Needs root (chroot, mount). The pristine root is kept as a tarball and the
# downloaded packages in a cache under build-pkg/, so a rerun fetches nothing.
# VELM_PKG_BUILD_DIR picks another build folder (default build-pkg).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || { echo "package_test: run as root (chroot and mount need it)" >&2; exit 1; }
  exec sudo --preserve-env=VELM_PKG_BUILD_DIR "$0" "$@"
fi

build=$(realpath -m "${VELM_PKG_BUILD_DIR:-build-pkg}")
prepare_only=false
demo=false
deb=""
source_tar=""
if [ "${1:-}" = "--prepare" ]; then
  prepare_only=true
elif [ "${1:-}" = "--demo" ]; then
  demo=true
  [ $# -lt 2 ] || source_tar=$(realpath "$2")
elif [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  debs=("$build"/package/velmvovovav_*_amd64.deb)
  deb=${debs[0]}
fi
if ! $prepare_only && ! $demo; then
  [ -f "$deb" ] || { echo "package_test: no package at $deb (run scripts/package.sh)" >&2; exit 1; }
  version=$(dpkg-deb -f "$deb" Version)
fi

cache=$build/chroot-cache
tarball=$cache/bookworm-minbase.tar
archives=$cache/archives
root=$build/chroot
mkdir -p "$cache" "$archives/partial"

# --- The host's apt settings, reused for debootstrap and inside the root ---

# Prints the URIs of the host's Debian sources, deb822 files and one-line files alike.
host_source_uris() {
  grep -hsi '^URIs:' /etc/apt/sources.list.d/*.sources | sed 's/^[^:]*:[[:space:]]*//' | tr -s ' \t' '\n'
  grep -hsE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
    sed -E 's/\[[^]]*\]//' | awk '{ print $2 }'
}
mirror=$(host_source_uris | grep -E '/debian/?$' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=$(host_source_uris | grep -E '/debian-security/?$' | head -n 1 || true)
security=${security:-http://deb.debian.org/debian-security}
# Proxy lines exactly as apt reads them, e.g. Acquire::http::Proxy "http://proxy:3128";
proxy_conf=$(apt-config dump | grep -E '^Acquire::(http|https|ftp)::Proxy ' || true)
http_proxy_url=$(printf '%s\n' "$proxy_conf" | sed -nE 's/^Acquire::http::Proxy "([^"]+)";$/\1/p' | head -n 1)

# --- Mounts: always undone on exit ---

mounts_under() { # the mount points below $1, deepest first
  awk -v r="$1/" 'index($2, r) == 1 { print $2 }' /proc/self/mounts | sort -r
}
unmount_all() {
  local target=$1 m
  for m in $(mounts_under "$target"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}
remove_root() {
  local target=$1
  [ -e "$target" ] || return 0
  unmount_all "$target"
  if [ -n "$(mounts_under "$target")" ]; then
    echo "package_test: $target still has mounts; not removing it" >&2
    return 1
  fi
  rm -rf --one-file-system "$target"
}
mount_root() {
  local target=$1
  mount -t proc proc "$target/proc"
  mount --bind /dev "$target/dev"
  mount --bind /dev/pts "$target/dev/pts" 2>/dev/null || true
  mount --bind "$archives" "$target/var/cache/apt/archives"
}
in_root() { # runs a command in the root with a small, known environment
  chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "${@:2}"
}

work=""
cleanup() {
  [ -n "$work" ] && remove_root "$work" || true
  unmount_all "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The pristine root: made once, then unpacked for each run ---

# One run at a time makes it; another waits here for the tarball.
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$tarball" ]; then
  work=$cache/pristine
  remove_root "$work"
  echo "package_test: debootstrap --variant=minbase bookworm from $mirror" >&2
  include=()
  case "$mirror $security" in *https://*) include=(--include=ca-certificates) ;; esac
  http_proxy=${http_proxy_url:-${http_proxy:-}} debootstrap --variant=minbase "${include[@]}" bookworm "$work" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
  cat >"$work/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
  [ -z "$proxy_conf" ] || printf '%s\n' "$proxy_conf" >"$work/etc/apt/apt.conf.d/01proxy"
  echo 'Acquire::Languages "none";' >"$work/etc/apt/apt.conf.d/01no-translations" # nothing reads them here
  mount_root "$work"
  in_root "$work" apt-get update -q >/dev/null
  unmount_all "$work"
  # debootstrap's own downloads, and caches apt rebuilds from the lists
  rm -f "$work"/var/cache/apt/archives/*.deb "$work"/var/cache/apt/*.bin
  tar -C "$work" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  remove_root "$work"
  work=""
fi
flock -u 9
if $prepare_only; then
  echo "package_test: pristine root ready in $tarball"
  exit 0
fi

# --- The demo: scripts/run.sh on a fresh machine ---

if $demo; then
  remove_root "$root"
  mkdir -p "$root/root/velm"
  tar -C "$root" -xf "$tarball"
  # No shared package cache here: every package is fetched, as on a new machine.
  mount -t proc proc "$root/proc"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts" 2>/dev/null || true
  if [ -n "$source_tar" ]; then
    tar -C "$root/root/velm" -xf "$source_tar"
  else
    git archive --format=tar HEAD | tar -C "$root/root/velm" -xf -
  fi
  log=$build/demo_test.log
  status=0
  start=$(date +%s)
  in_root "$root" bash -c 'cd /root/velm && scripts/run.sh' >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  fetched=$(du -sm "$root/var/cache/apt/archives" | cut -f1)
  count=$(find "$root/var/cache/apt/archives" -maxdepth 1 -name "*.deb" | wc -l)
  unmount_all "$root"
  failed=0
  if [ "$status" -ne 0 ] || [ "$(tail -n 1 "$log")" != "PASS" ]; then
    tail -n 20 "$log" >&2
    echo "package_test: scripts/run.sh ended with status $status, not in PASS (log: $log)" >&2
    failed=1
  fi
  for p in wine64 wine g++-mingw-w64-x86-64-posix mingw-w64-common lintian debootstrap googletest clang umockdev help2man; do
    if chroot "$root" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "package_test: scripts/run.sh installed $p, which the demo does not need" >&2
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || { echo "package_test: root kept in $root" >&2; exit 1; }
  remove_root "$root"
  echo "package_test: scripts/run.sh on a fresh Debian 12 ended in PASS after $seconds s" \
    "($count packages, $fetched MB fetched)"
  exit 0
fi

remove_root "$root"
mkdir -p "$root"
tar -C "$root" -xf "$tarball"
mount_root "$root"
cp "$deb" "$root/tmp/"
pkgfile=/tmp/$(basename "$deb")

# A cached package list can be older than the mirror; fetch a new one only then.
if ! in_root "$root" apt-get install -y -q --no-install-recommends "$pkgfile" >"$build/package_test-apt.log" 2>&1; then
  in_root "$root" apt-get update -q >>"$build/package_test-apt.log" 2>&1
  in_root "$root" apt-get install -y -q --no-install-recommends "$pkgfile" >>"$build/package_test-apt.log" 2>&1 ||
    { tail -n 30 "$build/package_test-apt.log" >&2; echo "package_test: apt could not install $pkgfile" >&2; exit 1; }
fi

# --- Checks ---

failed=0
checks=0
check() { # check DESCRIPTION COMMAND...: runs COMMAND, reports, counts
  local what=$1
  shift
  checks=$((checks + 1))
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}
has_line() { grep -qxF -- "$2" "$root$1"; }
exists() { [ -f "$root$1" ]; }
absent() { [ ! -e "$root$1" ]; }

version_ok() {
  local out
  out=$(in_root "$root" velm --version) || return 1
  printf '%s\n' "$out"
  grep -qF -- "$version" <<<"$out"
}
check "velm --version names $version" version_ok

# The demo, run as an ordinary user: the package must not need root.
demo_ok() {
  local out status=0
  out=$(in_root "$root" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    velm --simulate VelmA100 download /usr/share/doc/velmvovovav/blinky-velma100.hex) || status=$?
  printf '%s\n' "$out" | tail -n 3
  [ "$status" -eq 0 ] && [ "$(printf '%s\n' "$out" | tail -n 1)" = "PASS" ]
}
check "velm --simulate VelmA100 download blinky-velma100.hex ends in PASS" demo_ok

# The window closes itself only after a Download that succeeds; a failure
# leaves it open, which the timeout turns into a failed check.
window_ok() {
  mkdir -p "$root/tmp/home"
  in_root "$root" HOME=/tmp/home QT_QPA_PLATFORM=offscreen VELM_SIMULATE=VelmA100 \
    timeout 120 VelmVovOvav /usr/share/doc/velmvovovav/blinky-velma100.hex >/dev/null 2>&1
}
check "VelmVovOvav downloads blinky-velma100.hex offscreen and closes" window_ok

rule=/usr/lib/udev/rules.d/60-velm.rules
rule_ok() {
  local id
  for id in 0448 0413; do
    grep -E "ATTR\{idProduct\}==\"$id\"" "$root$rule" | grep -F 'TAG+="uaccess"' | grep -F 'GROUP="plugdev"' |
      grep -qF 'MODE="0660"' || return 1
  done
}
check "udev rule in $rule: uaccess and plugdev for both boot ROMs" rule_ok
check "desktop entry starts VelmVovOvav" has_line /usr/share/applications/velmvovovav.desktop "Exec=VelmVovOvav %f"
icons_ok() {
  local side
  for side in 16 32 48 64 128 256; do
    exists "/usr/share/icons/hicolor/${side}x${side}/apps/velmvovovav.png" || return 1
  done
}
check "icons under /usr/share/icons/hicolor" icons_ok
man_ok() {
  exists /usr/share/man/man1/velm.1.gz && exists /usr/share/man/man1/VelmVovOvav.1.gz &&
    # Not a pipe: grep -q stops at its match, and gzip's SIGPIPE would fail it.
    grep -q '^\.SS .*download' < <(gzip -dc "$root/usr/share/man/man1/velm.1.gz") &&
    grep -q '^\.SH NAME' < <(gzip -dc "$root/usr/share/man/man1/VelmVovOvav.1.gz")
}
check "manual pages velm(1), with each command, and VelmVovOvav(1)" man_ok
docs_ok() {
  local doc=/usr/share/doc/velmvovovav
  exists $doc/copyright && exists $doc/changelog.gz && exists $doc/blinky-velma100.hex &&
    exists $doc/LICENSE && exists $doc/NOTICE && exists $doc/THIRD-PARTY.md &&
    head -n 1 "$root$doc/copyright" | grep -qF 'copyright-format/1.0' &&
    grep -qxF 'License: Apache-2.0' "$root$doc/copyright" &&
    grep -qxF '## libusb-1.0' "$root$doc/THIRD-PARTY.md" && grep -qxF '## Qt 6' "$root$doc/THIRD-PARTY.md"
}
check "copyright, changelog, LICENSE, NOTICE, THIRD-PARTY.md and the sample image under /usr/share/doc/velmvovovav" docs_ok
remove_ok() {
  exists /usr/bin/velm && exists /usr/bin/VelmVovOvav && exists "$rule" &&
    in_root "$root" apt-get remove -y -q velmvovovav >>"$build/package_test-apt.log" 2>&1 &&
    absent /usr/bin/velm && absent /usr/bin/VelmVovOvav && absent "$rule"
}
check "apt-get remove takes the programs and the udev rule away" remove_ok

unmount_all "$root"
if [ "$failed" -ne 0 ]; then
  echo "package_test: $failed of $checks checks failed (root kept in $root)" >&2
  exit 1
fi
remove_root "$root"
echo "package_test: all $checks checks passed on $(basename "$deb")"
