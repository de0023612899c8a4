// Temporary: the shared X11 pieces, until their full version lands.
#include "platform/x11_util.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/x11_connection.h"

namespace platform::x11 {

namespace {
std::mutex mutex;
std::map<Display*, atom_set> atom_sets;
std::map<Display*, int> traps;
std::atomic<Window> program_window_id{0};

int error_handler(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = traps.find(display);
    if (found != traps.end() && found->second > 0) return 0;
  }
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "ostrovane: X error %s on request %d\n", text, event->request_code);
  _exit(1);
}
}  // namespace

const atom_set& atoms(Display* display) {
  std::lock_guard<std::mutex> guard(mutex);
  auto found = atom_sets.find(display);
  if (found != atom_sets.end()) return found->second;
  static const char* names[] = {
      "_NET_WM_STATE",      "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",        "_NET_WM_STATE_MODAL",
      "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",           "_NET_SUPPORTING_WM_CHECK",   "_NET_WM_NAME",
      "_NET_WM_PID",        "_NET_WM_WINDOW_TYPE",      "_NET_WM_WINDOW_TYPE_DIALOG", "UTF8_STRING",
      "WM_DELETE_WINDOW",   "_MOTIF_WM_HINTS"};
  Atom list[14] = {};
  XInternAtoms(display, const_cast<char**>(names), 14, False, list);
  atom_set set{list[0], list[1], list[2], list[3],  list[4],  list[5],  list[6],
               list[7], list[8], list[9], list[10], list[11], list[12], list[13]};
  return atom_sets.emplace(display, set).first->second;
}

bool property_holds_atom(Display* display, Window window, Atom property, Atom wanted) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, XA_ATOM, &type, &format, &count,
                         &remaining, &data) == Success &&
      data != nullptr && format == 32) {
    const Atom* list = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || list[i] == wanted;
  }
  if (data) XFree(data);
  return found;
}

void send_to_window_manager(Display* display, Window window, Atom message_type, long d0, long d1, long d2,
                            long d3) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message_type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = d0;
  event.xclient.data.l[1] = d1;
  event.xclient.data.l[2] = d2;
  event.xclient.data.l[3] = d3;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

void name_window(Display* display, Window window, const std::string& title) {
  XStoreName(display, window, title.c_str());
  XClassHint class_hint{const_cast<char*>("ostrovane"), const_cast<char*>("Ostrovane")};
  XSetClassHint(display, window, &class_hint);
  XChangeProperty(display, window, atoms(display).net_wm_name, atoms(display).utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, atoms(display).net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XFlush(display);
}

void fix_window_size(Display* display, Window window, int32_t width, int32_t height) {
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  XGetWMNormalHints(display, window, hints, &supplied);
  if (width > 0 && height > 0) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
  } else {
    hints->flags &= ~(PMinSize | PMaxSize);
  }
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

bool set_detectable_auto_repeat(Display* display) {
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  return supported == True;
}

bool window_manager_running(Display* display) {
  error_trap trap(display);
  const auto check_window = [&](Window window) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    Window found = None;
    if (XGetWindowProperty(display, window, atoms(display).net_supporting_wm_check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
      found = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
    }
    if (data) XFree(data);
    return found;
  };
  const Window manager = check_window(DefaultRootWindow(display));
  return manager != None && check_window(manager) == manager;
}

bool window_manager_supports(Display* display, Atom hint) {
  return window_manager_running(display) &&
         property_holds_atom(display, DefaultRootWindow(display), atoms(display).net_supported, hint);
}

bool window_is_viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return window != None && XGetWindowAttributes(display, window, &attributes) &&
         attributes.map_state == IsViewable;
}

void request_activation(Display* display, Window window, Window currently_active) {
  send_to_window_manager(display, window, atoms(display).net_active_window, 1, CurrentTime,
                         static_cast<long>(currently_active));
}

void set_program_window(Window window) { program_window_id = window; }
Window program_window() { return program_window_id.load(); }

void take_error_trap(Display* display) {
  std::lock_guard<std::mutex> guard(mutex);
  traps[display] += 1;
}
void release_error_trap(Display* display) {
  std::lock_guard<std::mutex> guard(mutex);
  if (--traps[display] <= 0) traps.erase(display);
}
error_trap::error_trap(Display* display) : display_(display) { take_error_trap(display); }
error_trap::~error_trap() {
  XSync(display_, False);
  release_error_trap(display_);
}

void install_error_handlers() {
  XSetErrorHandler(error_handler);
  watch_for_lost_x_connection();
}

}  // namespace platform::x11
