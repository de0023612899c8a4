// Key events, the emulated keyboard buffer and the key read.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/key_states.h"

namespace console {

struct text_value;

// Key codes that name keys which are not characters or extended keys.
inline constexpr int32_t key_character_zero = 200013;
inline constexpr int32_t key_pause = 100019;
inline constexpr int32_t key_num_lock = 100300;
inline constexpr int32_t key_caps_lock = 100301;
inline constexpr int32_t key_scroll_lock = 100302;
inline constexpr int32_t key_right_shift = 100303;
inline constexpr int32_t key_left_shift = 100304;
inline constexpr int32_t key_right_ctrl = 100305;
inline constexpr int32_t key_left_ctrl = 100306;
inline constexpr int32_t key_right_alt = 100307;
inline constexpr int32_t key_left_alt = 100308;
inline constexpr int32_t key_break = 100318;
inline constexpr int32_t key_scroll_lock_state = 200011;
inline constexpr int32_t key_insert_state = 200012;

// Control bytes that a key read can give. Prompted input acts on some of them and ignores the rest
// instead of printing them.
inline constexpr uint8_t control_bell = 7;
inline constexpr uint8_t control_backspace = 8;
inline constexpr uint8_t control_tab = 9;
inline constexpr uint8_t control_line_feed = 10;
inline constexpr uint8_t control_home = 11;
inline constexpr uint8_t control_form_feed = 12;
inline constexpr uint8_t control_enter = 13;  // carriage return
inline constexpr uint8_t control_cursor_right = 28;
inline constexpr uint8_t control_cursor_left = 29;
inline constexpr uint8_t control_cursor_up = 30;
inline constexpr uint8_t control_cursor_down = 31;

// Offsets of the emulated keyboard buffer in the conventional memory block.
inline constexpr uint32_t keyboard_head_offset = 0x41A;
inline constexpr uint32_t keyboard_tail_offset = 0x41C;

// Empties the held-key table, the key-hit queue, the scan-code history and the keyboard
// device's events, enters the key traps switched off, forgets the modifier source and sets head
// and tail to 0x1E (start-up before take_over_keys, and tests).
void keyboard_init();

// Window-layer events (initial thread). A character comes as the keyboard layout makes it without
// Ctrl (Delete as 127), a special key by the window library's number (platform/special_keys.h);
// Shift, Ctrl and Alt count from the held-key table, where their own events put them.
void ascii_key_event(uint8_t character, int32_t down);
void special_key_event(int32_t number, int32_t down);

// The kinds of window_event_hook: the close button (a and b unused), the Pause or Break key (a
// the key code, b > 0 down, otherwise up) and relative mouse motion (a, b the distances).
enum window_event_kind : int32_t {
  window_event_close_button = 1,
  window_event_pause_or_break = 2,
  window_event_mouse_motion = 3,
};
int32_t window_event_hook(int32_t kind, int32_t a, int32_t b);
// A plain key message for the keyboard input device: scan code with the extended-key bit
// (9 bits), down 1 or 0.
int32_t device_key_hook(int32_t scan_code, int32_t down);

// One key event each; they take the event lock themselves.
void key_down(int32_t code);
void key_up(int32_t code);
// The held-key table and the status bytes at 0x417, 0x418 and 0x496. Each takes the event lock
// (the lock around each key event) itself, so any thread may call them.
int32_t key_is_held(int32_t code);
void hold_key(int32_t code);
void release_key(int32_t code);
void refresh_keyboard_status();

// Brings the held-key table in line with the six modifier keys as they are (or may be): with
// report_presses, a key that is down and not held is reported pressed; then a held key that is
// up is reported released. In the keyboard's order (left Ctrl, right Ctrl, left Shift, right
// Shift, left Alt, right Alt), all presses before all releases. Takes the event lock.
void bring_modifiers_in_line(const platform::modifier_keys& keys, bool report_presses);

// Start-up: reports the keys down or toggled now, refreshes the status bytes, empties
// the key-hit queue and sets the buffer's head and tail.
void take_over_keys();
// Housekeeping, whenever the X server reports a change of the keyboard's state: mirrors Scroll
// Lock, Caps Lock and Num Lock into the handlers, and out of the window's focus releases the
// modifiers let go.
void mirror_lock_keys();

// Program thread: one key from the buffer as a temporary text of length 0, 1 or 2. A read that
// follows an empty one waits until a key arrives or the event flag or the stop flag is set, unless
// the caller has waited with wait_for_key since the previous read.
text_value* read_key();

// Program thread: the wait of a key poll. Returns when a key waits in the buffer (and no error is
// pending, which would keep the read from taking it), the stop flag is set or, with
// event_flag_ends_it, the event flag is set, or after ms milliseconds
// (platform::wait_forever: no limit); at once when one of them holds already. Every key-down and
// every change of the two flags ends it, and so may a wake-up for another wait of the program
// thread: the caller looks at what it waits for and waits again.
void wait_for_key(uint32_t ms, bool event_flag_ends_it);

// For tests: the number of keys waiting in the buffer.
int32_t keys_waiting();

// For tests: whether the program thread sleeps in wait_for_key now.
bool program_waits_for_key();

// For tests: the records that the handlers keep and this program never reads back.
struct keyboard_records {
  std::vector<int32_t> held_keys;     // in the order the keys went down
  std::vector<int32_t> key_hits;      // the key-hit queue's entries, oldest first
  std::vector<uint8_t> scan_history;  // oldest first
  int32_t device_events;              // events of the keyboard input device
};
keyboard_records keyboard_records_now();

}  // namespace console
