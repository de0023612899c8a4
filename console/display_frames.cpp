// Display frames: the housekeeping thread turns the display page into 32-bit pixels in one of
// three frames, and the initial thread (present_frame) shows the newest ready one.
//
// A frame's state and order are one atomic word, and that word is the hand-over: compose writes
// pixels and sizes only while the frame is being filled and publishes them with a release of
// "ready"; present_frame reads them only after an acquire of "ready" or "shown".
//
// Each thread moves a frame by a compare-and-swap of the whole word against the state and order
// it looked at, so a move made from a look that the other thread has overtaken fails:
// - compose claims a frame (an empty one, or the oldest ready one) only if present_frame has not
//   shown or emptied it since the look; otherwise it looks again;
// - present_frame shows a ready frame only if compose has not claimed it since; otherwise it
//   looks again;
// - present_frame empties a frame older than the one it shows only if compose has not claimed it
//   since. Every claim gives the frame a new, higher number, so a frame that compose claimed and
//   filled again in between no longer matches, even though it is ready again: it stays ready, and
//   the next take shows it.
// Only compose moves a frame out of being filled, and only present_frame moves a shown frame, so
// those moves do not meet a move of the other thread.
#include "console/display_frames.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console/screen_pages.h"
#include "console/state.h"
#include "platform/message_box.h"
#include "platform/threads.h"

