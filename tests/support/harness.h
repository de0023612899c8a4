// A headless console for tests: the start-up state without a window, the routine on a program
// thread of its own, keys injected as the window layer reports them, the page read back as text,
// message boxes answered by the test, and the end of the process observed instead of taken.
//
// The calling thread plays the initial thread: it types the keys. A started program thread
// parks for ever at the end, which is fine because every test case runs in a process of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"

namespace harness {

using namespace std::chrono_literals;

// Long enough for a slow sanitizer build on a busy machine; waits return as soon as they can.
inline constexpr std::chrono::milliseconds default_timeout = 20s;

struct options {
  // The arguments after the program's name.
  std::vector<std::string> arguments;
  // Divert platform::end_process: the status is recorded (exit_status()) and the calling thread
  // sleeps for ever. Death tests that want the real end set this to false.
  bool hook_process_end = true;
};

// Prepares the console as the start-up does before its threads (without the wait for the clock's
// next second and without a window). Installs the message-box hook, a key-state source that
// reports every key up and every lock off, and (by default) the process-end hook.
void start_console(const options& how = {});

// Starts the routine (note_length_main unless another is given) on a program thread of its own.
void start_routine(void (*routine)(void*) = nullptr);
// Starts the program, timer and housekeeping threads as the start-up does, so that the run ends
// through the real shutdown (its status shows in exit_status()).
void start_all_threads(void (*routine)(void*) = nullptr);

// Keys, pressed and released as the window layer reports them. Typing waits while the emulated
// keyboard buffer is full, so that no key is lost. "\r" is Enter, "\b" Backspace.
void type_keys(std::string_view characters);
void type_line(std::string_view characters);  // the characters, then Enter
void press_special(int32_t special_number);   // F1 = 1, Left = 100, Up = 101, ...
void press_pause();

// Polls the condition with short sleeps; true as soon as it holds, false after the timeout.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = default_timeout);

// The program's page as 30 rows of text (trailing blanks trimmed); empty rows until the program
// has switched to its 640 x 480 page. row() counts from 1.
std::vector<std::string> rows();
std::string row(int number);
bool wait_for_row(int number, std::string_view text, std::chrono::milliseconds timeout = default_timeout);
// The rows numbered first to last, joined with line feeds (for failure messages and comparisons).
std::string rows_text(int first, int last);

// Leaves the result screen with the given key and waits until the end operation has shown its
// prompt and discarded the keys typed before it; a key typed after this answers the prompt.
// (It clears automatic display and watches the end operation set it again after the discard.)
bool leave_result_screen(char key);
bool leave_result_screen(const std::function<void()>& press_key);

// The program thread has parked (bit 1 of the exit acknowledgement).
bool parked();
bool wait_for_park(std::chrono::milliseconds timeout = default_timeout);
bool wait_for_close_request(std::chrono::milliseconds timeout = default_timeout);

// The status given to platform::end_process, once it has been called.
std::optional<int> exit_status();
bool wait_for_exit(std::chrono::milliseconds timeout = default_timeout);

// Message boxes: each is recorded (and its title and text written to standard error) and
// answered with the current answer: OK for an OK box, the given answer for a Yes/No box.
struct dialog {
  std::string title;
  std::string text;
  platform::box_buttons buttons;
};
void answer_dialogs_with(platform::box_result answer);
std::vector<dialog> dialogs();
bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds timeout = default_timeout);

}  // namespace harness
