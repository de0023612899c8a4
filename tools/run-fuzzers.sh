#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for a bounded time.
#
#   OSTROVANE_FUZZ_SECONDS  seconds per target (default 30)
#   OSTROVANE_FUZZ_TARGETS  targets to run (default: all of them)
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/ (read only) and keeps what it
# finds in build-fuzz/corpus/<target>/. A crash, a broken invariant, a leak or an oversized
# allocation fails the run; the input that caused it is left in build-fuzz/artifacts/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-fuzz
seconds=${OSTROVANE_FUZZ_SECONDS:-30}
targets=${OSTROVANE_FUZZ_TARGETS:-"entry_validation key_events chain_handover"}

declare -A max_len=([entry_validation]=64 [key_events]=512 [chain_handover]=8192)

echo "=== fuzz: configure and build ($build)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTROVANE_FUZZ=ON -DOSTROVANE_TESTS=OFF -DOSTROVANE_BENCH=OFF >/dev/null
build_targets=()
for target in $targets; do build_targets+=("fuzz_$target"); done
cmake --build "$build" -j "$(nproc)" --target "${build_targets[@]}" >/dev/null

# The targets run side by side, each on a processor of its own.
declare -A pids=()
for target in $targets; do
  corpus=$build/corpus/$target
  artifacts=$build/artifacts/$target
  mkdir -p "$corpus" "$artifacts"
  echo "=== fuzz: $target for ${seconds} s"
  "$build/fuzz/fuzz_$target" "$corpus" "$root/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
    -max_len="${max_len[$target]:-4096}" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    >"$build/$target.log" 2>&1 &
  pids[$target]=$!
done

failed=()
for target in $targets; do
  if ! wait "${pids[$target]}"; then
    echo "=== fuzz: $target failed"
    tail -n 40 "$build/$target.log"
    failed+=("$target")
  else
    echo "=== fuzz: $target"
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$build/$target.log" || true
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/, logs in $build/*.log)"
  exit 1
fi
echo "Fuzzing found nothing."
