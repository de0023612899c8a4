// The watch of the program's window (its focus, the window manager's full-screen state and its
// end) on a connection and a thread of its own, and the noting of its exposures.
#include "platform/x11_window.h"

#include <X11/Xlib.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/x11_event_hook.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

std::atomic<bool> window_focused{false};

// The exposure watch's handler.
std::atomic<void (*)()> exposure_handler{nullptr};

void note_exposure(const XEvent& event) {
  void (*handler)() = exposure_handler.load();
  if (handler != nullptr && (event.type == MapNotify || (event.type == Expose && event.xexpose.count == 0))) {
    handler();
  }
}

void watch_window(Display* display, Window window, window_watch_handlers handlers) {
  const Atom net_wm_state = x11::atoms(display).net_wm_state;
  bool full_screen_on = x11::full_screen_state(display, window);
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
      const bool on = x11::full_screen_state(display, window);
      if (on != full_screen_on && handlers.full_screen) handlers.full_screen(on);
      full_screen_on = on;
    }
  }
  window_focused = false;
  if (handlers.destroyed) handlers.destroyed();
  // The connection's trap goes with it.
  XCloseDisplay(display);
}

}  // namespace

bool start_window_watch(unsigned long window, window_watch_handlers handlers) {
  if (!window) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // Every request of the watch is about a window that another program may destroy at any moment.
  x11::take_error_trap(display);
  XSelectInput(display, window, FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
  XSync(display, False);
  try {
    std::thread(watch_window, display, window, std::move(handlers)).detach();
  } catch (const std::system_error&) {
    XCloseDisplay(display);
    return false;
  }
  return true;
}

bool program_window_focused() { return window_focused.load(); }

unsigned long program_window() { return x11::program_window(); }

void watch_exposures(void* display, void (*handler)()) {
  if (!display || !handler) return;
  if (exposure_handler.exchange(handler) != nullptr) return;
  read_events_as_they_come(static_cast<Display*>(display), {Expose, MapNotify}, note_exposure);
}

}  // namespace platform
