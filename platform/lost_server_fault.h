// A fault that the X server's going away causes inside a library: the OpenGL driver's GLX code
// reads replies that never came from a connection that has died, and faults (SIGSEGV or SIGBUS)
// before Xlib has noticed the loss. Such a fault ends the process as a lost connection does,
// with status 1 and the one line; every other fault stays what it was.
#pragma once

namespace platform {

// Installs the fault handlers for a program that reached its X server at start: a fault that
// comes while the server cannot be reached any more (a known connection of the program's has
// been closed by the server, or the server's local socket takes no connection) ends the process
// with the lost-connection line. Otherwise the handler that was there before (the default, or a
// sanitizer's) takes the fault as before. Initial thread, before other threads start.
void guard_faults_after_server_loss();

// A connection of the program's to the X server that the handler looks at. Any thread; at most a
// few are kept.
void note_server_connection(int descriptor);

// What the handler asks: whether the X server is gone, judged from the connections noted and the
// display's local socket. Async-signal-safe.
bool server_gone_now();

}  // namespace platform
