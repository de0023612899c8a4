// The operations of the console that no other concern owns: round_to_int64, the static-variable
// arena, memory scopes, the command-line text, the floating-point set-up, the arithmetic-fault
// handler and the input descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace console {

// One slot of the input descriptor. Bits 0 to 8 of type_code: the variable's size in bits.
struct input_target {
  uint32_t type_code;
  void* variable;
};
// Slots 1 to 16 are usable; slot 0 is never used.
extern input_target input_descriptor[17];

struct memory_scope {
  uint32_t serial_low;
  uint32_t serial_high;
  int32_t kind;  // memory_scope_owns_block or memory_scope_of_routine
  void* owned_block;
};
// Kinds of memory_scope: a record that owns a block, which its release frees; a routine's record.
inline constexpr int32_t memory_scope_owns_block = 1;
inline constexpr int32_t memory_scope_of_routine = 3;

// Converts an 80-bit extended value to a signed 64-bit integer in the current rounding mode;
// values from 2^63 - 0.5 up to 2^64 - 1 give their unsigned value, everything out of range,
// infinities and NaN give 0x8000000000000000.
int64_t round_to_int64(long double x);

// Static-variable arena (1 MiB at start-up).
void static_arena_init();
void* allocate_static_variable(int32_t n);
struct static_arena_figures {
  uint8_t* base;
  uint8_t* next;
  uint8_t* end;
  int32_t size;
};
static_arena_figures static_arena_now();
// Puts next back (used by the bookkeeping of an empty routine).
void set_static_arena_next(uint8_t* next);

// Memory scopes.
void memory_scopes_init();
void open_memory_scope();
memory_scope* current_memory_scope();
void release_memory_scope(memory_scope* scope);

// Command-line text: made by the start-up; the chain hand-over check (hand_over.h) takes its tag
// off the end.
struct text_value;
extern text_value* command_line_text;

// The floating-point set-up of the routine's head: the calling thread's x87 unit gets a 64-bit
// mantissa, keeping its rounding mode and exception masks. Affects the calling thread only.
void set_extended_precision();

// SIGFPE handler: critical error 11 ("Division by zero" under "Critical Error"), exit 0.
void arithmetic_fault_handler(int signal_number);

}  // namespace console
