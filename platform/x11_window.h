// The X11 side of the program's window: what the window library does not offer on X11. The
// program's window id (for dialogs that belong to it), its fixed size for the window manager, the
// watch for the keys that the window library never reports (Pause, Break) and the raw key events
// of the keyboard input device.
//
// The header keeps Xlib's own header out of its users; displays and windows travel as void* and
// unsigned long (an XID).
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The program's top-level window, 0 while there is none. Any thread.
void set_program_window(unsigned long window);
unsigned long program_window();

// Tells the window manager that the window has exactly this size (no sizing frame). With a width
// or height of 0 the limits are lifted again (for full screen). Call on the thread that owns the
// display connection.
void fix_window_size(void* display, unsigned long window, int32_t width, int32_t height);

// Marks the window with our process id (_NET_WM_PID), by which window managers and tools find
// the windows of a process.
void set_window_process_id(void* display, unsigned long window);

// Turns on detectable auto-repeat for a display connection, so that a held key repeats as
// presses without releases in between. Returns false when the server cannot do it.
bool set_detectable_auto_repeat(void* display);

// One key press or release on the program's window, as the watch sees it; or, with focus_in set
// and no key, the window getting the keyboard focus back.
struct raw_key_event {
  uint32_t keycode;
  uint32_t keysym;  // the key's keysym without modifiers (level 1 of group 1)
  bool down;
  bool control;       // a Control modifier was held when the event happened
  bool alt;           // Mod1 (Alt) was held
  int32_t scan_code;  // PC scan code with the extended-key bit (0x100), or -1 when unknown
  bool focus_in = false;
};

// Watches the window's key presses and releases from a connection and a thread of its own and
// hands each to the key handler on that thread; the exposure handler hears when part of the
// window has lost its picture and must be drawn again. The watch ends when the window is
// destroyed. Returns false when no connection could be made.
bool start_key_watch(unsigned long window, std::function<void(const raw_key_event&)> key_handler,
                     std::function<void()> exposure_handler);

// Whether the Enter key (the main one or the keypad's) is down now, asked on the window
// library's connection. Initial thread only.
bool enter_key_down(void* display);

// PC scan code (with 0x100 for the extended keys) of an X keycode of the evdev keymap, -1 for a
// key that has none.
int32_t scan_code_for_keycode(uint32_t keycode);

// X errors on a connection marked quiet are ignored: the failed request simply has no effect
// (for instance a query of a window that has just been destroyed). Errors on every other
// connection go to the handler that was installed before. Any thread.
void mark_connection_quiet(void* display, bool quiet);

// Glyphs for message boxes when the X server has no core font: 256 glyphs of 16 rows, one byte
// per row with bit 7 leftmost. The table must live as long as the process.
void set_message_box_glyphs(const uint8_t* rows_8x16);

}  // namespace platform
