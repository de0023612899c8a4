// Printing on the write page: text, print zones, line ends, scrolling and the print area.
#pragma once

#include <cstdint>

namespace console {

struct text_value;

void print_text(const text_value* text, int32_t line_end);
void fit_print_item(const text_value* item);
void advance_print_zone();
void new_print_line();
void draw_glyph(uint32_t byte);
void set_print_area(int32_t top_row, int32_t bottom_row, int32_t rows_given);

}  // namespace console
