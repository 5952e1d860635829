#!/usr/bin/env bash
# The include check passes on the real tree and fails on copies of it with one wrong include.
set -euo pipefail
script="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$script" "$src" >/dev/null

expect_refused() {  # name, file to append to, include line, text the message must contain
    rm -rf "$work/src" && cp -r "$src" "$work/src"
    printf '%s\n' "$3" >>"$work/src/$2"
    if out="$("$script" "$work/src" 2>&1)"; then
        echo "FAIL $1: the check passed"; exit 1
    fi
    grep -qF "$4" <<<"$out" || { echo "FAIL $1: unexpected message: $out"; exit 1; }
    echo "ok   $1"
}

expect_refused "an engine includes the control" stream/envelope.cpp \
    '#include "control/control_errors.hpp"' "stream/envelope.cpp"
expect_refused "the walk includes reflection" walk/run_context.cpp \
    '#include "reflect/reflection.hpp"' "includes reflect/"
expect_refused "values include the object model" values/variant.cpp \
    '#include "objects/class_registry.hpp"' "includes objects/"
expect_refused "two engines include each other" copy/deep_copy.cpp \
    '#include "stream/envelope.hpp"' "includes stream/"

rm -rf "$work/src" && cp -r "$src" "$work/src" && mkdir "$work/src/misc"
if "$script" "$work/src" >/dev/null 2>&1; then echo "FAIL an unplaced folder passed"; exit 1; fi
echo "ok   a folder without a layer"
