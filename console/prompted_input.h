// Prompted integer input with live validation, and the page operations it uses.
#pragma once

#include <cstdint>

namespace console {

struct text_value;

void input_values(int32_t count, uint8_t line_end);

int32_t get_write_page();
int32_t get_read_page();
void set_write_page(int32_t handle);
void set_read_page(int32_t handle);
int32_t copy_page(int32_t source_handle);
void copy_page_pixels(int32_t source_handle, int32_t destination_handle);
uint32_t read_pixel(int32_t x, int32_t y);
void write_pixel(int32_t x, int32_t y, uint32_t colour);

// Kind: 0 decimal (not an ampersand form), 1 hexadecimal, 2 octal; value in *value.
int32_t parse_radix_number(const text_value* field, uint64_t* value);

// Validates an entry for a signed integer of size_bits; on success stores the value in *value.
// Exposed for tests and fuzzing; input_values uses it after every key.
bool validate_signed_entry(const uint8_t* entry, int32_t length, int32_t count, int32_t size_bits,
                           int64_t* value);

void input_wait_hook();

}  // namespace console
