#!/usr/bin/env bash
# Builds and runs every test: the unit, headless and end-to-end tests in a plain build, again
# under ASan+UBSan and under ThreadSanitizer, then the fuzz targets for a bounded time.
# Every test that needs an X server starts an Xvfb of its own, so the tests run side by side and
# none reaches the desktop of whoever runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

tools/install-deps.sh --tests

failed=0
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build ($dir)"
  cmake -S "$root" -B "$dir" -DOSTROVANE_TESTS=ON "$@" >/dev/null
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
