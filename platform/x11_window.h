// The X11 side of the program's window: what the window library does not offer on X11. The
// program's window id (for dialogs that belong to it), its fixed size and names for the window
// manager, the watch of its focus, full-screen state and end, its exposures, and full screen
// through the window manager.
//
// The header keeps Xlib's own header out of its users; displays and windows travel as void* and
// unsigned long (an XID).
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The program's top-level window, 0 while there is none. Any thread.
void set_program_window(unsigned long window);
unsigned long program_window();

// Tells the window manager that the window has exactly this size (no sizing frame). With a width
// or height of 0 the limits are lifted again (for full screen). Call on the thread that owns the
// display connection.
void fix_window_size(void* display, unsigned long window, int32_t width, int32_t height);

// Names the window for window managers and task bars: its class (WM_CLASS "ostrovane",
// "Ostrovane"), its title also as UTF-8 (_NET_WM_NAME) and our process id (_NET_WM_PID), by which
// managers and tools find the windows of a process.
void name_window(void* display, unsigned long window, const char* title);

// Turns on detectable auto-repeat for a display connection, so that a held key repeats as
// presses without releases in between. Returns false when the server cannot do it.
bool set_detectable_auto_repeat(void* display);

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

// Calls the handler whenever the connection reads an exposure of one of its windows or the
// mapping of one: part of a window lost its picture, or a window became visible with none. The
// handler runs inside Xlib with the connection locked, so it may only note the fact (set a flag).
// Call once, on the thread that reads the connection's events; the window library's own
// connection hears of its window before any other could.
void watch_exposures(void* display, void (*handler)());

// Whether a window manager runs: one that follows the extended window manager hints names a check
// window on the root window, and the check window names itself.
bool window_manager_running(void* display);
// Whether a window manager runs that takes full-screen requests (_NET_WM_STATE_FULLSCREEN of the
// extended window manager hints). Without one, full screen is the window library's own resize to
// the screen.
bool window_manager_takes_full_screen(void* display);
// Asks the window manager to put the window into full screen or take it out (an absolute request,
// never a toggle, so that it cannot undo what the manager did on its own).
void request_full_screen_state(void* display, unsigned long window, bool on);
// The window manager's full-screen state of the window: 1 on, 0 off.
int32_t full_screen_state(void* display, unsigned long window);

// X errors on a connection marked quiet are ignored: the failed request simply has no effect
// (for instance a query of a window that has just been destroyed). Errors on every other
// connection go to the handler that was installed before. Any thread.
void mark_connection_quiet(void* display, bool quiet);

// Glyphs for message boxes when the X server has no core font: 256 glyphs of 16 rows, one byte
// per row with bit 7 leftmost. The table must live as long as the process.
void set_message_box_glyphs(const uint8_t* rows_8x16);

}  // namespace platform
