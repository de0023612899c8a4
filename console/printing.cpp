// Printing on the write page: bytes drawn at the cursor, control bytes, the right edge with its
// held cursor, print zones, line ends with the scroll of the print area, and the print area.
//
// On a pixel page a cell is the font's cell (8 x 16 pixels with font 16: 80 x 30 cells on the
// program's page); on a text page a cell is two bytes of storage. The housekeeping thread reads
// the display page, which is also the write page once the program has switched its screen, so
// each change of cells, pixels or cursor happens under page_write_lock (which holds
// page_content_mutex() and then notes the change for the display): one byte, one scroll or one
// control at a time, never across the bell's pause.
#include "console/printing.h"

#include <cstring>
#include <mutex>

#include "console/errors.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/threads.h"

namespace console {

namespace {

constexpr uint32_t bell_pause_ms = 250;

struct cell_shape {
  int32_t width;   // pixels drawn per cell row
  int32_t height;  // glyph rows drawn
  const uint8_t* glyphs;
  int32_t glyph_bytes;  // bytes from one glyph to the next
  int32_t first_row;    // glyph row drawn at the top of the cell
  bool doubled;         // each glyph column drawn twice (40-column fonts)
};

cell_shape shape_of_font(uint32_t font) {
  switch (font) {
    case font_8x8:
      return {8, 8, glyphs_8x8, 64, 0, false};
    case font_8x8_doubled:
      return {16, 8, glyphs_8x8, 64, 0, true};
    case font_8x14:
      return {8, 14, glyphs_8x16, 128, 1, false};
    case font_8x14_doubled:
      return {16, 14, glyphs_8x16, 128, 1, true};
    case font_8x16_doubled:
      return {16, 16, glyphs_8x16, 128, 0, true};
    default:
      return {8, 16, glyphs_8x16, 128, 0, false};
  }
}

int32_t cell_width(const screen_page& page) {
  return page.font < 32 && font_width[page.font] > 0 ? font_width[page.font] : shape_of_font(page.font).width;
}
int32_t cell_height(const screen_page& page) {
  return page.font < 32 && font_height[page.font] > 0 ? font_height[page.font]
                                                      : shape_of_font(page.font).height;
}

// Number of columns of a line: the last column that a cursor can stand in.
int32_t last_column(const screen_page& page) {
  if (page.is_text) return page.page_width;
  int32_t columns = page.page_width / cell_width(page);
  return columns < 1 ? 1 : columns;
}

uint8_t text_attribute(const screen_page& page, uint32_t background) {
  return static_cast<uint8_t>((page.colour & 15) + ((page.colour & 16) << 3) + (background * 16));
}

void put_pixel(screen_page& page, int32_t x, int32_t y, uint32_t colour) {
  if (x < 0 || y < 0 || x >= page.page_width || y >= page.page_height) return;
  std::size_t at = static_cast<std::size_t>(y) * page.page_width + x;
  if (page.bytes_per_pixel == 1)
    page.storage[at] = static_cast<uint8_t>(colour);
  else if (page.bytes_per_pixel == 4)
    std::memcpy(page.storage + at * 4, &colour, 4);
}

// Paints the byte's cell at the cursor; the caller holds page_content_mutex(). Cells that lie
// partly or wholly outside the page are clipped.
void draw_glyph_held(screen_page& page, uint32_t byte) {
  if (!page.storage) return;
  byte &= 255;
  if (page.is_text) {
    if (page.cursor_column < 1 || page.cursor_row < 1 || page.cursor_column > page.page_width ||
        page.cursor_row > page.page_height)
      return;
    uint8_t* cell = page.storage + ((page.cursor_row - 1) * page.page_width + page.cursor_column - 1) * 2;
    cell[0] = static_cast<uint8_t>(byte);
    cell[1] = text_attribute(page, page.background);
    return;
  }
  cell_shape shape = shape_of_font(page.font);
  int32_t x0 = (page.cursor_column - 1) * cell_width(page);
  int32_t y0 = (page.cursor_row - 1) * cell_height(page);
  uint32_t foreground = page.colour & page.colour_mask;
  uint32_t background = page.background & page.colour_mask;
  const uint8_t* glyph = shape.glyphs + byte * shape.glyph_bytes + shape.first_row * 8;
  for (int32_t row = 0; row < shape.height; ++row) {
    for (int32_t column = 0; column < shape.width; ++column) {
      bool set = glyph[row * 8 + (shape.doubled ? column / 2 : column)] != 0;
      if (set && page.print_mode != 2)
        put_pixel(page, x0 + column, y0 + row, foreground);
      else if (!set && page.print_mode != 1)
        put_pixel(page, x0 + column, y0 + row, background);
    }
  }
}

// Moves the print area's rows up by one and clears its bottom row; the caller holds
// page_content_mutex(). Rows beyond the page's storage are left out.
void scroll_print_area(screen_page& page) {
  if (!page.storage) return;
  int32_t rows = page_text_rows(&page);
  int32_t top = page.top_row < 1 ? 1 : page.top_row;
  int32_t bottom = page.bottom_row;
  if (page.is_text) {
    if (bottom > rows) bottom = rows;
    if (bottom < top) return;
    std::size_t row_bytes = static_cast<std::size_t>(page.page_width) * 2;
    std::memmove(page.storage + (top - 1) * row_bytes, page.storage + top * row_bytes,
                 (bottom - top) * row_bytes);
    uint8_t* cell = page.storage + (bottom - 1) * row_bytes;
    uint8_t attribute = text_attribute(page, page.background & 7);
    for (int32_t column = 0; column < page.page_width; ++column)
      cell[column * 2] = 32, cell[column * 2 + 1] = attribute;
    return;
  }
  int32_t height = cell_height(page);
  std::size_t stride = static_cast<std::size_t>(page.page_width) * page.bytes_per_pixel;
  // Pixel rows of the area, clipped to the page.
  int32_t first = (top - 1) * height;
  int32_t end = bottom * height;
  if (end > page.page_height) end = page.page_height;
  if (first >= end) return;
  int32_t moved = end - first - height;
  if (moved > 0)
    std::memmove(page.storage + first * stride, page.storage + (first + height) * stride, moved * stride);
  int32_t cleared = moved > 0 ? first + moved : first;
  uint32_t background = page.background & page.colour_mask;
  if (page.bytes_per_pixel == 1) {
    std::memset(page.storage + cleared * stride, static_cast<uint8_t>(background), (end - cleared) * stride);
  } else {
    for (int32_t y = cleared; y < end; ++y)
      for (int32_t x = 0; x < page.page_width; ++x) put_pixel(page, x, y, background);
  }
}

// The caller holds page_content_mutex().
void new_print_line_held(screen_page& page) {
  page.cursor_row = static_cast<int16_t>(page.cursor_row + 1);
  page.cursor_column = 1;
  if (page.cursor_row <= page.bottom_row) return;
  scroll_print_area(page);
  page.cursor_row = page.bottom_row;
}

// Draws a byte at the cursor, moves the cursor on and applies the right-edge rule. is_last: the
// byte in question is the text's last byte. Returns true when the rule broke the line. The
// caller holds page_content_mutex().
bool put_byte_held(screen_page& page, uint32_t byte, bool is_last, bool line_end) {
  draw_glyph_held(page, byte);
  page.cursor_column = static_cast<int16_t>(page.cursor_column + 1);
  int32_t last = last_column(page);
  bool past_edge = page.is_text
                       ? page.cursor_column > page.page_width
                       : (page.cursor_column - 1) * cell_width(page) > page.page_width - cell_width(page);
  if (!past_edge) return false;
  if (!line_end && is_last) {
    page.cursor_column = static_cast<int16_t>(last);
    page.held_cursor = 1;
    return false;
  }
  new_print_line_held(page);
  return true;
}

// Carries out a control byte other than the bell and the form feed. The caller holds
// page_content_mutex(). Returns true when the right-edge rule broke the line.
bool control_byte_held(screen_page& page, uint8_t byte, bool is_last, bool line_end) {
  int32_t top = page.top_row, bottom = page.bottom_row, last = last_column(page);
  int32_t column = page.cursor_column, row = page.cursor_row;
  switch (byte) {
    case control_tab: {
      // Blanks up to and including the next column that is a multiple of 8.
      for (;;) {
        int32_t drawn_at = page.cursor_column;
        bool broken = put_byte_held(page, 32, is_last, line_end);
        if (drawn_at % 8 == 0 || page.held_cursor) return broken;
      }
    }
    case control_line_feed:
    case control_enter:
      new_print_line_held(page);
      return false;
    case control_home:
      column = 1, row = top;
      break;
    case control_cursor_right:
      if (row < bottom || column < last) {
        if (++column > last) ++row, column = 1;
      }
      break;
    case control_cursor_left:
      if ((row != top && row <= bottom) || column != 1) {
        if (--column == 0) --row, column = last;
      }
      break;
    case control_cursor_up:
      if (top < row && row <= bottom) --row;
      break;
    case control_cursor_down:
      if (top <= row && row < bottom) ++row;
      break;
  }
  page.cursor_column = static_cast<int16_t>(column);
  page.cursor_row = static_cast<int16_t>(row);
  return false;
}

bool is_control_byte(uint8_t byte) {
  return byte == control_bell || (byte >= control_tab && byte <= control_enter) ||
         (byte >= control_cursor_right && byte <= control_cursor_down);
}

}  // namespace

void print_text(const text_value* text, int32_t line_end) {
  if (pending_error.load() != 0) return;
  screen_page* page = write_page();
  if (!page) return;
  int32_t length = text && text->chars ? text->length : 0;
  bool wants_line_end = line_end != 0;
  if (page->held_cursor) {
    if (length > 0) {
      page_write_lock hold;
      page->held_cursor = 0;
      new_print_line_held(*page);
    } else if (wants_line_end) {
      page->held_cursor = 0;
    }
  }
  bool line_broken = false;
  for (int32_t index = 0; index < length; ++index) {
    uint8_t byte = text->chars[index];
    bool is_last = index == length - 1;
    line_broken = false;
    if (byte == control_bell) {
      platform::sleep_ms(bell_pause_ms);
    } else if (byte == control_form_feed) {
      clear_screen(0, 0, 0);
      page = write_page();
      if (!page) return;
    } else {
      page_write_lock hold;
      if (is_control_byte(byte))
        line_broken = control_byte_held(*page, byte, is_last, wants_line_end);
      else
        line_broken = put_byte_held(*page, byte, is_last, wants_line_end);
    }
  }
  if (wants_line_end && !line_broken) new_print_line();
}

void fit_print_item(const text_value* item) {
  screen_page* page = write_page();
  if (!page || page->held_cursor || page->cursor_column == 1) return;
  int64_t length = item && item->chars ? item->length : 0;
  bool past_edge = page->is_text
                       ? page->cursor_column + length - 1 > page->page_width
                       : int64_t{page->cursor_column - 1} * cell_width(*page) + cell_width(*page) * length >
                             page->page_width;
  if (past_edge) new_print_line();
}

void advance_print_zone() {
  screen_page* page = write_page();
  if (!page) return;
  if (page->held_cursor) {
    new_print_line();
    page->held_cursor = 0;
    return;
  }
  // Falls back to a blank of its own when the start-up texts have not been made.
  static uint8_t blank_byte = 32;
  static text_value own_blank = [] {
    text_value blank{};
    blank.chars = &blank_byte;
    blank.length = 1;
    return blank;
  }();
  const text_value* blank = one_blank_text() ? one_blank_text() : &own_blank;
  int32_t columns = last_column(*page);
  for (;;) {
    print_text(blank, 0);
    // print_text does nothing while an error is pending; the loop must not wait for a cursor
    // that cannot move.
    if (pending_error.load() != 0) return;
    page = write_page();
    if (!page) return;
    int32_t c = page->cursor_column;
    if (((c - 1) % 14 == 0 && c <= columns - 13) || c >= columns) return;
  }
}

void new_print_line() {
  screen_page* page = write_page();
  if (!page) return;
  page_write_lock hold;
  new_print_line_held(*page);
}

void draw_glyph(uint32_t byte) {
  screen_page* page = write_page();
  if (!page) return;
  page_write_lock hold;
  draw_glyph_held(*page, byte);
}

void set_print_area(int32_t top_row, int32_t bottom_row, int32_t rows_given) {
  if (pending_error.load() != 0) return;
  screen_page* page = write_page();
  if (!page) return;
  int32_t rows = page_text_rows(page);
  if (rows < 1) rows = 1;
  if (rows_given) {
    if (top_row < 1 || top_row > rows || bottom_row < top_row || bottom_row > rows) {
      post_error(error_illegal_function_call);
      return;
    }
  } else {
    top_row = 1, bottom_row = rows;
  }
  page_write_lock hold;
  page->top_row = static_cast<int16_t>(top_row);
  page->bottom_row = static_cast<int16_t>(bottom_row);
  page->cursor_column = 1;
  page->cursor_row = static_cast<int16_t>(top_row);
  page->held_cursor = 0;
}

}  // namespace console
