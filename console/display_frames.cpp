#include "console/display_frames.h"

namespace console {

display_frame display_frames[3];
std::atomic<int64_t> next_frame_number{1};
std::atomic<int64_t> latest_compose_number{0};

void reset_display_frames() {}
void compose_display_frame() {}

}  // namespace console
