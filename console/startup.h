// Console start-up and its threads: runtime_main, the timer and housekeeping loops, the clock.
#pragma once

#include <cstdint>

namespace console {

// The process entry of the console layer (initial thread). Returns only if the window
// library's event loop returns.
int32_t runtime_main(int32_t argument_count, char** argument_vector);

// The program thread's body runs the routine given here (note_length_main in the program).
void set_program_routine(void (*routine)(void*));
void program_thread_main(void* unused);
void timer_loop();
[[noreturn]] void housekeeping_loop();
// The orderly end: stop flag, event flag, wait for the acknowledgements, close files, exit 0.
[[noreturn]] void shutdown_process();

int64_t tick_ms();
extern int32_t clock_base;
extern int32_t time_of_day_base;

// Start-up steps 1 to 13 without threads or window (the headless harness uses them too).
void prepare_console(int32_t argument_count, char** argument_vector);

}  // namespace console
