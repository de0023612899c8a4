// The window's policy: which frame to show and where, the window's size and full-screen steps,
// and the window's events handed to the key handlers and the mouse device. The window itself
// (freeglut, X11, OpenGL) is platform/window.h; everything here runs on the initial thread. The
// steps that run_window hands to the window's loop are declared for tests in
// console/window_steps.h.
#pragma once

#include <cstdint>

namespace console {

// The end of the start-up, once the threads run: makes the 640 x 400 window, loads the OpenGL
// extensions and stays in the window's event loop. It never returns: when the window is gone, the
// exit request raised for it has the housekeeping thread end the process, and this thread waits
// for that.
[[noreturn]] void run_window(int32_t argument_count, char** argument_vector);

// Whether the OpenGL extensions offer frame-buffer objects (GL_EXT_framebuffer_object).
extern bool framebuffer_object_supported;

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
