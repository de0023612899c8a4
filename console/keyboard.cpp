// Key events from the window layer, the emulated keyboard buffer and the key read.
//
// Key events arrive on the initial thread (as the window's event loop drains its event queue) and
// on the housekeeping thread (the lock-key mirroring). One mutex makes them take turns: it guards the held-key table, the key-hit
// queue, the scan-code history, the key traps, the keyboard device's events and the status bytes.
// Each public function takes it once; what they share runs with it held (the *_locked helpers).
// The buffer itself is a single-producer, single-consumer ring in the conventional memory block:
// key_down fills slots and publishes the tail, read_key on the program thread takes slots and
// publishes the head, and neither side ever writes the other's index. Every key-down wakes the
// program thread's wait for a key.
#include "console/keyboard.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "console/conventional_memory.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/special_keys.h"
#include "platform/threads.h"
#include "platform/waits.h"
#include "platform/window.h"

namespace console {

namespace {

// Buffer layout: head and tail hold offsets relative to 0x400 of the slot they name; a slot is a
// character byte and a scan-code byte.
constexpr uint32_t bios_area_offset = 0x400;
constexpr uint8_t buffer_first_slot = 0x1E;
constexpr uint8_t buffer_past_last_slot = 0x3E;
constexpr uint8_t slot_bytes = 2;
constexpr int32_t buffer_bytes = buffer_past_last_slot - buffer_first_slot;

// Keyboard status bytes rewritten by refresh_keyboard_status.
constexpr uint32_t status_offset_1 = 0x417;
constexpr uint32_t status_offset_2 = 0x418;
constexpr uint32_t status_offset_3 = 0x496;

// Extended key codes that the rules name.
constexpr int32_t key_f4 = 0x3E00;
constexpr int32_t key_insert = 0x5200;
constexpr int32_t key_delete = 0x5300;

// Modifier states, in the column order of the translation table.
enum modifier_state { modifier_none = 0, modifier_shift = 1, modifier_ctrl = 2, modifier_alt = 3 };

// One row of the key translation table: the key's scan code and its result for each modifier
// state. A result of 0 drops the key, 1 to 255 is a character stored with the row's scan code,
// and 256 or more is an extended key stored as character 0 with the result's high byte.
struct key_row {
  uint8_t scan_code;
  uint16_t results[4];
};

constexpr uint16_t dropped = 0;
constexpr uint16_t extended(uint32_t scan_code) { return static_cast<uint16_t>(scan_code << 8); }

struct character_pair_row {
  char first, second;
  uint8_t scan_code;
  uint16_t ctrl, alt;
};

// Rows shared by the two characters of a key: with no modifier and with Shift each character
// stands for itself.
constexpr character_pair_row character_pair_rows[] = {
    {'1', '!', 0x02, dropped, extended(0x78)}, {'2', '@', 0x03, extended(0x03), extended(0x79)},
    {'3', '#', 0x04, dropped, extended(0x7A)}, {'4', '$', 0x05, dropped, extended(0x7B)},
    {'5', '%', 0x06, dropped, extended(0x7C)}, {'6', '^', 0x07, 30, extended(0x7D)},
    {'7', '&', 0x08, dropped, extended(0x7E)}, {'8', '*', 0x09, dropped, extended(0x7F)},
    {'9', '(', 0x0A, dropped, extended(0x80)}, {'0', ')', 0x0B, dropped, extended(0x81)},
    {'-', '_', 0x0C, 31, extended(0x82)},      {'=', '+', 0x0D, dropped, extended(0x83)},
    {'[', '{', 0x1A, 27, extended(0x1A)},      {']', '}', 0x1B, 29, extended(0x1B)},
    {';', ':', 0x27, dropped, extended(0x27)}, {'\'', '"', 0x28, dropped, extended(0x28)},
    {'`', '~', 0x29, dropped, extended(0x29)}, {'\\', '|', 0x2B, 28, extended(0x2B)},
    {',', '<', 0x33, dropped, extended(0x33)}, {'.', '>', 0x34, dropped, extended(0x34)},
    {'/', '?', 0x35, dropped, extended(0x35)},
};

// Scan codes of the letters A to Z.
constexpr uint8_t letter_scan_codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                           0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                           0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

constexpr std::array<key_row, 256> make_character_rows() {
  std::array<key_row, 256> rows{};
  rows[27] = {0x01, {27, 27, 27, dropped}};
  rows[8] = {0x0E, {8, 8, 127, extended(0x0E)}};
  rows[9] = {0x0F, {9, extended(0x0F), extended(0x94), dropped}};
  rows[13] = {0x1C, {13, 13, 10, dropped}};
  rows[32] = {0x39, {32, 32, 32, dropped}};
  for (const character_pair_row& pair : character_pair_rows) {
    for (char c : {pair.first, pair.second}) {
      const uint8_t code = static_cast<uint8_t>(c);
      rows[code] = {pair.scan_code, {code, code, pair.ctrl, pair.alt}};
    }
  }
  for (int letter = 0; letter < 26; ++letter) {
    const uint8_t scan_code = letter_scan_codes[letter];
    for (int code : {'A' + letter, 'a' + letter}) {
      rows[code] = {scan_code,
                    {static_cast<uint16_t>(code), static_cast<uint16_t>(code),
                     static_cast<uint16_t>(letter + 1), extended(scan_code)}};
    }
  }
  return rows;
}

struct extended_key_row {
  uint8_t scan_code;
  uint8_t none, shift, ctrl, alt;
};

// Extended keys found by the scan code of their key code; every result is an extended pair.
constexpr extended_key_row extended_key_rows[] = {
    {0x85, 0x85, 0x85, 0x89, 0x8B},  // F11: Shift gives the unshifted pair
    {0x86, 0x86, 0x86, 0x8A, 0x8C},  // F12
    {0x47, 0x47, 0x47, 0x77, 0x97},  // Home
    {0x48, 0x48, 0x48, 0x8D, 0x98},  // Up
    {0x49, 0x49, 0x49, 0x84, 0x99},  // Page Up
    {0x4B, 0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4F, 0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x50, 0x50, 0x50, 0x91, 0xA0},  // Down
    {0x51, 0x51, 0x51, 0x76, 0xA1},  // Page Down
    {0x52, 0x52, 0x52, 0x92, 0xA2},  // Insert
    {0x53, 0x53, 0x53, 0x93, 0xA3},  // Delete
};

constexpr std::array<key_row, 256> make_extended_rows() {
  std::array<key_row, 256> rows{};
  for (int f = 0; f < 10; ++f) {
    rows[0x3B + f] = {static_cast<uint8_t>(0x3B + f),
                      {extended(0x3B + f), extended(0x54 + f), extended(0x5E + f), extended(0x68 + f)}};
  }
  for (const extended_key_row& row : extended_key_rows) {
    rows[row.scan_code] = {row.scan_code,
                           {extended(row.none), extended(row.shift), extended(row.ctrl), extended(row.alt)}};
  }
  return rows;
}

constexpr std::array<key_row, 256> character_rows = make_character_rows();
constexpr std::array<key_row, 256> extended_rows = make_extended_rows();

// Scan codes of the modifier and lock keys; 0 for any other code.
uint8_t modifier_scan_code(int32_t code) {
  switch (code) {
    case key_left_shift:
      return 0x2A;
    case key_right_shift:
      return 0x36;
    case key_left_ctrl:
    case key_right_ctrl:
      return 0x1D;
    case key_left_alt:
    case key_right_alt:
      return 0x38;
    case key_num_lock:
      return 0x45;
    case key_caps_lock:
      return 0x3A;
    case key_scroll_lock:
      return 0x46;
    default:
      return 0;
  }
}

// The scan code of the translation row for a character or extended key code, 0 when the key has
// no row (character rows with scan code 0, extended keys outside the table, other codes).
uint8_t row_scan_code(int32_t code) {
  if (code >= 1 && code <= 255) return character_rows[code].scan_code;
  if (code >= 256 && code <= 65535) return extended_rows[code >> 8].scan_code;
  return 0;
}

// The key-hit queue: key codes of downs, negated codes of ups. When it is full the oldest entry
// makes room.
constexpr int32_t key_hit_queue_size = 8192;
struct key_hit_entry {
  int32_t code;
  int32_t keypad;
};

// A key trap: an event handler armed for a key; soft keys would type a text in a key's place.
// The table is entered at start-up with every trap switched off, and nothing here switches one
// on, so the lookups below never match in this program.
constexpr int32_t key_trap_count = 32;
struct key_trap {
  int32_t code;
  uint8_t enabled;
  uint8_t pending;
  int32_t events_counted;
};

// Events of the "Keyboard" input device: a bounded list whose oldest event goes when it is full.
constexpr int32_t device_event_capacity = 256;
struct device_event {
  int16_t button;
  uint8_t pressed;
};

struct keyboard_state {
  std::mutex event_mutex;
  std::vector<int32_t> held_keys;
  std::array<key_hit_entry, key_hit_queue_size> key_hits{};
  int32_t key_hit_write = 0;
  int32_t key_hit_read = 0;
  std::array<uint8_t, 256> scan_history{};
  int32_t scan_history_length = 0;
  std::array<key_trap, key_trap_count> traps{};
  std::vector<int32_t> trapped_keys;  // codes whose key-down a trap took, forgotten at key-up
  std::array<device_event, device_event_capacity> device_events{};
  int32_t device_event_first = 0;
  int32_t device_event_count = 0;
  // Key events of the six modifier keys so far: the lock-key mirroring corrects the modifiers from
  // the server's key map only when none came between its reading and its correction.
  uint64_t modifier_events = 0;
};

keyboard_state& keyboard() {
  static keyboard_state state;
  return state;
}

// The buffer's bytes, each shared between the producer and the consumer through atomic_ref.
std::atomic_ref<uint8_t> memory_byte(uint32_t offset) {
  return std::atomic_ref<uint8_t>(conventional_memory()[offset]);
}

void set_buffer_empty() {
  memory_byte(keyboard_head_offset).store(buffer_first_slot, std::memory_order_relaxed);
  memory_byte(keyboard_head_offset + 1).store(0, std::memory_order_relaxed);
  memory_byte(keyboard_tail_offset).store(buffer_first_slot, std::memory_order_relaxed);
  memory_byte(keyboard_tail_offset + 1).store(0, std::memory_order_release);
}

uint8_t advance_slot(uint8_t slot) {
  const uint8_t next = static_cast<uint8_t>(slot + slot_bytes);
  return next == buffer_past_last_slot ? buffer_first_slot : next;
}

// Producer side: a full buffer drops the entry and leaves the waiting keys alone.
void append_buffer_entry(uint8_t character, uint8_t scan_code) {
  const uint8_t tail = memory_byte(keyboard_tail_offset).load(std::memory_order_relaxed);
  const uint8_t next = advance_slot(tail);
  if (next == memory_byte(keyboard_head_offset).load(std::memory_order_acquire)) return;
  memory_byte(bios_area_offset + tail).store(character, std::memory_order_relaxed);
  memory_byte(bios_area_offset + tail + 1).store(scan_code, std::memory_order_relaxed);
  memory_byte(keyboard_tail_offset).store(next, std::memory_order_release);
}

bool key_in_buffer() {
  return memory_byte(keyboard_head_offset).load(std::memory_order_relaxed) !=
         memory_byte(keyboard_tail_offset).load(std::memory_order_acquire);
}

// Program thread: whether the previous key read found the buffer empty, and whether the caller
// has waited for a key since the previous read.
bool previous_read_was_empty = false;
bool waited_since_read = false;
// Whether the program thread sleeps in wait_for_key; tests read it from their own thread.
std::atomic<bool> in_key_wait{false};

// The key read gives up the processor before it looks at the buffer. A read that follows an
// empty read waits instead, until a key arrives, the event flag or the stop flag is set: the
// routine's key loop, which only reads keys and runs the event check, then sleeps until it has
// something to do, and takes a key the moment it arrives. A caller that waited itself since the
// previous read (prompted input, the end prompt) is not made to wait twice. The first empty read
// after keys (as when the end prompt discards the keys typed before it) only sleeps the short zero
// sleep.
void yield_before_key_read() {
  if (!previous_read_was_empty) {
    platform::sleep_ms(0);
  } else if (!waited_since_read) {
    wait_for_key(platform::wait_forever, true);
  }
}

// The helpers below change the keyboard's records; their callers hold the event lock.

bool is_held(int32_t code) {
  for (int32_t held : keyboard().held_keys) {
    if (held == code) return true;
  }
  return false;
}

bool ctrl_held() { return is_held(key_right_ctrl) || is_held(key_left_ctrl); }
bool alt_held() { return is_held(key_right_alt) || is_held(key_left_alt); }
bool shift_held() { return is_held(key_right_shift) || is_held(key_left_shift); }

modifier_state current_modifier_state() {
  if (alt_held()) return modifier_alt;
  if (ctrl_held()) return modifier_ctrl;
  if (shift_held()) return modifier_shift;
  return modifier_none;
}

void append_key_hit(int32_t code) {
  keyboard_state& k = keyboard();
  const int32_t next = (k.key_hit_write + 1) % key_hit_queue_size;
  if (next == k.key_hit_read) k.key_hit_read = (k.key_hit_read + 1) % key_hit_queue_size;
  k.key_hits[k.key_hit_write] = {code, 0};
  k.key_hit_write = next;
}

void append_scan_history(uint8_t byte) {
  keyboard_state& k = keyboard();
  if (k.scan_history_length > 0 && k.scan_history[k.scan_history_length - 1] == byte) return;
  if (k.scan_history_length == static_cast<int32_t>(k.scan_history.size())) {
    std::memmove(k.scan_history.data(), k.scan_history.data() + 1, k.scan_history.size() - 1);
    --k.scan_history_length;
  }
  k.scan_history[k.scan_history_length++] = byte;
}

void hold_key_locked(int32_t code) {
  if (is_held(code)) return;
  try {
    keyboard().held_keys.push_back(code);
  } catch (const std::bad_alloc&) {
    // Without room the key simply does not count as held; the handlers go on.
  }
}

void release_key_locked(int32_t code) {
  std::vector<int32_t>& held = keyboard().held_keys;
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (*it == code) {
      held.erase(it);
      return;
    }
  }
}

void refresh_keyboard_status_locked() {
  uint8_t flags_1 = 0;
  if (is_held(key_right_shift)) flags_1 |= 0x01;
  if (is_held(key_left_shift)) flags_1 |= 0x02;
  if (ctrl_held()) flags_1 |= 0x04;
  if (alt_held()) flags_1 |= 0x08;
  if (is_held(key_scroll_lock_state)) flags_1 |= 0x10;
  if (is_held(key_num_lock)) flags_1 |= 0x20;
  if (is_held(key_caps_lock)) flags_1 |= 0x40;
  if (is_held(key_insert_state)) flags_1 |= 0x80;
  uint8_t flags_2 = 0;
  if (is_held(key_left_ctrl)) flags_2 |= 0x01;
  if (is_held(key_left_alt)) flags_2 |= 0x02;
  if (is_held(key_pause)) flags_2 |= 0x08;
  if (is_held(key_scroll_lock)) flags_2 |= 0x10;
  if (is_held(key_insert)) flags_2 |= 0x80;
  uint8_t flags_3 = 0x10;
  if (is_held(key_right_ctrl)) flags_3 |= 0x01;
  if (is_held(key_right_alt)) flags_3 |= 0x02;
  uint8_t* memory = conventional_memory();
  memory[status_offset_1] = flags_1;
  memory[status_offset_2] = flags_2;
  memory[status_offset_3] = flags_3;
}

void toggle_held(int32_t code) {
  if (is_held(code)) {
    release_key_locked(code);
  } else {
    hold_key_locked(code);
  }
}

void enter_translated_key(const key_row& row) {
  const uint16_t result = row.results[current_modifier_state()];
  if (result == dropped) return;
  if (result < 256) {
    append_buffer_entry(static_cast<uint8_t>(result), row.scan_code);
  } else {
    append_buffer_entry(0, static_cast<uint8_t>(result >> 8));
  }
}

// The last step of key_down: the key's entry in the buffer, if it makes one.
void make_buffer_entry(int32_t code, bool insert_was_held, bool scroll_lock_was_held) {
  if (code == key_character_zero) {
    append_buffer_entry(0, 0);
  } else if (code >= 1 && code <= 255) {
    const key_row& row = character_rows[code];
    if (row.scan_code == 0) {
      append_buffer_entry(static_cast<uint8_t>(code), 0);
      return;
    }
    append_scan_history(row.scan_code);
    enter_translated_key(row);
  } else if (code >= 256 && code <= 65535) {
    const key_row& row = extended_rows[code >> 8];
    if (row.scan_code == 0) {
      append_buffer_entry(0, static_cast<uint8_t>(code >> 8));
      return;
    }
    append_scan_history(row.scan_code);
    if (code == key_insert && !insert_was_held && !shift_held() && !ctrl_held() && !alt_held()) {
      toggle_held(key_insert_state);
      refresh_keyboard_status_locked();
    }
    enter_translated_key(row);
  } else if (const uint8_t scan_code = modifier_scan_code(code); scan_code != 0) {
    append_scan_history(scan_code);
    if (code == key_scroll_lock && !scroll_lock_was_held && !ctrl_held()) toggle_held(key_scroll_lock_state);
    refresh_keyboard_status_locked();
  }
}

// Alt+Enter: windowed, full screen, full screen smoothed, the second full-screen mode, the same
// smoothed, back to windowed with smoothing, and round again.
void step_full_screen() {
  const int32_t request = full_screen_request.load();
  const int32_t mode_in_force = full_screen_mode.load();
  int32_t mode = request != -1 ? request : mode_in_force;
  int32_t smoothing = smoothing_flag.load();
  if (mode == 2 && smoothing == 1) {
    mode = 0;
  } else if (smoothing == 0 && mode != 0) {
    smoothing = 1;
  } else {
    mode = mode + 1;
    smoothing = 0;
  }
  // A step back to the mode in force also withdraws a request that the window has not applied
  // yet, so that the window ends in the mode of the last step.
  full_screen_request.store(mode != mode_in_force ? mode : -1);
  smoothing_flag.store(smoothing);
  frame_refresh_request.store(1);
}

// An enabled trap for the key takes it; none is ever enabled in this program.
bool key_trap_takes(int32_t code) {
  keyboard_state& k = keyboard();
  for (key_trap& trap : k.traps) {
    if (trap.enabled && trap.code == code) {
      trap.pending = 1;
      ++trap.events_counted;
      event_flag.store(1);
      try {
        k.trapped_keys.push_back(code);
      } catch (const std::bad_alloc&) {
      }
      return true;
    }
  }
  return false;
}

bool forget_trapped_key(int32_t code) {
  std::vector<int32_t>& trapped = keyboard().trapped_keys;
  for (auto it = trapped.begin(); it != trapped.end(); ++it) {
    if (*it == code) {
      trapped.erase(it);
      return true;
    }
  }
  return false;
}

void enter_key_trap_defaults() {
  keyboard_state& k = keyboard();
  k.traps = {};
  for (int32_t f = 0; f < 10; ++f) k.traps[f].code = (0x3B + f) << 8;
  k.traps[10].code = 0x8500;
  k.traps[11].code = 0x8600;
  k.traps[12].code = 0x4800;
  k.traps[13].code = 0x4B00;
  k.traps[14].code = 0x4D00;
  k.traps[15].code = 0x5000;
  k.trapped_keys.clear();
}

void key_down_locked(int32_t code) {
  if (code == 0) code = key_character_zero;
  if (modifier_scan_code(code) != 0) keyboard().modifier_events += 1;
  const bool insert_was_held = code == key_insert && is_held(key_insert);
  const bool scroll_lock_was_held = code == key_scroll_lock && is_held(key_scroll_lock);
  hold_key_locked(code);

  if (code == key_break || (code == key_scroll_lock && ctrl_held())) {
    if (exit_blocked.load() != 0) {
      exit_request.fetch_or(2);
    } else {
      close_request.store(1);
    }
  } else if (code == key_f4 && alt_held()) {
    if (exit_blocked.load() != 0) {
      exit_request.fetch_or(1);
    } else {
      close_request.store(1);
    }
  } else if (code == key_pause || (code == key_num_lock && ctrl_held())) {
    suspend_flag.fetch_or(1);
    event_flag.store(1);
  } else if ((suspend_flag.load() & 1) != 0) {
    // The key that ends a suspension is swallowed.
    suspend_flag.fetch_and(static_cast<uint8_t>(~1u));
  } else if (code == 13 && alt_held()) {
    step_full_screen();
  } else if (!key_trap_takes(code)) {
    append_key_hit(code);
    make_buffer_entry(code, insert_was_held, scroll_lock_was_held);
  }
  key_press_flag.store(1);
  // Whatever the key did (a buffer entry, the end of a suspension, an end request), the program
  // thread's wait looks again.
  platform::notify_input_arrival();
}

void key_up_locked(int32_t code) {
  if (code == 0) code = key_character_zero;
  if (modifier_scan_code(code) != 0) keyboard().modifier_events += 1;
  release_key_locked(code);
  if (forget_trapped_key(code)) return;
  append_key_hit(-code);
  const uint8_t scan_code = modifier_scan_code(code) != 0 ? modifier_scan_code(code) : row_scan_code(code);
  if (scan_code != 0) append_scan_history(static_cast<uint8_t>(scan_code + 128));
  if (code == key_insert || modifier_scan_code(code) != 0) refresh_keyboard_status_locked();
}

void report_key_state(bool down, int32_t code) {
  if (down) key_down_locked(code);
}

}  // namespace

