// The process's preparation and its end: no SIGPIPE, uncaught exceptions ended with a line, the
// OpenGL driver's threads only where they fit, the end with a status (which tests may divert) and
// the one end with status 1 and a line on standard error.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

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
// Where they do not fit, it hangs in its first buffer swap or dies inside the driver.
// prepare_process then asks it to draw on the calling thread (LP_NUM_THREADS=0, before the driver
// loads), unless the user chose its threads.
//
// The threads the driver would start on this machine.
int driver_thread_count();
// The threads that driver_threads_fit starts at once: the driver's, the program's own three (program,
// timer, housekeeping) and two spare ones (a sanitizer's own thread, a helper a library starts).
int threads_tried_for_driver();
// Whether the count of threads can run at once now, beside the process's own: they are started,
// each waits until all have started (or one could not be), and all are joined before the answer.
// Whatever limits the tasks (the user's process limit, inside a user namespace too, a control
// group's task limit) is met as it stands, without knowing where it comes from. Joined threads may
// still count against the limit for some microseconds after the answer.
bool threads_fit_now(int count);
// Whether the driver's threads fit: the address-space limit leaves room for their stacks and memory
// arenas, and they can start now beside the program's own threads (and two spare ones).
bool driver_threads_fit();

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
