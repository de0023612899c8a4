// The keyboard's lock states and held modifier keys, read from the X server named by DISPLAY on a
// connection of our own. Without a server everything reads as up and off.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/platform.h"
#include "platform/x11_util.h"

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
    if (connection) x11::take_error_trap(connection);
  }
  return connection;
}

// Indicator numbers of the three lock lights, looked up once per connection (-1: the keymap has
// no indicator of that name, and the locked modifiers answer instead).
struct lock_indicators {
  int caps = -1, num = -1, scroll = -1;
};

int indicator_number(Display* display, const char* name) {
  int number = -1;
  if (!XkbGetNamedIndicator(display, XInternAtom(display, name, False), &number, nullptr, nullptr, nullptr)) {
    return -1;
  }
  return number;
}

const lock_indicators& indicators_of(Display* display) {
  static lock_indicators found;
  static bool looked = false;
  if (!looked) {
    looked = true;
    found.caps = indicator_number(display, "Caps Lock");
    found.num = indicator_number(display, "Num Lock");
    found.scroll = indicator_number(display, "Scroll Lock");
  }
  return found;
}

bool key_down(Display* display, const char keys[32], KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(display, keysym);
  return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// The housekeeping thread asks about thirty times a second, so the answer takes two round trips
// to the server: the indicator lights and the keymap.
key_states read_from_server() {
  std::lock_guard<std::mutex> guard(connection_mutex);
  Display* display = open_connection();
  if (!display) return key_states{};
  key_states states{};
  const lock_indicators& lights = indicators_of(display);
  unsigned int lit = 0;
  XkbGetIndicatorState(display, XkbUseCoreKbd, &lit);
  unsigned int locked = 0;
  if (lights.caps < 0 || lights.num < 0) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) locked = state.locked_mods;
  }
  const auto lit_or = [lit](int number, bool fallback) {
    return number >= 0 ? (lit & (1u << number)) != 0 : fallback;
  };
  const unsigned int num_lock_mask = lights.num < 0 ? XkbKeysymToModifiers(display, XK_Num_Lock) : 0;
  states.caps_lock_on = lit_or(lights.caps, (locked & LockMask) != 0);
  states.num_lock_on = lit_or(lights.num, num_lock_mask && (locked & num_lock_mask) != 0);
  states.scroll_lock_on = lit_or(lights.scroll, false);
  char keys[32] = {};
  XQueryKeymap(display, keys);
  states.scroll_lock_down = key_down(display, keys, XK_Scroll_Lock);
  states.left_shift_down = key_down(display, keys, XK_Shift_L);
  states.right_shift_down = key_down(display, keys, XK_Shift_R);
  states.left_ctrl_down = key_down(display, keys, XK_Control_L);
  states.right_ctrl_down = key_down(display, keys, XK_Control_R);
  states.left_alt_down = key_down(display, keys, XK_Alt_L);
  // AltGr (ISO_Level3_Shift on layouts that have it) chooses characters, like Shift; it is not the
  // right Alt of the key handlers.
  states.right_alt_down = key_down(display, keys, XK_Alt_R);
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
