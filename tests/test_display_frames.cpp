// Display frames: composing the display page into 32-bit frames only when it changed, the frame
// states and order numbers, the display-lock grant, text and palette conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console_interface.h"
#include "console/display_frames.h"
#include "console/printing.h"
#include "console/prompted_input.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "console/window_steps.h"
#include "platform/message_box.h"
#include "platform/threads.h"
#include "support/console_fixture.h"
#include "support/screen_text.h"

using namespace console;

namespace {

constexpr uint32_t black_opaque = 0xFF000000u;
constexpr uint32_t mode11_black = 0x00000000u;
constexpr uint32_t mode11_white = 0x00FFFFFFu;

int frames_in_state(int32_t state) {
  int count = 0;
  for (const display_frame& frame : display_frames) count += frame.frame_state() == state;
  return count;
}

// The ready frame with the highest order, or null.
const display_frame* newest_ready() {
  const display_frame* newest = nullptr;
  for (const display_frame& frame : display_frames) {
    if (frame.frame_state() == frame_ready && (!newest || frame.order() > newest->order())) {
      newest = &frame;
    }
  }
  return newest;
}

uint32_t pixel(const display_frame& frame, int x, int y) {
  return frame.pixels[size_t(y) * frame.frame_width + x];
}

std::vector<std::string> frame_rows(const display_frame& frame, uint32_t background) {
  return screen_text::decode_grid(frame.frame_width, frame.frame_height,
                                  [&](int x, int y) { return pixel(frame, x, y) != background; })
      .rows;
}

// A cell of the display page (a text page), counted from 0, written as every writer of a page
// does: with the change noted.
void put_cell(int column, int row, uint8_t character, uint8_t attribute) {
  screen_page* page = display_page();
  uint8_t* cell = page->storage + (size_t(row) * page->page_width + column) * 2;
  cell[0] = character;
  cell[1] = attribute;
  note_page_change();
}

// Every pixel of a cell's area is the colour, or the glyph is drawn in fg on bg.
bool cell_is(const display_frame& frame, int column, int row, int width, int height, uint8_t character,
             uint32_t fg, uint32_t bg) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool set = glyphs_8x16[character * 128 + y * 8 + x] != 0;
      if (pixel(frame, column * width + x, row * height + y) != (set ? fg : bg)) return false;
    }
  }
  return true;
}

// What a frame may show while the program thread switches between the start-up text mode and
// mode 11: the picture of one page at the size of its mode, in no colours but its mode's, with
// nothing on it but (part of) the numbered line printed on its first row. Returns what is wrong
// with the frame, or nothing.
std::string unfaithful_picture(const display_frame& frame) {
  struct page_kind {
    int width, height;
    uint32_t background, foreground;
    std::string line;
  };
  const page_kind kinds[] = {
      {640, 400, default_palette_256[0], default_palette_256[7], "Text page "},
      {640, 480, mode11_black, mode11_white, "Pixel page "},
  };
  const page_kind* kind = nullptr;
  for (const page_kind& k : kinds) {
    if (frame.frame_width == k.width && frame.frame_height == k.height) kind = &k;
  }
  if (!kind)
    return "a frame of " + std::to_string(frame.frame_width) + " x " + std::to_string(frame.frame_height);
  const size_t count = size_t(frame.frame_width) * frame.frame_height;
  for (size_t i = 0; i < count; ++i) {
    if (frame.pixels[i] != kind->background && frame.pixels[i] != kind->foreground) {
      return kind->line + "frame: pixel " + std::to_string(i) + " has a colour of another mode";
    }
  }
  const screen_text::decoded_screen screen =
      screen_text::decode_grid(frame.frame_width, frame.frame_height,
                               [&](int x, int y) { return pixel(frame, x, y) == kind->foreground; });
  const std::string& first = screen.rows[0];
  const std::string& line = kind->line;
  const bool first_row_fits =
      first.size() <= line.size()
          ? line.compare(0, first.size(), first) == 0
          : first.compare(0, line.size(), line) == 0 &&
                first.find_first_not_of("0123456789", line.size()) == std::string::npos;
  bool other_rows_empty = true;
  for (size_t row = 1; row < screen.rows.size(); ++row)
    other_rows_empty = other_rows_empty && screen.rows[row].empty();
  if (!first_row_fits || !other_rows_empty || !screen.unreadable.empty() || !screen.inverted.empty()) {
    return kind->line + "frame reads:\n" + screen_text::to_string(screen);
  }
  return {};
}

