#!/usr/bin/env bash
# Installs the Debian packages Replicor needs; only the missing ones. Works as root and through
# sudo; never asks a question.
#
#   scripts/install-deps.sh            everything for development: the library, the ui library,
#                                      tests, tools, benchmarks, fuzzing and the window tests
#   scripts/install-deps.sh --library  only what building and installing the library needs
#   scripts/install-deps.sh --library --ui   the same and FLTK, for the ui library
#   scripts/install-deps.sh --deb      what making the Debian packages needs: the library, the ui
#                                      library, the tool and dpkg-shlibdeps
set -euo pipefail

library=(build-essential cmake ninja-build pkg-config)
ui=(libfltk1.3-dev)
deb=(libcli11-dev nlohmann-json3-dev dpkg-dev file)
development=(
  git libcbor-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick
  libcli11-dev nlohmann-json3-dev python3 python3-cbor2 jq
  libboost-serialization-dev libcereal-dev libmsgpack-cxx-dev
  clang lld libclang-rt-dev
)

mode=all
want_ui=0
want_deb=0
for arg in "$@"; do
  case "$arg" in
    --library) mode=library ;;
    --ui) want_ui=1 ;;
    --deb)
      mode=library
      want_ui=1
      want_deb=1
      ;;
    --all) mode=all ;;
    -h | --help)
      sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "install-deps.sh: unknown option '$arg' (try --help)" >&2
      exit 2
      ;;
  esac
done

packages=("${library[@]}")
if [ "$mode" = all ] || [ "$want_ui" = 1 ]; then
  packages+=("${ui[@]}")
fi
if [ "$want_deb" = 1 ]; then
  packages+=("${deb[@]}")
fi
if [ "$mode" = all ]; then
  packages+=("${deb[@]}" "${development[@]}")
fi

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
