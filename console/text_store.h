// Text values: counted 8-bit strings kept in the text heap or the conventional text area, with
// the record pool, the heap text list and the temporary text list. Program thread only (the
// start-up makes its texts before the other threads exist).
#pragma once

#include <cstdint>

namespace console {

struct text_value {
  uint8_t* chars;                           // first byte of the text
  int32_t length;                           // number of bytes
  uint8_t in_conventional_memory;           // bytes lie in the conventional text area
  uint8_t* conventional_descriptor;         // 4-byte descriptor (length, offset), or null
  uint16_t conventional_descriptor_offset;  // offset of the descriptor from the area's start
  uint32_t list_index;                      // slot in the heap or conventional text list
  uint8_t temporary;                        // temporary text
  uint32_t temporary_index;                 // slot in the temporary text list; 0 = not listed
  uint8_t fixed_length;                     // never set in this system
  uint8_t read_only;                        // refers to bytes it does not own
  void* record_field;                       // always null in this system
};

// Sets up the record pool, the free record list, the three lists and a 1 MiB heap, dropping
// everything that was there (static initialisation of the console; tests use it to start over).
void text_store_init();

text_value* new_text(uint32_t size, uint8_t temporary);
text_value* text_from_c_string(const char* bytes);
text_value* text_from_literal(const char* bytes, int32_t length);
text_value* new_conventional_text(uint32_t size, uint8_t temporary);
text_value* assign_text(text_value* dst, text_value* src);
text_value* concat_text(text_value* a, text_value* b);
void free_text(text_value* text);
int32_t text_equal(const text_value* a, const text_value* b);
int32_t release_statement_temporaries(uint32_t mark, int32_t value);

// The temporary text list's top (the next free slot); a statement sequence takes it as its mark.
uint32_t temporary_text_top();

// Permanent conventional texts made at start-up: length 0, and one blank.
text_value* empty_text();
text_value* one_blank_text();
// The start-up calls it right after it has cleared the conventional memory block, before it
// reads the directories: lowers the area's limit by 8 and makes the two texts above.
void make_startup_texts();

// Figures for tests and benchmarks.
struct text_store_figures {
  uint32_t heap_capacity;
  uint32_t heap_used;
  uint32_t heap_list_count;
  uint32_t heap_list_last_usable;
  uint32_t temporary_top;
  uint32_t temporary_last_usable;
  uint32_t free_records;
  uint32_t free_record_room;
  uint32_t record_blocks;
  uint32_t conventional_used;
  uint32_t conventional_limit;
  uint32_t conventional_list_count;
};
text_store_figures text_store_figures_now();

}  // namespace console
