// For tests only: the window policy's steps one at a time, which run_window otherwise hands to the
// window's loop, and the state they keep. Tests fake the window (use_window_port) and the clock
// (use_window_clock), feed events and run present_frame_step, and look at what each step did. The
// rest of the program uses console/window.h.
#pragma once

#include <cstdint>

#include "console/window.h"
#include "platform/window.h"

namespace console {

using platform::frame_placement;

// The window that present_frame draws into and asks for sizes: the real one, or a fake in tests
// (nullptr: none, and nothing is asked of any window).
void use_window_port(platform::window_port* port);

// The clock (in milliseconds) that the window manager's time to answer runs on: platform::clock_ms,
// or a test's own, which the test moves on (nullptr: platform::clock_ms again).
void use_window_clock(int64_t (*clock)());

// Puts the window's state back to its start values.
void reset_window_state();

// Where a frame goes in the window: frame size, window size, full-screen mode, smoothing flag.
frame_placement compute_frame_placement(int32_t frame_width, int32_t frame_height, int32_t window_width,
                                        int32_t window_height, int32_t full_screen_mode, int32_t smoothing);

// One pass of present_frame, which the window's loop runs after each batch of events, and what it
// did: the frame it took (-1 for none), whether that frame was shown already, whether it drew, asked
// for a new window size, stepped full screen, and swapped.
struct present_step {
  int frame = -1;
  bool already_shown = false;
  bool draw = false;
  bool resize_requested = false;
  bool entered_full_screen = false;
  bool left_full_screen = false;
  bool swapped = false;
};
present_step present_frame_step();

// The window's new size, as the window reported it.
void reshape_handler(int32_t width, int32_t height);

// The window size as reshape_handler last reported it, and the two flags that it clears and sets.
struct window_sizes {
  int32_t reported_width, reported_height;
  bool resize_pending, reshape_flag;
};
window_sizes current_window_sizes();

// One event of the window, in the order the window's queue hands them over.
void handle_window_event(const platform::window_event& event);

// One key event of the program's window handed to the key handlers (characters, special keys,
// Pause and Break) and to the keyboard device. Modifiers that the event shows let go are released
// first.
void handle_window_key(const platform::key_event& event);

// The window got (true) or lost (false) the keyboard focus: the held modifier keys are brought in
// line with the keyboard.
void handle_focus_change(bool focused);

// The time (clock_ms) by which an unanswered request to the window manager counts as refused, 0
// when none waits: present_frame must look again then.
int64_t next_window_deadline_ms();

}  // namespace console
