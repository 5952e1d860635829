#!/usr/bin/env bash
# Measures the replicor tool on large inputs, by hand (not part of the test suite): a Stream of
# about 100 MB (objects and a large Variant array) and a chain of 20,000 nested objects. Prints
# the time and output size of inspect, dump (flat), dump --nested (chain only: flat is the form
# for deep graphs too), validate and from-json. The inputs are written with the tool itself,
# from JSON that Python generates.
#   scripts/measure-tool.sh [BUILD_DIR]   (default build/default; the tool must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
tool="${1:-build/default}/tools/replicor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]

def stream(out, streams):
    with open(out, "w") as f:
        f.write('{"format":"replicor-json","version":1,"streams":[\n')
        for i, s in enumerate(streams):
            if i:
                f.write(",\n")
            f.write(json.dumps(s, separators=(",", ":")))
        f.write("\n]}\n")

def big():
    books = 150000
    elements = 3500000
    yield {"kind": "object", "class": "Catalogue",
           "properties": {"Name": "measured", "Books": {"$stream": 1}, "Values": {"$stream": 2}}}
    yield {"kind": "array", "elementType": "Variant", "bounds": [[0, books - 1]],
           "elements": [{"$stream": 3 + i} for i in range(books)]}
    kinds = [lambda i: i, lambda i: i / 7.0, lambda i: "value %d" % i, lambda i: i % 2 == 0,
             lambda i: {"$Currency": "%d.25" % i}, lambda i: {"$Date": "2024-01-01T10:00:00"}]
    yield {"kind": "array", "elementType": "Variant", "bounds": [[-5, elements - 6]],
           "elements": [kinds[i % len(kinds)](i) for i in range(elements)]}
    for i in range(books):
        yield {"kind": "object", "class": "Book",
               "properties": {"Title": "Title number %d" % i, "Pages": 100 + i % 900,
                              "Price": {"$Currency": "%d.99" % (i % 100)}, "Rating": i / 3.0,
                              "Published": {"$Date": "1999-05-17T00:00:00"},
                              "Lent": i % 3 == 0}}

def chain(depth):
    for level in range(1, depth + 1):
        yield {"kind": "object", "class": "Node",
               "properties": {"Value": level, "Next": {"$stream": level}}}
    yield {"kind": "nothing"}

stream(work + "/big.json", big())
stream(work + "/chain.json", chain(20000))
PY

measure() {  # label, output file, command...
  local label="$1" out="$2"
  shift 2
  local start end
  start=$(date +%s.%N)
  "$@" >"$out"
  end=$(date +%s.%N)
  printf '%-34s %8.2f s  %12d bytes out\n' "$label" "$(echo "$end - $start" | bc)" "$(stat -c %s "$out")"
}

for name in big chain; do
  measure "from-json $name" /dev/null "$tool" from-json "$work/$name.json" -o "$work/$name.rpl"
  printf '%-34s %12d bytes\n' "  $name.rpl" "$(stat -c %s "$work/$name.rpl")"
  measure "inspect $name" "$work/out.txt" "$tool" inspect "$work/$name.rpl"
  measure "dump $name" "$work/out.json" "$tool" dump "$work/$name.rpl"
  measure "validate $name" "$work/out.txt" "$tool" validate "$work/$name.rpl"
done
measure "dump --nested chain" "$work/out.json" "$tool" dump --nested "$work/chain.rpl"
