# Sourced by the benchmark runner. start_private_xvfb FIRST starts an Xvfb server on a
# free display number from FIRST on, points DISPLAY at it, waits until it answers and stops it
# when the calling script ends, however it ends, so that no window of the program lands on the user's desktop.
start_private_xvfb() {
  local display_number=$(($1 + RANDOM % 100))
  while [ -e "/tmp/.X11-unix/X$display_number" ] || [ -e "/tmp/.X$display_number-lock" ]; do
    display_number=$((display_number + 1))
  done
  # setpriv has the kernel kill the server when the calling script ends, also when the script is
  # killed and its exit trap never runs.
  local die_with_script=()
  if setpriv --pdeathsig KILL true 2>/dev/null; then die_with_script=(setpriv --pdeathsig KILL); fi
  "${die_with_script[@]}" Xvfb ":$display_number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  private_xvfb_pid=$!
  trap 'kill $private_xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$display_number"
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  export LIBGL_ALWAYS_SOFTWARE=1
}
