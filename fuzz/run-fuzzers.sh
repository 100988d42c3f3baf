#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang++) and runs each for a bounded time, starting
# from the committed seed corpus. New corpus entries go to a scratch directory, so the tree is
# left as it was. A finding stops the run, saves the input under the scratch directory's
# findings/ and fails the script.
#
# Usage: fuzz/run-fuzzers.sh [SECONDS_PER_TARGET] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=${VEXAL_FUZZ_BUILD:-build/fuzz}

if [[ $build == build/fuzz ]]; then
  cmake --preset fuzz >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEXAL_BUILD_FUZZERS=ON \
    -DVEXAL_BUILD_TESTS=OFF -DVEXAL_BUILD_TOOLS=OFF -DVEXAL_BUILD_BENCHMARKS=OFF \
    -DVEXAL_WERROR=ON >/dev/null
fi
cmake --build "$build" --target vexal_fuzz_host_actions vexal_fuzz_value_text vexal_fuzz_lv2_host

scratch=${VEXAL_FUZZ_SCRATCH:-$(mktemp -d)}
[[ -n ${VEXAL_FUZZ_SCRATCH:-} ]] || trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/findings"

failed=0
for target in host-actions value-text lv2-host; do
  binary=$build/vexal_fuzz_${target//-/_}
  corpus=$scratch/$target
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $target for ${seconds} s"
  # The outer timeout catches a hang that libFuzzer's own limits miss.
  if ! timeout $((seconds + 120)) "$binary" "$corpus" -max_total_time="$seconds" -timeout=20 \
      -print_final_stats=1 -artifact_prefix="$scratch/findings/$target-" "$@" \
      >"$scratch/$target.log" 2>&1; then
    echo "fuzz: $target FAILED; its log:" >&2
    grep -v '^#' "$scratch/$target.log" | tail -60 >&2
    ls "$scratch/findings" >&2
    failed=1
    continue
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$scratch/$target.log")
  echo "fuzz: $target ran $runs inputs ($rate per second), no finding"
done
exit "$failed"
