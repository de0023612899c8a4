// The program window's X11 pieces that the window library leaves out: its id, fixed size hints,
// detectable auto-repeat, quiet error handling for our own connections and the key watch.
#include "platform/x11_window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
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

// Linux key codes (X keycode - 8 on the evdev keymap) of the keys that carry an extended PC scan
// code, with that code.
struct extended_key {
  uint32_t linux_code;
  int32_t scan_code;
};
constexpr extended_key extended_keys[] = {
    {96, 0x11C},  {97, 0x11D},  {98, 0x135},  {99, 0x137},  {100, 0x138}, {102, 0x147}, {103, 0x148},
    {104, 0x149}, {105, 0x14B}, {106, 0x14D}, {107, 0x14F}, {108, 0x150}, {109, 0x151}, {110, 0x152},
    {111, 0x153}, {119, 0x045}, {125, 0x15B}, {126, 0x15C}, {127, 0x15D},
};

void watch_keys(Display* display, Window window, std::function<void(const raw_key_event&)> handler,
                std::function<void()> exposure_handler) {
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == DestroyNotify && event.xdestroywindow.window == window) break;
    if (event.type == FocusIn) {
      raw_key_event focus{};
      focus.focus_in = true;
      focus.scan_code = -1;
      handler(focus);
      continue;
    }
    if (event.type == Expose) {
      if (event.xexpose.count == 0 && exposure_handler) exposure_handler();
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    const XKeyEvent& key = event.xkey;
    raw_key_event raw{};
    raw.keycode = key.keycode;
    raw.keysym = static_cast<uint32_t>(XkbKeycodeToKeysym(display, static_cast<KeyCode>(key.keycode), 0, 0));
    raw.down = event.type == KeyPress;
    raw.control = (key.state & ControlMask) != 0;
    raw.alt = (key.state & Mod1Mask) != 0;
    raw.scan_code = scan_code_for_keycode(key.keycode);
    handler(raw);
  }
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

void set_window_process_id(void* display, unsigned long window) {
  if (!display || !window) return;
  Display* connection = static_cast<Display*>(display);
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

int32_t scan_code_for_keycode(uint32_t keycode) {
  if (keycode < 8) return -1;
  const uint32_t linux_code = keycode - 8;
  if (linux_code == 69) return 0x145;  // Num Lock shares 0x45 with Pause, but as an extended key.
  if ((linux_code >= 1 && linux_code <= 83) || (linux_code >= 86 && linux_code <= 88)) {
    return static_cast<int32_t>(linux_code);
  }
  for (const extended_key& key : extended_keys) {
    if (key.linux_code == linux_code) return key.scan_code;
  }
  return -1;
}

bool start_key_watch(unsigned long window, std::function<void(const raw_key_event&)> key_handler,
                     std::function<void()> exposure_handler) {
  if (!window || !key_handler) return false;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  mark_connection_quiet(display, true);
  set_detectable_auto_repeat(display);
  XSelectInput(display, window,
               KeyPressMask | KeyReleaseMask | ExposureMask | FocusChangeMask | StructureNotifyMask);
  XSync(display, False);
  try {
    std::thread(watch_keys, display, window, std::move(key_handler), std::move(exposure_handler)).detach();
  } catch (const std::system_error&) {
    mark_connection_quiet(display, false);
    XCloseDisplay(display);
    return false;
  }
  return true;
}

bool enter_key_down(void* display) {
  if (display == nullptr) return false;
  Display* connection = static_cast<Display*>(display);
  char keys[32] = {};
  XQueryKeymap(connection, keys);
  for (const KeySym keysym : {XK_Return, XK_KP_Enter}) {
    const KeyCode code = XKeysymToKeycode(connection, keysym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

}  // namespace platform
