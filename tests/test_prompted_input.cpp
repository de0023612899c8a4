// Prompted integer input as the user meets it: keys typed after a prompt, the entry that stands on
// the page at Enter, the value stored, and the input cursor while the entry waits.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "support/console_fixture.h"
#include "support/harness.h"
#include "support/screen_text.h"

namespace {

using namespace console;
using screen_text::cell_position;

// The display page read back as text, under the lock that printing takes.
screen_text::decoded_screen shown_page() {
  // Takes the lock so that the decode never sees a page that another thread is drawing at that
  // moment.
  std::lock_guard<std::mutex> hold(page_content_mutex());
  return screen_text::decode_page(*display_page());
}

std::vector<uint8_t> shown_pixels() {
  std::lock_guard<std::mutex> hold(page_content_mutex());
  const screen_page& page = *display_page();
  // Copies one byte per pixel under the lock, so that later comparisons use a fixed snapshot.
  return std::vector<uint8_t>(page.storage, page.storage + page.page_width * page.page_height);
}

// One typed entry: the keys, the bytes that the page shows at Enter, and the value stored.
struct entry_case {
  int bits;
  std::string keys;   // typed before Enter
  std::string shown;  // the entry on the page at Enter
  int64_t value;
};

// Reads one entry after the routine's prompt for a variable of the given size, with the keys
// already waiting in the keyboard buffer (at most 15 with Enter).
int64_t enter(int bits, const std::string& keys) {
  // The prompt has no line end, so the entry continues on the same row; "Sample rate: " puts it at
  // column 14.
  print_text(console_fixture::text(bits == 32 ? "Sample rate: " : "BPM: "), 0);
  // Both targets start nonzero, so an expected 0 can only come from input_values writing it.
  int32_t wide = 0x5A5A5A5A;
  int16_t narrow = 0x5A5A;
  input_descriptor[1] = {static_cast<uint32_t>(bits), bits == 32 ? static_cast<void*>(&wide) : &narrow};
  // The keys are typed before the call, so input_values finds them waiting and returns without a
  // second thread. The buffer limit is why entries stay under 15 keys.
  harness::type_keys(keys + "\r");
  input_values(1, 1);
  // The target of the chosen size is returned, widened to int64_t with its sign.
  return bits == 32 ? wide : narrow;
}

class PromptedInputTest : public ConsoleTest {};

TEST_F(PromptedInputTest, EntriesAreValidatedKeyByKey) {
  // Refused keys leave the entry unchanged. "2147483648" shows 214748364 because the last '8'
  // would pass the 32-bit limit. After a leading 0, further digits are refused. Hex takes at most
  // 8 digits at 32 bits and 4 at 16 bits, so "&H0FFFF" stops at "&H0FFF". Characters such as ',',
  // '.', 'e', '+', a second '-', a blank and control bytes are dropped. Backspace removes the last
  // byte.
  const entry_case cases[] = {
      {32, "", "", 0},
      {32, "44100", "44100", 44100},
      {32, "-", "-", 0},
      {32, "-0", "-0", 0},
      {32, "05", "0", 0},
      {32, "2147483647", "2147483647", 2147483647},
      {32, "2147483648", "214748364", 214748364},
      {32, "-2147483648", "-2147483648", -2147483648LL},
      {32, "-2147483649", "-214748364", -214748364},
      {32, "99999999999", "999999999", 999999999},
      {32, "&HFFFFFFFF", "&HFFFFFFFF", -1},
      {32, "&H80000000", "&H80000000", -2147483648LL},
      {32, "&h7FFFFFFF", "&h7FFFFFFF", 2147483647},
      {32, "&H100000000", "&H10000000", 268435456},
      {32, "&H00000000F", "&H00000000", 0},
      {32, "&O37777777777", "&O37777777777", -1},
      {32, "&O40000000000", "&O4000000000", 536870912},
      {32, "&", "&", 0},
      {32, "&H", "&H", 0},
      {32, "&o", "&o", 0},
      {32, "&X1", "&", 0},
      {32, "+5", "5", 5},
      {32, " 42", "42", 42},
      {32, "12,5", "125", 125},
      {32, "1.5", "15", 15},
      {32, "1e3", "13", 13},
      {32, "\"123\"", "\"123\"", 123},
      {32, "\"123\"4", "\"123\"", 123},
      {32, "\"", "\"", 0},
      {32, "12\"", "12", 12},
      {32, "--5", "-5", -5},
      {32, "5-", "5", 5},
      {32, "123\b", "12", 12},
      {32, "\b", "", 0},
      {32, "12\t3", "123", 123},
      {32,
       "9\x1b"
       "9",
       "99", 99},
      {32, "4\a2", "42", 42},
      {32,
       "1\n\v\f\x1c\x1d\x1e\x1f"
       "2",
       "12", 12},
      {16, "120", "120", 120},
      {16, "32767", "32767", 32767},
      {16, "32768", "3276", 3276},
      {16, "-32768", "-32768", -32768},
      {16, "-32769", "-3276", -3276},
      {16, "99999", "9999", 9999},
      {16, "&HFFFF", "&HFFFF", -1},
      {16, "&H8000", "&H8000", -32768},
      {16, "&H7FFF", "&H7FFF", 32767},
      {16, "&hff", "&hff", 255},
      {16, "&H0FFFF", "&H0FFF", 4095},
      {16, "&H10000", "&H1000", 4096},
      {16, "&O177777", "&O177777", -1},
      {16, "&O200000", "&O20000", 8192},
      {16, "&O0177777", "&O017777", 8191},
      {16, "0", "0", 0},
      {16, "-1", "-1", -1},
  };
  // Enter ends the line: the row shows the prompt and the accepted bytes, row 2 is empty, the
  // input cursor is gone, and the write cursor is at (1, 2).
  for (const entry_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, keys \"" + c.keys + "\"");
    console_fixture::start_console();
    EXPECT_EQ(enter(c.bits, c.keys), c.value);
    const screen_text::decoded_screen page = shown_page();
    std::string expected_row = (c.bits == 32 ? "Sample rate: " : "BPM: ") + c.shown;
    while (expected_row.back() == ' ') expected_row.pop_back();  // the reader trims blanks
    EXPECT_EQ(page.rows[0], expected_row);
    EXPECT_EQ(page.rows[1], "");
    EXPECT_FALSE(page.cursor.has_value());
    EXPECT_EQ(write_page()->cursor_column, 1);
    EXPECT_EQ(write_page()->cursor_row, 2);
  }
}

