// The window's policy: which frame to show and where, the window's size and full-screen steps,
// and the window's events handed to the key handlers and the mouse device. The window itself
// (freeglut, X11, OpenGL) is platform/window.h; everything here runs on the initial thread.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace console {

using platform::frame_placement;

void present_frame();
void reshape_handler(int32_t width, int32_t height);
void place_frame();

// The end of the start-up, once the threads run: makes the 640 x 400 window, loads the OpenGL
// extensions and stays in the window's event loop. Returns only if the window is gone, after the
// process has been asked to end.
int32_t run_window(int32_t argument_count, char** argument_vector);

// Whether the OpenGL extensions offer frame-buffer objects (GL_EXT_framebuffer_object).
extern bool framebuffer_object_supported;

// The window that present_frame draws into and asks for sizes: the real one, or a fake in tests
// (nullptr: none, and nothing is asked of any window).
void use_window_port(platform::window_port* port);

// Pure form of place_frame: frame size, window size, full-screen mode, smoothing flag.
frame_placement compute_frame_placement(int32_t frame_width, int32_t frame_height, int32_t window_width,
                                        int32_t window_height, int32_t full_screen_mode, int32_t smoothing);

// What one pass of present_frame did: the frame it took (-1 for none), whether that frame was
// shown already, whether it drew, asked for a new window size, stepped full screen, and swapped.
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

// The window size as reshape_handler last reported it, and the two flags that it clears and sets.
struct window_sizes {
  int32_t reported_width, reported_height;
  bool resize_pending, reshape_flag;
};
window_sizes current_window_sizes();

// One event of the window, in the order the window had them.
void handle_window_event(const platform::window_event& event);

// The time (clock_ms) by which an unanswered request to the window manager counts as refused, 0
// when none waits: present_frame must look again then.
int64_t next_window_deadline_ms();

// The clock (in milliseconds) that the window manager's time to answer runs on: platform::clock_ms,
// or a test's own, which the test moves on (nullptr: platform::clock_ms again).
void use_window_clock(int64_t (*clock)());

// Puts the window's state back to its start values (tests).
void reset_window_state();

// One key event of the program's window handed to the key handlers (characters, special keys,
// Pause and Break) and to the keyboard device. Modifiers that the event shows let go are released
// first.
void handle_window_key(const platform::key_event& event);

// The window got (true) or lost (false) the keyboard focus: the held modifier keys are brought in
// line with the keyboard.
void handle_focus_change(bool focused);

// The mouse device as the window's events keep it: position in window pixels, held buttons
// (bit 0 left, 1 middle, 2 right), wheel steps (forward positive) and the number of button events.
struct mouse_device_record {
  int32_t x = 0, y = 0;
  int32_t buttons = 0;
  int32_t wheel = 0;
  int64_t events = 0;
};
const mouse_device_record& mouse_device();

}  // namespace console
