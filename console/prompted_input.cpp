// Placeholder definitions so that every test executable links; prompted input follows.
#include "console/prompted_input.h"

namespace console {

void input_values(int32_t, uint8_t) {}
int32_t get_write_page() { return 0; }
int32_t get_read_page() { return 0; }
void set_write_page(int32_t) {}
void set_read_page(int32_t) {}
int32_t copy_page(int32_t) { return -1; }
void copy_page_pixels(int32_t, int32_t) {}
uint32_t read_pixel(int32_t, int32_t) { return 0; }
void write_pixel(int32_t, int32_t, uint32_t) {}
int32_t parse_radix_number(const text_value*, uint64_t* value) {
  *value = 0;
  return 0;
}
bool validate_signed_entry(const uint8_t*, int32_t, int32_t, int32_t, int64_t*) { return false; }
void input_wait_hook() {}

}  // namespace console
