// The keyboard's lock states and held modifier keys, read from the X server named by DISPLAY on a
// connection of our own. Without a server everything reads as up and off.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/platform.h"
#include "platform/x11_window.h"

namespace platform {

namespace {

std::mutex hook_mutex;
std::function<key_states()> states_hook;

// The connection is opened on first use and kept: the housekeeping thread asks about every 32 ms.
std::mutex connection_mutex;
Display* connection = nullptr;
bool connection_tried = false;

Display* open_connection() {
  if (!connection_tried) {
    connection_tried = true;
    connection = XOpenDisplay(nullptr);
    if (connection) mark_connection_quiet(connection, true);
  }
  return connection;
}

bool indicator_on(Display* display, const char* name, bool fallback) {
  Bool on = False;
  if (XkbGetNamedIndicator(display, XInternAtom(display, name, False), nullptr, &on, nullptr, nullptr)) {
    return on == True;
  }
  return fallback;
}

bool key_down(Display* display, const char keys[32], KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

key_states read_from_server() {
  std::lock_guard<std::mutex> guard(connection_mutex);
  Display* display = open_connection();
  if (!display) return key_states{};
  key_states states{};
  // The locked modifiers answer for Caps Lock and Num Lock when the keymap has no indicators
  // with the usual names.
  XkbStateRec state{};
  unsigned int locked = 0;
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) locked = state.locked_mods;
  const unsigned int num_lock_mask = XkbKeysymToModifiers(display, XK_Num_Lock);
  states.caps_lock_on = indicator_on(display, "Caps Lock", (locked & LockMask) != 0);
  states.num_lock_on = indicator_on(display, "Num Lock", num_lock_mask && (locked & num_lock_mask) != 0);
  states.scroll_lock_on = indicator_on(display, "Scroll Lock", false);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  states.scroll_lock_down = key_down(display, keys, XK_Scroll_Lock);
  states.left_shift_down = key_down(display, keys, XK_Shift_L);
  states.right_shift_down = key_down(display, keys, XK_Shift_R);
  states.left_ctrl_down = key_down(display, keys, XK_Control_L);
  states.right_ctrl_down = key_down(display, keys, XK_Control_R);
  states.left_alt_down = key_down(display, keys, XK_Alt_L);
  states.right_alt_down = key_down(display, keys, XK_Alt_R) || key_down(display, keys, XK_ISO_Level3_Shift);
  return states;
}

}  // namespace

void set_key_states_hook(std::function<key_states()> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex);
  states_hook = std::move(hook);
}

key_states query_key_states() {
  std::function<key_states()> hook;
  {
    std::lock_guard<std::mutex> guard(hook_mutex);
    hook = states_hook;
  }
  if (hook) return hook();
  return read_from_server();
}

}  // namespace platform
