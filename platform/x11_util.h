// The X11 helpers that the platform layer's windows and dialogs share: the atoms of a connection,
// atom lists in window properties, requests to the window manager, window names and size hints,
// the program's window, and the one way the process treats X errors: a trap for requests that may
// fail without harm, and an end with status 1 and a line for every other error and for a lost
// server.
//
// Internal to the platform layer and its tests: it uses Xlib's own types.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace platform::x11 {

// The atoms that the program uses, interned together once per connection and kept until the
// connection is closed.
struct atom_set {
  Atom net_wm_state, net_wm_state_fullscreen, net_wm_state_above, net_wm_state_modal, net_active_window,
      net_supported, net_supporting_wm_check, net_wm_name, net_wm_pid, net_wm_window_type,
      net_wm_window_type_dialog, utf8_string, wm_delete_window, motif_wm_hints;
};
// The connection's atoms; the first call on a connection interns them (one round trip). Any
// thread.
const atom_set& atoms(Display* display);

// Whether the window's property, a list of atoms (such as _NET_WM_STATE or _NET_SUPPORTED), holds
// the atom. A missing property, or one of another type, holds none. The caller holds an error
// trap when the window may be gone.
bool property_holds_atom(Display* display, Window window, Atom property, Atom wanted);

// Sends the window manager a client message about the window, the way the extended window manager
// hints ask for it (to the root window, with SubstructureRedirect and SubstructureNotify), and
// flushes the connection.
void send_to_window_manager(Display* display, Window window, Atom message_type, long d0, long d1 = 0,
                            long d2 = 0, long d3 = 0);

// Names a top-level window for window managers and task bars: WM_NAME with the title as it is
// (Latin-1), _NET_WM_NAME with the title converted to UTF-8, the class WM_CLASS ("ostrovane",
// "Ostrovane") and our process id in _NET_WM_PID, by which managers and tools find the windows of
// a process. The connection is flushed, so that a window already on screen is named at once.
void name_window(Display* display, Window window, const std::string& title);

// Tells the window manager that the window has exactly this size (min = max, no sizing frame).
// With a width or height of 0 the limits are lifted again (for full screen).
void fix_window_size(Display* display, Window window, int32_t width, int32_t height);

// Turns on detectable auto-repeat for the connection, so that a held key repeats as presses
// without releases in between. False when the server cannot do it.
bool set_detectable_auto_repeat(Display* display);

// Whether a window manager runs: one that follows the extended window manager hints names a check
// window on the root window (_NET_SUPPORTING_WM_CHECK), and the check window names itself. A
// manager that has gone may have left the name of a window that no longer exists: the look-up is
// trapped.
bool window_manager_running(Display* display);
// Whether a window manager runs and lists the hint among those it supports (_NET_SUPPORTED), for
// instance _NET_WM_STATE_FULLSCREEN or _NET_WM_STATE_ABOVE.
bool window_manager_supports(Display* display, Atom hint);

// Whether the window is mapped and all its ancestors are (it may still be covered). The caller
// holds an error trap when the window may be gone.
bool window_is_viewable(Display* display, Window window);

// The window's size as the server has it now (one round trip); false when it cannot be had. For
// the root window this is the screen's size now: Xlib's DisplayWidth and DisplayHeight keep the
// size of the connection's start unless the client hands Xlib the server's RandR notices, and a
// screen resized since (xrandr --fb, a monitor plugged in) would be missed. The caller holds an
// error trap when the window may be gone.
bool current_window_size(Display* display, Window window, int32_t* width, int32_t* height);

// The screen's size now: the root window's size as the server has it (current_window_size), or the
// size Xlib kept from the connection's start when that cannot be had.
void screen_size(Display* display, int screen, int32_t* width, int32_t* height);

// The child of the root window that holds the window: the window itself without a window manager,
// the frame that a reparenting manager put around it. None when the window is gone. The caller
// holds an error trap when the window may be gone.
Window top_level_window(Display* display, Window window);

// Where the window's top-left corner is on the default screen (root window coordinates); false
// when it cannot be had. The caller holds an error trap when the window may be gone.
bool root_position(Display* display, Window window, int32_t* x, int32_t* y);