// Runs input_values on a thread of its own, as the program thread does, so that the test can type
// and look at the page while the entry waits.
class WaitingEntryTest : public ConsoleTest {
 protected:
  // Starts at -7, so the check for 0 before any key shows that the entry writes the value while it
  // waits.
  int32_t value = -7;
  std::thread program;

  void start_entry() {
    print_text(console_fixture::text("Sample rate: "), 0);
    input_descriptor[1] = {32, &value};
    // The entry blocks on this thread until Enter or the stop flag.
    program = std::thread([] { input_values(1, 1); });
  }
  // Setting stop_flag ends a wait that is still open. Without the join, destroying a joinable
  // std::thread calls std::terminate.
  void TearDown() override {
    if (program.joinable()) {
      stop_flag = 1;
      program.join();
    }
  }
  // Polls the shown page until the input cursor is at the cell; it is false if wait_until gives
  // up.
  static bool cursor_at(int column, int row) {
    return harness::wait_until([&] { return shown_page().cursor == cell_position{column, row}; });
  }
};

// The value follows each accepted key (42 before Enter). The refused 'x' is taken from the buffer,
// but the cursor stays in column 16.
TEST_F(WaitingEntryTest, TheInputCursorStandsWhereTheNextByteGoes) {
  start_entry();
  ASSERT_TRUE(cursor_at(14, 1));
  EXPECT_EQ(value, 0);
  harness::type_keys("42");
  ASSERT_TRUE(cursor_at(16, 1));
  EXPECT_EQ(shown_page().inverted.size(), 1u);
  EXPECT_EQ(value, 42);
  harness::type_keys("x");
  ASSERT_TRUE(harness::wait_until([] { return keys_waiting() == 0; }));
  ASSERT_TRUE(cursor_at(16, 1));
  harness::type_keys("\r");
  program.join();
  EXPECT_EQ(shown_page().rows[0], "Sample rate: 42");
  EXPECT_FALSE(shown_page().cursor.has_value());
}

