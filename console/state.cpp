// The process-wide state words with their start values, the wake-ups that a change of a word
// sends to the threads waiting for it, and the display-step count read from the clock.
#include "console/state.h"

#include "platform/clock.h"

namespace console {

// Each bit names one thread's wake, and several may be set at once: a change of stop_flag
// (program_waits | timer_waits, value 3) notifies both input arrival and the timer signal.
void wake_waiters(uint8_t waiters) {
  if ((waiters & program_waits) != 0) platform::notify_input_arrival();
  if ((waiters & timer_waits) != 0) timer_wake_signal().notify();
  if ((waiters & housekeeping_waits) != 0) platform::wake_housekeeping();
}

// Built on the first call; the static's initialisation runs once even when threads call at the
// same moment.
platform::wake_signal& timer_wake_signal() {
  // Never destroyed: the timer thread may still wait on it while the process ends.
  static platform::wake_signal* signal = new platform::wake_signal;
  return *signal;
}

// Adding 16 before dividing by 32 puts the first step at 16 ms and the later ones 32 ms apart. For
// example, 15 ms after the origin gives base + 0, 16 ms gives base + 1, and 48 ms gives base + 2.
uint32_t display_step_clock::load() const {
  const int64_t origin = origin_ms_.load();
  const uint32_t base = base_.load();
  if (origin == held) return base;
  return base + static_cast<uint32_t>((platform::clock_ms() - origin + 16) / 32);
}

display_step_clock& display_step_clock::operator=(uint32_t count) {
  origin_ms_.store(held);
  base_.store(count);
  return *this;
}

// The running count is taken into base before the origin is set, so load continues from the held
// value instead of jumping.
void display_step_clock::start() {
  base_.store(load());
  origin_ms_.store(platform::clock_ms());
}

// This is the inverse of load: step n above the base comes at origin + 32n - 16. With base 0,
// count 1 gives origin + 16 and count 2 gives origin + 48. A count at or below the base gives the
// origin itself.
int64_t display_step_clock::time_of_step(uint32_t count) const {
  const int64_t origin = origin_ms_.load();
  if (origin == held) return -1;
  const int64_t steps = static_cast<int64_t>(count) - base_.load();
  return steps <= 0 ? origin : origin + 32 * steps - 16;
}

state_word<int32_t, program_waits> event_flag{0};
std::atomic<int32_t> pending_error{0};
state_word<uint8_t, program_waits> suspend_flag{0};
state_word<uint8_t, program_waits | timer_waits> stop_flag{0};
state_word<uint8_t, housekeeping_waits> close_request{0};
state_word<int32_t, housekeeping_waits> exit_request{0};
state_word<int32_t, housekeeping_waits> exit_blocked{0};
state_word<int32_t, housekeeping_waits> exit_acknowledgement{0};
std::atomic<int32_t> events_disabled{0};
state_word<int32_t, housekeeping_waits | program_waits> automatic_display{1};
state_word<int32_t, housekeeping_waits | program_waits> display_lock{0};
std::atomic<int32_t> display_lock_enabled{0};
std::atomic<int32_t> display_snapshot_valid{0};
std::atomic<int32_t> full_screen_request{-1};
std::atomic<int32_t> full_screen_mode{0};
std::atomic<int32_t> smoothing_flag{0};
state_word<int32_t, housekeeping_waits> frame_refresh_request{0};
display_step_clock display_step_counter;
std::atomic<int32_t> blink_enabled{1};
std::atomic<int32_t> key_press_flag{0};
int32_t retry_word = 0;

// Each state_word assignment goes through exchange, so a word that changes value here wakes its
// waiters. Setting display_step_counter to 0 holds the clock.
void reset_state_words() {
  event_flag = 0;
  pending_error = 0;
  suspend_flag = 0;
  stop_flag = 0;
  close_request = 0;
  exit_request = 0;
  exit_blocked = 0;
  exit_acknowledgement = 0;
  events_disabled = 0;
  automatic_display = 1;
  display_lock = 0;
  display_lock_enabled = 0;
  display_snapshot_valid = 0;
  full_screen_request = -1;
  full_screen_mode = 0;
  smoothing_flag = 0;
  frame_refresh_request = 0;
  display_step_counter = 0;
  blink_enabled = 1;
  key_press_flag = 0;
  retry_word = 0;
}

}  // namespace console
