#!/usr/bin/env bash
# Builds and runs every test: the unit, headless and end-to-end tests in a plain build, again
# under ASan+UBSan and under ThreadSanitizer, then the fuzz targets for a bounded time.
# The end-to-end tests run the real program in an Xvfb server of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

tools/install-deps.sh

# A private X server for the window tests, so that no test window lands on the user's desktop.
display_number=$((90 + RANDOM % 100))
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

failed=0
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build ($dir)"
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  echo "=== $name: tests"
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300; then
    failed=1
  fi
}

run_suite "plain" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "ASan+UBSan" build-asan -DCMAKE_BUILD_TYPE=Debug -DOSTROVANE_ASAN=ON
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_suite "TSan" build-tsan -DCMAKE_BUILD_TYPE=Debug -DOSTROVANE_TSAN=ON

if [ -x tools/run-fuzzers.sh ]; then
  echo "=== fuzzing"
  tools/run-fuzzers.sh || failed=1
fi

if [ $failed -ne 0 ]; then
  echo "Some tests failed."
  exit 1
fi
echo "All test suites passed."