// Asks the window manager to activate the window (raise it and give it the focus), as an
// application does for its own windows (source 1), naming the window that is active now (None
// when it does not know).
void request_activation(Display* display, Window window, Window currently_active);

// Asks the window manager to put the window into full screen or to take it out: an absolute
// request, never a toggle, so that it cannot undo what the manager did on its own.
void request_full_screen_state(Display* display, Window window, bool on);
// Whether the window manager's state of the window (_NET_WM_STATE) holds full screen.
bool full_screen_state(Display* display, Window window);

// The program's top-level window, None while there is none: set by the window layer, read by the
// dialogs that belong to it. Any thread.
void set_program_window(Window window);
Window program_window();

// Protocol errors on a connection are ignored while an error trap is held on it: the failed request
// simply has no effect (a query of a window that has just been destroyed, a window manager's window
// that has gone). Traps are counted per connection, so they nest, and several threads may hold
// traps on their own connections at once. A protocol error on a connection without a trap ends the
// process with status 1 and one line on standard error.
//
// A trap is released after an XSync, so that the errors of the requests made under it have come
// back; the error_trap class does that. A connection's traps go when it is closed (XCloseDisplay
// waits for the answers to its requests first), so a connection whose every request may fail takes
// one and keeps it. Any thread.
void take_error_trap(Display* display);
void release_error_trap(Display* display);

// Holds an error trap on the connection for its lifetime; the destructor waits for the answers to
// every request made meanwhile (XSync) before it releases the trap.
class error_trap {
 public:
  explicit error_trap(Display* display);
  ~error_trap();
  error_trap(const error_trap&) = delete;
  error_trap& operator=(const error_trap&) = delete;

 private:
  Display* display_;
};

// Holds a trap on every connection for the thread's requests that wait for their answer, for its
// lifetime: for a library that opens a connection of its own and asks on it before handing it out
// (the window library's start reads the window manager's check window, and a manager that has gone
// may have left the name of a window that no longer exists). An error of a request that does not
// wait may come after the trap is released, and is not covered.
class thread_error_trap {
 public:
  thread_error_trap();
  ~thread_error_trap();
  thread_error_trap(const thread_error_trap&) = delete;
  thread_error_trap& operator=(const thread_error_trap&) = delete;
  // The errors ignored under it so far.
  int ignored() const;

 private:
  int ignored_before_;
};

// Installs the process's two Xlib error handlers: the protocol error handler of the traps above,
// and the I/O error handler for a lost connection (the server ended, or it closed one of our
// connections), which ends the process at once with status 1 after one line on standard error:
// "ostrovane: lost the connection to the X server <name>". No static destructor or exit handler
// runs, so the threads that still use the console state never meet it freed, and the first thread
// to notice the loss ends the process for all of them.
//
// Xlib keeps one handler of each kind for the whole process, and its own would call exit from
// whichever thread noticed the loss while the others still run. Call once, on the initial thread,
// after XInitThreads and before any connection is opened; later calls do nothing.
void install_error_handlers();

// Ends the process as the I/O error handler does for a lost connection to the server of that name
// (null when unknown): one line, status 1, and only once however many threads notice the loss.
// For a loss found otherwise than by Xlib, such as a server that cannot be reached any more. Any
// thread.
[[noreturn]] void end_for_lost_server(const char* name);

// Whether this call is the first of the process to end it for a lost server, and so the one to
// write the line; every later call answers false. end_for_lost_server asks it, as does the fault
// handler, which writes the line itself. Any thread; async-signal-safe.
bool first_to_end_for_lost_server();

// Looks once whether the X server named by DISPLAY can be reached, so that a connection that later
// cannot be opened tells that the server went away rather than that there never was one. Initial
// thread, at the start, before other threads start.
void note_display_at_start();

// Whether note_display_at_start reached the X server. Any thread.
bool display_reached_at_start();

// Whether the X server reached at the start has gone away: a new connection to it cannot be opened
// although a file descriptor is free. Any thread.
bool server_went_away();

}  // namespace platform::x11
