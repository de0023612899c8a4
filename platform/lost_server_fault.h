// A fault that the X server's going away causes inside a library: the OpenGL driver's GLX code
// reads replies that never came from a connection that has died, and faults (SIGSEGV or SIGBUS)
// before Xlib has noticed the loss. Such a fault ends the process as a lost connection does,
// with status 1 and the one line; every other fault stays what it was.
#pragma once

namespace platform {

// Installs the fault handlers for a program that reached its X server at start. A fault that
// comes while the server has hung up one of the program's connections to it (those noted with
// note_server_connection) ends the process with the lost-connection line. Every other fault is a
// crash and goes to the handler that was there before (the default, with its core dump, or a
// sanitizer's). A SIGSEGV or SIGBUS that was sent (kill, tgkill, sigqueue) is no fault of the
// program's: it gets the action it would have had without these handlers, which stay installed.
// Initial thread, before other threads start.
void guard_faults_after_server_loss();

// A connection of the program's to the X server (its descriptor, ConnectionNumber) that the
// handler looks at. Any thread; at most eight are kept at a time.
void note_server_connection(int descriptor);

// Forgets a noted connection; call before the connection is closed, so that the handler never
// looks at a descriptor that has come to mean something else. Any thread.
void forget_server_connection(int descriptor);

// What the handler asks: whether the X server has hung up one of the noted connections, seen at
// once without waiting. Async-signal-safe.
bool server_gone_now();

}  // namespace platform
