// Fuzzes the key handlers and the key read: an input is a sequence of operations (key_down and
// key_up of every kind of key code, character and special-key events, the modifier keys pressed
// and let go as the window reports them, window events, the keyboard device hook, lock-key
// mirroring, read_key, an error left pending) run one after another on one thread.
//
// After every operation the emulated keyboard buffer must be sound: head and tail even, within
// 0x1E to 0x3C, their high bytes 0, at most 15 keys waiting. Only a key-down may add an entry
// (at most one), only read_key may take one, and read_key must hand out the entries in the order
// they were stored, as one byte, the two bytes 0 and scan code, or the one byte 0. A key-down
// leaves its key held and a key-up releases it; modifier and lock keys never reach the buffer.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "console/conventional_memory.h"
#include "console/keyboard.h"
#include "console/state.h"
#include "console/text_store.h"
#include "fuzz_support.h"
#include "platform/key_states.h"
#include "platform/special_keys.h"

namespace {

platform::key_states current_key_states{};

// Reads the fuzz input front to back; past its end every read gives 0.
struct input_reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool done() const { return at >= size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return static_cast<int32_t>(w);
  }
};

constexpr int32_t named_codes[] = {0,
                                   console::key_character_zero,
                                   console::key_pause,
                                   console::key_num_lock,
                                   console::key_caps_lock,
                                   console::key_scroll_lock,
                                   console::key_right_shift,
                                   console::key_left_shift,
                                   console::key_right_ctrl,
                                   console::key_left_ctrl,
                                   console::key_right_alt,
                                   console::key_left_alt,
                                   console::key_break,
                                   console::key_scroll_lock_state,
                                   console::key_insert_state,
                                   0x5200,
                                   0x5300,
                                   0x3E00,
                                   0x8500,
                                   0x8600,
                                   13,
                                   8,
                                   9};

// A key code of any kind the handlers meet: a named one, a character 1 to 255 or an extended code.
int32_t key_code(input_reader& in) {
  const uint8_t kind = in.byte();
  if (kind < 64) return named_codes[kind % (sizeof named_codes / sizeof named_codes[0])];
  if (kind < 160) return 1 + in.byte() % 255;
  const int32_t extended = static_cast<int32_t>(in.byte()) << 8 | in.byte();
  return extended < 256 ? extended + 256 : extended;
}

// Shift, Ctrl, Alt, the lock keys, Pause and Break never enter the buffer. (The two state codes
// of the held-key table are no keys at all; what a key-down of them does is left open.)
bool never_stored(int32_t code) { return code >= 100000 && code <= 100318; }

struct ring {
  uint8_t head, tail;
};

ring read_ring() {
  const uint16_t head = fuzz::keyboard_head_word();
  const uint16_t tail = fuzz::keyboard_tail_word();
  if ((head >> 8) != 0 || (tail >> 8) != 0) fuzz::fail("head %#x or tail %#x has a high byte", head, tail);
  for (uint16_t index : {head, tail}) {
    if (index < 0x1E || index > 0x3C || (index & 1) != 0)
      fuzz::fail("head %#x or tail %#x out of the ring", head, tail);
  }
  const int waiting = ((tail - head + 32) % 32) / 2;
  if (waiting > 15) fuzz::fail("%d keys waiting", waiting);
  if (console::keys_waiting() != waiting) {
    fuzz::fail("keys_waiting says %d, head %#x and tail %#x say %d", console::keys_waiting(), head, tail,
               waiting);
  }
  return {static_cast<uint8_t>(head), static_cast<uint8_t>(tail)};
}

