// Drawing a display frame into the window's OpenGL context: the frame's texture, made when
// another frame is drawn, stretched over its placement, with black strips beside it where the
// aspect is kept. Internal to the platform layer; initial thread, with the window's context
// current.
#pragma once

#include "platform/window.h"

namespace platform {

// Clears the window to black and draws the frame at the placement. A frame whose texture cannot be
// made is tried once: the texture before it is drawn again, so the window keeps its last picture.
draw_outcome draw_frame(const frame_image& frame, const frame_placement& placement, int32_t window_width,
                        int32_t window_height, bool framebuffer_objects);

}  // namespace platform
