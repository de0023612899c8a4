#include "console/console_interface.h"

namespace console {

input_target input_descriptor[17];
text_value* command_line_text = nullptr;

int64_t round_to_int64(long double) { return 0; }
void static_arena_init() {}
void* allocate_static_variable(int32_t) { return nullptr; }
static_arena_figures static_arena_now() { return {}; }
void set_static_arena_next(uint8_t*) {}
void memory_scopes_init() {}
void open_memory_scope() {}
memory_scope* current_memory_scope() { return nullptr; }
void release_memory_scope(memory_scope*) {}
void resume_chained_program() {}
void arithmetic_fault_handler(int) {}

}  // namespace console
