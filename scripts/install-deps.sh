#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need; only the missing ones.
# Works as root and through sudo; never asks a question.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libcbor-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfltk1.3-dev xvfb xauth xdotool x11-apps x11-utils imagemagick
  libcli11-dev nlohmann-json3-dev python3 python3-cbor2 jq
  libboost-serialization-dev libcereal-dev libmsgpack-cxx-dev
  clang lld libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
else
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
