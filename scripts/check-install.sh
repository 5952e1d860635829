#!/usr/bin/env bash
# Runs README's Install section as a user runs it, then builds and runs consumers against what
# it installed. The commands are read from README.md itself (the sh block after each
# `<!-- ci: NAME -->` marker), so the README and this check cannot drift apart.
#
#   1. install-debian-packages: makes the .deb files and installs them with apt; a consumer
#      builds with a plain find_package(replicor) and with `pkg-config replicor`, the ui
#      component's consumer builds, `replicor validate` checks the consumer's Stream, the
#      Python reader reads it, and the documents' complete programs build against the shared
#      library and run (scripts/check-doc-programs.sh); then the packages are removed again.
#   2. install-prefix: installs the library into /usr/local; the consumer builds against it
#      through CMake and pkg-config and runs; then every installed file is removed again.
# Either build of the section must be free of compiler warnings (it is a Release build with
# warnings not turned into errors, as a user's is).
#
# It installs into the system (as root or through sudo): CI runs it on a throwaway machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$(id -u)" -eq 0 ]; then sudo_cmd=(); else sudo_cmd=(sudo); fi
packages=(libreplicor1 libreplicor-dev libreplicor-ui1 libreplicor-ui-dev replicor-tools)

# The commands of README's sh block that follows the marker NAME.
readme_block() {
  awk -v marker="<!-- ci: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```sh/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' README.md
}

run_block() {
  local name=$1 log="$work/$1.log" script="$work/$1.sh"
  readme_block "$name" >"$script"
  if [ ! -s "$script" ]; then
    echo "check-install: README.md has no sh block after <!-- ci: $name -->" >&2
    exit 1
  fi
  echo "== README: $name"
  sed 's/^/    /' "$script"
  # apt-get in the block needs root: a non-root run goes through sudo as the README says.
  if [ ${#sudo_cmd[@]} -gt 0 ]; then sed -i 's/^apt-get /sudo apt-get /' "$script"; fi
  bash -euo pipefail "$script" 2>&1 | tee "$log"
  local warnings
  warnings=$(grep -c "warning:" "$log" || true)
  echo "== $name: $warnings compiler warnings"
  if [ "$warnings" != 0 ]; then
    grep -A3 "warning:" "$log" >&2
    exit 1
  fi
}

consumer_cmake() {  # NAME [cmake options...]
  local name=$1
  shift
  cmake -S tests/package/consumer -B "$work/$name" -G Ninja "$@" >/dev/null
  cmake --build "$work/$name" >/dev/null
}

# 1. Debian packages.
"${sudo_cmd[@]}" apt-get remove -y -q "${packages[@]}" >/dev/null 2>&1 || true
run_block install-debian-packages
echo "== the packages"
for deb in build/release/*.deb; do
  ls -l "$deb"
  dpkg-deb -I "$deb" | grep -E "^ (Package|Version|Depends|Installed-Size):"
done
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Package} ${Version} ${Status}\n' "$p" | grep -q "install ok installed" ||
    { echo "check-install: $p is not installed" >&2; exit 1; }
done

echo "== consumer through find_package(replicor), no prefix given"
consumer_cmake deb-cmake
"$work/deb-cmake/consumer" "$work/point.rpl"
echo "== consumer through pkg-config replicor"
# shellcheck disable=SC2046
c++ -o "$work/deb-pc" tests/package/consumer/main.cpp $(pkg-config --cflags --libs replicor)
"$work/deb-pc"
echo "== ui consumer through find_package(replicor COMPONENTS ui)"
cmake -S tests/package/ui_consumer -B "$work/deb-ui" -G Ninja \
  -DWINDOW_PROGRAM="$root/tests/about_window_main.cpp" >/dev/null
cmake --build "$work/deb-ui" >/dev/null
echo "== replicor validate and the Python reader on the consumer's Stream"
replicor validate "$work/point.rpl"
/usr/bin/python3 -c "import sys, replicor_stream; print(replicor_stream.read_file(sys.argv[1]))" \
  "$work/point.rpl"
echo "== the documents' programs against the installed shared library"
scripts/check-doc-programs.sh

"${sudo_cmd[@]}" apt-get remove -y -q "${packages[@]}" >/dev/null
if dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q "install ok installed"; then
  echo "check-install: a package is still installed after apt-get remove" >&2
  exit 1
fi
echo "== the packages are removed"

# 2. The library into /usr/local.
run_block install-prefix
manifest=build/release/install_manifest.txt
echo "== consumer through find_package(replicor) from /usr/local"
consumer_cmake prefix-cmake
"$work/prefix-cmake/consumer"
echo "== consumer through pkg-config replicor from /usr/local"
# shellcheck disable=SC2046
c++ -o "$work/prefix-pc" tests/package/consumer/main.cpp $(pkg-config --cflags --libs replicor)
LD_LIBRARY_PATH=/usr/local/lib "$work/prefix-pc"
"${sudo_cmd[@]}" xargs rm -f <"$manifest"
"${sudo_cmd[@]}" rm -rf /usr/local/include/replicor /usr/local/lib/cmake/replicor
echo "== the installed files are removed"
