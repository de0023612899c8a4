// The screen reader for tests: turns a screen of 8 x 16 character cells back into text by
// matching every cell against the 8 x 16 font (console::glyphs_8x16, filled by
// copy_fonts_and_palettes), so that tests compare screens as rows of text.
//
// The decoder works on any grid of set and clear pixels: a page of the console, or pixels read
// back from the window. A cell that equals a glyph reads as that glyph's code; a cell that equals
// the inverse of a glyph is the input cursor drawn over that glyph: it reads as the glyph's code
// and is reported as the cursor. Where several codes share one shape, the printable ASCII code
// wins (so codes 0 and 255 read as a blank). Codes without a printable ASCII form come back as
// their byte value (for example '\x01' for the face, '\xdb' for the full block). A cell that
// matches nothing reads as unreadable_cell and is listed in unreadable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace console {
struct screen_page;
}

namespace screen_text {

// Column and row of a cell, counted from 1 like the console's cursor.
struct cell_position {
  int column = 0;
  int row = 0;
  bool operator==(const cell_position&) const = default;
};

// The character that stands for a cell that matches no glyph. Code 0 never comes back for a
// readable cell (its blank shape reads as ' '), so it is free for this.
inline constexpr char unreadable_cell = '\0';

struct decoded_screen {
  std::vector<std::string> rows;          // one string per cell row, trailing blanks trimmed
  std::optional<cell_position> cursor;    // the first inverted cell, row by row
  std::vector<cell_position> inverted;    // every inverted cell, row by row
  std::vector<cell_position> unreadable;  // every cell that matched no glyph
};

struct decode_options {
  // A cell whose pixels are all set is the cursor over a blank (the program never prints the
  // full block 219). Set this to false to read such a cell as the glyph 219 instead.
  bool full_cell_is_cursor = true;
};

// Decodes a grid of width x height pixels; is_set(x, y) tells whether the pixel, counted from 0
// at the top left, is set. The grid holds width / 8 columns and height / 16 rows of cells;
// pixels beyond whole cells are ignored.
decoded_screen decode_grid(int width, int height, const std::function<bool(int x, int y)>& is_set,
                           const decode_options& options = {});

// Decodes one byte per pixel, rows stride bytes apart; a pixel is set when its byte is not 0.
decoded_screen decode_bytes(const uint8_t* pixels, int width, int height, int stride,
                            const decode_options& options = {});

// Decodes a page. A pixel page of one byte per pixel is read in 8 x 16 cells (the program's
// mode-11 page gives 30 rows of 80): a pixel is set when its colour is not the page's background.
// A text page is read from its character codes (0 and 255 read as a blank); it has no cursor.
decoded_screen decode_page(const console::screen_page& page, const decode_options& options = {});

// The write page's rows (30 on the program's page), trailing blanks trimmed; empty when there is
// no write page. Call it on the thread that prints, or while holding page_content_mutex().
std::vector<std::string> screen_rows();
// The inverted cell of the write page, or none.
std::optional<cell_position> cursor_cell();

// The rows joined with line feeds, trailing empty rows left out: handy in failure messages.
std::string to_string(const decoded_screen& screen);

}  // namespace screen_text