namespace console {

display_frame display_frames[frame_count];
std::atomic<int64_t> next_frame_number{1};
std::atomic<int64_t> latest_compose_number{0};

namespace {

// What compose_display_frame remembers of the last frame it composed and of the last page it
// looked at (housekeeping thread only).
struct compose_memory {
  std::vector<uint8_t> text_snapshot;
  std::vector<uint8_t> pixel_snapshot;
  uint32_t palette_snapshot[256] = {};
  int32_t blink_phase = 0;
  int32_t cursor_phase = 0;
  int32_t cursor_column = -1;
  int32_t cursor_row = -1;
  // The page change count when the page was last looked at: while it stays, nothing was written,
  // and the snapshots need no comparison.
  bool looked = false;
  uint64_t looked_changes = 0;
  // The frame refresh request was set when the page was last looked at; it stays set until a
  // frame is filled, and is not work again before then.
  bool refresh_looked = false;
  // The page looked at is a text page that could be drawn: its blink and cursor phases count.
  bool text_page = false;
  // That text page shows its phases: it has a blinking cell or its cursor is shown. A page that
  // shows neither looks the same in both phases, so a phase change makes no frame.
  bool phases_shown = true;
  // The last compose claimed no frame or ran out of memory, and is due again.
  bool step_unfinished = false;
};
compose_memory memory;

std::atomic<void (*)()> frame_ready_listener{nullptr};

int32_t phase_of_step(uint32_t step) { return (step & 8) ? 1 : 0; }

enum class alert { none, no_previous_frame };

void show_alert(const char* text) { platform::message_box("Alert", text, platform::box_buttons::ok); }

// A screen-mode switch asks for the display lock with 1; compose grants it with 2 and then gives
// the program thread a moment to take it.
void grant_display_lock() {
  int32_t asked = 1;
  if (display_lock.compare_exchange_strong(asked, 2)) platform::sleep_ms(0);
}

// The end of every compose that claimed a frame or found the display lock taken: a lock asked for
// meanwhile is granted, and a one-time display request is used up.
void finish_display_step() {
  grant_display_lock();
  if (automatic_display.load() == -1) automatic_display = 0;
}

// Claims a frame for filling with the given number: the oldest ready frame, or rather the empty
// frame with the highest index when there is one. Returns -1 when every frame is shown or being
// filled.
int claim_frame(int64_t number) {
  for (;;) {
    int chosen = -1;
    int64_t lowest = std::numeric_limits<int64_t>::max();
    frame_mark marks[frame_count];
    for (int i = 0; i < frame_count; ++i) marks[i] = display_frames[i].mark();
    for (int i = 0; i < frame_count; ++i) {
      if (marks[i].frame_state == frame_ready && marks[i].order < lowest) {
        lowest = marks[i].order;
        chosen = i;
      }
    }
    for (int i = frame_count - 1; i >= 0; --i) {
      if (marks[i].frame_state == frame_empty) {
        chosen = i;
        break;
      }
    }
    if (chosen < 0) return -1;
    // present_frame may have moved the frame since the look above; then look again.
    if (display_frames[chosen].move(marks[chosen], {frame_being_filled, number})) return chosen;
  }
}

// Makes room for width x height pixels, replacing the buffer only when it is too small. A buffer
// that cannot be had throws std::bad_alloc, after the snapshots may already have taken the page's
// new state; compose_display_frame then drops them, so that its next call composes afresh.
void set_up_frame_buffer(display_frame& frame, int32_t width, int32_t height) {
  const int64_t bytes = int64_t{width} * height * 4;
  if (width <= 0 || height <= 0 || bytes > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
  if (frame.buffer_size < bytes) {
    std::free(frame.pixels);
    frame.pixels = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(bytes)));
    frame.buffer_size = frame.pixels ? static_cast<int32_t>(bytes) : 0;
    if (!frame.pixels) throw std::bad_alloc();
  }
  frame.frame_width = width;
  frame.frame_height = height;
}

// The newest frame that holds a composed picture, other than the one being filled.
const display_frame* newest_composed_frame(int own_index) {
  const display_frame* newest = nullptr;
  int64_t newest_order = 0;
  for (int i = 0; i < frame_count; ++i) {
    if (i == own_index) continue;
    const frame_mark mark = display_frames[i].mark();
    if ((mark.frame_state == frame_ready || mark.frame_state == frame_shown) &&
        (!newest || mark.order > newest_order)) {
      newest = &display_frames[i];
      newest_order = mark.order;
    }
  }
  return newest;
}

// Where a glyph's rows start for a font, how many it has, and whether each column is doubled.
struct glyph_source {
  const uint8_t* table;
  int32_t stride;      // bytes from one character's glyph to the next
  int32_t first_byte;  // offset of the first drawn row inside a glyph
  int32_t rows;
  bool doubled;
};

glyph_source glyphs_for_font(uint32_t font) {
  switch (font) {
    case font_8x8:
      return {glyphs_8x8, 64, 0, 8, false};
    case font_8x8_doubled:
      return {glyphs_8x8, 64, 0, 8, true};
    case font_8x14:
      return {glyphs_8x16, 128, 8, 14, false};
    case font_8x14_doubled:
      return {glyphs_8x16, 128, 8, 14, true};
    case font_8x16_doubled:
      return {glyphs_8x16, 128, 0, 16, true};
    case font_8x16:
    default:
      return {glyphs_8x16, 128, 0, 16, false};
  }
}

void draw_cell(display_frame& frame, const screen_page& page, const glyph_source& glyphs, int32_t cell_width,
               int32_t cell_height, int32_t column, int32_t row, uint8_t character, uint8_t attribute,
               bool with_cursor) {
  const bool blink = blink_enabled.load() != 0;
  const uint32_t background = memory.palette_snapshot[blink ? (attribute >> 4) & 7 : attribute >> 4];
  uint32_t foreground = memory.palette_snapshot[attribute & 15];
  if (blink && (attribute & 0x80) && memory.blink_phase == 1) foreground = background;
  const uint8_t* glyph = glyphs.table + character * glyphs.stride + glyphs.first_byte;
  uint32_t* origin =
      frame.pixels + int64_t{row} * cell_height * frame.frame_width + int64_t{column} * cell_width;
  for (int32_t y = 0; y < cell_height; ++y) {
    uint32_t* line = origin + int64_t{y} * frame.frame_width;
    const bool cursor_line = with_cursor && y >= page.cursor_first_line && y <= page.cursor_last_line;
    for (int32_t x = 0; x < cell_width; ++x) {
      const int32_t glyph_x = glyphs.doubled ? x / 2 : x;
      const bool set = y < glyphs.rows && glyph_x < 8 && glyph[y * 8 + glyph_x] != 0;
      line[x] = (set || cursor_line) ? foreground : background;
    }
  }
}

// Whether any cell of the text page looks different in the two phases: a blinking cell (while
// blinking is on) or the cursor, when it is shown.
bool page_shows_phases(const screen_page& page, const uint8_t* cells, size_t cell_bytes) {
  if (page.cursor_shown) return true;
  if (blink_enabled.load() == 0) return false;
  for (size_t at = 1; at < cell_bytes; at += 2) {
    if (cells[at] & 0x80) return true;
  }
  return false;
}

// Text page: redraws the cells that changed since the last text frame into a copy of that frame.
// Returns false when nothing changed (no frame). The cells and the palette are compared with the
// snapshots only when the page was written since the last look.
bool convert_text_page(display_frame& frame, int own_index, const screen_page& page, bool written,
                       alert& pending_alert) {
  const int32_t columns = page.page_width;
  const int32_t rows = page.page_height;
  const uint32_t font = page.font < 32 ? page.font : font_8x16;
  const int32_t cell_width = font_width[font] > 0 ? font_width[font] : 8;
  const int32_t cell_height = font_height[font] > 0 ? font_height[font] : 16;
  const size_t cell_bytes = size_t(columns) * rows * 2;
  if (!page.storage || cell_bytes == 0) return false;
  memory.text_page = true;

  bool valid = display_snapshot_valid.load() != 0;
  if (memory.text_snapshot.size() != cell_bytes) {
    memory.text_snapshot.assign(cell_bytes, 0);
    valid = false;
  }
  static const uint32_t no_palette[256] = {};
  const uint32_t* palette = page.palette ? page.palette : no_palette;
  if (!valid) {
    std::memcpy(memory.palette_snapshot, palette, sizeof memory.palette_snapshot);
  } else if (written && std::memcmp(memory.palette_snapshot, palette, sizeof memory.palette_snapshot) != 0) {
    std::memcpy(memory.palette_snapshot, palette, sizeof memory.palette_snapshot);
    valid = false;
  }

  const int32_t cursor_column = page.cursor_column - 1;
  const int32_t cursor_row = page.cursor_row - 1;
  const bool cursor_moved = cursor_column != memory.cursor_column || cursor_row != memory.cursor_row;
  const uint8_t* cells = page.storage;
  if (!valid || written) memory.phases_shown = page_shows_phases(page, cells, cell_bytes);
  const int32_t phase = phase_of_step(display_step_counter.load());
  if (!memory.phases_shown) {
    // Nothing on the page depends on the phase: the frame of either phase is the same.
    memory.blink_phase = phase;
    memory.cursor_phase = phase;
  }
  const bool changed = !valid || phase != memory.blink_phase || phase != memory.cursor_phase ||
                       cursor_moved ||
                       (written && std::memcmp(cells, memory.text_snapshot.data(), cell_bytes) != 0);
  if (!changed) return false;

  set_up_frame_buffer(frame, columns * cell_width, rows * cell_height);
  if (valid) {
    const display_frame* previous = newest_composed_frame(own_index);
    if (!previous) {
      pending_alert = alert::no_previous_frame;
      valid = false;
    } else if (previous->frame_width != frame.frame_width || previous->frame_height != frame.frame_height) {
      // A frame of another size cannot serve as the base: the whole page is drawn instead.
      valid = false;
    } else {
      std::memcpy(frame.pixels, previous->pixels, size_t(frame.frame_width) * frame.frame_height * 4);
    }
  }

  const bool blink_changed = phase != memory.blink_phase;
  const bool cursor_phase_changed = phase != memory.cursor_phase;
  memory.blink_phase = phase;
  memory.cursor_phase = phase;
  const glyph_source glyphs = glyphs_for_font(font);
  uint8_t* snapshot = memory.text_snapshot.data();
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      const size_t at = (size_t(row) * columns + column) * 2;
      const uint8_t character = cells[at];
      const uint8_t attribute = cells[at + 1];
      const bool is_cursor = column == cursor_column && row == cursor_row;
      if (valid && character == snapshot[at] && attribute == snapshot[at + 1]) {
        const bool redraw = ((attribute & 0x80) && blink_changed) || (is_cursor && cursor_phase_changed) ||
                            (cursor_moved && column == memory.cursor_column && row == memory.cursor_row);
        if (!redraw) continue;
      }
      snapshot[at] = character;
      snapshot[at + 1] = attribute;
      draw_cell(frame, page, glyphs, cell_width, cell_height, column, row, character, attribute,
                is_cursor && page.cursor_shown && phase == 1);
    }
  }
  memory.cursor_column = cursor_column;
  memory.cursor_row = cursor_row;
  display_snapshot_valid = 1;
  return true;
}

