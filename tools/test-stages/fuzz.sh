#!/usr/bin/env bash
# fuzz.sh - build the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and run each on a scratch copy of its seed
# corpus for a bounded time (FUZZ_SECONDS, default 60). The harnesses run side
# by side. Any crash or broken invariant fails the stage; its input is kept
# under build/fuzz/artifacts/<harness>/ (never in the sources). The seed is
# fixed (FUZZ_SEED, default 1; 0 picks one at random), so that a CI run can
# be repeated; longer hunts set FUZZ_SECONDS and FUZZ_SEED=0.
#
#   bash tools/test-stages/fuzz.sh [jobs]
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${1:-2}
seconds=${FUZZ_SECONDS:-60}
seed=${FUZZ_SEED:-1}
build=build/fuzz
harnesses=(ini_read ini_update ini_batch launcher_split)

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$scratch/$h" "$build/artifacts/$h"
  cp fuzz/corpus/"$h"/* "$scratch/$h/"
  # New corpus entries go to the scratch copy only.
  "$build/fuzz_$h" -seed="$seed" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$h/" "$scratch/$h" >"$scratch/$h.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$h.log")
    echo "fuzz $h: ${runs:-?} runs in ${seconds}s, no fault"
  else
    failed=1
    echo "fuzz $h: FAULT, input kept in $build/artifacts/$h/" >&2
    tail -n 40 "$scratch/$h.log" >&2
  fi
done
exit "$failed"
