// The X11 side of the program's window that the window library does not offer: the watch of its
// focus, full-screen state and end, and its exposures. The X11 helpers that windows and dialogs
// share are in platform/x11_util.h.
//
// The header keeps Xlib's own header out of its users; displays and windows travel as void* and
// unsigned long (an XID).
#pragma once

#include <functional>

namespace platform {

// What the window watch reports, each on the watch's own thread.
struct window_watch_handlers {
  std::function<void(bool focused)> focus;   // the window got (true) or lost (false) the focus
  std::function<void(bool on)> full_screen;  // the window manager's full-screen state changed
  std::function<void()> destroyed;           // the window is gone, whoever destroyed it
};

// Watches the window from a connection and a thread of its own. The watch ends when the window is
// destroyed. Returns false when no connection could be made.
bool start_window_watch(unsigned long window, window_watch_handlers handlers);

// Whether the program's window has the keyboard focus, as the watch last heard. Any thread.
bool program_window_focused();

// The program's window (platform::x11::program_window), 0 while there is none, for callers that
// keep Xlib out. Any thread.
unsigned long program_window();

// Calls the handler whenever the connection reads an exposure of one of its windows or the
// mapping of one: part of a window lost its picture, or a window became visible with none. The
// handler runs inside Xlib with the connection locked, so it may only note the fact (set a flag).
// Call once, on the thread that reads the connection's events; the window library's own
// connection hears of its window before any other could.
void watch_exposures(void* display, void (*handler)());

}  // namespace platform