TEST_F(WaitingEntryTest, TwoByteKeysChangeNothing) {
  start_entry();
  harness::type_keys("12");
  ASSERT_TRUE(cursor_at(16, 1));
  const std::vector<uint8_t> before = shown_pixels();
  // These codes are passed through press_special as they are; the test only checks that none of
  // them changes the entry or the page.
  for (int special : {101, 103, 100, 102, 1, 12, 108}) harness::press_special(special);
  ASSERT_TRUE(harness::wait_until([] { return keys_waiting() == 0; }));
  harness::type_keys("3");
  ASSERT_TRUE(cursor_at(17, 1));
  harness::type_keys("\r");
  program.join();
  EXPECT_EQ(value, 123);
  EXPECT_EQ(shown_page().rows[0], "Sample rate: 123");
  // The extended keys drew nothing: the pixels of the cells before the cursor are the same.
  const std::vector<uint8_t> after = shown_pixels();
  for (int y = 0; y < 16; ++y) {
    // 15 * 8 bytes covers columns 1 to 15 of each pixel row of text row 1, which are all the cells
    // before the cursor at column 16.
    EXPECT_EQ(std::memcmp(&before[y * 640], &after[y * 640], 15 * 8), 0) << "pixel row " << y;
  }
}

TEST_F(WaitingEntryTest, BackspaceToThePromptRestoresThePage) {
  print_text(console_fixture::text("Title line"), 1);
  start_entry();
  ASSERT_TRUE(cursor_at(14, 2));
  std::vector<uint8_t> expected = shown_pixels();
  // The 'x' is refused, so three bytes stand and the cursor is in column 17. Of the five
  // backspaces, the last two meet the prompt and do nothing.
  harness::type_keys("-12x");
  ASSERT_TRUE(cursor_at(17, 2));
  harness::type_keys("\b\b\b\b\b");
  ASSERT_TRUE(cursor_at(14, 2));
  ASSERT_TRUE(harness::wait_until([] { return keys_waiting() == 0; }));
  ASSERT_TRUE(cursor_at(14, 2));
  // The pixels match the page from before any key, and the value is back to 0.
  EXPECT_TRUE(shown_pixels() == expected);
  EXPECT_EQ(value, 0);
  harness::type_keys("\r");
  program.join();
  EXPECT_EQ(shown_page().rows[0], "Title line");
  // The empty entry leaves only the prompt, which the reader trims to "Sample rate:".
  EXPECT_EQ(shown_page().rows[1], "Sample rate:");
}

// The stop flag returns without Enter: the value already stored stays, and no line break is made,
// so the cursor stays on row 1.
TEST_F(WaitingEntryTest, TheStopFlagEndsTheWaitAndLeavesTheEntryOpen) {
  start_entry();
  harness::type_keys("77");
  ASSERT_TRUE(cursor_at(16, 1));
  stop_flag = 1;
  program.join();
  EXPECT_EQ(value, 77);
  EXPECT_EQ(write_page()->cursor_row, 1);
  EXPECT_EQ(shown_page().rows[0], "Sample rate: 77");
}

// After Enter, the page slots, the display flag, the cursor_shown setting and the event setting
// are as before. Among slots 2 to 63, exactly one page is still in use.
TEST_F(PromptedInputTest, EverythingBorrowedIsGivenBackAtEnter) {
  screen_page* page = write_page();
  const int32_t page_slot = write_page_slot();
  page->cursor_shown = 0;
  EXPECT_EQ(enter(32, "5"), 5);
  EXPECT_EQ(write_page_slot(), page_slot);
  EXPECT_EQ(read_page_slot(), page_slot);
  EXPECT_EQ(automatic_display.load(), 1);
  EXPECT_EQ(page->cursor_shown, 0);
  EXPECT_EQ(events_disabled.load(), 0);
  int pages_in_use = 0;
  for (int32_t slot = 2; slot < 64; ++slot) pages_in_use += page_in_slot(slot)->in_use;
  EXPECT_EQ(pages_in_use, 1);
}