class DisplayFramesTest : public ::testing::Test {
 protected:
  void start(bool program_screen) {
    console_fixture::start_console(program_screen);
    reset_display_frames();
    reset_window_state();
  }
  void TearDown() override {
    platform::set_message_box_hook(nullptr);
    set_frame_emptying_hook(nullptr);
  }
};

// Composition compares the page with its last frame only when the page change count has moved,
// so a writer that changed the display page without noting it would never be shown.
TEST_F(DisplayFramesTest, EveryWriterOfTheDisplayPageNotesItsChange) {
  struct writer_case {
    const char* name;
    void (*write)();
  };
  const writer_case cases[] = {
      {"print", [] { console_fixture::print("x"); }},
      {"line end", [] { print_text(empty_text(), 1); }},
      {"print area", [] { set_print_area(2, 20, 1); }},
      {"clear screen", [] { clear_screen(0, 0, 0); }},
      {"mode switch", [] { set_screen_mode(0, 0, 0, 0, 0, 1); }},
      {"pixel", [] { write_pixel(3, 4, 1); }},
      {"page copy onto the page",
       [] {
         const int32_t copy = copy_page(get_write_page());
         const uint64_t before = page_change_count();
         copy_page_pixels(copy, get_write_page());
         EXPECT_GT(page_change_count(), before);
         free_page_copy(copy);
       }},
      {"font", [] { set_page_font(8, display_page()); }},
      {"palette", [] { set_default_palette(display_page()); }},
  };
  for (const writer_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(true);
    const uint64_t before = page_change_count();
    c.write();
    EXPECT_GT(page_change_count(), before);
  }
}

// An update made of several writes (a typed key's echo with the cursor around it) is one change,
// noted when it is complete, so that no frame shows it half done.
TEST_F(DisplayFramesTest, ABatchOfWritesIsNotedOnceWhenItEnds) {
  start(true);
  const uint64_t before = page_change_count();
  {
    page_update_batch key_echo;
    console_fixture::print("4");
    {
      page_update_batch nested;
      write_pixel(3, 4, 1);
    }
    EXPECT_EQ(page_change_count(), before) << "held back while the batch lasts";
  }
  EXPECT_EQ(page_change_count(), before + 1);
}

TEST_F(DisplayFramesTest, StartupTextPageGivesBlack640x400Frame) {
  start(false);
  compose_display_frame();
  const display_frame* frame = newest_ready();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame, &display_frames[2]) << "the empty frame with the highest index is claimed first";
  EXPECT_EQ(frame->frame_width, 640);
  EXPECT_EQ(frame->frame_height, 400);
  EXPECT_EQ(frame->buffer_size, 640 * 400 * 4);
  EXPECT_EQ(frame->order(), 1);
  EXPECT_EQ(latest_compose_number.load(), 1);
  EXPECT_EQ(next_frame_number.load(), 2);
  EXPECT_EQ(display_snapshot_valid.load(), 1);
  for (int i = 0; i < 640 * 400; ++i) ASSERT_EQ(frame->pixels[i], black_opaque) << "pixel " << i;
}

TEST_F(DisplayFramesTest, ProgramPageShowsPrintedTextWhiteOnBlack) {
  start(true);
  console_fixture::print_line("Ostrovane v1.0");
  console_fixture::print_line("By Quarnel");
  compose_display_frame();
  const display_frame* frame = newest_ready();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->frame_width, 640);
  ASSERT_EQ(frame->frame_height, 480);
  const std::vector<std::string> rows = frame_rows(*frame, mode11_black);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows[0], "Ostrovane v1.0");
  EXPECT_EQ(rows[1], "By Quarnel");
  EXPECT_EQ(rows[2], "");
  for (int i = 0; i < 640 * 480; ++i) {
    ASSERT_TRUE(frame->pixels[i] == mode11_black || frame->pixels[i] == mode11_white) << "pixel " << i;
  }
}