// Pixel page of one byte per pixel: every pixel through the palette, when anything changed. The
// pixels and the palette are compared with the snapshots only when the page was written since
// the last look.
bool convert_palette_page(display_frame& frame, const screen_page& page, bool written) {
  if (page.bytes_per_pixel != 1 || !page.storage || !page.palette) return false;
  const int32_t width = page.page_width;
  const int32_t height = page.page_height;
  const size_t count = size_t(width) * height;
  const size_t colours = page.bits_per_pixel >= 8 ? 256 : size_t{1} << page.bits_per_pixel;
  if (count == 0) return false;

  bool compose = false;
  if (memory.pixel_snapshot.size() != count) {
    memory.pixel_snapshot.assign(count, 0);
    compose = true;
  }
  compose = compose || frame_refresh_request.load() != 0 || display_snapshot_valid.load() == 0 ||
            (written && (std::memcmp(memory.pixel_snapshot.data(), page.storage, count) != 0 ||
                         std::memcmp(memory.palette_snapshot, page.palette, colours * 4) != 0));
  if (!compose) return false;

  set_up_frame_buffer(frame, width, height);
  std::memcpy(memory.pixel_snapshot.data(), page.storage, count);
  std::memcpy(memory.palette_snapshot, page.palette, colours * 4);
  for (size_t i = 0; i < count; ++i) frame.pixels[i] = memory.palette_snapshot[page.storage[i]];
  return true;
}

}  // namespace

