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

packages=("${program_packages[@]}")
case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
