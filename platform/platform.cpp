#include "platform/platform.h"

#include <cstdlib>

namespace platform {

void sleep_ms(uint32_t) {}
bool start_thread(void (*)(void*), void*) { return false; }
void end_process(int status) { std::_Exit(status); }
void set_end_process_hook(std::function<void(int)>) {}
std::string executable_path() { return ""; }
bool change_directory(const char*) { return false; }
uint32_t read_current_directory(char*, uint32_t) { return 0; }
int64_t calendar_seconds() { return -1; }
bool local_time_of_day(int64_t, int*, int*, int*) { return false; }
int64_t clock_ms() { return 0; }
void set_extended_precision() {}

}  // namespace platform