void reset_display_frames() {
  for (display_frame& frame : display_frames) {
    std::free(frame.pixels);
    frame.pixels = nullptr;
    frame.frame_width = 0;
    frame.frame_height = 0;
    frame.buffer_size = 0;
    frame.set({frame_empty, 0});
  }
  next_frame_number = 1;
  latest_compose_number = 0;
  memory = compose_memory{};
}

void compose_display_frame() {
  grant_display_lock();
  if (display_lock.load() != 0) {
    finish_display_step();
    return;
  }

  // Only this thread counts frame numbers, so the number is still free when the claim succeeds.
  const int64_t number = next_frame_number.load();
  const int index = claim_frame(number);
  if (index < 0) {
    memory.step_unfinished = true;
    show_alert("Software frame buffer: Failed to find available frame");
    return;
  }
  display_frame& frame = display_frames[index];
  next_frame_number.store(number + 1);
  latest_compose_number = number;

  alert pending_alert = alert::none;
  bool filled = false;
  try {
    std::lock_guard<std::mutex> guard(page_content_mutex());
    // Every write of a page is noted under the page's mutex, so the count read here covers every
    // change that the conversion can see; a later one moves it again.
    const uint64_t changes = page_change_count();
    const bool written = !memory.looked || changes != memory.looked_changes;
    memory.refresh_looked = frame_refresh_request.load() != 0;
    memory.text_page = false;
    if (const screen_page* page = display_page()) {
      if (page->is_text) {
        filled = convert_text_page(frame, index, *page, written, pending_alert);
      } else if (page->bits_per_pixel < 32) {
        filled = convert_palette_page(frame, *page, written);
      }
    }
    memory.looked = true;
    memory.looked_changes = changes;
    memory.step_unfinished = false;
  } catch (const std::bad_alloc&) {
    // A snapshot or the frame buffer could not grow: this compose shows nothing new and is due
    // again; the next one, finding no snapshot of the page's size, composes the whole page again.
    memory.text_snapshot.clear();
    memory.pixel_snapshot.clear();
    memory.looked = false;
    memory.step_unfinished = true;
    filled = false;
  }

  // The box waits for the user. It comes once the page is no longer held, so that the program
  // thread can go on printing meanwhile, and before the frame is marked ready, so that the window
  // never shows the frame that the box is about.
  if (pending_alert == alert::no_previous_frame) {
    show_alert("Text Screen Update: Failed to locate previous frame's data for comparison");
  }

  const frame_mark claimed{frame_being_filled, number};
  if (filled) {
    frame_refresh_request = 0;
    memory.refresh_looked = false;
    display_snapshot_valid = 1;
    if (frame.move(claimed, {frame_ready, latest_compose_number.load()})) {
      if (void (*listener)() = frame_ready_listener.load()) listener();
    }
  } else {
    frame.move(claimed, {frame_empty, latest_compose_number.load()});
  }

  finish_display_step();
}

