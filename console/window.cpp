#include "console/window.h"

namespace console {

bool framebuffer_object_supported = false;

void present_frame() {}
void redisplay_timer(int32_t) {}
void reshape_handler(int32_t, int32_t) {}
void place_frame() {}
int32_t run_window(int32_t, char**) { return 0; }
frame_placement compute_frame_placement(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return {}; }

}  // namespace console