void keyboard_init() {
  keyboard_state& k = keyboard();
  std::lock_guard<std::mutex> guard(k.event_mutex);
  k.held_keys.clear();
  k.held_keys.shrink_to_fit();
  k.key_hit_write = 0;
  k.key_hit_read = 0;
  k.scan_history_length = 0;
  k.device_event_first = 0;
  k.device_event_count = 0;
  enter_key_trap_defaults();
  previous_read_was_empty = false;
  waited_since_read = false;
  set_buffer_empty();
  refresh_keyboard_status_locked();
}


void ascii_key_event(uint8_t character, int32_t down) {
  // The window reports Delete as the character 127.
  const int32_t code = character == 127 ? key_delete : character;
  if (down == 1) {
    key_down(code);
  } else {
    key_up(code);
  }
}

namespace {

// The key codes of the special keys that the handlers know; any other number is ignored.
struct special_key_code {
  int32_t number;
  int32_t code;
};
constexpr special_key_code special_key_codes[] = {
    {platform::special_f11, 0x8500},
    {platform::special_f12, 0x8600},
    {platform::special_left, 0x4B00},
    {platform::special_up, 0x4800},
    {platform::special_right, 0x4D00},
    {platform::special_down, 0x5000},
    {platform::special_page_up, 0x4900},
    {platform::special_page_down, 0x5100},
    {platform::special_home, 0x4700},
    {platform::special_end, 0x4F00},
    {platform::special_insert, key_insert},
    {platform::special_left_shift, key_left_shift},
    {platform::special_right_shift, key_right_shift},
    {platform::special_left_ctrl, key_left_ctrl},
    {platform::special_right_ctrl, key_right_ctrl},
    {platform::special_left_alt, key_left_alt},
    {platform::special_right_alt, key_right_alt},
};

// F1 to F10 are numbered in a row, and so are their scan codes.
int32_t special_key_code_of(int32_t number) {
  if (number >= platform::special_f1 && number <= platform::special_f10) {
    return (0x3B + number - platform::special_f1) << 8;
  }
  for (const special_key_code& key : special_key_codes) {
    if (key.number == number) return key.code;
  }
  return 0;
}

}  // namespace

