#!/usr/bin/env bash
# Installs the build and test dependencies from Debian packages. Safe to run
# again: it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost-dev libpugixml-dev libfmt-dev libcli11-dev
  libkainjow-mustache-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-utils chromium python3
  libicu-dev libexpat1-dev libseccomp-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
