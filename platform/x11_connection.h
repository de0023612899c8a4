// What the process does when it loses the X server: every X connection it has (the window
// library's, the window watch's, the key states', the message boxes') may find the server gone at
// any moment, from any thread.
#pragma once

namespace platform {

// From this call on, the loss of any X connection of the process (the server ended, or the
// connection broke) ends the process at once with status 1, after one line on standard error:
// "ostrovane: lost the connection to the X server <name>". No static destructor or exit handler
// runs, so the threads that still use the console state never meet it freed, and the first
// thread to notice the loss ends the process for all of them.
//
// Callers rely on calling it once, on the initial thread, after XInitThreads and before any X
// connection is opened: Xlib keeps one I/O error handler for the whole process, and without
// this one its own would call exit from whichever threads noticed the loss, while the others
// still run.
void watch_for_lost_x_connection();

// Ends the process as above when the X server has closed this connection, and returns otherwise.
// The server closes a client's connection before it destroys that client's windows, so a thread
// that hears of a window's end on a connection of its own can tell a lost connection from a
// window destroyed by someone else. Any thread: only the connection's socket is looked at, never
// its queue, so the thread that owns the connection may be using it meanwhile.
void end_if_x_connection_lost(void* display);

}  // namespace platform
