#include "console/text_store.h"

namespace console {

void text_store_init() {}
text_value* new_text(uint32_t, uint8_t) { return nullptr; }
text_value* text_from_c_string(const char*) { return nullptr; }
text_value* text_from_literal(const char*, int32_t) { return nullptr; }
text_value* new_conventional_text(uint32_t, uint8_t) { return nullptr; }
text_value* assign_text(text_value* dst, text_value*) { return dst; }
text_value* concat_text(text_value* a, text_value*) { return a; }
void free_text(text_value*) {}
int32_t text_equal(const text_value*, const text_value*) { return 0; }
int32_t release_statement_temporaries(uint32_t, int32_t value) { return value; }
uint32_t temporary_text_top() { return 1; }
text_value* empty_text() { return nullptr; }
text_value* one_blank_text() { return nullptr; }
void make_startup_texts() {}
text_store_figures text_store_figures_now() { return {}; }

}  // namespace console
