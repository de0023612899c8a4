#!/usr/bin/env bash
# Installs the Debian packages that are missing: with no argument those that building and running
# the program needs; with --tests also those that the tests, the benchmarks and the fuzzers need
# (GoogleTest, Google Benchmark, Xvfb, xdotool, the window managers, clang).
set -euo pipefail

# Building and running the program: the compiler, CMake, freeglut, GLEW, Mesa and X11's headers.
program_packages=(
  build-essential cmake pkg-config
  freeglut3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev
)
# Everything else: the test and benchmark libraries, the X server and tools the end-to-end tests
# drive, the window managers they run under, and clang for the fuzzers.
test_packages=(
  libgtest-dev libbenchmark-dev libxtst-dev libxdamage-dev
  xvfb xdotool x11-utils x11-xkb-utils x11-xserver-utils
  openbox i3-wm awesome twm dwm herbstluftwm spectrwm weston xwayland wmctrl
  clang libclang-rt-14-dev
)
# Test packages whose recommendations would pull in a whole desktop: installed without them (KWin's
# X11 manager is about 140 packages and half a minute so).
lean_test_packages=(kwin-x11)

packages=("${program_packages[@]}")
lean_packages=()
case "${1:-}" in
  "") ;;
  --tests)
    packages+=("${test_packages[@]}")
    lean_packages+=("${lean_test_packages[@]}")
    ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for package in "${packages[@]}"; do
  if ! installed "$package"; then missing+=("$package"); fi
done
lean_missing=()
for package in "${lean_packages[@]}"; do
  if ! installed "$package"; then lean_missing+=("$package"); fi
done

if [ $((${#missing[@]} + ${#lean_missing[@]})) -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]} ${lean_missing[*]}"
  $sudo apt-get update -qq
  if [ ${#missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  if [ ${#lean_missing[@]} -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${lean_missing[@]}" >/dev/null
  fi
fi
