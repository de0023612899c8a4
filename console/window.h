// The window: drawing the newest display frame with OpenGL, the redisplay timer and reshapes.
// Everything here runs on the initial thread inside the window library's event loop.
#pragma once

#include <cstdint>

namespace console {

void present_frame();
void redisplay_timer(int32_t value);
void reshape_handler(int32_t width, int32_t height);
void place_frame();

// Start-up steps 15 to 22: initialise the window library, create the 640 x 400 window, load
// the OpenGL extensions, register the callbacks and enter the event loop. Returns only if the
// loop returns.
int32_t run_window(int32_t argument_count, char** argument_vector);

// Whether GLEW reported GL_EXT_framebuffer_object (start-up step 20).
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

}  // namespace console
