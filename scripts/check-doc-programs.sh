#!/usr/bin/env bash
# Compiles every C++ block of README.md and docs/guide.md that is a complete program (it has a
# main) against the installed shared library, through `pkg-config replicor`, and runs it in a
# scratch folder: a call the documents show can never be missing from libreplicor.so.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck disable=SC2207
flags=($(pkg-config --cflags --libs replicor))
count=0
for doc in README.md docs/guide.md; do
  # Each ```cpp block with a main, as its own file: DOC-LINE.cpp, named by its first line.
  awk -v out="$work" -v doc="$(basename "$doc" .md)" '
    /^```cpp/ { inside = 1; start = NR; text = ""; next }
    inside && /^```/ {
      inside = 0
      if (text ~ /int main\(/) { file = out "/" doc "-" start ".cpp"; printf "%s", text > file; close(file) }
      next
    }
    inside { text = text $0 "\n" }' "$doc"
done
for program in "$work"/*.cpp; do
  [ -e "$program" ] || continue
  name=$(basename "$program" .cpp)
  echo "== $name"
  c++ -std=c++20 -Wall -Wextra -o "$work/$name" "$program" "${flags[@]}"
  (cd "$work" && "./$name")
  count=$((count + 1))
done
echo "== $count documented programs built and run against the shared library"
[ "$count" -gt 0 ]
