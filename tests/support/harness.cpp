// The headless harness: the routine on a program thread of its own, keys injected as the window
// layer reports them, and the end of the process observed instead of taken.
#include "support/harness.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "console/console.h"
#include "console/startup.h"
#include "note_lengths/note_lengths.h"
#include "platform/key_states.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "support/screen_text.h"

namespace harness {

namespace {

// The number of cell rows on the program's 480-pixel page (480 / 16). rows() pads or cuts its
// result to this many, and row() accepts only numbers from 1 to this.
constexpr int screen_rows_count = 30;
// Each injected key first waits until fewer than this many keys are waiting. If that wait times
// out, the key is pressed anyway.
constexpr int32_t keyboard_buffer_room = 15;

// Kept for the whole process: the start-up stores the argument vector.
std::vector<std::string> argument_storage;
// Points into argument_storage and is rebuilt only after that vector is complete, because the
// start-up keeps these pointers.
std::vector<char*> argument_pointers;

// -1 means end_process has not been called yet; exit_status() turns any negative value into no
// status.
std::atomic<int> recorded_status{-1};

// The hook runs on whichever thread shows the box, while the test reads dialogs(), so every access
// to shown_dialogs takes this lock.
std::mutex dialog_mutex;
std::vector<dialog> shown_dialogs;
std::atomic<platform::box_result> yes_no_answer{platform::box_result::yes};

// Records every box before answering. An OK box always gets ok; any other button set gets the
// answer last stored by answer_dialogs_with (yes until then).
platform::box_result answer_box(const std::string& title, const std::string& text,
                                platform::box_buttons buttons) {
  std::fprintf(stderr, "[message box] %s: %s\n", title.c_str(), text.c_str());
  {
    std::lock_guard<std::mutex> lock(dialog_mutex);
    shown_dialogs.push_back(dialog{title, text, buttons});
  }
  return buttons == platform::box_buttons::ok ? platform::box_result::ok : yes_no_answer.load();
}

// Sends a press and then a release, as the window layer reports a key.
void press_ascii(uint8_t character) {
  wait_until([] { return console::keys_waiting() < keyboard_buffer_room; });
  console::ascii_key_event(character, 1);
  console::ascii_key_event(character, 0);
}

}  // namespace

// The hooks are installed before prepare_console, so the start-up already meets the test's message
// boxes, key states and process end.
void start_console(const options& how) {
  platform::set_message_box_hook(answer_box);
  platform::set_key_states_hook([] { return platform::key_states{}; });
  if (how.hook_process_end) {
    platform::set_end_process_hook([](int status) {
      recorded_status.store(status);
      // Never returns, so the thread that ended the process stays parked while the process lives
      // on for the test to read the status.
      for (;;) std::this_thread::sleep_for(1s);
    });
  }

  argument_storage.clear();
  argument_storage.push_back("ostrovane");
  argument_storage.insert(argument_storage.end(), how.arguments.begin(), how.arguments.end());
  argument_pointers.clear();
  // Filled only after every string has been added: a push_back into argument_storage may
  // reallocate and move short strings, which would leave earlier pointers dangling. With arguments
  // {"a"}, argc is 2 and the vector ends in nullptr.
  for (std::string& argument : argument_storage) argument_pointers.push_back(argument.data());
  argument_pointers.push_back(nullptr);

  console::prepare_console(static_cast<int32_t>(argument_storage.size()), argument_pointers.data(), false);
}

void start_routine(void (*routine)(void*)) {
  console::set_program_routine(routine != nullptr ? routine : note_length_main);
  // Aborting here avoids every later wait running out its full timeout for a thread that never
  // started.
  if (!platform::start_thread(console::program_thread_main, nullptr)) {
    std::fprintf(stderr, "harness: the program thread could not be started\n");
    std::abort();
  }
}

void start_all_threads(void (*routine)(void*)) {
  console::set_program_routine(routine != nullptr ? routine : note_length_main);
  console::start_threads();
}

void type_keys(std::string_view characters) {
  for (char character : characters) press_ascii(static_cast<uint8_t>(character));
}

void type_line(std::string_view characters) {
  type_keys(characters);
  press_ascii('\r');
}

void press_special(int32_t special_number) {
  wait_until([] { return console::keys_waiting() < keyboard_buffer_room; });
  console::special_key_event(special_number, 1);
  console::special_key_event(special_number, 0);
}

void press_pause() {
  // Goes through the window event hook as a press and a release, without waiting for buffer room
  // as the other keys do.
  console::window_event_hook(2, console::key_pause, 1);
  console::window_event_hook(2, console::key_pause, -1);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The condition is checked before the deadline, so one that already holds returns true even
    // with a zero timeout.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

std::vector<std::string> rows() {
  std::vector<std::string> result;
  {
    // The program thread draws into the page, so decoding happens under the page content lock.
    // Only a pixel page (is_text == 0) is decoded; a text page or no page gives 30 empty rows.
    std::lock_guard<std::mutex> lock(console::page_content_mutex());
    const console::screen_page* page = console::write_page();
    if (page != nullptr && page->is_text == 0) result = screen_text::screen_rows();
  }
  result.resize(screen_rows_count);
  return result;
}

std::string row(int number) {
  // An out-of-range number reads as an empty row, the same as a blank one.
  if (number < 1 || number > screen_rows_count) return {};
  return rows()[static_cast<std::size_t>(number - 1)];
}

bool wait_for_row(int number, std::string_view text, std::chrono::milliseconds timeout) {
  return wait_until([&] { return row(number) == text; }, timeout);
}

std::string rows_text(int first, int last) {
  const std::vector<std::string> all = rows();
  std::string joined;
  for (int number = first; number <= last && number <= screen_rows_count; ++number) {
    if (number > first) joined += '\n';
    // A number below 1 adds nothing but still gets its separator: first 0, last 2 gives
    // "\nrow1\nrow2".
    if (number >= 1) joined += all[static_cast<std::size_t>(number - 1)];
  }
  return joined;
}

bool leave_result_screen(char key) {
  return leave_result_screen([key] { type_keys(std::string_view(&key, 1)); });
}

bool leave_result_screen(const std::function<void()>& press_key) {
  // Prompted input has restored automatic display by now, and only the end operation sets it
  // again, right after it has discarded the waiting keys.
  console::automatic_display.store(0);
  press_key();
  return wait_until([] { return console::automatic_display.load() == 1; }) &&
         wait_for_row(screen_rows_count, "Press any key to continue");
}

// Tests the lowest bit (value 1).
bool parked() { return (console::exit_acknowledgement.load() & 1) != 0; }

bool wait_for_park(std::chrono::milliseconds timeout) { return wait_until(parked, timeout); }

bool wait_for_close_request(std::chrono::milliseconds timeout) {
  return wait_until([] { return console::close_request.load() != 0; }, timeout);
}

std::optional<int> exit_status() {
  const int status = recorded_status.load();
  if (status < 0) return std::nullopt;
  return status;
}

bool wait_for_exit(std::chrono::milliseconds timeout) {
  return wait_until([] { return exit_status().has_value(); }, timeout);
}

void answer_dialogs_with(platform::box_result answer) { yes_no_answer.store(answer); }

std::vector<dialog> dialogs() {
  std::lock_guard<std::mutex> lock(dialog_mutex);
  // Returns a copy taken under the lock, so the caller can go through it while the hook keeps
  // appending.
  return shown_dialogs;
}

bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout) {
  // Satisfied by at least count boxes, so extra boxes do not make it fail.
  return wait_until([count] { return dialogs().size() >= count; }, timeout);
}

}  // namespace harness
