// Fuzzes prompted integer input: any byte sequence is typed, key by key, into the real
// input_values for a 16-bit or a 32-bit variable, from a start cell anywhere in the print area.
//
// A feeder thread plays the window layer: it presses and releases each byte as a character key
// (never more than 15 waiting, so nothing is dropped) and ends with Enter, while this thread runs
// input_values as the program thread does. The waits of the console (for a key or the cursor's
// turn, 250 ms for the bell) are yields here (see fuzz_support.cpp), so that an input takes
// microseconds instead of seconds.
//
// After Enter the outcome is compared with what the keys must give: the entry grows by every byte
// that keeps it valid and drops every other byte again, Backspace takes the last byte back, Tab,
// the bell and the ignored control bytes leave it as it was. Checked are the variable (its bytes
// and nothing beside them), the whole page (exactly the entry's glyphs in the cells where the
// echo put them, the rest black, no cursor block left), the cursor on the row below the entry,
// and that no key is left waiting. Every validation on the way is also checked against the
// number rules themselves for entries without quotes and commas.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console/console_interface.h"
#include "console/keyboard.h"
#include "console/prompted_input.h"
#include "console/prompted_input_keys.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "fuzz_support.h"

namespace {

constexpr int columns = 80;
constexpr int print_rows = 29;
constexpr size_t most_keys = 48;

// The number rules for one signed variable of size_bits, for a field without quotes or commas.
// Returns whether the field is valid and, if so, its value cut to size_bits and sign-extended.
bool number_rules(const std::string& field, int size_bits, int64_t* value) {
  const uint64_t top = size_bits == 64 ? ~0ull : (1ull << size_bits) - 1;
  auto cut = [size_bits](uint64_t v) {
    const uint64_t sign = 1ull << (size_bits - 1);
    v &= (1ull << size_bits) - 1;
    return static_cast<int64_t>(v ^ sign) - static_cast<int64_t>(sign);
  };
  if (field.empty()) {
    *value = 0;
    return true;
  }
  if (field[0] == '&') {
    int base = 16;
    if (field.size() >= 2) {
      const char kind = field[1];
      if (kind == 'H' || kind == 'h') {
        base = 16;
      } else if (kind == 'O' || kind == 'o') {
        base = 8;
      } else {
        return false;  // not an ampersand form; as a decimal number the ampersand is refused
      }
    }
    const size_t most_digits = base == 16 ? size_bits / 4 : (size_bits + 2) / 3;
    if (field.size() > 2 + most_digits) return false;
    uint64_t v = 0;
    for (size_t i = 2; i < field.size(); ++i) {
      const char c = field[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (digit < 0 || digit >= base) return false;
      v = v * base + digit;
    }
    if (v > top) return false;
    *value = cut(v);
    return true;
  }
  size_t i = 0;
  const bool negative = field[0] == '-';
  if (negative) i = 1;
  if (i == field.size()) {
    *value = 0;
    return true;
  }
  if (field[i] == '0' && i + 1 != field.size()) return false;
  if (field.size() - i > 19) return false;
  uint64_t magnitude = 0;
  for (; i < field.size(); ++i) {
    if (field[i] < '0' || field[i] > '9') return false;
    magnitude = magnitude * 10 + (field[i] - '0');
  }
  const uint64_t limit = (1ull << (size_bits - 1)) - (negative ? 0 : 1);
  if (magnitude > limit) return false;
  *value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

int64_t cut_to(int64_t v, int size_bits) {
  return size_bits == 16 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
}

// Validates a candidate entry through the console, checking the verdict against the number rules
// where they apply unambiguously.
bool validate(const std::string& entry, int size_bits, int64_t* value) {
  int64_t console_value = 0;
  const bool valid =
      console::validate_signed_entry(reinterpret_cast<const uint8_t*>(entry.data()),
                                     static_cast<int32_t>(entry.size()), 1, size_bits, &console_value);
  if (entry.find_first_of("\",") == std::string::npos) {
    int64_t rule_value = 0;
    const bool rule_valid = number_rules(entry, size_bits, &rule_value);
    if (valid != rule_valid) {
      fuzz::fail("%d-bit entry \"%s\": validation says %s, the number rules say %s", size_bits, entry.c_str(),
                 valid ? "valid" : "invalid", rule_valid ? "valid" : "invalid");
    }
    if (valid && cut_to(console_value, size_bits) != rule_value) {
      fuzz::fail("%d-bit entry \"%s\": validation gives %lld, the number rules %lld", size_bits,
                 entry.c_str(), static_cast<long long>(console_value), static_cast<long long>(rule_value));
    }
  }
  if (valid) *value = cut_to(console_value, size_bits);
  return valid;
}

// What the keys must leave: the entry and the variable's value.
struct expected_entry {
  std::string entry;
  int64_t value = 0;
};

expected_entry expected_outcome(const std::vector<uint8_t>& keys, int size_bits) {
  expected_entry result;
  if (!validate(result.entry, size_bits, &result.value)) fuzz::fail("the empty entry is refused");
  for (uint8_t key : keys) {
    // The window layer types 127 as the Delete key, an extended key, which the entry ignores.
    if (key == 127) continue;
    switch (console::entry_key_action_of(key)) {
      case console::entry_key_action::take_back:
        // Every shorter entry was valid once, so it is valid again.
        if (!result.entry.empty()) {
          result.entry.pop_back();
          if (!validate(result.entry, size_bits, &result.value)) {
            fuzz::fail("\"%s\" was accepted before and is refused after a Backspace", result.entry.c_str());
          }
        }
        break;
      case console::entry_key_action::queue_blanks:
        // Each queued blank is refused in a number.
        for (size_t n = 8 - result.entry.size() % 8; n > 0; --n) {
          int64_t ignored = 0;
          if (validate(result.entry + ' ', size_bits, &ignored))
            fuzz::fail("a blank is accepted in a number");
        }
        break;
      case console::entry_key_action::end_entry:  // never among the keys: they stop before Enter
      case console::entry_key_action::bell_pause:
      case console::entry_key_action::ignore:
        break;
      case console::entry_key_action::append:
        if (result.entry.size() < 255) {
          int64_t v = 0;
          if (validate(result.entry + static_cast<char>(key), size_bits, &v)) {
            result.entry += static_cast<char>(key);
            result.value = v;
          }
        }
        break;
    }
  }
  return result;
}

// Types the keys and Enter as the window layer would, never letting more than 15 wait.
void feed_keys(const std::vector<uint8_t>* keys) {
  auto press = [](uint8_t key) {
    while (console::keys_waiting() >= 15) std::this_thread::yield();
    console::ascii_key_event(key, 1);
    console::ascii_key_event(key, 0);
  };
  for (uint8_t key : *keys) press(key);
  press(console::control_enter);
}

// The page as the entry must leave it: black, with the entry's glyphs from the linear cell index
// first_cell on, moved up by scrolled rows.
std::vector<uint8_t> expected_page(const std::string& entry, int first_cell, int scrolled) {
  std::vector<uint8_t> pixels(640 * 480, 0);
  for (size_t i = 0; i < entry.size(); ++i) {
    const int cell = first_cell + static_cast<int>(i) - scrolled * columns;
    if (cell < 0) continue;
    const int x0 = (cell % columns) * 8;
    const int y0 = (cell / columns) * 16;
    const uint8_t* glyph = &console::glyphs_8x16[static_cast<uint8_t>(entry[i]) * 128];
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) pixels[(y0 + y) * 640 + x0 + x] = glyph[y * 8 + x] != 0 ? 1 : 0;
    }
  }
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::prepare_console();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int size_bits = (data[0] & 1) ? 32 : 16;
  const int start_column = 1 + data[1] % columns;
  const int start_row = 1 + data[2] % print_rows;
  std::vector<uint8_t> keys;
  for (size_t i = 3; i < size && keys.size() < most_keys && data[i] != console::control_enter; ++i)
    keys.push_back(data[i]);

  const expected_entry expected = expected_outcome(keys, size_bits);

  console::screen_page* page = console::write_page();
  const int32_t page_slot = console::write_page_slot();
  std::memset(page->storage, 0, 640 * 480);
  page->cursor_column = static_cast<int16_t>(start_column);
  page->cursor_row = static_cast<int16_t>(start_row);
  page->held_cursor = 0;

  // The variable sits between two guard bytes patterns; only its own bytes may change.
  uint8_t storage[12];
  std::memset(storage, 0xA5, sizeof storage);
  uint8_t* variable = storage + 4;
  console::input_descriptor[1] = console::input_target{static_cast<uint32_t>(size_bits), variable};
  const uint32_t temporary_top = console::temporary_text_top();

  std::thread feeder(feed_keys, &keys);
  console::input_values(1, 1);
  feeder.join();

  if (console::keys_waiting() != 0) fuzz::fail("%d keys left waiting after Enter", console::keys_waiting());
  const int width = size_bits / 8;
  for (int i = 0; i < 4; ++i) {
    if (storage[i] != 0xA5 || storage[4 + width + i] != 0xA5) fuzz::fail("bytes beside the variable changed");
  }
  int64_t stored = 0;
  if (size_bits == 16) {
    int16_t v;
    std::memcpy(&v, variable, 2);
    stored = v;
  } else {
    int32_t v;
    std::memcpy(&v, variable, 4);
    stored = v;
  }
  if (stored != expected.value) {
    fuzz::fail("%d-bit entry \"%s\": the variable holds %lld, the entry's value is %lld", size_bits,
               expected.entry.c_str(), static_cast<long long>(stored),
               static_cast<long long>(expected.value));
  }

  // The echo puts the entry in consecutive cells (a byte in column 80 holds the cursor, the next
  // one goes to column 1 of the next row); the line end after Enter moves to the row below the
  // entry's last cell. Whatever passes row 29 scrolls the print area up.
  const int first_cell = (start_row - 1) * columns + (start_column - 1);
  const int last_row = expected.entry.empty()
                           ? start_row - 1
                           : (first_cell + static_cast<int>(expected.entry.size()) - 1) / columns;
  const int row_after = last_row + 1;  // counted from 0
  const int scrolled = row_after > print_rows - 1 ? row_after - (print_rows - 1) : 0;
  if (page->cursor_column != 1 || page->cursor_row != row_after - scrolled + 1 || page->held_cursor != 0) {
    fuzz::fail(
        "entry \"%s\" from column %d row %d: cursor at column %d row %d (held %d), expected column 1 row %d",
        expected.entry.c_str(), start_column, start_row, page->cursor_column, page->cursor_row,
        page->held_cursor, row_after - scrolled + 1);
  }
  const std::vector<uint8_t> pixels = expected_page(expected.entry, first_cell, scrolled);
  if (std::memcmp(pixels.data(), page->storage, pixels.size()) != 0) {
    size_t at = 0;
    while (pixels[at] == page->storage[at]) ++at;
    fuzz::fail("entry \"%s\" from column %d row %d: the page differs first at cell column %zu row %zu",
               expected.entry.c_str(), start_column, start_row, at % 640 / 8 + 1, at / 640 / 16 + 1);
  }
  if (console::write_page_slot() != page_slot || console::read_page_slot() != page_slot ||
      console::display_page_slot() != page_slot) {
    fuzz::fail("the write, read or display page is not the program's page after the entry");
  }
  if (console::automatic_display.load() != 1) fuzz::fail("automatic display not restored");
  if (console::temporary_text_top() != temporary_top)
    fuzz::fail("temporary texts left listed after the entry");
  return 0;
}