// With the display quiet before the call, Enter asks for one more frame (-1) and waits until the
// display has composed it and set the flag to 0; a read page of its own comes back as well.
TEST_F(PromptedInputTest, AQuietDisplayGetsOneFrameAfterEnter) {
  // A copy becomes the read page, so the test can check that the same page comes back.
  const int32_t copy = copy_page(get_write_page());
  set_read_page(copy);
  automatic_display = 0;
  std::atomic<int32_t> seen_during_entry{0};
  std::atomic<bool> frame_asked{false};
  // Stands in for the display: it records seeing 1 during the entry, waits for -1, then writes 0
  // to say that the frame is composed.
  std::thread display([&] {
    harness::wait_until([&] {
      int32_t now = automatic_display.load();
      if (now == 1) seen_during_entry = 1;
      return now == -1;
    });
    frame_asked = automatic_display.load() == -1;
    automatic_display = 0;
  });
  print_text(console_fixture::text("BPM: "), 0);
  int16_t bpm = 0;
  input_descriptor[1] = {16, &bpm};
  std::thread typist([&] {
    // Enter is typed only after the display has seen the entry open.
    harness::wait_until([&] { return seen_during_entry.load() == 1; });
    harness::type_keys("7\r");
  });
  input_values(1, 1);
  typist.join();
  display.join();
  EXPECT_EQ(bpm, 7);
  EXPECT_TRUE(frame_asked.load());
  EXPECT_EQ(automatic_display.load(), 0);
  EXPECT_EQ(get_read_page(), copy);
  EXPECT_EQ(get_write_page(), -2);
}

// With an error pending, input_values returns at once: bpm keeps 99, '5' and Enter stay in the
// buffer, and the cursor stays after "BPM: ".
TEST_F(PromptedInputTest, APendingErrorLeavesEverythingAlone) {
  print_text(console_fixture::text("BPM: "), 0);
  int16_t bpm = 99;
  input_descriptor[1] = {16, &bpm};
  harness::type_keys("5\r");
  pending_error = 5;
  input_values(1, 1);
  EXPECT_EQ(bpm, 99);
  EXPECT_EQ(keys_waiting(), 2);
  EXPECT_EQ(write_page()->cursor_column, 6);
}

// 78 '>' and "12" end in column 80. Enter then breaks the line once, to (1, 2).
TEST_F(PromptedInputTest, AnEntryEndingInTheLastColumnBreaksTheLineOnce) {
  // The entry's last byte holds the cursor in column 80; neither the bell nor a refused key may
  // add a line break of its own.
  print_text(console_fixture::text(std::string(78, '>')), 0);
  int32_t value = -1;
  input_descriptor[1] = {32, &value};
  harness::type_keys("12\ax\a\r");
  input_values(1, 1);
  EXPECT_EQ(value, 12);
  const screen_text::decoded_screen page = shown_page();
  EXPECT_EQ(page.rows[0], std::string(78, '>') + "12");
  EXPECT_EQ(page.rows[1], "");
  EXPECT_EQ(write_page()->cursor_column, 1);
  EXPECT_EQ(write_page()->cursor_row, 2);
}

