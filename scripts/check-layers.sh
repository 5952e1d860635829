#!/usr/bin/env bash
# Fails when a folder under src/ includes a header of a folder above it (or of a peer).
# The folders are layers; each line below names a folder and the folders it may include.
# Public headers (include/replicor/) may be included from anywhere.
#
# Usage: scripts/check-layers.sh [SOURCE_ROOT]   (SOURCE_ROOT defaults to the repository's src/)
set -euo pipefail

root="${1:-$(dirname "$0")/../src}"

declare -A allowed=(
  [os]=""
  [values]="os"
  [objects]="values os"
  [bag]="values os"
  [walk]="objects bag values os"
  [reflect]="walk objects bag values os"
  [copy]="reflect walk objects bag values os"
  [compare]="reflect walk objects bag values os"
  [stream]="reflect walk objects bag values os"
  [files]="os"
  [control]="copy compare stream files reflect walk objects bag values os"
  [ui]=""
)

status=0
shopt -s nullglob
for dir in "$root"/*/; do
  folder="$(basename "$dir")"
  if [[ ! -v "allowed[$folder]" ]]; then
    echo "check-layers: src/$folder/ has no place in the layers (add it to ${0##*/})" >&2
    status=1
    continue
  fi
  ok=" $folder ${allowed[$folder]} "
  while IFS= read -r hit; do
    [ -n "$hit" ] || continue
    file="${hit%%:*}"
    rest="${hit#*:}"
    line="${rest%%:*}"
    target="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"/]+)\/.*/\1/' <<<"${rest#*:}")"
    if [[ "$target" == replicor ]]; then continue; fi
    if [[ -d "$root/$target" && "$ok" != *" $target "* ]]; then
      echo "check-layers: ${file#"$root"/}:$line includes $target/, which src/$folder/ may not include" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$dir" || true)
done

if [ "$status" -eq 0 ]; then
  echo "check-layers: every include points down"
fi
exit "$status"
