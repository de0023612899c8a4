#!/usr/bin/env bash
# Builds the program and the benchmarks (build-bench) and prints one table of figures: processor
# use at the program's three waits, key latency, frame composition against a plain copy, the key
# loop's memory and the time to the first 640 x 480 frame. The program runs in an Xvfb server of
# its own. Figures are reported, never judged: the command fails only when it cannot measure.
#
# Extra arguments go to the benchmark executable (for example --no-live, or Google Benchmark
# options such as --benchmark_min_time=2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-bench

echo "=== bench: configure and build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTROVANE_BENCH=ON -DOSTROVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrovane ostrovane_bench >/dev/null

# A private X server, so that no window of the program lands on the user's desktop.
source tools/private-xvfb.sh
start_private_xvfb 190

echo "=== bench: measuring (about a minute)" >&2
"$build/bench/ostrovane_bench" --program "$build/ostrovane" "$@"
