#include "console/statement_events.h"

#include "platform/platform.h"

namespace console {

void check_statement_events(uint32_t, uint32_t, const char*) {}

void dispatch_events() {}

void end_program() {
  for (;;) platform::sleep_ms(16);
}

void park_program_thread() {
  for (;;) platform::sleep_ms(16);
}

void close_all_files(int32_t, int32_t) {}

}  // namespace console
