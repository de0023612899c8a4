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

# A private X server, so that the program's window lands on no one's desktop.
display_number=$((190 + RANDOM % 100))
while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
  display_number=$((display_number + 1))
done
Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
export DISPLAY=":$display_number"
for _ in $(seq 50); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
export LIBGL_ALWAYS_SOFTWARE=1

echo "=== bench: measuring (about a minute)" >&2
"$build/bench/ostrovane_bench" --program "$build/ostrovane" "$@"
