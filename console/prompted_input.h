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

// The rules that input_values applies after every key: splits the entry into at most count
// fields and validates the last one for a signed integer of size_bits bits (1 to 64). On success
// *value is the value as the variable then reads it (&HFFFF gives -1 for 16 bits). Any bytes and
// any length are safe to pass.
bool validate_signed_entry(const uint8_t* entry, int32_t length, int32_t count, int32_t size_bits,
                           int64_t* value);

void input_wait_hook();

}  // namespace console