TEST_F(DisplayFramesTest, UnchangedPixelPageGivesNoFrameButANewComposeNumber) {
  start(true);
  compose_display_frame();
  ASSERT_EQ(frames_in_state(frame_ready), 1);
  compose_display_frame();
  EXPECT_EQ(frames_in_state(frame_ready), 1);
  EXPECT_EQ(frames_in_state(frame_empty), 2);
  EXPECT_EQ(newest_ready()->order(), 1);
  EXPECT_EQ(latest_compose_number.load(), 2);
  EXPECT_EQ(display_frames[1].order(), 2) << "the claimed frame went back to empty with its number";
}

// What makes an unchanged one-byte page yield a frame after a first one has been composed.
TEST_F(DisplayFramesTest, PixelPageChangesThatDoAndDoNotMakeAFrame) {
  struct change_case {
    const char* name;
    void (*change)(screen_page&);
    bool makes_frame;
  };
  const change_case cases[] = {
      {"nothing", [](screen_page&) {}, false},
      {"palette entry beyond the page's two colours", [](screen_page& p) { p.palette[5] = 0x00123456; },
       false},
      {"palette entry 1", [](screen_page& p) { p.palette[1] = 0x00FF0000; }, true},
      {"one pixel", [](screen_page& p) { p.storage[640 * 479 + 639] = 1; }, true},
      {"frame refresh request", [](screen_page&) { frame_refresh_request = 1; }, true},
      {"snapshot marked stale", [](screen_page&) { display_snapshot_valid = 0; }, true},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(true);
    compose_display_frame();
    const int64_t first = newest_ready()->order();
    c.change(*display_page());
    note_page_change();
    compose_display_frame();
    EXPECT_EQ(newest_ready()->order() != first, c.makes_frame);
    EXPECT_EQ(frame_refresh_request.load(), 0) << "a filled frame clears the request";
  }
  start(true);
  display_page()->palette[1] = 0x00FF0000;
  display_page()->storage[0] = 1;
  note_page_change();
  compose_display_frame();
  EXPECT_EQ(newest_ready()->pixels[0], 0x00FF0000u) << "pixels come through the page's palette";
}

TEST_F(DisplayFramesTest, TextFrameClearsTheRefreshRequest) {
  start(false);
  frame_refresh_request = 1;
  compose_display_frame();
  EXPECT_EQ(frame_refresh_request.load(), 0);
}

// An unchanged text page gives a frame at a turn of the blink phase only when something on it
// shows the phase: its cursor, or a blinking cell. The start-up page shows neither, and a frame per
// turn would only wake the window to draw the same picture again.
TEST_F(DisplayFramesTest, UnchangedTextPageYieldsAFrameWhenTheBlinkPhaseTurnsOnlyIfItShows) {
  struct phase_case {
    const char* page;
    bool cursor_shown;
    uint8_t attribute;  // of one cell
    std::vector<uint32_t> steps_with_frames;
  };
  const phase_case cases[] = {
      {"the start-up page", false, 0x07, {0}},
      {"a shown cursor", true, 0x07, {0, 8, 16, 24}},
      {"a blinking cell", false, 0x87, {0, 8, 16, 24}},
  };
  for (const phase_case& c : cases) {
    SCOPED_TRACE(c.page);
    start(false);
    display_page()->cursor_shown = c.cursor_shown ? 1 : 0;
    put_cell(3, 2, 'A', c.attribute);
    std::vector<uint32_t> steps_with_frames;
    for (uint32_t step = 0; step < 32; ++step) {
      display_step_counter = step;
      const int64_t before = newest_ready() ? newest_ready()->order() : 0;
      if (display_work_due()) compose_display_frame();
      if (newest_ready() && newest_ready()->order() != before) steps_with_frames.push_back(step);
    }
    EXPECT_EQ(steps_with_frames, c.steps_with_frames);
    EXPECT_EQ(display_page_has_phases(), c.steps_with_frames.size() > 1)
        << "the housekeeping thread wakes at the phases only when they show";
  }
}

