// Printing on the program's 640 x 480 page, read back as text through the screen reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "console/printing.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "support/console_fixture.h"
#include "support/screen_text.h"

namespace {

using console_fixture::print;
using console_fixture::print_line;
using console_fixture::text;

// Snapshot of the write page's cursor. held is true when the last cell of a row was written and
// the cursor stopped in column 80, so that the next byte starts on the next row. The defaulted ==
// lets a test compare a whole snapshot in one check.
struct cursor_state {
  int column, row;
  bool held;
  bool operator==(const cursor_state&) const = default;
};

// Lets gtest print a snapshot in failure messages, for example "(column 80, row 1, held)".
std::ostream& operator<<(std::ostream& out, const cursor_state& c) {
  return out << "(column " << c.column << ", row " << c.row << (c.held ? ", held)" : ")");
}

// Maps any nonzero held_cursor to true, so the snapshot only says whether the cursor is held.
cursor_state cursor() {
  const console::screen_page* page = console::write_page();
  return {page->cursor_column, page->cursor_row, page->held_cursor != 0};
}

// Writes the page fields directly, without printing anything, and always clears the held flag, so
// each case starts from a cursor that is not held. The values are narrowed to int16_t; the tests
// pass columns 1 to 80 and rows 1 to 30.
void place_cursor(int column, int row) {
  console::screen_page* page = console::write_page();
  page->cursor_column = static_cast<int16_t>(column);
  page->cursor_row = static_cast<int16_t>(row);
  page->held_cursor = 0;
}

// Row numbers are 1-based, as on the page. at() throws for a number outside the 30 rows the reader
// returns, instead of reading past them.
std::string row(int number) { return screen_text::screen_rows().at(number - 1); }

// One result line as the routine prints it: label, print comma, number item with its blank,
// "samples.", line end.
void print_result_line(const std::string& label, const std::string& number) {
  // Each item is fitted before it is printed, so fit_print_item can break the line when the whole
  // item would pass the right edge. The number item carries its trailing blank. The closing empty
  // text with line end 1 is what ends the statement.
  console::fit_print_item(text(label));
  console::print_text(text(label), 0);
  console::advance_print_zone();
  std::string item = number + " ";
  console::fit_print_item(text(item));
  console::print_text(text(item), 0);
  console::fit_print_item(text("samples."));
  console::print_text(text("samples."), 0);
  console::print_text(console::empty_text(), 1);
}

// Worked example: "4 measures = " fills columns 1 to 13, the comma pads column 14, and the
// number's leading blank lands in column 15. "1/2 note = " fills 1 to 11, the comma pads 12 to 14,
// and its '-' lands in column 15.
TEST_F(ConsoleTest, ResultLinesPutEverySignInColumn15) {
  struct {
    const char* label;
    const char* number;
    const char* row;
  } const cases[] = {
      {"4 measures = ", " 1411200", "4 measures =   1411200 samples."},
      {"Measure = ", " 352800", "Measure =      352800 samples."},
      {"1/16 note = ", " 5512.5", "1/16 note =    5512.5 samples."},
      {"1/2 note = ", "-454967296", "1/2 note =    -454967296 samples."},
  };
  // Each result line ends with a line end, so the next one starts in column 1 of the following
  // row.
  int line = 1;
  for (const auto& c : cases) {
    print_result_line(c.label, c.number);
    EXPECT_EQ(row(line), c.row) << c.label;
    EXPECT_EQ(cursor(), (cursor_state{1, line + 1, false})) << c.label;
    ++line;
  }
}

// The print comma from a column of row 1, which is filled with 'X' beforehand so that the blanks
// it draws show.
TEST_F(ConsoleTest, PrintCommaPadsToTheNextZone) {
  struct {
    int from;
    int last_blank;
    cursor_state after;
  } const cases[] = {
      {1, 14, {15, 1, false}},  {11, 14, {15, 1, false}}, {14, 14, {15, 1, false}}, {15, 28, {29, 1, false}},
      {44, 56, {57, 1, false}}, {57, 79, {80, 1, false}}, {80, 80, {80, 1, true}},
  };
  // Row 1 is filled with 'X' so that every blank the comma draws replaces a visible cell.
  const std::string crosses(80, 'X');
  for (const auto& c : cases) {
    // Restarts the console for each case, so that no cursor or row is left over from the case
    // before.
    console_fixture::start_console();
    print(crosses);
    place_cursor(c.from, 1);
    console::advance_print_zone();
    std::string expected = crosses;
    // Blanks the cells from `from` to last_blank. For example, from 15 blanks columns 15 to 28,
    // which is 14 cells, and the cursor ends in column 29.
    expected.replace(c.from - 1, c.last_blank - c.from + 1, c.last_blank - c.from + 1, ' ');
    // The reader trims trailing blanks, so the expected row is trimmed the same way. This only
    // matters for the case from 80, where the blank in column 80 leaves 79 X's.
    EXPECT_EQ(row(1), expected.substr(0, expected.find_last_not_of(' ') + 1)) << "from column " << c.from;
    EXPECT_EQ(cursor(), c.after) << "from column " << c.from;
  }
}

// 80 bytes end in column 80 and hold the cursor. The comma then draws no blank: it only moves to
// column 1 of row 2, so row 1 keeps all 80 X's.
TEST_F(ConsoleTest, PrintCommaWithTheCursorHeldOnlyBreaksTheLine) {
  print(std::string(80, 'X'));
  ASSERT_EQ(cursor(), (cursor_state{80, 1, true}));
  console::advance_print_zone();
  EXPECT_EQ(cursor(), (cursor_state{1, 2, false}));
  EXPECT_EQ(row(1), std::string(80, 'X'));
  EXPECT_EQ(row(2), "");
}

// Each case prints a first text, checks the cursor, then prints a second text or a line end. The
// point is that a held cursor and the line end after it make only one break.
TEST_F(ConsoleTest, RightEdgeHoldsTheCursorOrBreaksTheLine) {
  const std::string eighty(80, 'a'), eighty_one = eighty + "b";
  struct {
    const char* name;
    std::string first;
    bool first_line_end;
    cursor_state after_first;
    std::string then;  // printed next without a line end; when empty, the empty text with one
    std::string row2;
    cursor_state after;
  } const cases[] = {
      {"80 without line end, then a line end", eighty, false, {80, 1, true}, "", "", {1, 2, false}},
      {"80 without line end, then a text", eighty, false, {80, 1, true}, "c", "c", {2, 2, false}},
      {"80 with line end", eighty, true, {1, 2, false}, "", "", {1, 3, false}},
      {"81 without line end", eighty_one, false, {2, 2, false}, "", "b", {1, 3, false}},
  };
  for (const auto& c : cases) {
    console_fixture::start_console();
    // first_line_end is passed as the line-end argument. In the 80-byte case with a line end, the
    // cursor goes to row 2, not to row 3.
    console::print_text(text(c.first), c.first_line_end);
    EXPECT_EQ(cursor(), c.after_first) << c.name;
    if (c.then.empty())
      console::print_text(console::empty_text(), 1);
    else
      print(c.then);
    // In every case row 1 ends with exactly 80 'a's: no later byte ever overwrites column 80.
    EXPECT_EQ(row(1), eighty) << c.name;
    EXPECT_EQ(row(2), c.row2) << c.name;
    EXPECT_EQ(cursor(), c.after) << c.name;
  }
}

// Eighty one-byte prints, as an echo does. The 80th byte holds the cursor, the 'f' wraps to column
// 1 of row 2 and leaves the cursor in column 2, and the line end then moves to row 3, once.
TEST_F(ConsoleTest, OneByteEchoWrapsAfterTheHeldColumn) {
  for (int i = 0; i < 80; ++i) print("e");
  EXPECT_EQ(cursor(), (cursor_state{80, 1, true}));
  print("f");
  EXPECT_EQ(cursor(), (cursor_state{2, 2, false}));
  console::print_text(console::empty_text(), 1);
  EXPECT_EQ(cursor(), (cursor_state{1, 3, false}));
  EXPECT_EQ(row(2), "f");
}

// The item is fitted from the given column. 62 plus 20 bytes would end in column 81, so the line
// breaks. 61 plus 20 bytes ends in column 80, so it fits. 100 bytes cannot fit on any row, so no
// break is made. An empty item never breaks the line.
TEST_F(ConsoleTest, FitPrintItemBreaksOnlyBeforeAnItemThatWouldPassTheEdge) {
  struct {
    int column;
    int length;
    cursor_state after_fit;
  } const cases[] = {
      {62, 20, {1, 2, false}},
      {61, 20, {61, 1, false}},
      {1, 100, {1, 1, false}},
      {70, 0, {70, 1, false}},
  };
  for (const auto& c : cases) {
    console_fixture::start_console();
    place_cursor(c.column, 1);
    console::fit_print_item(text(std::string(c.length, 'i')));
    EXPECT_EQ(cursor(), c.after_fit) << "column " << c.column << ", " << c.length << " bytes";
  }
  // The 20 bytes from column 61 end in column 80 and hold the cursor there.
  place_cursor(61, 1);
  // No console restart here: place_cursor alone sets the starting cell for this last check.
  print(std::string(20, 'i'));
  EXPECT_EQ(cursor(), (cursor_state{80, 1, true}));
}

// The default print area is rows 1 to 29, and row 30 lies outside it. Rows 1 to 28 are printed
// with line ends, and row 30 is written by placing the cursor outside the area. The line end from
// row 29, the area's bottom row, moves every area row up by one and clears row 29, while row 30
// stays as it was.
TEST_F(ConsoleTest, LineEndOnTheAreaBottomScrollsTheAreaOnly) {
  for (int r = 1; r <= 28; ++r) print_line("row " + std::to_string(r));
  print("row 29");
  place_cursor(1, 30);
  print("row 30");
  place_cursor(7, 29);
  console::new_print_line();
  std::vector<std::string> rows = screen_text::screen_rows();
  for (int r = 1; r <= 28; ++r) EXPECT_EQ(rows[r - 1], "row " + std::to_string(r + 1));
  EXPECT_EQ(rows[28], "");
  EXPECT_EQ(rows[29], "row 30");
  EXPECT_EQ(cursor(), (cursor_state{1, 29, false}));
  // Every pixel of the cleared row is the background colour.
  const console::screen_page* page = console::write_page();
  // Row 29 covers pixel rows 448 to 463, at 640 one-byte pixels each. That is indexes 286720 to
  // 296959.
  for (int i = 28 * 16 * 640; i < 29 * 16 * 640; ++i) ASSERT_EQ(page->storage[i], 0) << "pixel " << i;
}

// The page is filled so that the test can show the one-row area leaves every row above it alone.
TEST_F(ConsoleTest, EndPromptGoesOnRow30AndLeavesTheRest) {
  for (int r = 1; r <= 29; ++r) print_line("line " + std::to_string(r));
  place_cursor(1, 30);
  print("old");
  const std::vector<std::string> before = screen_text::screen_rows();
  // Makes row 30 the whole area and moves the cursor to its first cell.
  console::set_print_area(30, 30, 1);
  EXPECT_EQ(cursor(), (cursor_state{1, 30, false}));
  // A line end on a one-row area scrolls that row only, which clears "old" and keeps the cursor at
  // (1, 30).
  console::print_text(console::empty_text(), 1);
  EXPECT_EQ(row(30), "");
  print("Press any key to continue");
  std::vector<std::string> after = screen_text::screen_rows();
  EXPECT_EQ(after[29], "Press any key to continue");
  // The 25-byte prompt leaves the cursor in column 26.
  EXPECT_EQ(cursor(), (cursor_state{26, 30, false}));
  for (int r = 0; r < 29; ++r) EXPECT_EQ(after[r], before[r]) << "row " << r + 1;
}

// Rows off the page (0 or 31) and a top row below the bottom row each set pending error 5. The
// area (1 to 29) and the cursor stay as they were.
TEST_F(ConsoleTest, SetPrintAreaRefusesRowsOffThePage) {
  place_cursor(9, 4);
  struct {
    int top, bottom;
  } const cases[] = {{31, 31}, {5, 4}, {0, 3}, {1, 31}};
  for (const auto& c : cases) {
    // The error is cleared before each call, because a pending error would make set_print_area do
    // nothing and hide the check.
    console::pending_error = 0;
    console::set_print_area(c.top, c.bottom, 1);
    EXPECT_EQ(console::pending_error.load(), 5) << c.top << " to " << c.bottom;
    EXPECT_EQ(console::write_page()->top_row, 1);
    EXPECT_EQ(console::write_page()->bottom_row, 29);
    EXPECT_EQ(cursor(), (cursor_state{9, 4, false}));
  }
  console::pending_error = 0;
  // With the third argument 0, no rows are given. The area becomes rows 1 to 30, and the cursor
  // goes to (1, 1).
  console::set_print_area(0, 0, 0);
  EXPECT_EQ(console::write_page()->bottom_row, 30);
  EXPECT_EQ(cursor(), (cursor_state{1, 1, false}));
}

// A held cursor is cleared by every set_print_area that changes the area, and kept by one that
// changes nothing: rows off the page, or an error already pending. What the next print does shows
// it: after a held cursor a text starts on the next row.
TEST_F(ConsoleTest, SetPrintAreaClearsAHeldCursorOnlyWhenItSetsTheArea) {
  // Each case starts with the cursor held at (80, 3). next_text_row is 4 when the hold survives
  // and the area's top row when it is cleared.
  struct {
    const char* name;
    int top, bottom, rows_given;
    int32_t pending_before;
    cursor_state after;
    int32_t pending_after;
    int next_text_row;  // where a text printed next (with the error cleared) lands
  } const cases[] = {
      {"rows 5 to 20", 5, 20, 1, 0, {1, 5, false}, 0, 5},
      {"rows 1 to 1", 1, 1, 1, 0, {1, 1, false}, 0, 1},
      {"no rows given", 0, 0, 0, 0, {1, 1, false}, 0, 1},
      {"rows 31 to 31 refused", 31, 31, 1, 0, {80, 3, true}, 5, 4},
      {"rows 5 to 4 refused", 5, 4, 1, 0, {80, 3, true}, 5, 4},
      {"error pending", 5, 20, 1, 53, {80, 3, true}, 53, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    console_fixture::start_console();
    place_cursor(1, 3);
    print(std::string(80, 'X'));
    ASSERT_EQ(cursor(), (cursor_state{80, 3, true}));
    // A nonzero value here stands for an error that was raised earlier.
    console::pending_error = c.pending_before;
    console::set_print_area(c.top, c.bottom, c.rows_given);
    EXPECT_EQ(cursor(), c.after);
    EXPECT_EQ(console::pending_error.load(), c.pending_after);
    // Cleared so that the following print is not suppressed.
    console::pending_error = 0;
    print("next");
    EXPECT_EQ(row(c.next_text_row), "next");
    EXPECT_EQ(cursor(), (cursor_state{5, c.next_text_row, false}));
  }
}

// A tab draws blanks up to the next column that is a multiple of 8, and the cursor goes one past
// it. From 1 that is blanks 1 to 8 and cursor 9; from 8 it is one blank and cursor 9; from 9 it is
// blanks 9 to 16 and cursor 17. From 73 the blanks reach 80 and the cursor is held, so a following
// 'Z' wraps to row 2.
TEST_F(ConsoleTest, TabRunsBlanksToTheNextMultipleOf8) {
  struct {
    int from;
    std::string after_tab;  // printed in the same text after the tab
    cursor_state after;
  } const cases[] = {
      {1, "", {9, 1, false}},  {8, "", {9, 1, false}},   {9, "", {17, 1, false}},
      {73, "", {80, 1, true}}, {73, "Z", {2, 2, false}},
  };
  const std::string crosses(80, 'X');
  for (const auto& c : cases) {
    console_fixture::start_console();
    print(crosses);
    place_cursor(c.from, 1);
    print("\t" + c.after_tab);
    EXPECT_EQ(cursor(), c.after) << "tab from column " << c.from;
    std::string expected = crosses;
    // (from + 7) / 8 * 8 gives the last blank: 1 gives 8, 8 gives 8, and 9 gives 16. Every column
    // from 73 on ends at 80.
    int last_blank = c.from >= 73 ? 80 : (c.from + 7) / 8 * 8;
    expected.replace(c.from - 1, last_blank - c.from + 1, last_blank - c.from + 1, ' ');
    EXPECT_EQ(row(1), expected.substr(0, expected.find_last_not_of(' ') + 1)) << "tab from column " << c.from;
  }
}

// A tab that is the last byte of an item, with the statement's line end after it, from column 73
// (blanks in 73 to 80) and from column 80 (one blank): the blank drawn in column 80 passes the
// right edge, and the line breaks exactly once, whether the line end comes with the text or as
// the empty text that ends a print statement after a held cursor. On the area's bottom row a
// second break would show as a second scroll.
TEST_F(ConsoleTest, TabAsTheLastByteBeforeALineEndBreaksTheLineOnce) {
  // The cases cover columns 73 and 80, a middle row and the area's bottom row 29, and two forms of
  // line end.
  for (int from : {73, 80}) {
    for (int on_row : {5, 29}) {
      for (bool as_statement : {false, true}) {
        SCOPED_TRACE(testing::Message() << "tab from column " << from << " on row " << on_row
                                        << (as_statement ? ", item then line end" : ", text with line end"));
        console_fixture::start_console();
        // from minus 1 X's leave the cursor in column `from`; for example, 72 X's leave it in
        // column 73.
        const std::string before(from - 1, 'X');
        place_cursor(1, on_row);
        print(before);
        ASSERT_EQ(cursor(), (cursor_state{from, on_row, false}));
        if (as_statement) {
          console::fit_print_item(text("\t"));
          console::print_text(text("\t"), 0);
          // The tab's blanks reach column 80, so the cursor is held there before the statement's
          // line end.
          EXPECT_EQ(cursor(), (cursor_state{80, on_row, true}));
          console::print_text(console::empty_text(), 1);
        } else {
          console::print_text(text("\t"), 1);
        }
        // On row 29 a single break moves the X's up to row 28 and puts the cursor at (1, 29). A
        // second break would move them to row 27.
        const int text_row = on_row == 29 ? 28 : on_row;  // the bottom row scrolls up once
        EXPECT_EQ(row(text_row), before);
        EXPECT_EQ(row(text_row + 1), "");
        EXPECT_EQ(cursor(), (cursor_state{1, text_row + 1, false}));
      }
    }
  }
}

// Each case sets an area, places the cursor, and prints one control byte. Moves stop at the area's
// edges. Right from the end of a row wraps to the next row, and left from column 1 goes to column
// 80 of the row above. A cursor outside the area, as on row 30, does not move. Home goes to the
// area's first cell.
TEST_F(ConsoleTest, CursorControlBytesStopAtTheAreaEdges) {
  struct {
    const char* name;
    int top, bottom;
    int column, row;
    char byte;
    cursor_state after;
  } const cases[] = {
      {"right at the last cell of the area", 1, 29, 80, 29, 28, {80, 29, false}},
      {"right at the end of a line", 1, 29, 80, 5, 28, {1, 6, false}},
      {"right in the line", 1, 29, 10, 5, 28, {11, 5, false}},
      {"left at the area's first cell", 1, 29, 1, 1, 29, {1, 1, false}},
      {"left at the start of a line", 1, 29, 1, 6, 29, {80, 5, false}},
      {"left below the area", 1, 29, 1, 30, 29, {1, 30, false}},
      {"up on the top row", 5, 10, 3, 5, 30, {3, 5, false}},
      {"up inside", 5, 10, 3, 6, 30, {3, 5, false}},
      {"down on the bottom row", 5, 10, 3, 10, 31, {3, 10, false}},
      {"down inside", 5, 10, 3, 6, 31, {3, 7, false}},
      {"home", 5, 10, 40, 8, 11, {1, 5, false}},
      {"line feed", 5, 10, 40, 8, 10, {1, 9, false}},
      {"carriage return on the bottom row scrolls", 5, 10, 40, 10, 13, {1, 10, false}},
      {"face is drawn", 1, 29, 4, 4, 1, {5, 4, false}},
  };
  for (const auto& c : cases) {
    console_fixture::start_console();
    console::set_print_area(c.top, c.bottom, 1);
    place_cursor(c.column, c.row);
    print(std::string(1, c.byte));
    EXPECT_EQ(cursor(), c.after) << c.name;
    // Only byte 1 draws anything: a glyph in cell (4, 4), which the reader returns as that byte
    // after three blanks. Every other case leaves the page blank.
    std::vector<std::string> expected(30);
    if (c.byte == 1) expected[3] = "   \x01";
    EXPECT_EQ(screen_text::screen_rows(), expected) << c.name;
  }
}

// "\r" with a line end makes two separate breaks, so the cursor ends on row 3. An empty text
// without a line end moves nothing. A "\n" inside the bytes breaks once, even with no line end.
TEST_F(ConsoleTest, LineEndsCountOncePerBreak) {
  struct {
    std::string bytes;
    int line_end;
    cursor_state after;
  } const cases[] = {
      {"\r", 1, {1, 3, false}},
      {"", 1, {1, 2, false}},
      {"", 0, {1, 1, false}},
      {"ab\n", 0, {1, 2, false}},
  };
  for (const auto& c : cases) {
    console_fixture::start_console();
    console::print_text(text(c.bytes), c.line_end);
    EXPECT_EQ(cursor(), c.after) << "bytes of length " << c.bytes.size() << ", line end " << c.line_end;
  }
}

TEST_F(ConsoleTest, BellPausesAndDrawsNothing) {
  place_cursor(5, 3);
  auto start = std::chrono::steady_clock::now();
  print("\a");
  auto paused = std::chrono::steady_clock::now() - start;
  // The bounds are wide so that thread scheduling does not fail the test; the point is that the
  // bell pauses.
  EXPECT_GE(paused, std::chrono::milliseconds(250));
  EXPECT_LT(paused, std::chrono::milliseconds(1000));
  EXPECT_EQ(cursor(), (cursor_state{5, 3, false}));
  EXPECT_EQ(screen_text::screen_rows(), std::vector<std::string>(30));
}

// The form feed clears the whole page, including row 1 outside the area 2 to 20, and puts the
// cursor at the area's first cell. "third" then fills columns 1 to 5 of row 2.
TEST_F(ConsoleTest, FormFeedClearsThePage) {
  print_line("first");
  console::set_print_area(2, 20, 1);
  print("second\fthird");
  std::vector<std::string> expected(30);
  expected[1] = "third";
  EXPECT_EQ(screen_text::screen_rows(), expected);
  EXPECT_EQ(cursor(), (cursor_state{6, 2, false}));
}

// With error 5 pending, print_text and set_print_area both return without drawing anything or
// changing the cursor or area.
TEST_F(ConsoleTest, NothingIsPrintedWhileAnErrorIsPending) {
  place_cursor(3, 3);
  console::pending_error = 5;
  console::print_text(text("text"), 1);
  console::set_print_area(4, 8, 1);
  EXPECT_EQ(cursor(), (cursor_state{3, 3, false}));
  EXPECT_EQ(console::write_page()->top_row, 1);
  EXPECT_EQ(screen_text::screen_rows(), std::vector<std::string>(30));
}

// Print mode 1 paints only the glyph's set pixels, 2 only its clear ones, 3 both: seen on a cell
// that starts all black or all white.
TEST_F(ConsoleTest, GlyphPrintModesPaintSetClearOrBothPixels) {
  // cell_before is the pixel value that fills the 8 by 16 cell at (1, 1) first. On a cell of 1s,
  // mode 1 adds nothing that shows, so the cell reads as full. Mode 2 clears the glyph's clear
  // pixels, which leaves 'A'.
  struct {
    uint8_t print_mode;
    uint8_t cell_before;
    char reads_as;
  } const cases[] = {
      {1, 0, 'A'}, {2, 0, ' '}, {3, 0, 'A'}, {1, 1, '\xdb'}, {2, 1, 'A'}, {3, 1, 'A'},
  };
  for (const auto& c : cases) {
    console_fixture::start_console();
    console::screen_page* page = console::write_page();
    for (int y = 0; y < 16; ++y) std::fill_n(page->storage + y * 640, 8, c.cell_before);
    page->print_mode = c.print_mode;
    console::draw_glyph('A');
    // Without full_cell_is_cursor, a full cell is read as a character instead of being taken for
    // the input cursor.
    std::string row1 = screen_text::decode_page(*page, {.full_cell_is_cursor = false}).rows[0];
    // An expected blank becomes an empty row because the reader trims trailing blanks.
    EXPECT_EQ(row1, std::string(c.reads_as == ' ' ? 0 : 1, c.reads_as))
        << "print mode " << int(c.print_mode) << " on " << int(c.cell_before);
    // draw_glyph paints the cell without moving the cursor.
    EXPECT_EQ(cursor(), (cursor_state{1, 1, false}));
  }
}

TEST(PrintingOnATextPage, DrawsCellsAndScrollsWithThePageColours) {
  // Started as a text page with two bytes per cell, the character and then its attribute: 160
  // bytes per row and an area of rows 1 to 24.
  console_fixture::start_console(false);
  console::screen_page* page = console::write_page();
  page->colour = 30;     // foreground 14 with the blink bit
  page->background = 9;  // bit 3 is lost in the scroll's blank cells
  print("AB");
  EXPECT_EQ(page->storage[0], 'A');
  // The attribute is the foreground, plus 128 for blink, plus the background times 16. The cast
  // keeps the low 8 bits, so 14 + 128 + 144 = 286 becomes 30.
  EXPECT_EQ(page->storage[1], static_cast<uint8_t>(14 + 128 + 9 * 16));
  EXPECT_EQ(page->storage[2], 'B');
  EXPECT_EQ(page->cursor_column, 3);
  // 80 cells without a line end hold the cursor on column 80, as on the pixel page.
  place_cursor(1, 24);
  print(std::string(80, 'z'));
  EXPECT_EQ(cursor(), (cursor_state{80, 24, true}));
  console::print_text(console::empty_text(), 1);  // row 25 is past the area 1 to 24: it scrolls
  EXPECT_EQ(cursor(), (cursor_state{1, 24, false}));
  // Row n starts at (n - 1) * 160.
  const uint8_t* row23 = page->storage + 22 * 160;
  const uint8_t* row24 = page->storage + 23 * 160;
  EXPECT_EQ(row23[0], 'z');
  EXPECT_EQ(row24[0], 32);
  // The blank cells use background 1: 14 + 128 + 16 = 158.
  EXPECT_EQ(row24[1], 14 + 128 + 1 * 16);
}

// The reader as the other tests use it: the input cursor is an inverted cell, found over a blank
// or over a character; a grid of 32-bit window pixels decodes like the page; a cell that is no
// glyph is marked.
TEST_F(ConsoleTest, ScreenReaderFindsTheInvertedCursorCell) {
  // "44100" leaves the cursor in column 6. invert_cell flips all 128 pixels of a cell, so a blank
  // cell becomes full, and the reader reports it as the cursor instead of as text.
  print("44100");
  console::screen_page* page = console::write_page();
  auto invert_cell = [&](int column, int row) {
    for (int y = (row - 1) * 16; y < row * 16; ++y)
      for (int x = (column - 1) * 8; x < column * 8; ++x) page->storage[y * 640 + x] ^= 1;
  };
  invert_cell(6, 1);
  EXPECT_EQ(screen_text::screen_rows()[0], "44100");
  EXPECT_EQ(screen_text::cursor_cell(), (screen_text::cell_position{6, 1}));

  // Inverting the second '4' still reads as '4'. The grid decode then reports (2, 1) as the cursor
  // and lists both inverted cells in column order.
  invert_cell(2, 1);
  std::vector<uint32_t> window(640 * 480);
  for (int i = 0; i < 640 * 480; ++i) window[i] = page->storage[i] ? 0xFFFFFFFF : 0xFF000000;
  screen_text::decoded_screen from_window =
      screen_text::decode_grid(640, 480, [&](int x, int y) { return (window[y * 640 + x] & 0xFFFFFF) != 0; });
  EXPECT_EQ(from_window.rows[0], "44100");
  EXPECT_EQ(from_window.cursor, (screen_text::cell_position{2, 1}));
  EXPECT_EQ(from_window.inverted, (std::vector<screen_text::cell_position>{{2, 1}, {6, 1}}));

  // Pixel row 16 is the first pixel row of text row 2, and x = 11 lies in column 2 (x 8 to 15).
  page->storage[16 * 640 + 8 + 3] = 1;  // one stray pixel in the cell at column 2 of row 2
  screen_text::decoded_screen stray = screen_text::decode_page(*page);
  EXPECT_EQ(stray.rows[1], std::string(" ") + screen_text::unreadable_cell);
  EXPECT_EQ(stray.unreadable, (std::vector<screen_text::cell_position>{{2, 2}}));
}

TEST_F(ConsoleTest, WholeOutputOfTheRoutineReadsBackAsIts15Rows) {
  print_line("Ostrovane v1.0");
  print_line("By Quarnel");
  console::print_text(text("Sample rate: "), 0);
  // The digits go out one byte at a time, as the echo of typed keys prints them.
  for (char c : std::string("44100")) print(std::string(1, c));
  console::print_text(console::empty_text(), 1);
  console::print_text(text("BPM: "), 0);
  for (char c : std::string("120")) print(std::string(1, c));
  console::print_text(console::empty_text(), 1);
  const char* results[][2] = {
      {"4 measures = ", " 1411200"}, {"2 measures = ", " 705600"}, {"Measure = ", " 352800"},
      {"Whole note = ", " 88200"},   {"1/2 note = ", " 44100"},    {"1/4 note = ", " 22050"},
      {"1/8 note = ", " 11025"},     {"1/16 note = ", " 5512.5"},  {"1/32 note = ", " 2756.25"},
  };
  for (const auto& r : results) print_result_line(r[0], r[1]);
  print_line("");
  print_line("Press any key to quit.");

  std::vector<std::string> expected = {
      "Ostrovane v1.0",
      "By Quarnel",
      "Sample rate: 44100",
      "BPM: 120",
      "4 measures =   1411200 samples.",
      "2 measures =   705600 samples.",
      "Measure =      352800 samples.",
      "Whole note =   88200 samples.",
      "1/2 note =     44100 samples.",
      "1/4 note =     22050 samples.",
      "1/8 note =     11025 samples.",
      "1/16 note =    5512.5 samples.",
      "1/32 note =    2756.25 samples.",
      "",
      "Press any key to quit.",
  };
  expected.resize(30);
  screen_text::decoded_screen screen = screen_text::decode_page(*console::write_page());
  // The full decode is printed on failure so that the whole page can be compared.
  EXPECT_EQ(screen.rows, expected) << screen_text::to_string(screen);
  EXPECT_FALSE(screen.cursor);
  EXPECT_TRUE(screen.unreadable.empty());
  // 15 rows were printed with line ends, so the cursor ends at (1, 16), and no inverted or
  // unreadable cell remains.
  EXPECT_EQ(cursor(), (cursor_state{1, 16, false}));
}

}  // namespace
