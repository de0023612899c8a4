// Console start-up and its threads: runtime_main, the timer and housekeeping loops, the clock.
#pragma once

#include <cstdint>
#include <string>

namespace console {

struct text_value;

// The process entry of the console layer (initial thread): prepares the console, starts the
// threads and runs the window. It never returns; the process ends through shutdown_process (or an
// early end with status 1).
[[noreturn]] void runtime_main(int32_t argument_count, char** argument_vector);

// The program thread's body runs the routine given here (note_length_main in the program).
void set_program_routine(void (*routine)(void*));
void program_thread_main(void* unused);
// Scans the timed-event table whenever an entry is armed (every millisecond), and otherwise
// only waits for the stop flag; it then acknowledges and returns.
void timer_loop();
[[noreturn]] void housekeeping_loop();
// The orderly end: stop flag, event flag, wait for the acknowledgements, close files, exit 0.
// The wait lasts shutdown_wait_limit_ms at most: a program or timer thread that cannot answer
// (blocked in a system call) does not keep the process alive, which then ends with status 0 all
// the same. The files are closed only when the program thread, their user, has parked.
[[noreturn]] void shutdown_process();
// Short enough that every way out still ends the process within a second; long enough for any
// thread that can stop at all (the program thread parks as soon as its wait or its statement ends,
// the timer thread as soon as the stop flag wakes it).
inline constexpr uint32_t shutdown_wait_limit_ms = 900;

// Whether the end requests call for the shutdown: a close request, or an exit request while exit
// is not blocked.
bool shutdown_due();

// What the housekeeping loop remembers from one pass to the next.
struct housekeeping_state {
  // When the last frame was composed (tick_ms), so that a burst of page writes is composed at
  // most once per housekeeping_compose_spacing_ms.
  int64_t last_compose_ms = -1000000;
};
inline constexpr int64_t housekeeping_compose_spacing_ms = 16;

// One pass of the housekeeping loop: the end requests, the lock-key mirroring when the X server
// reported a change, the display lock asked for, a compose when the display has work, then a wait
// for the next of these (a wake-up, a key-state report, or a deadline: the spacing of composes,
// the next blink phase of a text page). Nothing that is not due wakes the thread. Returns true
// when the shutdown is due; the pass's work is then not done.
bool housekeeping_pass(housekeeping_state& state);

int64_t tick_ms();
extern int32_t clock_base;
extern int32_t time_of_day_base;

// The start-up up to the threads and the window (the headless harness uses it too). The
// wait for the wall clock's next second can be left out (tests); the clock is then based on the
// current second. Every state word is put back to its start value first, so tests may call it
// again.
void prepare_console(int32_t argument_count, char** argument_vector, bool wait_for_next_second = true);

// Starts the program, timer and housekeeping threads, in that order, with display
// lock enabled set just before the housekeeping thread starts. A thread that cannot be started
// ends the process with status 1 after an "Alert" box.
void start_threads();

// The folder part of an executable's path name: everything before the last '/', or "/" for a
// file in the root; a name without a '/' stays whole.
std::string executable_folder(const std::string& path);

// Start-up texts (permanent) and the arguments as the start-up received them.
extern text_value* start_directory_text;
extern text_value* working_directory_text;
extern int32_t stored_argument_count;
extern char** stored_argument_vector;

// The input device table: devices numbered from 1; nothing in this program reads them.
struct input_device {
  int32_t kind;  // 2 keyboard, 3 mouse
  const char* name;
  const char* description;
  int32_t buttons;
  int32_t axes;
  int32_t wheels;
};
inline constexpr int32_t input_device_table_size = 1001;
extern input_device input_devices[input_device_table_size];
extern int32_t input_device_count;

// The timed-event table: its one entry is in use, has no handler and is never armed.
struct timed_event {
  bool in_use;
  void (*handler)();
  bool armed;
  bool pending;
  double interval_seconds;
  double last_due_seconds;
};
inline constexpr int32_t timed_event_table_size = 1;
extern timed_event timed_events[timed_event_table_size];

}  // namespace console