TEST_F(DisplayFramesTest, TextCellsTakeTheirColoursFromTheAttribute) {
  struct colour_case {
    uint8_t attribute;
    uint32_t step;
    int fg, bg;
  };
  const colour_case cases[] = {
      {0x07, 0, 7, 0},   // the start-up attribute: light grey on black
      {0x1E, 0, 14, 1},  // yellow on blue
      {0x9E, 0, 14, 1},  // blinking, blink phase 0: visible
      {0x9E, 8, 1, 1},   // blinking, blink phase 1: the foreground takes the background colour
      {0xF0, 0, 0, 7},   // background bits above 7 are the blink bit, not a bright background
  };
  for (const colour_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int(c.attribute) << " step " << c.step);
    start(false);
    put_cell(3, 2, 'A', c.attribute);
    display_step_counter = c.step;
    compose_display_frame();
    const display_frame* frame = newest_ready();
    ASSERT_NE(frame, nullptr);
    const uint32_t* palette = display_page()->palette;
    EXPECT_TRUE(cell_is(*frame, 3, 2, 8, 16, 'A', palette[c.fg], palette[c.bg]));
    EXPECT_TRUE(cell_is(*frame, 4, 2, 8, 16, ' ', palette[7], palette[0]));
  }
}

// Frames after the first are copies of the previous one with the changed cells drawn again; a
// blinking cell counts as changed at every turn of the blink phase, so its glyph comes and goes
// while a steady cell beside it keeps showing.
TEST_F(DisplayFramesTest, BlinkingCellIsRedrawnAtEveryBlinkPhase) {
  start(false);
  put_cell(3, 2, 'A', 0x8E);  // blinking yellow on black
  put_cell(5, 2, 'B', 0x0E);  // steady yellow on black
  const uint32_t* palette = display_page()->palette;
  int64_t previous_order = 0;
  for (uint32_t step : {0u, 8u, 16u, 24u, 32u}) {
    SCOPED_TRACE(testing::Message() << "display step " << step);
    display_step_counter = step;
    compose_display_frame();
    const display_frame* frame = newest_ready();
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(frame->order(), previous_order) << "every turn of the phase gives a frame";
    previous_order = frame->order();
    const bool hidden = (step & 8) != 0;
    EXPECT_TRUE(cell_is(*frame, 3, 2, 8, 16, hidden ? ' ' : 'A', palette[14], palette[0]));
    EXPECT_TRUE(cell_is(*frame, 5, 2, 8, 16, 'B', palette[14], palette[0]));
  }
}

// A palette that differs from the one of the last frame makes the whole page stale: every cell is
// drawn again in the new colours, even when no cell uses the entry that changed. The previous
// frame is painted over beforehand, so that a cell copied from it would show.
TEST_F(DisplayFramesTest, PaletteChangeOnATextPageRedrawsEveryCell) {
  constexpr uint32_t mark = 0xFF00FF00u;
  struct palette_case {
    const char* name;
    int entry;
    uint32_t colour;
  };
  const palette_case cases[] = {
      {"the background of every cell", 0, 0xFF203040u},
      {"the foreground of the blank cells", 7, 0xFF405060u},
      {"an entry that no cell uses", 12, 0xFF123456u},
  };
  for (const palette_case& c : cases) {
    SCOPED_TRACE(c.name);
    start(false);
    put_cell(3, 2, 'A', 0x0E);
    compose_display_frame();
    display_frame* first = const_cast<display_frame*>(newest_ready());
    ASSERT_NE(first, nullptr);
    std::fill_n(first->pixels, size_t(first->frame_width) * first->frame_height, mark);
    uint32_t* palette = display_page()->palette;
    palette[c.entry] = c.colour;
    note_page_change();
    compose_display_frame();
    const display_frame* second = newest_ready();
    ASSERT_NE(second, first) << "the palette change gave no frame";
    int wrong_cells = 0;
    for (int row = 0; row < 25; ++row) {
      for (int column = 0; column < 80; ++column) {
        const bool a = column == 3 && row == 2;
        wrong_cells += !cell_is(*second, column, row, 8, 16, a ? 'A' : ' ', palette[a ? 14 : 7], palette[0]);
      }
    }
    EXPECT_EQ(wrong_cells, 0);
  }
}

