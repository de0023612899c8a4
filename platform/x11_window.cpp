// The program window's X11 pieces that the window library leaves out: its id, fixed size hints
// and names, detectable auto-repeat, quiet error handling for our own connections, the watch of
// its focus, full-screen state and end, its exposures, and full screen through the window manager.
#include "platform/x11_window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11_event_hook.h"

namespace platform {

namespace {

std::atomic<unsigned long> program_window_id{0};

std::mutex quiet_mutex;
std::vector<Display*> quiet_connections;
XErrorHandler previous_error_handler = nullptr;

// Requests that a thread makes while it holds an error trap may fail without harm (they ask about
// windows of other programs that may be gone); their errors are ignored on any connection.
thread_local int error_trap_depth = 0;

int quiet_error_handler(Display* display, XErrorEvent* event) {
  if (error_trap_depth > 0) return 0;
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> guard(quiet_mutex);
    if (std::find(quiet_connections.begin(), quiet_connections.end(), display) != quiet_connections.end()) {
      return 0;
    }
    previous = previous_error_handler;
  }
  return previous ? previous(display, event) : 0;
}

// Puts our handler in front of whatever handler is current, keeping that one for other
// connections. Another library may have replaced ours since; then it is chained again.
void install_quiet_error_handler() {
  std::lock_guard<std::mutex> guard(quiet_mutex);
  XErrorHandler current = XSetErrorHandler(quiet_error_handler);
  if (current != quiet_error_handler) previous_error_handler = current;
}

std::atomic<bool> window_focused{false};

// The exposure watch's handler.
std::atomic<void (*)()> exposure_handler{nullptr};

void note_exposure(const XEvent& event) {
  void (*handler)() = exposure_handler.load();
  if (handler != nullptr && (event.type == MapNotify || (event.type == Expose && event.xexpose.count == 0))) {
    handler();
  }
}

// Whether the window manager's state of the window (_NET_WM_STATE) holds full screen.
bool holds_full_screen(Display* display, Window window) {
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == full_screen;
  }
  if (data) XFree(data);
  return found;
}

void watch_window(Display* display, Window window, window_watch_handlers handlers) {
  const Atom net_wm_state = XInternAtom(display, "_NET_WM_STATE", False);
  bool full_screen_on = holds_full_screen(display, window);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.window == window) break;
    if (event.type == FocusIn || event.type == FocusOut) {
      // Focus moving between the window's own parts is no change for the program.
      if (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer) continue;
      window_focused = event.type == FocusIn;
      if (handlers.focus) handlers.focus(event.type == FocusIn);
    } else if (event.type == PropertyNotify && event.xproperty.atom == net_wm_state) {
      const bool on = holds_full_screen(display, window);
      if (on != full_screen_on && handlers.full_screen) handlers.full_screen(on);
      full_screen_on = on;
    }
  }
  window_focused = false;
  if (handlers.destroyed) handlers.destroyed();
  mark_connection_quiet(display, false);
  XCloseDisplay(display);
}

}  // namespace

void set_program_window(unsigned long window) { program_window_id = window; }
unsigned long program_window() { return program_window_id.load(); }

void fix_window_size(void* display, unsigned long window, int32_t width, int32_t height) {
  if (!display || !window) return;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  XGetWMNormalHints(static_cast<Display*>(display), window, hints, &supplied);
  if (width > 0 && height > 0) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
  } else {
    hints->flags &= ~(PMinSize | PMaxSize);
  }
  XSetWMNormalHints(static_cast<Display*>(display), window, hints);
  XFree(hints);
}

void name_window(void* display, unsigned long window, const char* title) {
  if (!display || !window) return;
  Display* connection = static_cast<Display*>(display);
  XClassHint class_hint{const_cast<char*>("ostrovane"), const_cast<char*>("Ostrovane")};
  XSetClassHint(connection, window, &class_hint);
  // The title is plain ASCII, which is also UTF-8.
  const std::string name = title != nullptr ? title : "";
  XChangeProperty(connection, window, XInternAtom(connection, "_NET_WM_NAME", False),
                  XInternAtom(connection, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  const long pid = static_cast<long>(getpid());
  XChangeProperty(connection, window, XInternAtom(connection, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // The window is already on screen: managers and task bars see the names at once.
  XFlush(connection);
}

bool set_detectable_auto_repeat(void* display) {
  if (!display) return false;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(static_cast<Display*>(display), True, &supported);
  return supported == True;
}

void mark_connection_quiet(void* display, bool quiet) {
  if (quiet) install_quiet_error_handler();
  std::lock_guard<std::mutex> guard(quiet_mutex);
  auto* connection = static_cast<Display*>(display);
  auto found = std::find(quiet_connections.begin(), quiet_connections.end(), connection);
  if (quiet && found == quiet_connections.end()) quiet_connections.push_back(connection);
  if (!quiet && found != quiet_connections.end()) quiet_connections.erase(found);
}

bool start_window_watch(unsigned long window, window_watch_handlers handlers) {
  if (!window) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  mark_connection_quiet(display, true);
  XSelectInput(display, window, FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
  XSync(display, False);
  try {
    std::thread(watch_window, display, window, std::move(handlers)).detach();
  } catch (const std::system_error&) {
    mark_connection_quiet(display, false);
    XCloseDisplay(display);
    return false;
  }
  return true;
}

bool program_window_focused() { return window_focused.load(); }

void watch_exposures(void* display, void (*handler)()) {
  if (!display || !handler) return;
  if (exposure_handler.exchange(handler) != nullptr) return;
  read_events_as_they_come(static_cast<Display*>(display), {Expose, MapNotify}, note_exposure);
}

bool window_manager_running(void* display) {
  if (!display) return false;
  Display* connection = static_cast<Display*>(display);
  const Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", False);
  // A manager that has gone may have left its check window's name behind, so the window named may
  // no longer exist.
  install_quiet_error_handler();
  ++error_trap_depth;
  const auto check_window = [&](Window window) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(connection, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &remaining, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
      found = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data) XFree(data);
    return found;
  };
  const Window manager = check_window(DefaultRootWindow(connection));
  const bool running = manager != None && check_window(manager) == manager;
  XSync(connection, False);
  --error_trap_depth;
  return running;
}

bool window_manager_takes_full_screen(void* display) {
  if (!window_manager_running(display)) return false;
  Display* connection = static_cast<Display*>(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool supported = false;
  const Atom full_screen = XInternAtom(connection, "_NET_WM_STATE_FULLSCREEN", False);
  if (XGetWindowProperty(connection, DefaultRootWindow(connection),
                         XInternAtom(connection, "_NET_SUPPORTED", False), 0, 4096, False, XA_ATOM, &type,
                         &format, &count, &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) supported = supported || atoms[i] == full_screen;
  }
  if (data) XFree(data);
  return supported;
}

void request_full_screen_state(void* display, unsigned long window, bool on) {
  if (!display || !window) return;
  Display* connection = static_cast<Display*>(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = on ? 1 : 0;  // add or remove
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(connection, "_NET_WM_STATE_FULLSCREEN", False));
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(connection, DefaultRootWindow(connection), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(connection);
}

int32_t full_screen_state(void* display, unsigned long window) {
  if (!display || !window) return 0;
  return holds_full_screen(static_cast<Display*>(display), window) ? 1 : 0;
}

}  // namespace platform