bool display_work_due() {
  if (memory.step_unfinished || automatic_display.load() == -1) return true;
  if (frame_refresh_request.load() != 0 && !memory.refresh_looked) return true;
  if (!memory.looked || page_change_count() != memory.looked_changes) return true;
  return memory.text_page && memory.phases_shown &&
         phase_of_step(display_step_counter.load()) != memory.blink_phase;
}

bool display_page_has_phases() { return memory.text_page && memory.phases_shown; }

void set_frame_ready_listener(void (*listener)()) { frame_ready_listener.store(listener); }

namespace {

std::function<void(int)> frame_emptying_hook;

// The shown frame, -1 for none; *mark is its state and order.
int shown_frame(frame_mark* mark) {
  int shown = -1;
  for (int i = 0; i < frame_count; ++i) {
    const frame_mark look = display_frames[i].mark();
    if (look.frame_state == frame_shown) {
      shown = i;
      *mark = look;
    }
  }
  return shown;
}

// The ready frame with the highest order above the given one, -1 for none; *mark is its state and
// order as looked at.
int newest_ready_frame_above(int64_t order, frame_mark* mark) {
  int candidate = -1;
  for (int i = 0; i < frame_count; ++i) {
    const frame_mark look = display_frames[i].mark();
    if (look.frame_state == frame_ready && look.order > order) {
      order = look.order;
      candidate = i;
      *mark = look;
    }
  }
  return candidate;
}

// Every ready or shown frame older than the one that became shown goes back to empty. A frame that
// compose claims after the look is left alone: the move fails, as the frame is being filled or
// holds a newer picture.
void empty_frames_older_than(int shown) {
  const int64_t order = display_frames[shown].order();
  for (int i = 0; i < frame_count; ++i) {
    if (i == shown) continue;
    const frame_mark look = display_frames[i].mark();
    if (look.order >= order || (look.frame_state != frame_ready && look.frame_state != frame_shown)) continue;
    if (frame_emptying_hook) frame_emptying_hook(i);
    display_frames[i].move(look, {frame_empty, look.order});
  }
}

}  // namespace

void set_frame_emptying_hook(std::function<void(int)> hook) { frame_emptying_hook = std::move(hook); }

int take_newest_frame(bool* already_shown) {
  for (;;) {
    frame_mark shown_mark;
    const int shown = shown_frame(&shown_mark);
    frame_mark candidate_mark;
    const int candidate = newest_ready_frame_above(shown >= 0 ? shown_mark.order : 0, &candidate_mark);
    if (candidate < 0) {
      *already_shown = shown >= 0;
      return shown;
    }
    // compose_display_frame may claim the frame between the look and this move; then look again.
    if (!display_frames[candidate].move(candidate_mark, {frame_shown, candidate_mark.order})) continue;
    empty_frames_older_than(candidate);
    *already_shown = false;
    return candidate;
  }
}

}  // namespace console