TEST_F(DisplayFramesTest, FontsGiveTheirCellSizesAndGlyphRows) {
  struct font_case {
    uint32_t font;
    int cell_width, cell_height;
    const uint8_t* glyph;  // first glyph row of 'A' (8 bytes a row)
    bool doubled;
  };
  const font_case cases[] = {
      {8, 8, 8, glyphs_8x8 + 'A' * 64, false},         {9, 16, 8, glyphs_8x8 + 'A' * 64, true},
      {14, 8, 14, glyphs_8x16 + 'A' * 128 + 8, false}, {15, 16, 14, glyphs_8x16 + 'A' * 128 + 8, true},
      {16, 8, 16, glyphs_8x16 + 'A' * 128, false},     {17, 16, 16, glyphs_8x16 + 'A' * 128, true},
  };
  for (const font_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "font " << c.font);
    start(false);
    screen_page* page = display_page();
    set_page_font(c.font, page);
    const int columns = page->page_width;
    const int rows = page->page_height;
    put_cell(1, 1, 'A', 0x0F);
    compose_display_frame();
    const display_frame* frame = newest_ready();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->frame_width, columns * c.cell_width);
    ASSERT_EQ(frame->frame_height, rows * c.cell_height);
    int wrong = 0;
    for (int y = 0; y < c.cell_height; ++y) {
      for (int x = 0; x < c.cell_width; ++x) {
        const bool set = c.glyph[y * 8 + (c.doubled ? x / 2 : x)] != 0;
        wrong += pixel(*frame, c.cell_width + x, c.cell_height + y) !=
                 (set ? page->palette[15] : page->palette[0]);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Unchanged cells are copied from the previous frame, not drawn again: a mark painted into the
// previous frame survives in an unchanged cell and is painted over in a changed one. A moved
// cursor redraws the cell it left; the cell it reached follows at the next cursor phase.
TEST_F(DisplayFramesTest, OnlyChangedCellsAndTheCursorCellsAreRedrawn) {
  constexpr uint32_t mark = 0xFF00FF00u;
  auto paint_marks = [&](display_frame& frame) {
    for (int column : {0, 5, 9}) frame.pixels[16 * frame.frame_width + column * 8] = mark;
  };
  auto marked = [&](const display_frame& frame, int column) {
    return frame.pixels[16 * frame.frame_width + column * 8] == mark;
  };
  start(false);
  screen_page* page = display_page();
  page->cursor_column = 6;  // the cursor starts on cell (5, 1)
  page->cursor_row = 2;
  compose_display_frame();
  display_frame* first = const_cast<display_frame*>(newest_ready());
  paint_marks(*first);

  put_cell(0, 1, 'x', 0x07);
  compose_display_frame();
  const display_frame* second = newest_ready();
  ASSERT_NE(second, first);
  EXPECT_FALSE(marked(*second, 0)) << "the changed cell is drawn";
  EXPECT_TRUE(marked(*second, 5)) << "the unchanged cursor cell is copied";
  EXPECT_TRUE(marked(*second, 9)) << "an unchanged cell is copied";

  display_frame* base = const_cast<display_frame*>(second);
  paint_marks(*base);
  page->cursor_column = 10;  // the cursor moves from cell 5 to cell 9 of the row
  note_page_change();
  compose_display_frame();
  const display_frame* third = newest_ready();
  ASSERT_NE(third, second);
  EXPECT_TRUE(marked(*third, 0));
  EXPECT_FALSE(marked(*third, 5)) << "the cell the cursor left is drawn";
  EXPECT_TRUE(marked(*third, 9)) << "the cell the cursor reached waits for the next cursor phase";
}

TEST_F(DisplayFramesTest, NothingIsClaimedWhileTheDisplayLockIsHeld) {
  start(true);
  for (int32_t lock : {1, 2}) {
    SCOPED_TRACE(lock);
    display_lock = lock;
    compose_display_frame();
    EXPECT_EQ(display_lock.load(), 2) << "an asked lock is granted";
    EXPECT_EQ(frames_in_state(frame_empty), 3);
    EXPECT_EQ(latest_compose_number.load(), 0);
    EXPECT_EQ(next_frame_number.load(), 1);
  }
  display_lock = 0;
  compose_display_frame();
  EXPECT_EQ(frames_in_state(frame_ready), 1);
}

TEST_F(DisplayFramesTest, AutomaticDisplayOfMinusOneComposesOnce) {
  start(true);
  automatic_display = -1;
  compose_display_frame();
  EXPECT_EQ(automatic_display.load(), 0);
  EXPECT_EQ(frames_in_state(frame_ready), 1);
}

TEST_F(DisplayFramesTest, WithoutAnEmptyFrameTheOldestReadyFrameIsReplaced) {
  start(true);
  for (int i = 0; i < 4; ++i) {
    display_page()->storage[i] = 1;
    note_page_change();
    compose_display_frame();
  }
  // Frames 2, 1, 0 got orders 1, 2, 3; the fourth compose replaced order 1 in frame 2.
  EXPECT_EQ(frames_in_state(frame_ready), 3);
  EXPECT_EQ(display_frames[2].order(), 4);
  EXPECT_EQ(display_frames[1].order(), 2);
  EXPECT_EQ(display_frames[0].order(), 3);
}

// The window empties the frames older than the one it shows, while the housekeeping thread may
// claim the oldest ready frame (no frame being empty) and fill it with a newer picture. A compose
// run right between the window's look at that frame and its move must leave the new picture
// ready, and the next take shows it; emptying it would lose the picture until the page changes
// there again.
TEST_F(DisplayFramesTest, AFrameRefilledWhileTheWindowEmptiesItIsKept) {
  start(true);
  auto compose_change = [](uint8_t value) {
    display_page()->storage[0] = value;
    note_page_change();
    compose_display_frame();
  };
  for (uint8_t value : {1, 0, 1, 0, 1}) compose_change(value);
  // Frames 0, 1, 2 hold orders 3, 5, 4, all ready: the window shows frame 1 and looks at frame 0
  // first, which is the one a compose claims now.
  ASSERT_EQ(frames_in_state(frame_ready), 3);
  ASSERT_EQ(display_frames[0].order(), 3);
  int hook_calls = 0;
  set_frame_emptying_hook([&](int frame) {
    ++hook_calls;
    if (frame == 0) compose_change(0);
  });
  bool already_shown = true;
  const int shown = take_newest_frame(&already_shown);
  set_frame_emptying_hook(nullptr);
  ASSERT_EQ(shown, 1);
  EXPECT_FALSE(already_shown);
  ASSERT_EQ(hook_calls, 2) << "the window looked at both older frames";
  EXPECT_EQ(display_frames[2].frame_state(), frame_empty);
  EXPECT_EQ(display_frames[0].frame_state(), frame_ready) << "the refilled frame was thrown away";
  EXPECT_EQ(display_frames[0].order(), 6);

  const int next = take_newest_frame(&already_shown);
  EXPECT_EQ(next, 0);
  EXPECT_FALSE(already_shown);
  EXPECT_EQ(display_frames[0].pixels[0], mode11_black) << "the next take shows the newest picture";
  EXPECT_EQ(frames_in_state(frame_shown), 1);
  EXPECT_EQ(frames_in_state(frame_empty), 2);
}

TEST_F(DisplayFramesTest, NoClaimableFrameShowsTheAlertAndComposesNothing) {
  start(true);
  std::vector<std::string> boxes;
  platform::set_message_box_hook(
      [&](const std::string& title, const std::string& text, platform::box_buttons b) {
        boxes.push_back(title + "|" + text + "|" + (b == platform::box_buttons::ok ? "ok" : "yes_no"));
        return platform::box_result::ok;
      });
  for (display_frame& frame : display_frames) frame.set({frame_shown, frame.order()});
  compose_display_frame();
  EXPECT_EQ(boxes,
            (std::vector<std::string>{"Alert|Software frame buffer: Failed to find available frame|ok"}));
  EXPECT_EQ(latest_compose_number.load(), 0);
  EXPECT_EQ(frames_in_state(frame_shown), 3);
}

// A text frame that finds no earlier frame to copy announces it before the frame can be shown:
// while the box waits, the frame is still being filled and no frame is ready, and the page is not
// held, so the program thread can go on printing. Afterwards the whole page is in the frame.
TEST_F(DisplayFramesTest, NoPreviousFrameAlertComesBeforeItsFrameIsReady) {
  constexpr uint32_t mark = 0xFF00FF00u;
  start(false);
  compose_display_frame();
  ASSERT_EQ(display_snapshot_valid.load(), 1);
  for (display_frame& frame : display_frames) {
    for (int32_t i = 0; i < frame.buffer_size / 4; ++i) frame.pixels[i] = mark;
    frame.set({frame_empty, frame.order()});  // no ready or shown frame is left to copy from
  }
  put_cell(3, 2, 'A', 0x0E);

  std::vector<std::string> boxes;
  int ready_while_open = -1, being_filled_while_open = -1;
  bool page_free_while_open = false;
  platform::set_message_box_hook(
      [&](const std::string& title, const std::string& text, platform::box_buttons) {
        boxes.push_back(title + "|" + text);
        ready_while_open = frames_in_state(frame_ready);
        being_filled_while_open = frames_in_state(frame_being_filled);
        // Another thread, as the program thread would, must be able to take the page lock now.
        std::thread([&] {
          std::unique_lock<std::mutex> lock(page_content_mutex(), std::try_to_lock);
          page_free_while_open = lock.owns_lock();
        }).join();
        return platform::box_result::ok;
      });
  compose_display_frame();

  EXPECT_EQ(boxes, (std::vector<std::string>{
                       "Alert|Text Screen Update: Failed to locate previous frame's data for comparison"}));
  EXPECT_EQ(ready_while_open, 0) << "the frame became ready before its box was closed";
  EXPECT_EQ(being_filled_while_open, 1);
  EXPECT_TRUE(page_free_while_open) << "the box waited while the page was held";
  const display_frame* frame = newest_ready();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->order(), latest_compose_number.load());
  const uint32_t* palette = display_page()->palette;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      const bool a = column == 3 && row == 2;
      ASSERT_TRUE(cell_is(*frame, column, row, 8, 16, a ? 'A' : ' ', palette[a ? 14 : 7], palette[0]))
          << "cell " << column << ", " << row << " is not drawn";
    }
  }
}

