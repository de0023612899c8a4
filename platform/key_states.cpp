// The keyboard's lock states and held modifier keys, read from the X server named by DISPLAY on a
// connection of our own, and the server's reports of their changes on the same connection.
// Without a server everything reads as up and off, and no change is ever reported.
#include "platform/key_states.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>

#include "platform/lost_server_fault.h"
#include "platform/waits.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

std::mutex hook_mutex;
std::function<key_states()> states_hook;

bool hook_set() {
  std::lock_guard<std::mutex> guard(hook_mutex);
  return static_cast<bool>(states_hook);
}

// The connection is opened on first use and kept. Every use of it (the start-up, the window's
// focus changes, the housekeeping thread's mirroring and its reading of the reports) holds the
// mutex, so that Xlib's queue of reports is read by one thread at a time.
std::mutex connection_mutex;
Display* connection = nullptr;
bool connection_tried = false;
std::atomic<int> connection_descriptor{-1};
// The event type of every XKB report on the connection (0: the server has no XKB, and nothing is
// reported).
int xkb_event_type = 0;

std::atomic<uint64_t> server_queries{0};
std::atomic<bool> change_noted{false};

// Asks for the reports that a change of the keys we read makes: the modifier state (a Shift,
// Ctrl or Alt pressed or let go, a lock turning on or off) and the indicator lights. Pointer
// buttons and keyboard groups change the state too, but nothing we read.
void ask_for_key_state_reports(Display* display) {
  int opcode = 0, error_base = 0;
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &xkb_event_type, &error_base, &major, &minor)) {
    xkb_event_type = 0;
    return;
  }
  constexpr unsigned long modifier_changes =
      XkbModifierStateMask | XkbModifierBaseMask | XkbModifierLatchMask | XkbModifierLockMask;
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, modifier_changes, modifier_changes);
  XkbSelectEventDetails(display, XkbUseCoreKbd, XkbIndicatorStateNotify, XkbAllIndicatorsMask,
                        XkbAllIndicatorsMask);
  XFlush(display);
  connection_descriptor.store(ConnectionNumber(display));
  note_server_connection(ConnectionNumber(display));
}

// Caller holds connection_mutex.
Display* open_connection() {
  if (!connection_tried) {
    connection_tried = true;
    connection = XOpenDisplay(nullptr);
    if (connection) {
      x11::take_error_trap(connection);
      ask_for_key_state_reports(connection);
    }
  }
  return connection;
}

// Indicator numbers of the three lock lights, looked up once per process on its one key-state
// connection, under connection_mutex (-1: the keymap has no indicator of that name, and the
// locked modifiers answer instead).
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

// Two round trips to the server: the indicator lights and the keymap. They are asked only at the
// start-up, at the window's focus changes and after the server reported a change.
key_states read_from_server() {
  std::lock_guard<std::mutex> guard(connection_mutex);
  Display* display = open_connection();
  if (!display) return key_states{};
  server_queries.fetch_add(1);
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
  // Reports that came in with the answers now wait in Xlib's queue, where the descriptor no longer
  // shows them: the housekeeping thread is told to read them.
  if (XEventsQueued(display, QueuedAlready) > 0) wake_housekeeping();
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

int key_state_change_descriptor() { return hook_set() ? -1 : connection_descriptor.load(); }

bool take_key_state_changes() {
  bool changed = change_noted.exchange(false);
  if (hook_set()) return changed;
  std::lock_guard<std::mutex> guard(connection_mutex);
  Display* display = open_connection();
  if (!display) return changed;
  // XPending reads what the descriptor holds without waiting; every report is taken, and any of
  // ours counts (nothing else is asked for on this connection).
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (xkb_event_type != 0 && event.type == xkb_event_type) changed = true;
  }
  return changed;
}

void note_key_state_change() {
  change_noted.store(true);
  wake_housekeeping();
}

uint64_t key_state_queries() { return server_queries.load(); }

}  // namespace platform
