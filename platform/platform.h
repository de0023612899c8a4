// Our stand-ins for the operating-system services that the console layer needs: sleeping,
// threads, ending the process, the executable's folder, the working directory, opening a file
// that another program left, the clock, the x87 precision control, message boxes and the
// keyboard's lock and modifier states.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// Sleeps for ms milliseconds. sleep_ms(0) gives up the processor for real: it sleeps about 1 ms
// (never longer), so that a loop polling with it costs almost no processor time.
void sleep_ms(uint32_t ms);

// Input arrival: the key handlers call notify_input_arrival() after they store a key, and a
// reader that found nothing waits with sleep_until_input(ms, generation), where generation is
// input_generation() read before it looked. The wait ends after ms milliseconds, or at once when
// input arrived since that reading, so no key that arrives meanwhile is slept through.
uint64_t input_generation();
void notify_input_arrival();
void sleep_until_input(uint32_t ms, uint64_t generation);

// Starts a detached thread at normal priority running entry(argument). Returns false when the
// thread could not be made.
bool start_thread(void (*entry)(void*), void* argument);

// Ends the process at once with the status: standard output and error are flushed, no static
// destructors or exit handlers run (other threads may still be using the console state).
// Tests can divert it with set_end_process_hook; the hook must not return.
[[noreturn]] void end_process(int status);
void set_end_process_hook(std::function<void(int)> hook);

// The program's name, as it introduces its lines on standard error and names its windows.
inline constexpr char program_name[] = "ostrovane";
// Ends the process at once with status 1 after one line on standard error: "ostrovane: " and the
// text formatted as printf does, written in one piece. It takes no lock and no memory, uses no
// standard stream and runs no exit handler, so it is safe where memory ran out, inside Xlib's
// handlers and while other threads hold any lock. A hook set with set_end_process_hook is called
// with status 1 instead of the end.
[[noreturn]] void end_with_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Full path name of the running executable ("" when it cannot be found).
std::string executable_path();

// Makes path the working directory; false on failure.
bool change_directory(const char* path);

// Opens an existing regular file for binary reading without ever waiting. The name is looked up
// before anything is opened: a symbolic link is followed (a link to a regular file opens that
// file, a link whose target is missing is a missing file), and a name that is not a regular file
// (a directory, a FIFO, a socket, a device) is refused unopened, so that no FIFO waits for a
// writer and no device is touched. The open itself does not wait either, and the opened file is
// checked once more in case the name was replaced in between. Returns the file, with its size in
// *size, or null with *error_number set to the errno value of the failure or to
// not_a_regular_file.
inline constexpr int not_a_regular_file = -1;
std::FILE* open_regular_file(const char* name, uint64_t* size, int* error_number);

// Reads the working directory the way the console expects it: with size 0 or too small a buffer,
// returns the length needed including the terminator; otherwise copies the name with its
// terminator and returns the length without it. Returns 0 on failure.
uint32_t read_current_directory(char* buffer, uint32_t size);

// Calendar time in whole seconds, -1 when unavailable.
int64_t calendar_seconds();
// Local hours, minutes and seconds of a calendar time; false when the conversion fails.
bool local_time_of_day(int64_t seconds, int* hours, int* minutes, int* secs);
// Milliseconds of a monotonic clock that starts near 0 with the process.
int64_t clock_ms();

// Gives the calling thread's x87 unit a 64-bit mantissa (precision control 11), keeping the
// rounding mode and exception masks. Affects the calling thread only.
void set_extended_precision();

// Message boxes. A box blocks only the calling thread. Without an X display the title and text
// go to standard error and the default answer (OK, or Yes) is returned.
enum class box_buttons { ok, yes_no };
enum class box_result { ok, yes, no, failed };
box_result message_box(const std::string& title, const std::string& text, box_buttons buttons);
// The same for texts that are at hand as C strings. It never throws: when memory has run out even
// for the texts, they go to standard error and the default answer comes back.
box_result message_box(const char* title, const char* text, box_buttons buttons) noexcept;
// Closes every open message box and makes later ones return at once, all with
// box_result::failed: the process is ending (the shutdown calls it, so that a thread waiting for
// an answer can stop). Any thread.
void close_message_boxes();
// Replaces the box by a function (tests see what would be shown and answer it). An empty
// function restores the real box.
void set_message_box_hook(
    std::function<box_result(const std::string&, const std::string&, box_buttons)> hook);
// Glyphs for message boxes when the X server has no core font: 256 glyphs of 16 rows, one byte
// per row with bit 7 leftmost. The table must live as long as the process.
void set_message_box_glyphs(const uint8_t* rows_8x16);

// The keyboard's lock states and the modifier keys held down now.
struct key_states {
  bool scroll_lock_on, caps_lock_on, num_lock_on;
  bool scroll_lock_down;
  bool left_shift_down, right_shift_down;
  bool left_ctrl_down, right_ctrl_down;
  bool left_alt_down, right_alt_down;
};
// Which of the six modifier keys are down (or, judged from a key event's state, may be).
struct modifier_keys {
  bool left_shift, right_shift, left_ctrl, right_ctrl, left_alt, right_alt;
};
inline modifier_keys modifiers_down(const key_states& keys) {
  return {keys.left_shift_down, keys.right_shift_down, keys.left_ctrl_down,
          keys.right_ctrl_down, keys.left_alt_down,    keys.right_alt_down};
}
// Reads them from the X server named by DISPLAY (own connection); all false without one.
// Tests can replace the source with set_key_states_hook.
key_states query_key_states();
void set_key_states_hook(std::function<key_states()> hook);

}  // namespace platform