// The housekeeping thread composes while the program thread switches between the start-up text
// mode and mode 11 and prints a numbered line on every new page, and the initial thread presents.
// Every frame that becomes ready must be a picture of one page: the size of that page's mode and
// nothing on it that the page did not show. At the end the newest frame shows the last page.
//
// Each page stays until a frame of its mode has been composed. A page that lives only briefly need
// not be composed at all: a compose that grants a switch sleeps a moment, and the program thread can
// switch, print and ask for the next switch within it, so that a steady rhythm of switches may fall
// on the same phase of composing every time and no frame of one of the modes is ever made.
TEST_F(DisplayFramesTest, FramesComposedBesideModeSwitchesEachShowOnePage) {
  start(false);
  display_lock_enabled = 1;  // as once the start-up has started its threads
  display_step_counter = 0;
  constexpr int switches = 60;
  std::atomic<bool> switching_done{false};
  // The frames of each mode counted so far, and their wake-up for the program thread.
  std::mutex count_mutex;
  std::condition_variable counted;
  int text_frames = 0, pixel_frames = 0;
  bool stuck = false;
  std::thread program([&] {
    for (int i = 0; i < switches && !stuck; ++i) {
      const bool text_mode = i % 2 == 1;
      int& frames = text_mode ? text_frames : pixel_frames;
      // The frames of the page before the last were all counted before the last switch was granted.
      const int before = [&] {
        std::lock_guard<std::mutex> guard(count_mutex);
        return frames;
      }();
      const uint32_t mark = temporary_text_top();
      set_screen_mode(text_mode ? 0 : 11, 0, 0, 0, 0, 1);
      console_fixture::print_line((text_mode ? "Text page " : "Pixel page ") + std::to_string(i));
      release_statement_temporaries(mark, 0);
      std::unique_lock<std::mutex> lock(count_mutex);
      stuck = !counted.wait_for(lock, std::chrono::seconds(30), [&] { return frames > before; });
    }
    switching_done = true;
  });
  std::thread initial([&] {
    while (!switching_done) {
      present_frame_step();
      std::this_thread::yield();
    }
  });

  std::vector<std::string> faults;
  int64_t last_counted = 0;  // a compose that made no frame leaves the last one the newest
  auto check_the_new_frame = [&] {
    for (const display_frame& frame : display_frames) {
      const int32_t state = frame.frame_state();
      if (frame.order() != latest_compose_number.load() || frame.order() == last_counted ||
          (state != frame_ready && state != frame_shown)) {
        continue;
      }
      last_counted = frame.order();
      const std::string fault = unfaithful_picture(frame);
      if (!fault.empty() && faults.size() < 3) faults.push_back(fault);
      {
        std::lock_guard<std::mutex> guard(count_mutex);
        (frame.frame_height == 400 ? text_frames : pixel_frames) += 1;
      }
      counted.notify_all();
    }
  };
  while (!switching_done) {
    compose_display_frame();
    check_the_new_frame();
  }
  program.join();
  initial.join();
  compose_display_frame();
  check_the_new_frame();

  EXPECT_FALSE(stuck) << "a page was never composed";
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  EXPECT_GT(text_frames, 0);
  EXPECT_GT(pixel_frames, 0);
  const display_frame* newest = nullptr;
  for (const display_frame& frame : display_frames) {
    const int32_t state = frame.frame_state();
    if ((state == frame_ready || state == frame_shown) && (!newest || frame.order() > newest->order())) {
      newest = &frame;
    }
  }
  ASSERT_NE(newest, nullptr);
  ASSERT_EQ(newest->frame_height, 400);
  EXPECT_EQ(frame_rows(*newest, default_palette_256[0])[0], "Text page " + std::to_string(switches - 1));
}

