// A look at events as a display connection reads them, before anyone handles them: for the
// window library's own connection, whose events the window library takes out of the queue itself.
// Internal to the platform layer; it uses Xlib's own types.
#pragma once

#include <X11/Xlib.h>

#include <initializer_list>

namespace platform {

// Called for every event of the types given, in the order the server sent them, inside Xlib with
// the connection locked: it may only copy what it needs or set a flag, never call Xlib.
using event_reader = void (*)(const XEvent& event);

// From now on, events of the types read from the connection are shown to the reader, then queued
// as before. One reader a type; the connection is the same for all callers (the window
// library's). Call on the thread that reads the connection's events.
void read_events_as_they_come(Display* display, std::initializer_list<int> types, event_reader reader);

}  // namespace platform
