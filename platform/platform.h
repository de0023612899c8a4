// Our stand-ins for the operating-system services that the console layer needs: sleeping,
// waiting and waking between threads, threads, ending the process, the executable's folder, the
// working directory, opening a file that another program left, the clock, the x87 precision
// control, message boxes and the keyboard's lock and modifier states with their changes.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace platform {

// Prepares the process, first thing in main on the initial thread: a write to a pipe or socket
// whose reader is gone (standard error, the X server's connection) fails with EPIPE and takes the
// error path of that write, instead of ending the process by SIGPIPE; an exception that nothing
// catches (a library whose memory ran out) ends it with status 1 and a line, not by SIGABRT; and
// the OpenGL driver is kept from starting threads that would not fit (below).
void prepare_process();

// The software OpenGL driver (llvmpipe) starts threads of its own with the window's context: two
// per processor and a cache thread, each with its stack and possibly a memory arena of its own.
// Where the user's process limit or the address-space limit leaves no room for them, it hangs in
// its first buffer swap or dies inside the driver. prepare_process then asks it to draw on the
// calling thread (LP_NUM_THREADS=0, before the driver loads), unless the user chose its threads.
struct driver_room {
  int64_t process_limit = -1;        // RLIMIT_NPROC, -1 for none
  bool process_limit_applies = true; // false for root, who is exempt
  int64_t user_tasks = 0;            // the user's tasks (threads) now, this process's one included
  int64_t address_space_limit = -1;  // RLIMIT_AS in bytes, -1 for none
  int64_t processors = 1;            // the processors online
  int64_t thread_stack_bytes = 8 << 20;
};
// Whether the driver's threads fit beside the program's own under those limits.
bool driver_threads_fit(const driver_room& room);
// The limits of this process and its user now.
driver_room current_driver_room();

// Sleeps for ms milliseconds. sleep_ms(0) gives up the processor for real: it sleeps about 1 ms
// (never longer), so that a loop that calls it on every pass costs almost no processor time.
void sleep_ms(uint32_t ms);

// Waiting and waking. A thread that waits for what another thread does reads the generation of
// its signal first, then looks at what it waits for, and waits only when it found nothing; the
// other thread makes its change and then notifies. A change made after the look thus comes with a
// notify after the generation was read, which ends the wait at once, so nothing is slept through.
// A wait ends once per notify; the waiter looks again and may wait again. wait_forever as the
// time limit waits for the notify alone: a thread with nothing to do does not wake.
inline constexpr uint32_t wait_forever = UINT32_MAX;

// A signal that any thread may notify and any thread may wait on. Objects that a thread may still
// wait on while the process ends must never be destroyed (make them with new and keep them).
class wake_signal {
 public:
  uint64_t generation();
  void notify();
  // Waits until notify() has been called since generation was read, or ms milliseconds pass.
  void wait(uint32_t ms, uint64_t generation);

 private:
  std::mutex mutex_;
  std::condition_variable notified_;
  uint64_t generation_ = 0;
};

// Input arrival: the signal of the program thread's waits. The key handlers notify it after every
// key-down, and so does every change of a state word that the program thread waits for (the stop
// flag, the event flag, the suspend flag, the display lock); a reader that found nothing waits with
// sleep_until_input(ms, generation), where generation is input_generation() read before it looked.
uint64_t input_generation();
void notify_input_arrival();
void sleep_until_input(uint32_t ms, uint64_t generation);

// The housekeeping thread's wake-ups. Any thread calls wake_housekeeping() after it changed
// something that the housekeeping thread serves (a page written, an end request, the display
// lock asked for); it costs a write to a descriptor only when no wake-up is pending already.
// wait_for_housekeeping(ms) waits until a wake-up came since the last wait ended, the X server
// reported a key-state change (key_state_change_descriptor() below), or ms milliseconds pass.
// A wake-up that came while the thread was busy ends the next wait at once. Housekeeping thread
// only.
void wake_housekeeping();
void wait_for_housekeeping(uint32_t ms);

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

// Key-state changes. The connection of query_key_states asks the X server for its keyboard state
// and indicator events (XKB): a lock turning on or off, a modifier pressed or let go, anywhere on
// the server, whichever window has the focus. So the lock-key mirroring asks about the keys only
// when they changed.
// - key_state_change_descriptor(): the connection's descriptor, readable when a report arrives
//   (wait_for_housekeeping watches it); -1 without a server or while a hook is set.
// - take_key_state_changes(): reads the reports that arrived, without waiting, and tells whether
//   any came (or note_key_state_change() was called) since the last call. Housekeeping thread.
// - note_key_state_change(): for a hook's source, which has no server to report: the next
//   take_key_state_changes() says so, and the housekeeping thread is woken. Any thread.
// - key_state_queries(): how many times query_key_states() has asked the server (two round trips
//   each); tests count them.
int key_state_change_descriptor();
bool take_key_state_changes();
void note_key_state_change();
uint64_t key_state_queries();

}  // namespace platform
