// The process's preparation and its end: no SIGPIPE, uncaught exceptions ended with a line, the
// OpenGL driver's threads only where they fit, the end with a status (which tests may divert) and
// the one end with status 1 and a line on standard error.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>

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

}  // namespace platform
