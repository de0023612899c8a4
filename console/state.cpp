#include "console/state.h"

namespace console {

std::atomic<int32_t> event_flag{0};
std::atomic<int32_t> pending_error{0};
std::atomic<uint8_t> suspend_flag{0};
std::atomic<uint8_t> stop_flag{0};
std::atomic<uint8_t> close_request{0};
std::atomic<int32_t> exit_request{0};
std::atomic<int32_t> exit_blocked{0};
std::atomic<int32_t> exit_acknowledgement{0};
std::atomic<int32_t> events_disabled{0};
std::atomic<int32_t> automatic_display{1};
std::atomic<int32_t> display_lock{0};
std::atomic<int32_t> display_lock_enabled{0};
std::atomic<int32_t> display_snapshot_valid{0};
std::atomic<int32_t> full_screen_request{-1};
std::atomic<int32_t> full_screen_mode{0};
std::atomic<int32_t> smoothing_flag{0};
std::atomic<int32_t> frame_refresh_request{0};
std::atomic<uint32_t> display_step_counter{0};
std::atomic<int32_t> blink_enabled{1};
std::atomic<int32_t> key_press_flag{0};
int32_t retry_word = 0;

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