void special_key_event(int32_t number, int32_t down) {
  const int32_t code = special_key_code_of(number);
  if (code == 0) return;
  if (down == 1) {
    key_down(code);
  } else {
    key_up(code);
  }
}

int32_t window_event_hook(int32_t kind, int32_t a, int32_t b) {
  switch (kind) {
    case window_event_close_button:
      // The close button asks for the end whether or not exit is blocked; the window stays until
      // the shutdown ends the process.
      exit_request.fetch_or(1);
      return 0;
    case window_event_pause_or_break:
      if (a != key_pause && a != key_break) return -1;
      if (b > 0) {
        key_down(a);
      } else {
        key_up(a);
      }
      return 0;
    case window_event_mouse_motion:
      // Relative mouse motion belongs to the mouse device, which nothing in this program reads.
      return 0;
    default:
      return -1;
  }
}

int32_t device_key_hook(int32_t scan_code, int32_t down) {
  keyboard_state& k = keyboard();
  std::lock_guard<std::mutex> guard(k.event_mutex);
  if (k.device_event_count == device_event_capacity) {
    k.device_event_first = (k.device_event_first + 1) % device_event_capacity;
    --k.device_event_count;
  }
  const int32_t slot = (k.device_event_first + k.device_event_count) % device_event_capacity;
  k.device_events[slot] = {static_cast<int16_t>(scan_code & 0x1FF), static_cast<uint8_t>(down != 0)};
  ++k.device_event_count;
  return 0;
}

