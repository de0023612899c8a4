#include "console/startup.h"

namespace console {

int32_t clock_base = 0;
int32_t time_of_day_base = 0;

int32_t runtime_main(int32_t, char**) { return 0; }
void set_program_routine(void (*)(void*)) {}
void program_thread_main(void*) {}
void timer_loop() {}
void housekeeping_loop() {
  for (;;) {
  }
}
void shutdown_process() {
  for (;;) {
  }
}
int64_t tick_ms() { return 0; }
void prepare_console(int32_t, char**) {}

}  // namespace console
