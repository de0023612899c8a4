// The statement event check, the end operation and the parking of the program thread.
#pragma once

#include <cstdint>

namespace console {

void check_statement_events(uint32_t line, uint32_t include_line, const char* include_file);
void dispatch_events();
[[noreturn]] void end_program();
[[noreturn]] void park_program_thread();
void close_all_files(int32_t number, int32_t mode);

}  // namespace console
