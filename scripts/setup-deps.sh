#!/usr/bin/env bash
# Installs the Debian packages the build, the server and the tests need. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql
  libsodium-dev libssl-dev libmspack-dev gcab libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  postgresql sqlite3 python3-prometheus-client
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
