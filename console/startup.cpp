// Console start-up: runtime_main prepares the console and starts the program, timer and
// housekeeping threads before it runs the window; the timer and housekeeping loops, and the
// shutdown that ends the process.
#include "console/startup.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "console/console_interface.h"
#include "console/conventional_memory.h"
#include "console/display_frames.h"
#include "console/errors.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/statement_events.h"
#include "console/text_store.h"
#include "console/window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/key_states.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/waits.h"

namespace console {

int32_t clock_base = 0;
int32_t time_of_day_base = 0;

text_value* start_directory_text = nullptr;
text_value* working_directory_text = nullptr;
int32_t stored_argument_count = 0;
char** stored_argument_vector = nullptr;

input_device input_devices[input_device_table_size] = {};
int32_t input_device_count = 0;

timed_event timed_events[timed_event_table_size] = {};

namespace {

// An armed timed event is looked at every millisecond; none is ever armed in this program.
constexpr uint32_t timer_sleep_ms = 1;

// The routine that the program thread runs; set by the process entry before the start-up.
void (*program_routine)(void*) = nullptr;

// The console is being prepared again (tests): the text store must then start over, since the
// conventional text area it points into is cleared.
bool prepared_before = false;

// Reads the current directory into a new permanent text. When the name cannot be read, run-time
// error 7 (no room for it) or 51 (the two readings disagree) is left pending and the text stays
// empty; the routine's first statement check reports it.
text_value* read_directory_text() {
  const uint32_t needed = platform::read_current_directory(nullptr, 0);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[needed == 0 ? 1 : needed]);
  if (!buffer) {
    post_error(error_out_of_memory);
    return new_text(0, 0);
  }
  const uint32_t length = platform::read_current_directory(buffer.get(), needed);
  if (needed == 0 || length != needed - 1) {
    post_error(error_internal);
    return new_text(0, 0);
  }
  text_value* text = new_text(length, 0);
  std::memcpy(text->chars, buffer.get(), length);
  return text;
}

// Relative names then resolve beside the executable. A failure leaves the directory as it is.
void change_to_executable_folder() {
  const std::string folder = executable_folder(platform::executable_path());
  if (!folder.empty()) platform::change_directory(folder.c_str());
}

// The arguments after the program's name, in order, with one blank between each two; an empty
// argument still adds its blank.
text_value* make_command_line_text(int32_t argument_count, char** argument_vector) {
  if (argument_count <= 1 || argument_vector == nullptr) return new_text(0, 0);
  uint32_t length = static_cast<uint32_t>(argument_count - 2);
  for (int32_t i = 1; i < argument_count; ++i) {
    length += static_cast<uint32_t>(std::strlen(argument_vector[i]));
  }
  text_value* text = new_text(length, 0);
  uint8_t* out = text->chars;
  for (int32_t i = 1; i < argument_count; ++i) {
    if (i > 1) *out++ = ' ';
    const std::size_t size = std::strlen(argument_vector[i]);
    std::memcpy(out, argument_vector[i], size);
    out += size;
  }
  return text;
}

// Bases the clock on the moment the wall clock's second changes: a busy wait of at most about
// one second, without sleeping, so that the base is as close to the change as can be.
void synchronise_clock(bool wait_for_next_second) {
  int64_t second = platform::calendar_seconds();
  if (second == -1) {
    second = 0;
  } else if (wait_for_next_second) {
    int64_t now = second;
    while (now == second) now = platform::calendar_seconds();
    second = now;
  }
  clock_base = static_cast<int32_t>(static_cast<uint64_t>(tick_ms()));
  int hours = 0, minutes = 0, seconds = 0;
  if (platform::local_time_of_day(second, &hours, &minutes, &seconds)) {
    time_of_day_base = (hours * 3600 + minutes * 60 + seconds) * 1000;
  } else {
    time_of_day_base = 0;
  }
}

void register_input_devices() {
  for (input_device& device : input_devices) device = input_device{};
  input_devices[1] = input_device{2, "Keyboard", "[KEYBOARD][BUTTON]", 512, 0, 0};
  input_devices[2] = input_device{3, "Mouse", "[MOUSE][BUTTON][AXIS][WHEEL]", 3, 2, 3};
  input_device_count = 2;
}

void timer_thread_entry(void*) { timer_loop(); }
void housekeeping_thread_entry(void*) { housekeeping_loop(); }

void start_or_give_up(void (*entry)(void*)) {
  if (platform::start_thread(entry, nullptr)) return;
  // The program cannot run without all three threads; say so rather than hang.
  platform::message_box("Alert", "The program could not start its threads.", platform::box_buttons::ok);
  platform::end_with_line("the program could not start its threads");
}

}  // namespace

int64_t tick_ms() { return platform::clock_ms(); }

std::string executable_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void set_program_routine(void (*routine)(void*)) { program_routine = routine; }