// The housekeeping thread composes while the initial thread presents and the program thread
// prints: a presented frame is always complete (all its rows decode) and at most one is shown.
// Under the thread sanitizer this also checks the hand-over of the pixels.
TEST_F(DisplayFramesTest, ComposeAndPresentOnTheirOwnThreads) {
  start(true);
  std::atomic<bool> done{false};
  std::atomic<int> presented{0};
  std::atomic<int> bad{0};
  std::thread program([&] {
    for (int i = 0; !done; ++i) {
      {
        page_write_lock hold;
        std::memset(display_page()->storage, i & 1, 640 * 16);
      }
      std::this_thread::yield();
    }
  });
  std::thread initial([&] {
    while (!done) {
      const present_step step = present_frame_step();
      if (frames_in_state(frame_shown) > 1) bad += 1;
      if (step.frame >= 0 && step.draw) {
        const display_frame& frame = display_frames[step.frame];
        const uint32_t first = frame.pixels[0];
        for (int x = 0; x < 640; ++x) bad += frame.pixels[x] != first;  // a row is one colour
        presented += 1;
      }
      std::this_thread::yield();
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (uint32_t step = 0; (step < 300 || presented < 20) && std::chrono::steady_clock::now() < end; ++step) {
    display_step_counter = step;
    compose_display_frame();
  }
  done = true;
  program.join();
  initial.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(presented.load(), 0);
}

}  // namespace
