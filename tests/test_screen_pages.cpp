// Screen pages: the start-up text screen, the switch to the program's page, refused modes, the
// display-lock handshake, clearing, and the slot table.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "console/conventional_memory.h"
#include "console/printing.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "support/console_fixture.h"
#include "support/screen_text.h"

namespace {

using console::screen_page;

screen_page& page_zero() { return *console::page_in_slot(console::page_table_entry(0)); }

// On the display's side of a mode switch: waits until the switch asks for the display lock. Gives
// up after a while (false), so that a switch that never asks fails the test instead of hanging it.
bool wait_for_lock_request() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (console::display_lock.load() != 1) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(StartUpScreen, IsEightBlankTextPagesInTheVideoWindow) {
  console_fixture::start_console(false);
  ASSERT_EQ(console::page_count(), 8);
  uint8_t* window = console::conventional_memory() + console::video_window_offset;
  for (int n = 0; n < 8; ++n) {
    const screen_page* page = console::page_in_slot(console::page_table_entry(n));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(console::page_table_entry(n), 2 + n);
    EXPECT_EQ(page->storage, window + 4096 * n);
    EXPECT_EQ(page->page_flags, 3u);
    EXPECT_EQ(page->is_text, 1);
    EXPECT_EQ(page->page_width, 80);
    EXPECT_EQ(page->page_height, 25);
    EXPECT_EQ(page->colour, 7u);
    EXPECT_EQ(page->font, 16u);
    EXPECT_EQ(page->bottom_row, 24);
    EXPECT_EQ(page->colour_mask, 65535u);
  }
  for (int i = 0; i < 65536; i += 2) ASSERT_TRUE(window[i] == 32 && window[i + 1] == 7) << "byte " << i;
  EXPECT_EQ(console::display_page_slot(), 2);
  EXPECT_EQ(console::write_page_slot(), 2);
  const uint32_t text_colours[16] = {0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA,
                                     0xFFAA5500, 0xFFAAAAAA, 0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF,
                                     0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(page_zero().palette[i], i < 16 ? text_colours[i] : 0u) << "entry " << i;
}

TEST_F(ConsoleTest, ProgramPageReplacesTheTextPagesInSlot2) {
  const screen_page& page = page_zero();
  EXPECT_EQ(console::page_table_entry(0), 2);
  EXPECT_EQ(console::page_count(), 1);
  EXPECT_EQ(console::display_page_slot(), 2);
  EXPECT_EQ(console::write_page_slot(), 2);
  EXPECT_EQ(console::read_page_slot(), 2);
  EXPECT_EQ(console::startup_screen_mark.load(), 0);
  EXPECT_EQ(page.screen_mode, 11);
  EXPECT_EQ(page.is_text, 0);
  EXPECT_EQ(page.page_width, 640);
  EXPECT_EQ(page.page_height, 480);
  EXPECT_EQ(page.bytes_per_pixel, 1);
  EXPECT_EQ(page.bits_per_pixel, 1);
  EXPECT_EQ(page.colour_mask, 1u);
  EXPECT_EQ(page.colour, 1u);
  EXPECT_EQ(page.draw_colour, 1u);
  EXPECT_EQ(page.background, 0u);
  EXPECT_EQ(page.font, 16u);
  EXPECT_EQ(page.top_row, 1);
  EXPECT_EQ(page.bottom_row, 29);
  EXPECT_EQ(page.cursor_column, 1);
  EXPECT_EQ(page.cursor_row, 1);
  EXPECT_EQ(page.page_flags, 7u);
  EXPECT_EQ(page.print_mode, 3);
  EXPECT_EQ(page.transparent_colour, -1);
  EXPECT_EQ(page.graphics_x, 320.0f);
  EXPECT_EQ(page.graphics_y, 240.0f);
  EXPECT_EQ(page.palette[0], 0x00000000u);
  EXPECT_EQ(page.palette[1], 0x00FFFFFFu);
  EXPECT_TRUE(std::all_of(page.palette + 2, page.palette + 256, [](uint32_t c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(page.storage, page.storage + 640 * 480, [](uint8_t p) { return p == 0; }));
  // The text pages went back to the free slot stack, the last released (slot 2) first; the next
  // slot handed out is the one released just before it.
  EXPECT_EQ(console::take_page_slot(), 9);
  EXPECT_EQ(console::take_page_slot(), 8);
}

TEST_F(ConsoleTest, SwitchingToTheModeShownChangesNothing) {
  console_fixture::print("kept");
  console::set_print_area(3, 20, 1);
  console::write_page()->cursor_column = 7;
  console::display_snapshot_valid = 1;
  console::display_lock_enabled = 1;  // no display thread runs: a handshake would never end
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  const screen_page& page = page_zero();
  EXPECT_EQ(console::page_table_entry(0), 2);
  EXPECT_EQ(page.cursor_column, 7);
  EXPECT_EQ(page.cursor_row, 3);
  EXPECT_EQ(page.top_row, 3);
  EXPECT_EQ(page.bottom_row, 20);
  EXPECT_EQ(screen_text::screen_rows()[0], "kept");
  EXPECT_EQ(console::display_snapshot_valid.load(), 1);
  EXPECT_EQ(console::display_lock.load(), 0);
}

TEST_F(ConsoleTest, RefusedModesLeaveThePagesAlone) {
  console_fixture::print("kept");
  for (int mode : {3, 4, 5, 6, 14, 256}) {
    console::pending_error = 0;
    console::set_screen_mode(mode, 0, 0, 0, 0, 1);
    EXPECT_EQ(console::pending_error.load(), 5) << "mode " << mode;
    EXPECT_EQ(console::page_table_entry(0), 2) << "mode " << mode;
    EXPECT_EQ(page_zero().screen_mode, 11) << "mode " << mode;
    EXPECT_EQ(screen_text::screen_rows()[0], "kept") << "mode " << mode;
  }
  // A negative mode names a page copy; slot 1 never holds one.
  console::pending_error = 0;
  console::set_screen_mode(-1, 0, 0, 0, 0, 1);
  EXPECT_EQ(console::pending_error.load(), 258);
  // With an error pending the switch does nothing at all.
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(page_zero().screen_mode, 11);
}

TEST_F(ConsoleTest, ProgramPageAfterAn80By60ScreenUsesThe8By8Font) {
  console::set_screen_mode(12, 0, 0, 0, 0, 1);
  console::set_page_font(8, &page_zero());
  ASSERT_EQ(console::page_text_rows(&page_zero()), 60);
  ASSERT_EQ(console::page_text_columns(&page_zero()), 80);
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  EXPECT_EQ(page_zero().screen_mode, 11);
  EXPECT_EQ(page_zero().font, 8u);
  EXPECT_EQ(page_zero().bottom_row, 59);
  // From any other geometry the program's page keeps font 16.
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  EXPECT_EQ(page_zero().font, 16u);
  EXPECT_EQ(page_zero().bottom_row, 29);
}

TEST_F(ConsoleTest, TextScreenTakesAKnownGeometryOfTheOldScreen) {
  console::set_screen_mode(12, 0, 0, 0, 0, 1);
  page_zero().font = 9;  // 640 / 16 = 40 columns, 480 / 8 = 60 rows: no known text geometry
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(page_zero().page_width, 80);
  EXPECT_EQ(page_zero().page_height, 25);
  console::set_screen_mode(9, 0, 0, 0, 0, 1);  // 640 x 350 with font 8 ...
  console::set_page_font(8, &page_zero());     // ... gives 80 x 43
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(page_zero().page_height, 43);
  EXPECT_EQ(page_zero().font, 8u);
  EXPECT_EQ(page_zero().bottom_row, 42);
  EXPECT_EQ(console::page_table_entry(1) - console::page_table_entry(0), 1);
  EXPECT_EQ(console::page_in_slot(console::page_table_entry(1))->storage - page_zero().storage, 80 * 43 * 2);
}

// A thread stands in for the display: it grants the asked lock (1 -> 2) after a while, as
// compose_display_frame does at the start of a display pass.
TEST_F(ConsoleTest, ModeSwitchWaitsForTheDisplayToGrantTheLock) {
  console::display_lock_enabled = 1;
  console::display_snapshot_valid = 1;
  std::atomic<bool> saw_request{false};
  std::atomic<int32_t> display_slot_when_asked{-1};
  std::atomic<bool> granted{false};
  std::thread display([&] {
    if (!wait_for_lock_request()) return;
    saw_request = true;
    {
      std::lock_guard<std::mutex> hold(console::page_content_mutex());
      display_slot_when_asked = console::display_page_slot();
    }
    // A moment in which a switch that does not wait for the grant would go on without it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    granted = true;
    console::display_lock = 2;
  });
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  const bool granted_before_the_switch_went_on = granted.load();
  display.join();
  EXPECT_TRUE(saw_request);
  EXPECT_TRUE(granted_before_the_switch_went_on);
  EXPECT_EQ(display_slot_when_asked.load(), 2);  // the old page was still shown while it asked
  EXPECT_EQ(console::display_lock.load(), 0);
  EXPECT_EQ(console::display_snapshot_valid.load(), 0);
  EXPECT_EQ(page_zero().screen_mode, 0);
  EXPECT_EQ(console::page_table_entry(0), 2);
}

// The switch gives back the lock that it took, even when the handshake would no longer apply by
// the time it ends: a lock left granted would keep the display from composing ever again.
TEST_F(ConsoleTest, ModeSwitchGivesBackTheLockItTookWhateverChangedMeanwhile) {
  struct change_case {
    const char* name;
    void (*change)();
  };
  const change_case cases[] = {
      {"automatic display switched off", [] { console::automatic_display = 0; }},
      {"the handshake switched off", [] { console::display_lock_enabled = 0; }},
  };
  int mode = 0;
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    console::automatic_display = 1;
    console::display_lock_enabled = 1;
    std::atomic<bool> granted{false};
    std::thread display([&] {
      if (!wait_for_lock_request()) return;
      c.change();
      granted = true;
      console::display_lock = 2;
    });
    console::set_screen_mode(mode, 0, 0, 0, 0, 1);
    display.join();
    ASSERT_TRUE(granted) << "the switch never asked for the lock";
    EXPECT_EQ(page_zero().screen_mode, mode);
    EXPECT_EQ(console::display_lock.load(), 0);
    mode = mode == 0 ? 11 : 0;
  }
}

// A reader that behaves like the display's compose step: it grants the lock when asked, reads
// nothing while the lock is taken, and reads the display page only while holding the page mutex.
// Under the thread sanitizer this shows that switches and printing leave it no race to find.
TEST_F(ConsoleTest, DisplayReaderRunsBesideSwitchesAndPrinting) {
  console::display_lock_enabled = 1;
  std::atomic<bool> done{false};
  std::atomic<long> pages_read{0};
  std::thread display([&] {
    while (!done) {
      int32_t asked = 1;
      console::display_lock.compare_exchange_strong(asked, 2);
      if (console::display_lock.load() == 0) {
        std::lock_guard<std::mutex> hold(console::page_content_mutex());
        if (const screen_page* page = console::display_page()) {
          std::size_t bytes = page->is_text ? page->page_width * page->page_height * 2u
                                            : std::size_t{page->page_width} * page->page_height;
          unsigned sum = page->cursor_column + page->cursor_row + page->palette[1];
          for (std::size_t i = 0; i < bytes; i += 61) sum += page->storage[i];
          pages_read += sum != 0xFFFFFFFF;
        }
      }
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 3; ++round) {
    console::set_screen_mode(round % 2 ? 11 : 0, 0, 0, 0, 0, 1);
    console::clear_screen(0, 0, 0);
    for (int line = 0; line < 40; ++line) console_fixture::print_line("a line that scrolls the area\t!");
  }
  // On a loaded machine the reader may not have been scheduled yet; give it a moment to read.
  for (int wait = 0; wait < 2000 && pages_read.load() == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  done = true;
  display.join();
  EXPECT_GT(pages_read.load(), 0);
  EXPECT_EQ(console::display_lock.load(), 0);
}

TEST_F(ConsoleTest, NoHandshakeWithoutAutomaticDisplay) {
  console::display_lock_enabled = 1;
  console::automatic_display = 0;
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(page_zero().screen_mode, 0);
  EXPECT_EQ(console::display_lock.load(), 0);
}

TEST(StartUpScreenMark, IsClearedByEverySwitchButTheStartUpOne) {
  console_fixture::start_console(false);
  ASSERT_EQ(console::startup_screen_mark.load(), 1);
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(console::startup_screen_mark.load(), 1);
  console::set_screen_mode(3, 0, 0, 0, 0, 1);
  EXPECT_EQ(console::startup_screen_mark.load(), 0);
}

TEST(ClearScreenOnATextPage, ClearsThePrintAreaAndTheLastRow) {
  console_fixture::start_console(false);
  screen_page& page = page_zero();
  for (int i = 0; i < 80 * 25; ++i) page.storage[i * 2] = 'X', page.storage[i * 2 + 1] = 0x1F;
  page.top_row = 5;
  page.bottom_row = 10;
  page.cursor_column = 7;
  page.cursor_row = 12;
  console::clear_screen(0, 0, 0);
  for (int row = 1; row <= 25; ++row) {
    bool cleared = (row >= 5 && row <= 10) || row == 25;
    for (int column = 1; column <= 80; ++column) {
      const uint8_t* cell = page.storage + ((row - 1) * 80 + column - 1) * 2;
      ASSERT_EQ(cell[0], cleared ? 32 : 'X') << "row " << row;
      ASSERT_EQ(cell[1], cleared ? 7 : 0x1F) << "row " << row;
    }
  }
  EXPECT_EQ(page.cursor_column, 1);
  EXPECT_EQ(page.cursor_row, 5);
}

TEST(ClearScreenOnATextPage, FillAttributeDropsTheBackgroundBrightBit) {
  struct {
    uint32_t colour, background;
    int passed;
    uint32_t colour_passed;
    uint8_t attribute;
  } const cases[] = {
      {30, 9, 0, 0, 158},  // foreground 14, background 1, blink from colour bit 4
      {7, 0, 0, 0, 7},
      {7, 0, 2, 4, 0x47},  // a colour passed fills instead of the background
  };
  for (const auto& c : cases) {
    console_fixture::start_console(false);
    screen_page& page = page_zero();
    page.colour = c.colour;
    page.background = c.background;
    console::clear_screen(0, c.colour_passed, c.passed);
    EXPECT_EQ(page.storage[1], c.attribute) << "colour " << c.colour << ", background " << c.background;
    EXPECT_EQ(page.storage[24 * 160 + 1], c.attribute);
  }
}

TEST_F(ConsoleTest, ClearScreenBlanksTheProgramPage) {
  console_fixture::print_line("one");
  console::set_print_area(4, 20, 1);
  console_fixture::print("four");
  page_zero().graphics_x = 3;
  console::clear_screen(0, 0, 0);
  EXPECT_EQ(screen_text::screen_rows(), std::vector<std::string>(30));
  EXPECT_EQ(page_zero().cursor_column, 1);
  EXPECT_EQ(page_zero().cursor_row, 4);
  EXPECT_EQ(page_zero().graphics_x, 320.0f);
  // Method 2 clears only the print area; colour 1 is allowed on the two-colour page.
  console::set_print_area(1, 29, 1);
  console_fixture::print_line("one");
  console::set_print_area(2, 29, 1);
  console_fixture::print("two");
  console::clear_screen(2, 1, 3);
  std::vector<std::string> rows = screen_text::decode_page(page_zero(), {.full_cell_is_cursor = false}).rows;
  EXPECT_EQ(rows[0], "one");
  for (int row = 2; row <= 29; ++row) EXPECT_EQ(rows[row - 1], std::string(80, '\xdb')) << "row " << row;
  EXPECT_EQ(rows[29], "");
}

TEST_F(ConsoleTest, ClearScreenRefusesBadColoursAndMethods) {
  console_fixture::print("kept");
  struct {
    int method;
    uint32_t colour;
    int passed;
  } const cases[] = {{0, 2, 2}, {3, 0, 1}, {-1, 0, 1}};
  for (const auto& c : cases) {
    console::pending_error = 0;
    console::clear_screen(c.method, c.colour, c.passed);
    EXPECT_EQ(console::pending_error.load(), 5) << "method " << c.method << ", colour " << c.colour;
    EXPECT_EQ(screen_text::screen_rows()[0], "kept");
    EXPECT_EQ(page_zero().cursor_column, 5);
  }
  console::clear_screen(0, 0, 0);  // still pending: nothing happens
  EXPECT_EQ(screen_text::screen_rows()[0], "kept");
}

TEST_F(ConsoleTest, PageRecordsFollowTheirSizeAndMode) {
  EXPECT_EQ(console::new_page_record(nullptr, 0, 10, 11), 0);
  EXPECT_EQ(console::new_page_record(nullptr, 10, 0, 11), 0);
  struct {
    int width, height, mode;
    int bottom_row;
  } const cases[] = {{640, 1, 11, 1}, {640, 16, 11, 1}, {640, 48, 11, 2}, {80, 1, 0, 1}, {80, 3, 0, 2}};
  for (const auto& c : cases) {
    int32_t slot = console::new_page(c.width, c.height, c.mode);
    ASSERT_GT(slot, 2);
    const screen_page* page = console::page_in_slot(slot);
    EXPECT_EQ(page->bottom_row, c.bottom_row) << c.width << " x " << c.height;
    EXPECT_EQ(page->page_flags, 5u);  // palette and storage owned; no screen page
    console::free_page_copy(-slot);
    EXPECT_EQ(console::page_in_slot(slot)->in_use, 0);
  }
}

TEST_F(ConsoleTest, FreePageCopyRefusesScreenPagesAndHandsRolesBack) {
  console::free_page_copy(-2);
  EXPECT_EQ(console::pending_error.load(), 5);
  EXPECT_EQ(page_zero().in_use, 1);
  console::pending_error = 0;
  console::free_page_copy(-1);
  EXPECT_EQ(console::pending_error.load(), 258);
  console::pending_error = 0;

  int32_t copy = console::new_page(640, 480, 11);
  console::set_write_page_slot(copy);
  console::set_read_page_slot(copy);
  console::free_page_copy(-copy);
  EXPECT_EQ(console::pending_error.load(), 0);
  EXPECT_EQ(console::write_page_slot(), 2);
  EXPECT_EQ(console::read_page_slot(), 2);
  EXPECT_EQ(console::release_page_slot(copy), 0) << "already released";
  EXPECT_EQ(console::take_page_slot(), copy) << "the slot released last is reused first";
}

TEST(SlotTable, GrowsWithoutMovingRecords) {
  console_fixture::start_console(false);
  console::screen_pages_init();
  ASSERT_EQ(console::new_page(640, 480, 11), 2);
  const screen_page* program_page = console::page_in_slot(2);
  int32_t last = 2;
  for (int i = 0; i < 9000; ++i) {
    int32_t slot = console::take_page_slot();
    ASSERT_GT(slot, last);
    last = slot;
  }
  EXPECT_GE(last, 9000);
  EXPECT_EQ(console::page_in_slot(2), program_page);
  EXPECT_EQ(console::page_in_slot(last)->in_use, 1);
  EXPECT_EQ(console::page_in_slot(last + 1)->in_use, 0);
  EXPECT_EQ(console::release_page_slot(last + 100000), 0);
}

TEST_F(ConsoleTest, PageNumbersMakePagesThatShareTheFirstPalette) {
  console::set_screen_mode(0, 0, 2, 0, 0, 4);  // write and display page number 2
  EXPECT_EQ(console::page_table_entry(0), 2);
  console::set_screen_mode(0, 0, 3, 1, 0, 1 | 4 | 8);
  EXPECT_EQ(console::page_count(), 8);
  EXPECT_EQ(console::write_page_slot(), console::page_table_entry(3));
  EXPECT_EQ(console::display_page_slot(), console::page_table_entry(1));
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  console::set_screen_mode(0, 0, 1, 0, 0, 4);
  int32_t second = console::page_table_entry(1);
  ASSERT_NE(second, 0);
  EXPECT_EQ(console::write_page_slot(), second);
  EXPECT_EQ(console::display_page_slot(), second);
  EXPECT_EQ(console::page_in_slot(second)->palette, page_zero().palette);
  EXPECT_EQ(console::page_in_slot(second)->page_flags, 6u);
  console::set_screen_mode(0, 0, -1, 0, 0, 4);
  EXPECT_EQ(console::pending_error.load(), 5);
}

}  // namespace
