// The error numbers that the console raises, by name: run-time errors that become the pending
// error and the dialog's number, and critical errors whose box ends the process.
#pragma once

#include <cstdint>

namespace console {

// Run-time errors (numbers of the error message table).
inline constexpr int32_t error_illegal_function_call = 5;
inline constexpr int32_t error_out_of_memory = 7;
inline constexpr int32_t error_internal = 51;
inline constexpr int32_t error_file_not_found = 53;
inline constexpr int32_t error_device_io = 57;
inline constexpr int32_t error_bad_record_length = 59;
inline constexpr int32_t error_input_past_end = 62;
inline constexpr int32_t error_bad_file_name = 64;
inline constexpr int32_t error_too_many_files = 67;
inline constexpr int32_t error_permission_denied = 70;
inline constexpr int32_t error_path_file_access = 75;
inline constexpr int32_t error_invalid_handle = 258;

// Critical errors: "Division by zero" under "Critical Error", raised by the arithmetic fault.
inline constexpr int32_t critical_division_by_zero = 11;

// Critical "Out of memory" errors, one number per resource that cannot grow, so that the box's
// title tells which one it was.
inline constexpr int32_t critical_slot_table = 502;
inline constexpr int32_t critical_free_slot_stack = 503;
inline constexpr int32_t critical_static_arena = 504;
// A new block of memory-scope records: a number that nothing else uses.
inline constexpr int32_t critical_scope_records = 505;
inline constexpr int32_t critical_free_record_list = 508;
inline constexpr int32_t critical_conventional_list = 509;
inline constexpr int32_t critical_heap_list = 510;
inline constexpr int32_t critical_temporary_list = 511;
inline constexpr int32_t critical_text_heap = 512;
inline constexpr int32_t critical_conventional_full = 513;
inline constexpr int32_t critical_conventional_descriptors = 514;
// A new block of text records: a number that nothing else uses.
inline constexpr int32_t critical_record_pool = 515;
inline constexpr int32_t critical_first_snapshot = 516;
inline constexpr int32_t critical_second_snapshot = 517;

}  // namespace console