void prepare_console(int32_t argument_count, char** argument_vector, bool wait_for_next_second) {
  reset_state_words();

  // Frames, key traps and the timed event, fonts and slots, the variable arena.
  reset_display_frames();
  keyboard_init();
  timed_events[0] = timed_event{true, nullptr, false, false, 0.0, 0.0};
  set_font_metrics();
  screen_pages_init();
  static_arena_init();
  memory_scopes_init();

  // The conventional memory block and the fixed texts in it.
  clear_conventional_memory();
  if (prepared_before) text_store_init();
  prepared_before = true;
  make_startup_texts();

  // The directories and the command-line text.
  start_directory_text = read_directory_text();
  change_to_executable_folder();
  working_directory_text = read_directory_text();
  command_line_text = make_command_line_text(argument_count, argument_vector);
  stored_argument_count = argument_count;
  stored_argument_vector = argument_vector;

  // The clock, the keys already down, fonts and palettes, the start-up screen and
  // the input devices.
  synchronise_clock(wait_for_next_second);
  take_over_keys();
  copy_fonts_and_palettes();
  set_screen_mode(0, 0, 0, 0, 0, 1);
  startup_screen_mark.store(1);
  register_input_devices();
}

void start_threads() {
  start_or_give_up(program_thread_main);
  start_or_give_up(timer_thread_entry);
  display_lock_enabled.store(1);
  start_or_give_up(housekeeping_thread_entry);
}

void runtime_main(int32_t argument_count, char** argument_vector) {
  prepare_console(argument_count, argument_vector);
  start_threads();
  run_window(argument_count, argument_vector);
}

void program_thread_main(void*) {
  if (program_routine != nullptr) program_routine(nullptr);
  // A routine never returns; without one the thread waits for the shutdown like a finished one.
  park_program_thread();
}

void timer_loop() {
  platform::wake_signal& stop_signal = timer_wake_signal();
  for (;;) {
    const uint64_t generation = stop_signal.generation();
    if (stop_flag.load() != 0) {
      exit_acknowledgement.fetch_or(2);
      return;
    }
    const double now_seconds = static_cast<double>(tick_ms()) * 0.001;
    bool any_armed = false;
    for (timed_event& entry : timed_events) {
      if (entry.in_use && entry.handler != nullptr && entry.armed) any_armed = true;
      if (entry.in_use && entry.handler != nullptr && entry.armed && !entry.pending &&
          now_seconds - entry.last_due_seconds > entry.interval_seconds) {
        entry.pending = true;
        event_flag.store(1);
      }
    }
    // With nothing armed there is nothing to look at until the stop flag changes.
    stop_signal.wait(any_armed ? timer_sleep_ms : platform::wait_forever, generation);
  }
}

bool shutdown_due() {
  return close_request.load() != 0 || (exit_request.load() != 0 && exit_blocked.load() == 0);
}

namespace {

// The milliseconds from now until the deadline, for a wait (a deadline passed gives 0).
uint32_t milliseconds_until(int64_t deadline) {
  if (deadline == std::numeric_limits<int64_t>::max()) return platform::wait_forever;
  const int64_t left = deadline - tick_ms();
  return left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, platform::wait_forever - 1));
}

}  // namespace

bool housekeeping_pass(housekeeping_state& state) {
  if (shutdown_due()) return true;
  if (platform::take_key_state_changes()) mirror_lock_keys();

  // A mode switch waits for the lock: it is granted at once, whatever else is due.
  if (display_lock.load() == 1) compose_display_frame();

  int64_t deadline = std::numeric_limits<int64_t>::max();
  if (automatic_display.load() != 0) {
    if (display_work_due()) {
      const int64_t allowed = state.last_compose_ms + housekeeping_compose_spacing_ms;
      if (tick_ms() >= allowed) {
        state.last_compose_ms = tick_ms();
        compose_display_frame();
      } else {
        deadline = allowed;
      }
    }
    // A text page's picture changes at every blink phase even when nothing is written.
    if (display_page_has_phases()) {
      const uint32_t step = display_step_counter.load();
      const int64_t next_phase = display_step_counter.time_of_step((step | 7) + 1);
      if (next_phase >= 0) deadline = std::min(deadline, next_phase);
    }
  }
  platform::wait_for_housekeeping(milliseconds_until(deadline));
  return false;
}

void housekeeping_loop() {
  display_step_counter.start();
  housekeeping_state state;
  while (!housekeeping_pass(state)) {
  }
  shutdown_process();
}

void shutdown_process() {
  // The stop flag wakes the timer thread and the program thread's waits, which park at once; the
  // program thread also runs its statement event check after its current statement and parks
  // there.
  stop_flag.store(1);
  event_flag.store(1);
  // An error dialog may hold the program thread; closing it lets the thread reach its park.
  platform::close_message_boxes();
  // The acknowledgements wake this thread as they come.
  const int64_t give_up_at = tick_ms() + shutdown_wait_limit_ms;
  while ((exit_acknowledgement.load() & 3) != 3 && tick_ms() < give_up_at) {
    platform::wait_for_housekeeping(milliseconds_until(give_up_at));
    // Key-state reports would keep the wait from waiting; they no longer matter.
    platform::take_key_state_changes();
  }
  // A program thread that has not parked may still be inside a file operation; its files are
  // then left to the end of the process, which closes them.
  if ((exit_acknowledgement.load() & 1) != 0) close_all_files(0, 0);
  platform::end_process(0);
}

}  // namespace console
