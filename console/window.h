// The window: drawing the newest display frame with OpenGL, the redisplay timer and reshapes.
// Everything here runs on the initial thread inside the window library's event loop.
#pragma once

#include <cstdint>

#include "platform/x11_keys.h"

namespace console {

void present_frame();
void redisplay_timer(int32_t value);
void reshape_handler(int32_t width, int32_t height);
void place_frame();

// The end of the start-up, once the threads run: initialise the window library, create the
// 640 x 400 window, load the OpenGL extensions, register the callbacks and enter the event loop.
// Returns only if the loop returns.
int32_t run_window(int32_t argument_count, char** argument_vector);

// Whether GLEW reported GL_EXT_framebuffer_object when the window was made.
extern bool framebuffer_object_supported;

// Placement of the frame in the window, as place_frame leaves it.
struct frame_placement {
  int32_t x1, y1, x2, y2;
  int32_t width, height;
  float scale_x, scale_y;
  bool smoothing;
  bool strips;
};
// Pure form of place_frame for tests: frame size, window size, full-screen mode, smoothing flag.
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
// present_frame's work; without a window (tests) it does everything but the OpenGL and window
// library calls.
present_step present_frame_step();

// The window size as reshape_handler last reported it, and the two flags that it clears and sets.
struct window_sizes {
  int32_t reported_width, reported_height;
  bool resize_pending, reshape_flag;
};
window_sizes current_window_sizes();

// The window system lost part of the window's picture; the next present_frame draws it again.
// Any thread.
void note_window_exposed();

// Puts the window's state back to its start values (tests).
void reset_window_state();

// One key event of the program's window, translated with the display's layout and handed to the
// key handlers (characters, special keys, Pause and Break) and to the keyboard device. Modifiers
// that the event's state shows let go are released first. Initial thread (tests: any one thread).
void handle_window_key(void* display, const platform::x11_key_event& event);

// The modifiers that ascii_key_event reads while handle_window_key hands it a character (the
// window's modifier source): those the character was looked up with, never Ctrl.
int32_t window_key_modifiers();

// The window got (true) or lost (false) the keyboard focus: the held modifier keys are brought in
// line with the keyboard. Initial thread.
void handle_focus_change(bool focused);

// The mouse device as the window's callbacks keep it: position in window pixels, held buttons
// (bit 0 left, 1 middle, 2 right), wheel steps (forward positive) and the number of button events.
struct mouse_device_record {
  int32_t x = 0, y = 0;
  int32_t buttons = 0;
  int32_t wheel = 0;
  int64_t events = 0;
};
const mouse_device_record& mouse_device();

}  // namespace console