uint8_t next_index(uint8_t index) { return index + 2 == 0x3E ? 0x1E : index + 2; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::prepare_console();
  platform::set_key_states_hook([] { return current_key_states; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  console::keyboard_init();
  console::reset_state_words();
  current_key_states = platform::key_states{};
  const uint32_t mark = console::temporary_text_top();
  const uint8_t* memory = console::conventional_memory();

  // The entries stored and not yet read, as (character, scan code), oldest first.
  std::deque<std::pair<uint8_t, uint8_t>> stored;
  ring before = read_ring();
  input_reader in{data, size};
  for (int operations = 0; !in.done() && operations < 4096; ++operations) {
    const uint8_t operation = in.byte() % 11;
    int32_t code = 0;
    bool key_went_down = false;
    bool may_store = false;
    switch (operation) {
      case 0:
        code = key_code(in);
        console::key_down(code);
        key_went_down = true;
        may_store = !never_stored(code);
        break;
      case 1:
        code = key_code(in);
        console::key_up(code);
        if (console::key_is_held(code == 0 ? console::key_character_zero : code) != 0) {
          fuzz::fail("key %d still held after its key-up", code);
        }
        break;
      case 2:
      case 3: {
        const uint8_t character = in.byte();
        console::ascii_key_event(character, operation == 2 ? 1 : 0);
        may_store = operation == 2;
        break;
      }
      case 4: {
        const uint8_t choice = in.byte();
        const int32_t number = choice < 200 ? choice - 50 : in.word();
        const int32_t down = in.byte() & 1;
        console::special_key_event(number, down);
        may_store = down == 1;
        break;
      }
      case 5: {
        const int32_t kind = in.byte() % 5;
        const uint8_t choice = in.byte();
        const int32_t a = choice < 85 ? console::key_pause : choice < 170 ? console::key_break : in.word();
        const int32_t b = static_cast<int8_t>(in.byte());
        const int32_t result = console::window_event_hook(kind, a, b);
        if (kind == 1 && (result != 0 || (console::exit_request.load() & 1) == 0)) {
          fuzz::fail("the close button did not or 1 into the exit request");
        }
        if ((kind == 0 || kind == 4) && result != -1)
          fuzz::fail("window event of kind %d gave %d", kind, result);
        if (kind == 2 && result != (a == console::key_pause || a == console::key_break ? 0 : -1)) {
          fuzz::fail("window event of kind 2 with key code %d gave %d", a, result);
        }
        break;
      }
      case 6: {
        const uint16_t scan = static_cast<uint16_t>(in.byte() << 8 | in.byte()) & 0x1FF;
        console::device_key_hook(scan, in.byte() & 1);
        break;
      }
      case 7: {
        const uint8_t bits = in.byte();
        current_key_states.scroll_lock_on = bits & 1;
        current_key_states.caps_lock_on = bits & 2;
        current_key_states.num_lock_on = bits & 4;
        console::mirror_lock_keys();
        break;
      }
      case 8: {
        // Left Shift, Ctrl and Alt down or up, as the window reports them: bits 1, 2 and 4 of the
        // byte give which are down.
        const uint8_t bits = in.byte();
        console::special_key_event(platform::special_left_shift, (bits & 1) != 0 ? 1 : 0);
        console::special_key_event(platform::special_left_ctrl, (bits & 2) != 0 ? 1 : 0);
        console::special_key_event(platform::special_left_alt, (bits & 4) != 0 ? 1 : 0);
        break;
      }
      case 9:
        console::pending_error.store((in.byte() & 1) ? 5 : 0);
        break;
      case 10: {
        const int waiting = console::keys_waiting();
        console::text_value* key = console::read_key();
        const ring after = read_ring();
        if (console::pending_error.load() != 0 || waiting == 0) {
          if (key->length != 0) fuzz::fail("read_key gave %d bytes with nothing to give", key->length);
          if (after.head != before.head) fuzz::fail("read_key moved the head without giving a key");
        } else {
          if (stored.empty()) fuzz::fail("read_key found a key that no key-down stored");
          const auto [character, scan] = stored.front();
          stored.pop_front();
          const bool two_bytes = character == 0 && scan != 0;
          if (key->length != (two_bytes ? 2 : 1) || key->chars[0] != character ||
              (two_bytes && key->chars[1] != scan)) {
            fuzz::fail("read_key gave %d bytes for the stored entry (%d, %#x)", key->length, character, scan);
          }
          if (after.head != next_index(before.head))
            fuzz::fail("read_key did not advance the head by one slot");
        }
        console::release_statement_temporaries(mark, 0);
        before = after;
        continue;
      }
    }
    if (key_went_down && console::key_is_held(code == 0 ? console::key_character_zero : code) == 0) {
      fuzz::fail("key %d not held after its key-down", code);
    }
    const ring after = read_ring();
    if (after.head != before.head) fuzz::fail("operation %d moved the head", operation);
    if (after.tail != before.tail) {
      if (!may_store) fuzz::fail("operation %d (key code %d) stored a key", operation, code);
      if (after.tail != next_index(before.tail)) fuzz::fail("one key event stored more than one entry");
      stored.emplace_back(memory[0x400 + before.tail], memory[0x401 + before.tail]);
    }
    before = after;
  }
  if (static_cast<int>(stored.size()) != console::keys_waiting())
    fuzz::fail("stored entries and waiting keys differ");
  console::pending_error.store(0);
  console::release_statement_temporaries(mark, 0);
  return 0;
}
