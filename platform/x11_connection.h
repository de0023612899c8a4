// What the process does when it finds that the X server has closed one of its connections: every X
// connection it has (the window library's, the window watch's, the key states', the message
// boxes') may find the server gone at any moment, from any thread. Xlib's own reports of a lost
// connection go to the I/O error handler that platform/x11_util.h installs.
#pragma once

namespace platform {

// Ends the process at once with status 1 and one line on standard error ("ostrovane: lost the
// connection to the X server <name>") when the X server has closed this connection, and returns
// otherwise. The server closes a client's connection before it destroys that client's windows, so
// a thread that hears of a window's end on a connection of its own can tell a lost connection from
// a window destroyed by someone else. Any thread: only the connection's socket is looked at, never
// its queue, so the thread that owns the connection may be using it meanwhile.
void end_if_x_connection_lost(void* display);

}  // namespace platform