void key_down(int32_t code) {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  key_down_locked(code);
}

void key_up(int32_t code) {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  key_up_locked(code);
}

int32_t key_is_held(int32_t code) {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  return is_held(code) ? 1 : 0;
}

void hold_key(int32_t code) {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  hold_key_locked(code);
}

void release_key(int32_t code) {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  release_key_locked(code);
}

void refresh_keyboard_status() {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  refresh_keyboard_status_locked();
}

namespace {

void bring_modifiers_in_line_locked(const platform::modifier_keys& keys, bool report_presses) {
  const std::pair<bool, int32_t> modifiers[] = {
      {keys.left_ctrl, key_left_ctrl},   {keys.right_ctrl, key_right_ctrl},
      {keys.left_shift, key_left_shift}, {keys.right_shift, key_right_shift},
      {keys.left_alt, key_left_alt},     {keys.right_alt, key_right_alt},
  };
  if (report_presses) {
    for (const auto& [down, code] : modifiers) {
      if (down && !is_held(code)) key_down_locked(code);
    }
  }
  for (const auto& [down, code] : modifiers) {
    if (!down && is_held(code)) key_up_locked(code);
  }
}

}  // namespace

void bring_modifiers_in_line(const platform::modifier_keys& keys, bool report_presses) {
  std::lock_guard<std::mutex> guard(keyboard().event_mutex);
  bring_modifiers_in_line_locked(keys, report_presses);
}

