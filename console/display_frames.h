// Display frames: the display page composed into 32-bit pixels on the housekeeping thread and
// handed to the window through three frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace console {

inline constexpr int32_t frame_empty = 1;
inline constexpr int32_t frame_being_filled = 2;
inline constexpr int32_t frame_ready = 3;
inline constexpr int32_t frame_shown = 4;

// A frame's state with its order (the frame number given at its last claim), read or changed
// together.
struct frame_mark {
  int32_t frame_state = frame_empty;
  int64_t order = 0;
  friend bool operator==(const frame_mark&, const frame_mark&) = default;
};

struct display_frame {
  // frame_state in the low 3 bits, order above them: one word, so that a move made from a look
  // fails when the other thread has moved the frame since, even when it has brought the frame
  // back to the same state with a newer order. Orders stay far below 2^60.
  std::atomic<uint64_t> state_and_order{frame_empty};
  uint32_t* pixels = nullptr;  // 0xAARRGGBB, rows top to bottom
  int32_t frame_width = 0;
  int32_t frame_height = 0;
  int32_t buffer_size = 0;  // bytes

  static constexpr uint64_t pack(frame_mark mark) {
    return (static_cast<uint64_t>(mark.order) << 3) | static_cast<uint64_t>(mark.frame_state);
  }
  static constexpr frame_mark unpack(uint64_t word) {
    return {static_cast<int32_t>(word & 7), static_cast<int64_t>(word >> 3)};
  }
  // An acquire of the state and order: after "ready" or "shown", the pixels and sizes published
  // with it can be read.
  frame_mark mark() const { return unpack(state_and_order.load(std::memory_order_acquire)); }
  int32_t frame_state() const { return mark().frame_state; }
  int64_t order() const { return mark().order; }
  // Moves the frame from `from` to `to` only if it still holds exactly `from` (state and order).
  bool move(frame_mark from, frame_mark to) {
    uint64_t expected = pack(from);
    return state_and_order.compare_exchange_strong(expected, pack(to), std::memory_order_acq_rel);
  }
  // Sets the state and order whatever they were: for the start-up, while no other thread looks.
  void set(frame_mark to) { state_and_order.store(pack(to), std::memory_order_release); }
};

inline constexpr int frame_count = 3;
extern display_frame display_frames[frame_count];
extern std::atomic<int64_t> next_frame_number;
extern std::atomic<int64_t> latest_compose_number;

// The first thing the start-up does: every frame empty, order 0, no pixels; numbers and snapshots
// reset.
void reset_display_frames();

// Housekeeping thread: grants an asked display lock, and unless the lock is taken composes the
// display page into a frame when it differs from the last frame. The housekeeping thread calls it
// when display_work_due says so (a writer changed the page, a text page's blink phase turned, ...)
// and when a mode switch asks for the display lock.
void compose_display_frame();

// Housekeeping thread: whether compose_display_frame has work now: the page written since it last
// looked (page_change_count; a mode switch that makes the snapshots stale writes the page too), a
// frame refresh request it has not looked at, a one-time display, a compose that could not finish
// and is to be taken again, or on a text page that shows its phases a blink and cursor phase other
// than the one of its last frame. The display lock is not counted: granting it is work of its own.
bool display_work_due();
// Housekeeping thread: whether the page that compose_display_frame last looked at is a text page
// whose picture changes with the blink and cursor phases every 8 counts of the display-step
// counter: one with a blinking cell or a shown cursor. Another text page looks the same in both
// phases.
bool display_page_has_phases();

// Called on the housekeeping thread each time a frame has become ready, so that the window can
// draw it at once.
void set_frame_ready_listener(void (*listener)());

// The window's half of the hand-over (initial thread): takes the newest ready frame above the shown
// one and makes it the shown frame, emptying the older ones; without one, the shown frame stays.
// Returns the frame's index, -1 when there is none; *already_shown tells whether it was shown
// before.
int take_newest_frame(bool* already_shown);

// For tests: called by take_newest_frame between its look at an older frame and the move that
// empties it, with the frame's index, so that a test can compose in exactly that window. Set it
// only while no other thread takes frames.
void set_frame_emptying_hook(std::function<void(int)> hook);

}  // namespace console
