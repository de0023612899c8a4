// The program window's X11 pieces that the window library leaves out: its id, fixed size hints
// and names, detectable auto-repeat, quiet error handling for our own connections and the watch
// of its focus and exposures.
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

namespace platform {

namespace {

std::atomic<unsigned long> program_window_id{0};

std::mutex quiet_mutex;
std::vector<Display*> quiet_connections;
XErrorHandler previous_error_handler = nullptr;

int quiet_error_handler(Display* display, XErrorEvent* event) {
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

void watch_window(Display* display, Window window, window_watch_handlers handlers) {
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.window == window) break;
    if (event.type == FocusIn || event.type == FocusOut) {
      // Focus moving between the window's own parts is no change for the program.
      if (event.xfocus.detail == NotifyInferior || event.xfocus.detail == NotifyPointer) continue;
      window_focused = event.type == FocusIn;
      if (handlers.focus) handlers.focus(event.type == FocusIn);
    } else if (event.type == Expose) {
      if (event.xexpose.count == 0 && handlers.exposure) handlers.exposure();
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
  XSelectInput(display, window, ExposureMask | FocusChangeMask | StructureNotifyMask);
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

}  // namespace platform
