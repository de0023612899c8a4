// The program window's key events as the X server sends them, and what each one means for the
// console's key handlers. Internal to the platform layer; it uses Xlib's own types.
//
// The window library turns a key into whatever Xlib's XLookupString makes of it: Ctrl folds
// digits and punctuation into control characters (Ctrl+3 arrives as Esc), Shift+Tab and the
// keypad's Delete arrive as nothing the handlers take, AltGr is reported neither pressed nor
// released, and the character follows Xlib's character set of the moment. So the window takes
// every key event from the X server itself, in the order the server sent them, and translates it
// once from the key's code and the modifier state.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "platform/key_states.h"
#include "platform/window.h"

namespace platform {

// One key press or release: the server's key code and the modifier and group state (the X
// event's state field, the state just before the event).
struct x11_key_event {
  uint32_t keycode = 0;
  uint32_t state = 0;
  bool down = false;
};

// Translates a key event with the display's current keyboard layout:
// - the modifier keys (by the symbol of the key's first level) are the special keys of Shift,
//   Ctrl and Alt; AltGr (ISO_Level3_Shift, Mode_switch) is no modifier of the handlers and gives
//   nothing;
// - Pause gives pause, or break_key with Ctrl held;
// - Shift+Tab (ISO_Left_Tab) is the character 9, the keypad's Delete the character 127 (Delete);
// - a key that produces a character gives it as the layout makes it with Shift, Caps Lock,
//   Num Lock and AltGr, but without Ctrl (Ctrl+3 is '3' and Ctrl+A is 'a'). The character is
//   the key's symbol, whatever Xlib's character set: a Latin-1 symbol is its own code, a Unicode
//   symbol of the first 256 code points is that code point, and the editing and keypad symbols
//   give the control and ASCII characters that X11 gives them; any other symbol gives none;
// - the function, cursor and editing keys, the keypad's among them, give their special numbers.
window_key translate_key_event(Display* display, const x11_key_event& event);

// The whole event for the handlers: the translation, the scan code and the modifier keys that the
// event's state leaves possibly down.
key_event make_key_event(Display* display, const x11_key_event& event);

// Which of the six modifier keys the state leaves possibly down: a key whose modifier bit is
// missing from a key event's state has been let go, even where its release was never seen.
modifier_keys modifier_keys_possibly_down(Display* display, uint32_t state);

// PC scan code (with 0x100 for the extended keys) of an X keycode of the evdev keymap, -1 for a
// key that has none.
int32_t scan_code_for_keycode(uint32_t keycode);

}  // namespace platform