void take_over_keys() {
  const platform::key_states states = platform::query_key_states();
  keyboard_state& k = keyboard();
  std::lock_guard<std::mutex> guard(k.event_mutex);
  if (states.scroll_lock_on) hold_key_locked(key_scroll_lock_state);
  report_key_state(states.scroll_lock_down, key_scroll_lock);
  report_key_state(states.left_shift_down, key_left_shift);
  report_key_state(states.right_shift_down, key_right_shift);
  report_key_state(states.left_ctrl_down, key_left_ctrl);
  report_key_state(states.right_ctrl_down, key_right_ctrl);
  report_key_state(states.left_alt_down, key_left_alt);
  report_key_state(states.right_alt_down, key_right_alt);
  report_key_state(states.caps_lock_on, key_caps_lock);
  report_key_state(states.num_lock_on, key_num_lock);
  refresh_keyboard_status_locked();
  k.key_hit_read = k.key_hit_write;
  set_buffer_empty();
}

void mirror_lock_keys() {
  keyboard_state& k = keyboard();
  uint64_t modifier_events_before = 0;
  {
    std::lock_guard<std::mutex> guard(k.event_mutex);
    modifier_events_before = k.modifier_events;
  }
  const platform::key_states states = platform::query_key_states();
  {
    std::lock_guard<std::mutex> guard(k.event_mutex);
    if (states.scroll_lock_on != is_held(key_scroll_lock_state)) {
      toggle_held(key_scroll_lock_state);
      refresh_keyboard_status_locked();
    }
  }
  for (const auto& [on, code] :
       {std::pair{states.caps_lock_on, key_caps_lock}, std::pair{states.num_lock_on, key_num_lock}}) {
    std::lock_guard<std::mutex> guard(k.event_mutex);
    if (on == is_held(code)) continue;
    if (on) {
      key_down_locked(code);
    } else {
      key_up_locked(code);
    }
    refresh_keyboard_status_locked();
  }
  // Out of the foreground the window hears no key releases. A modifier let go meanwhile is
  // released here, as the window layer would at its next key event, so that it cannot turn a lock
  // key change into a Ctrl+Num Lock suspension or outlive a focus that never comes back. Letting
  // go of a modifier changes the keyboard's state, which the X server reports, so the mirroring
  // runs for it. A modifier key event that came after the key map was read is newer than it: the
  // correction then waits for the next report.
  if (platform::program_window_open() && !platform::window_has_focus()) {
    std::lock_guard<std::mutex> guard(k.event_mutex);
    if (k.modifier_events == modifier_events_before) {
      bring_modifiers_in_line_locked(platform::modifiers_down(states), false);
    }
  }
}