// The keys are typed on a thread because 262 keys exceed the buffer. Only 255 quotes are taken: 67
// after the 13-byte prompt, then 80, 80 and 28, and the '5' is refused. The cursor ends on row 5.
TEST_F(PromptedInputTest, TheEntryStopsAt255Bytes) {
  // Double quotes open and close an empty field again and again, so every one of them is valid.
  print_text(console_fixture::text("Sample rate: "), 0);
  int32_t value = -1;
  input_descriptor[1] = {32, &value};
  std::thread typist([] { harness::type_keys(std::string(260, '"') + "5\r"); });
  input_values(1, 1);
  typist.join();
  EXPECT_EQ(value, 0);
  const screen_text::decoded_screen page = shown_page();
  EXPECT_EQ(page.rows[0], "Sample rate: " + std::string(67, '"'));
  EXPECT_EQ(page.rows[1], std::string(80, '"'));
  EXPECT_EQ(page.rows[2], std::string(80, '"'));
  EXPECT_EQ(page.rows[3], std::string(28, '"'));
  EXPECT_EQ(write_page()->cursor_row, 5);
}

struct validation_case {
  const char* entry;
  int32_t count;
  int32_t bits;
  bool valid;
  int64_t value;
};

// The arguments are the bytes, their length, the number of comma-separated fields, the bit size
// and the output. In the two-field cases, the value checked is that of the last field. At 8 bits,
// 127 is the largest decimal and &HFF reads as -1. With 0 bits, only the empty entry is valid.
TEST(ValidateSignedEntry, FieldsQuotesAndLimits) {
  const validation_case cases[] = {
      {"1,2", 2, 16, true, 2},
      {"1,", 2, 16, true, 0},
      {"1,2", 1, 16, false, 0},
      {"\"1,2\"", 1, 16, false, 0},
      {"\"1\",\"-7\"", 2, 16, true, -7},
      {"\"\"\"", 1, 16, true, 0},
      {"\"\"5", 1, 16, false, 0},
      {"\"5", 1, 16, true, 5},
      {"127", 1, 8, true, 127},
      {"128", 1, 8, false, 0},
      {"&HFF", 1, 8, true, -1},
      {"9223372036854775807", 1, 64, true, INT64_MAX},
      {"-9223372036854775808", 1, 64, true, INT64_MIN},
      {"9223372036854775808", 1, 64, false, 0},
      {"&HFFFFFFFFFFFFFFFF", 1, 64, true, -1},
      {"&O1777777777777777777777", 1, 64, true, -1},
      {"&O2777777777777777777777", 1, 64, false, 0},
      {"99999999999999999999999999999999", 1, 64, false, 0},
      {"5", 1, 0, false, 0},
      {"", 1, 0, true, 0},
  };
  for (const validation_case& c : cases) {
    SCOPED_TRACE(c.entry);
    int64_t value = 12345;
    const bool valid =
        validate_signed_entry(reinterpret_cast<const uint8_t*>(c.entry),
                              static_cast<int32_t>(std::strlen(c.entry)), c.count, c.bits, &value);
    EXPECT_EQ(valid, c.valid);
    // The value is compared only when the entry is valid; otherwise it is not checked.
    if (c.valid) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// The kind is 0 for a field that is not a radix form, 1 for '&' and '&H' forms, and 2 for '&O'.
// The value is set to 0 even for non-forms. Sixteen hex digits are accepted and seventeen are not,
// even with leading zeros.
TEST(ParseRadixNumber, FormsAndNonForms) {
  struct radix_case {
    const char* field;
    int32_t kind;
    uint64_t value;
  } const cases[] = {
      {"", 0, 0},
      {"12", 0, 0},
      {"&", 1, 0},
      {"&H", 1, 0},
      {"&o", 2, 0},
      {"&hFf", 1, 255},
      {"&O17", 2, 15},
      {"&O8", 0, 0},
      {"&HG", 0, 0},
      {"&Q1", 0, 0},
      {"&H0000000000000001", 1, 1},
      {"&H00000000000000001", 0, 0},
  };
  for (const radix_case& c : cases) {
    SCOPED_TRACE(c.field);
    text_value field{};
    // The field points into the literal; the cast only fits the pointer type of chars.
    field.chars = reinterpret_cast<uint8_t*>(const_cast<char*>(c.field));
    field.length = static_cast<int32_t>(std::strlen(c.field));
    uint64_t value = 99;
    EXPECT_EQ(parse_radix_number(&field, &value), c.kind);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
