#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, and only those that are missing.
# Safe to run again; never asks a question.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libusb-1.0-0-dev libcli11-dev libfmt-dev nlohmann-json3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev
  binutils srecord
  # ELF fixtures for the interop tests: as, ld and objcopy for 32-bit ARM.
  binutils-arm-none-eabi
  clang libclang-rt-14-dev
  qt6-base-dev fonts-dejavu-core
  # The Debian package (scripts/package.sh, scripts/package_test.sh).
  dpkg-dev fakeroot file help2man desktop-file-utils lintian debootstrap
  # The Windows build (scripts/windows.sh): MinGW-w64, Wine to run it, dpkg-dev
  # for Debian's libusb sources, zip for the package.
  g++-mingw-w64-x86-64-posix wine64 zip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps: missing packages: ${missing[*]}" >&2
    echo "deps: run this script as root, or install sudo, to install them" >&2
    exit 1
  fi
  sudo="sudo"
fi

echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
