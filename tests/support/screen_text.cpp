// The screen reader: each 8 x 16 cell matched against the font's glyphs and turned back into a
// character.
#include "support/screen_text.h"

#include <array>
#include <map>

#include "console/screen_pages.h"

namespace screen_text {

namespace {

constexpr int cell_width = 8;
constexpr int cell_height = 16;

using cell_bits = std::array<uint8_t, cell_height>;  // one byte per pixel row, bit 7 leftmost

// Every shape of the 8 x 16 font with the code it reads as. Built afresh for each decode, so
// that it follows the glyph table that the test set up.
std::map<cell_bits, uint8_t> glyph_shapes() {
  // The glyph table holds one byte per pixel, 128 bytes per code (16 rows of 8). enter() packs
  // each row into one byte, bit 7 leftmost.
  std::map<cell_bits, uint8_t> shapes;
  auto enter = [&](int code) {
    cell_bits bits{};
    for (int row = 0; row < cell_height; ++row)
      for (int column = 0; column < cell_width; ++column)
        if (console::glyphs_8x16[code * 128 + row * 8 + column]) bits[row] |= 0x80 >> column;
    // emplace leaves an existing entry in place, so the first code entered for a shape keeps it.
    shapes.emplace(bits, static_cast<uint8_t>(code));
  };
  // Printable ASCII first, so that it wins over other codes of the same shape.
  for (int code = 32; code < 127; ++code) enter(code);
  // This second pass only adds shapes not yet taken; codes 32 to 126 come again but change
  // nothing.
  for (int code = 0; code < 256; ++code) enter(code);
  return shapes;
}

std::string trimmed(std::string row) {
  std::size_t end = row.find_last_not_of(' ');
  // An all-blank row has no non-blank character (npos) and is erased to empty.
  row.erase(end == std::string::npos ? 0 : end + 1);
  return row;
}

}  // namespace

decoded_screen decode_grid(int width, int height, const std::function<bool(int x, int y)>& is_set,
                           const decode_options& options) {
  const std::map<cell_bits, uint8_t> shapes = glyph_shapes();
  const cell_bits full = [] {
    cell_bits bits;
    bits.fill(0xFF);
    return bits;
  }();
  decoded_screen screen;
  // Integer division drops partial cells: a grid 645 wide and 485 high gives 80 columns and 30
  // rows.
  int columns = width / cell_width, rows = height / cell_height;
  for (int row = 0; row < rows; ++row) {
    std::string text(columns, ' ');
    for (int column = 0; column < columns; ++column) {
      cell_bits bits{}, inverse{};
      for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < cell_width; ++x)
          if (is_set(column * cell_width + x, row * cell_height + y)) bits[y] |= 0x80 >> x;
        inverse[y] = static_cast<uint8_t>(~bits[y]);
      }
      // Counted from 1, like cell_position.
      cell_position position{column + 1, row + 1};
      auto direct = shapes.find(bits);
      // With the option set, an all-set cell skips the direct match. Its inverse is all clear,
      // which reads as ' ' because the space is entered first, so the cell becomes the cursor over
      // a blank.
      bool full_is_cursor = options.full_cell_is_cursor && bits == full;
      // A direct match is tried first. So a cell that matches both a glyph and the inverse of a
      // glyph, such as a blank cell, reads as the glyph and is never counted as inverted.
      if (direct != shapes.end() && !full_is_cursor) {
        text[column] = static_cast<char>(direct->second);
      } else if (auto inverted = shapes.find(inverse); inverted != shapes.end()) {
        text[column] = static_cast<char>(inverted->second);
        screen.inverted.push_back(position);
        // Only the first inverted cell in row order becomes the cursor; every inverted cell is
        // still listed.
        if (!screen.cursor) screen.cursor = position;
      } else {
        text[column] = unreadable_cell;
        screen.unreadable.push_back(position);
      }
    }
    screen.rows.push_back(trimmed(std::move(text)));
  }
  return screen;
}

decoded_screen decode_bytes(const uint8_t* pixels, int width, int height, int stride,
                            const decode_options& options) {
  return decode_grid(
      width, height, [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * stride + x] != 0; },
      options);
}

decoded_screen decode_page(const console::screen_page& page, const decode_options& options) {
  if (!page.storage) return {};
  if (page.is_text) {
    // A text page holds its codes directly; codes 0 and 255 are blank like 32.
    decoded_screen screen;
    for (int row = 0; row < page.page_height; ++row) {
      std::string text(page.page_width, ' ');
      for (int column = 0; column < page.page_width; ++column) {
        // A text page stores two bytes per cell, with the character code in the first. Cell (row
        // 1, column 3) on an 80-wide page is at byte (1 * 80 + 3) * 2 = 166.
        uint8_t code = page.storage[(row * page.page_width + column) * 2];
        text[column] = code == 0 || code == 255 ? ' ' : static_cast<char>(code);
      }
      screen.rows.push_back(trimmed(std::move(text)));
    }
    return screen;
  }
  // Only the background is masked with colour_mask; each pixel byte is compared as stored, and
  // page_width serves as the stride.
  const uint8_t background = static_cast<uint8_t>(page.background & page.colour_mask);
  return decode_grid(
      page.page_width, page.page_height,
      [&](int x, int y) {
        return page.storage[static_cast<std::size_t>(y) * page.page_width + x] != background;
      },
      options);
}

std::vector<std::string> screen_rows() {
  const console::screen_page* page = console::write_page();
  return page ? decode_page(*page).rows : std::vector<std::string>{};
}

std::optional<cell_position> cursor_cell() {
  const console::screen_page* page = console::write_page();
  return page ? decode_page(*page).cursor : std::nullopt;
}

std::string to_string(const decoded_screen& screen) {
  std::size_t used = screen.rows.size();
  while (used > 0 && screen.rows[used - 1].empty()) --used;
  std::string text;
  for (std::size_t row = 0; row < used; ++row) text += screen.rows[row] + "\n";
  return text;
}

}  // namespace screen_text
