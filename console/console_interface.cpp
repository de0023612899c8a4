// The console operations that no other concern owns: the conversion to a 64-bit integer, the
// static-variable arena, memory scopes, the floating-point set-up and the arithmetic-fault handler.
#include "console/console_interface.h"

#include <cstdlib>
#include <vector>

#include "console/errors.h"
#include "platform/x87_precision.h"

namespace console {

input_target input_descriptor[17];
text_value* command_line_text = nullptr;

// ---------------------------------------------------------------------------------------------
// Conversion to a 64-bit integer.

namespace {

// Converts x in the x87 unit's current rounding mode. Values that do not fit, infinities and NaN
// give the unit's "integer indefinite", 0x8000000000000000, with the invalid-operation exception
// masked as it always is here.
int64_t convert_in_rounding_mode(long double x) {
#if defined(__x86_64__) || defined(__i386__)
  int64_t result;
  asm("fistpll %0" : "=m"(result) : "t"(x) : "st");
  return result;
#else
  long double rounded = __builtin_nearbyintl(x);
  if (!(rounded >= -9223372036854775808.0L && rounded < 9223372036854775808.0L)) return INT64_MIN;
  return static_cast<int64_t>(rounded);
#endif
}

}  // namespace

int64_t round_to_int64(long double x) {
  if (x > 9223372036854775807.0L) {
    uint64_t high = static_cast<uint64_t>(convert_in_rounding_mode(x - 9223372036854775808.0L));
    return static_cast<int64_t>(high | (uint64_t{1} << 63));
  }
  return convert_in_rounding_mode(x);
}

// ---------------------------------------------------------------------------------------------
// Static-variable arena.

namespace {

constexpr int32_t initial_arena_size = 1048576;
// Variables are never given back, but every region stays reachable from here. The list itself is
// never destroyed, so it outlives every static destructor that might still reach a variable.
std::vector<uint8_t*>& arena_regions = *new std::vector<uint8_t*>;
static_arena_figures arena{};

// A region that can be given out: from here on its allocation is kept for the process.
bool open_arena_region(int64_t size) {
  if (size > INT32_MAX) return false;
  auto* base = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
  if (base == nullptr) return false;
  try {
    arena_regions.push_back(base);
  } catch (...) {
    std::free(base);
    return false;
  }
  arena.base = base;
  arena.next = base;
  arena.size = static_cast<int32_t>(size);
  arena.end = base + size;
  return true;
}

}  // namespace

void static_arena_init() {
  if (!open_arena_region(initial_arena_size)) post_error(critical_static_arena);
}

void* allocate_static_variable(int32_t n) {
  if (arena.base == nullptr) static_arena_init();
  int64_t rounded = (static_cast<int64_t>(n < 0 ? 0 : n) + 7) & ~int64_t{7};
  int64_t used = arena.next - arena.base;
  if (used + rounded < arena.size) {
    uint8_t* variable = arena.next;
    arena.next += rounded;
    return variable;
  }
  if (!open_arena_region(rounded + 2 * static_cast<int64_t>(arena.size))) post_error(critical_static_arena);
  arena.next = arena.base + rounded;
  return arena.base;
}

static_arena_figures static_arena_now() { return arena; }

void set_static_arena_next(uint8_t* next) { arena.next = next; }

// ---------------------------------------------------------------------------------------------
// Memory scopes.

namespace {

constexpr uint32_t scope_records_per_block = 10000;
constexpr uint32_t initial_released_room = 1000;

// Never destroyed, like the arena's list: the records stay reachable until the process ends.
std::vector<memory_scope*>& scope_blocks = *new std::vector<memory_scope*>;
uint32_t next_scope_in_block = scope_records_per_block;
std::vector<memory_scope*>& released_scopes = *new std::vector<memory_scope*>;
uint64_t scope_serial_counter = 0x3FFFFFFF;
memory_scope* current_scope = nullptr;

}  // namespace

void memory_scopes_init() {
  // Earlier blocks stay allocated: pages or callers may still hold their records.
  next_scope_in_block = scope_records_per_block;
  released_scopes.clear();
  try {
    released_scopes.reserve(initial_released_room);
  } catch (...) {
    post_error(critical_scope_records);
  }
  scope_serial_counter = 0x3FFFFFFF;
  current_scope = nullptr;
}

void open_memory_scope() {
  memory_scope* scope = nullptr;
  if (!released_scopes.empty()) {
    scope = released_scopes.back();
    released_scopes.pop_back();
  } else {
    if (next_scope_in_block == scope_records_per_block) {
      auto* block = static_cast<memory_scope*>(std::calloc(scope_records_per_block, sizeof(memory_scope)));
      if (block == nullptr) post_error(critical_scope_records);
      try {
        scope_blocks.push_back(block);
      } catch (...) {
        std::free(block);
        post_error(critical_scope_records);
      }
      next_scope_in_block = 0;
    }
    scope = &scope_blocks.back()[next_scope_in_block++];
  }
  ++scope_serial_counter;
  scope->serial_low = static_cast<uint32_t>(scope_serial_counter);
  scope->serial_high = static_cast<uint32_t>(scope_serial_counter >> 32);
  current_scope = scope;
}

memory_scope* current_memory_scope() { return current_scope; }

void release_memory_scope(memory_scope* scope) {
  // A serial of 0 marks a record that is already released; releasing it again would hand it out
  // twice and free its block twice.
  if (scope == nullptr || (scope->serial_low == 0 && scope->serial_high == 0)) return;
  scope->serial_low = 0;
  scope->serial_high = 0;
  if (scope->kind == memory_scope_owns_block) {
    std::free(scope->owned_block);
    scope->owned_block = nullptr;
  }
  if (released_scopes.size() == released_scopes.capacity()) {
    try {
      released_scopes.reserve(released_scopes.empty() ? initial_released_room
                                                      : released_scopes.capacity() * 2);
    } catch (...) {
      post_error(critical_scope_records);
    }
  }
  released_scopes.push_back(scope);
}

// ---------------------------------------------------------------------------------------------
// Floating-point set-up and faults.

void set_extended_precision() { platform::set_extended_precision(); }

void arithmetic_fault_handler(int) { post_error(critical_division_by_zero); }

}  // namespace console
