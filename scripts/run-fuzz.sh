#!/usr/bin/env bash
# Builds the fuzz preset (clang, ASan, UBSan, libFuzzer) and fuzzes every target below for
# SECONDS seconds each (default 60). Exits non-zero on any finding: a crash, a sanitizer report,
# a leak, a hang past the timeout or a run that outgrows the memory limit. A finding's input is
# kept as BUILD/fuzz/findings/TARGET/crash-* (or leak-, timeout-, oom-) for replay:
#   BUILD/fuzz/stream_reader_fuzz BUILD/fuzz/findings/stream_reader_fuzz/crash-...
# Each target starts from its seeds in fuzz/seeds/TARGET (kept in the repository, never written
# here) and the working corpus it grew before in BUILD/fuzz/corpus/TARGET. After each run one
# line gives the executions per second and the coverage (edges, features) the corpus reached.
# REPLICOR_FUZZ_BUILD_DIR chooses another build directory than the preset's.
set -euo pipefail
seconds="${1:-60}"
cd "$(dirname "$0")/.."

targets=(stream_reader_fuzz property_bag_fuzz tool_json_fuzz)
declare -A dictionaries=([stream_reader_fuzz]=fuzz/stream.dict [property_bag_fuzz]=fuzz/property_bag.dict)
# The tool reads Streams as well as their JSON form, so it starts from the Stream seeds too.
declare -A extra_seeds=([tool_json_fuzz]=fuzz/seeds/stream_reader_fuzz)

build="${REPLICOR_FUZZ_BUILD_DIR:-build/fuzz}"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" --target "${targets[@]}"

summary=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz/corpus/$target"
  findings="$build/fuzz/findings/$target"
  log="$build/fuzz/$target.log"
  mkdir -p "$corpus" "$findings"
  echo "== fuzzing $target for ${seconds}s"
  status=0
  "$build/fuzz/$target" \
    -max_total_time="$seconds" \
    -timeout=20 \
    -rss_limit_mb=2048 \
    -max_len=65536 \
    -print_final_stats=1 \
    ${dictionaries[$target]:+-dict="${dictionaries[$target]}"} \
    -artifact_prefix="$findings/" \
    "$corpus" "fuzz/seeds/$target" ${extra_seeds[$target]:-} 2>&1 | tee "$log" | grep -v '^#[0-9]' || true
  status=${PIPESTATUS[0]}
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  summary+=("$target: ${runs:-?} runs, ${rate:-?} per second, ${coverage:-no coverage line}, exit $status")
  if [ "$status" -ne 0 ]; then
    printf '%s\n' "${summary[@]}"
    exit "$status"
  fi
done
printf '%s\n' "${summary[@]}"
