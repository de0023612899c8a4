// Display frames: the display page composed into 32-bit pixels on the housekeeping thread and
// handed to the window through three frames.
#pragma once

#include <atomic>
#include <cstdint>

namespace console {

inline constexpr int32_t frame_empty = 1;
inline constexpr int32_t frame_being_filled = 2;
inline constexpr int32_t frame_ready = 3;
inline constexpr int32_t frame_shown = 4;

struct display_frame {
  std::atomic<int32_t> frame_state{frame_empty};
  std::atomic<int64_t> order{0};
  uint32_t* pixels = nullptr;  // 0xAARRGGBB, rows top to bottom
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  int32_t buffer_size = 0;  // bytes
};

inline constexpr int frame_count = 3;
extern display_frame display_frames[frame_count];
extern std::atomic<int64_t> next_frame_number;
extern std::atomic<int64_t> latest_compose_number;

// The first thing the start-up does: every frame empty, order 0, no pixels; numbers and snapshots
// reset.
void reset_display_frames();

// Housekeeping thread: one display step's composition.
void compose_display_frame();

// Housekeeping thread: whether compose_display_frame has work now: the page written since it last
// looked (page_change_count; a mode switch that makes the snapshots stale writes the page too), a
// frame refresh request it has not looked at, a one-time display, a step that could not finish
// and is to be taken again, or on a text page that shows its phases a blink and cursor phase other
// than the one of its last frame. The display lock is not counted: granting it is work of its own.
bool display_work_due();
// Housekeeping thread: whether the page that compose_display_frame last looked at is a text page
// whose picture changes with the blink and cursor phases every 8 display steps: one with a
// blinking cell or a shown cursor. Another text page looks the same in both phases.
bool display_page_has_phases();


// Called on the housekeeping thread each time a frame has become ready, so that the window can
// draw it at once.
void set_frame_ready_listener(void (*listener)());

// The window's half of the hand-over (initial thread): takes the newest ready frame above the shown
// one and makes it the shown frame, emptying the older ones; without one, the shown frame stays.
// Returns the frame's index, -1 when there is none; *already_shown tells whether it was shown
// before.
int take_newest_frame(bool* already_shown);

}  // namespace console
