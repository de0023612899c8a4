#!/usr/bin/env bash
# Builds the program, the benchmarks and the bare window they measure it beside (build-bench) and
# prints one table of figures: the program beside a bare freeglut window in one X server (key to
# pixel through XTest and the Damage extension, wake-ups and processor use at the program's three
# waits), frame composition against a plain copy, the key loop's memory and the time to the first
# 640 x 480 frame, with the machine's load before and after. The programs run in an Xvfb server of
# their own. Figures are reported, never judged: the command fails only when it cannot measure.
#
# Extra arguments go to the benchmark executable (for example --no-live, --program PATH to measure
# another build of the program, or Google Benchmark options such as --benchmark_min_time=2).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-bench

# The benchmarks need the XTest and Damage libraries besides what the program needs.
tools/install-deps.sh --tests

echo "=== bench: configure and build ($build)" >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTROVANE_BENCH=ON -DOSTROVANE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ostrovane ostrovane_bench bare_window >/dev/null

# A private X server, so that no window of the programs lands on the user's desktop.
source tools/private-xvfb.sh
start_private_xvfb 190

echo "=== bench: measuring (about two minutes)" >&2
"$build/bench/ostrovane_bench" --program "$build/ostrovane" --bare-window "$build/bench/bare_window" "$@"