void wait_for_key(uint32_t ms, bool event_flag_ends_it) {
  waited_since_read = true;
  const uint64_t generation = platform::input_generation();
  // While an error is pending the key read takes no key, so a waiting key is nothing to return for.
  const bool key_to_take = key_in_buffer() && pending_error.load() == 0;
  if (key_to_take || stop_flag.load() != 0 || (event_flag_ends_it && event_flag.load() != 0)) return;
  in_key_wait.store(true);
  platform::sleep_until_input(ms, generation);
  in_key_wait.store(false);
}

bool program_waits_for_key() { return in_key_wait.load(); }

text_value* read_key() {
  if (pending_error.load() != 0) return new_text(0, 1);
  yield_before_key_read();
  text_value* text = new_text(2, 1);
  const uint8_t head = memory_byte(keyboard_head_offset).load(std::memory_order_relaxed);
  previous_read_was_empty = head == memory_byte(keyboard_tail_offset).load(std::memory_order_acquire);
  waited_since_read = false;
  if (previous_read_was_empty) {
    text->length = 0;
    return text;
  }
  const uint8_t character = memory_byte(bios_area_offset + head).load(std::memory_order_relaxed);
  const uint8_t scan_code = memory_byte(bios_area_offset + head + 1).load(std::memory_order_relaxed);
  text->chars[0] = character;
  text->chars[1] = scan_code;
  text->length = (character != 0 || scan_code == 0) ? 1 : 2;
  memory_byte(keyboard_head_offset).store(advance_slot(head), std::memory_order_release);
  return text;
}

int32_t keys_waiting() {
  const int32_t head = memory_byte(keyboard_head_offset).load(std::memory_order_acquire);
  const int32_t tail = memory_byte(keyboard_tail_offset).load(std::memory_order_acquire);
  return ((tail - head + buffer_bytes) % buffer_bytes) / slot_bytes;
}

keyboard_records keyboard_records_now() {
  keyboard_state& k = keyboard();
  std::lock_guard<std::mutex> guard(k.event_mutex);
  keyboard_records records;
  records.held_keys = k.held_keys;
  for (int32_t i = k.key_hit_read; i != k.key_hit_write; i = (i + 1) % key_hit_queue_size) {
    records.key_hits.push_back(k.key_hits[i].code);
  }
  records.scan_history.assign(k.scan_history.begin(), k.scan_history.begin() + k.scan_history_length);
  records.device_events = k.device_event_count;
  return records;
}

}  // namespace console
