#include "console/printing.h"

namespace console {

void print_text(const text_value*, int32_t) {}
void fit_print_item(const text_value*) {}
void advance_print_zone() {}
void new_print_line() {}
void draw_glyph(uint32_t) {}
void set_print_area(int32_t, int32_t, int32_t) {}

}  // namespace console
