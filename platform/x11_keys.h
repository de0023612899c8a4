// The program window's key events as the X server sends them, and what each one means for the
// console's key handlers.
//
// The window library turns a key into whatever Xlib's XLookupString makes of it: Ctrl folds
// digits and punctuation into control characters (Ctrl+3 arrives as Esc), Shift+Tab and the
// keypad's Delete arrive as nothing the handlers take, and AltGr is reported neither pressed nor
// released. So the window layer takes every key event from the X server itself, in the order the
// server sent them, and translates it once from the key's code and the modifier state: the
// character the key produces (looked up without Ctrl, since the handlers take Ctrl from the keys
// they hold), a special key in the window library's numbering, Pause or Break, or nothing.
//
// The header keeps Xlib's own header out of its users; displays travel as void*.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace platform {

// One key press or release: the server's key code and the modifier and group state (the X
// event's state field, the state just before the event), and the window it was sent to.
struct x11_key_event {
  uint32_t keycode = 0;
  uint32_t state = 0;
  bool down = false;
  unsigned long window = 0;
};

// Records every key press and release that arrives on the connection, in the order the server
// sent them, as the connection reads them and before anyone handles them; the events still go on
// to the window library as before. Call once, on the thread that reads the connection's events.
// Returns false without a connection.
bool record_key_events(void* display);
// The key events recorded since the last call, oldest first. Any thread.
std::vector<x11_key_event> take_recorded_key_events();

// What a key event means for the key handlers.
enum class window_key_kind {
  none,       // no key the handlers take (lock keys, AltGr, dead keys, keys without a character)
  character,  // value: the character, 0 to 255 (Latin-1)
  special,    // value: the window library's special key number (F1 = 1, Left = 100, ...)
  pause,      // the Pause key
  break_key,  // Ctrl+Pause, which the keyboard calls Break
};
struct window_key {
  window_key_kind kind = window_key_kind::none;
  int32_t value = 0;
  // For a character: the modifiers that it was looked up with, as the window library reports
  // them (1 Shift or Caps Lock, 4 Alt; never 2 Ctrl, since the character is looked up without).
  int32_t modifiers = 0;
  // Whether the window system treats the key as a system key (typed with Alt held, Alt itself or
  // F10), which the keyboard input device does not take.
  bool system_key = false;
};

// Translates a key event with the display's current keyboard layout:
// - the modifier keys (by the symbol of the key's first level) are the special keys 112 to 117;
//   AltGr (ISO_Level3_Shift, Mode_switch) is no modifier of the handlers and gives nothing;
// - Pause gives pause, or break_key with Ctrl held;
// - Shift+Tab (ISO_Left_Tab) is the character 9, the keypad's Delete the character 127 (Delete);
// - a key that produces a character gives it as the layout makes it with Shift, Caps Lock,
//   Num Lock and AltGr, but without Ctrl: Ctrl+3 is '3' and Ctrl+A is 'a';
// - the function, cursor and editing keys, the keypad's among them, give their special numbers.
window_key translate_key_event(void* display, const x11_key_event& event);

// Which of the six modifier keys the state leaves possibly down: a key whose modifier bit is
// missing from a key event's state has been let go, even where its release was never seen.
modifier_keys modifier_keys_possibly_down(void* display, uint32_t state);

// PC scan code (with 0x100 for the extended keys) of an X keycode of the evdev keymap, -1 for a
// key that has none.
int32_t scan_code_for_keycode(uint32_t keycode);

}  // namespace platform
