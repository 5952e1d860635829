#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan, UBSan, libFuzzer) and fuzzes the Stream reader for
# SECONDS seconds (default 60). Exits non-zero on any finding: a crash, a sanitizer report, a
# leak, a hang past the timeout or a read that outgrows the memory limit. A finding's input is
# kept as BUILD/fuzz/findings/crash-* (or leak-, timeout-, oom-) for replay:
#   BUILD/fuzz/stream_reader_fuzz BUILD/fuzz/findings/crash-...
# REPLICOR_FUZZ_BUILD_DIR chooses another build directory than the preset's.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."

build="${REPLICOR_FUZZ_BUILD_DIR:-build/fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target stream_reader_fuzz stream_reader_seeds

corpus="$build/fuzz/corpus"
findings="$build/fuzz/findings"
mkdir -p "$corpus" "$findings"

# New inputs go to the working corpus; the seeds stay as written.
"$build/fuzz/stream_reader_fuzz" \
  -max_total_time="$seconds" \
  -timeout=20 \
  -rss_limit_mb=2048 \
  -max_len=65536 \
  -print_final_stats=1 \
  -dict=fuzz/stream.dict \
  -artifact_prefix="$findings/" \
  "$corpus" "$build/fuzz/seeds"
