// Prompted integer input: the entry is echoed at the write page's cursor and validated after
// every key, so that the page always shows a valid number and the variable always holds it.
//
// A byte that would make the entry invalid is printed like any other and then taken back: the
// page as it was at the start (the first snapshot) is copied onto a work copy (the second
// snapshot), the shortened entry is printed there, and the work copy's pixels go onto the real
// page in one copy, so the display never shows the line half redrawn.
#include "console/prompted_input.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "console/console_interface.h"
#include "console/errors.h"
#include "console/keyboard.h"
#include "console/printing.h"
#include "console/prompted_input_keys.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "platform/waits.h"

namespace console {

namespace {

constexpr int32_t entry_limit = 255;
constexpr int32_t descriptor_slots = 16;
constexpr uint32_t size_bits_mask = 0x1FF;

// The slot that a page handle names: minus the slot of a page copy, or a page number of the
// current screen mode. 0 when the handle names no live page.
int32_t slot_of_handle(int32_t handle) {
  const int32_t slot = handle < 0 ? -handle : page_table_entry(handle);
  const screen_page* page = slot >= 2 ? page_in_slot(slot) : nullptr;
  return page != nullptr && page->in_use ? slot : 0;
}

size_t pixel_bytes(const screen_page& page) {
  return static_cast<size_t>(page.page_width) * page.page_height * page.bytes_per_pixel;
}

bool pixel_on_page(const screen_page& page, int32_t x, int32_t y) {
  return page.storage != nullptr && x >= 0 && y >= 0 && x < page.page_width && y < page.page_height;
}

uint32_t pixel_at(const screen_page& page, int32_t x, int32_t y) {
  if (!pixel_on_page(page, x, y)) return 0;
  const size_t index = static_cast<size_t>(y) * page.page_width + x;
  uint32_t value = 0;
  switch (page.bytes_per_pixel) {
    case 1:
      value = page.storage[index];
      break;
    case 2:
      std::memcpy(&value, page.storage + index * 2, 2);
      break;
    case 4:
      std::memcpy(&value, page.storage + index * 4, 4);
      break;
    default:
      return 0;
  }
  return value & page.colour_mask;
}

void put_pixel(screen_page& page, int32_t x, int32_t y, uint32_t colour) {
  if (!pixel_on_page(page, x, y)) return;
  const size_t index = static_cast<size_t>(y) * page.page_width + x;
  const uint32_t value = colour & page.colour_mask;
  switch (page.bytes_per_pixel) {
    case 1:
      page.storage[index] = static_cast<uint8_t>(value);
      break;
    case 2:
      std::memcpy(page.storage + index * 2, &value, 2);
      break;
    case 4:
      std::memcpy(page.storage + index * 4, &value, 4);
      break;
    default:
      break;
  }
}

// Splits the entry into fields and finds the last one. Because quotes can only open before the
// first ordinary byte of a field and nothing ordinary may follow a closing quote, a field's
// bytes are always one unbroken run of the entry; the run is returned as its start and length.
struct last_field {
  int32_t number;
  int32_t start;
  int32_t length;
};

bool split_entry(const uint8_t* entry, int32_t length, int32_t count, last_field* field) {
  enum { no_quote, quote_open, quote_closed } quote = no_quote;
  bool field_start = true;
  *field = {1, 0, 0};
  for (int32_t i = 0; i < length; ++i) {
    const uint8_t byte = entry[i];
    if (byte == ',' && quote != quote_open) {
      quote = no_quote;
      *field = {field->number + 1, i + 1, 0};
      field_start = true;
      if (field->number > count) return false;
    } else if (byte == '"' && quote == quote_open) {
      quote = quote_closed;
    } else if (byte == '"' && field_start) {
      quote = quote_open;
    } else {
      if (quote == quote_closed) return false;
      if (field->length == 0) field->start = i;
      ++field->length;
      field_start = false;
    }
  }
  return true;
}

int32_t parse_radix_bytes(const uint8_t* bytes, int32_t n, uint64_t* value) {
  *value = 0;
  if (n < 1 || bytes[0] != '&') return 0;
  if (n == 1) return 1;
  int32_t kind;
  switch (bytes[1]) {
    case 'H':
    case 'h':
      kind = 1;
      break;
    case 'O':
    case 'o':
      kind = 2;
      break;
    default:
      return 0;
  }
  if (kind == 1 && n > 18) return 0;
  if (kind == 2 && (n > 24 || (n == 24 && bytes[2] != '0' && bytes[2] != '1'))) return 0;
  uint64_t result = 0;
  for (int32_t i = 2; i < n; ++i) {
    const uint8_t c = bytes[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (kind == 1 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (kind == 1 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return 0;
    }
    if (kind == 2 && digit > 7) return 0;
    // The length limits above keep the value within 64 bits.
    result = kind == 1 ? (result << 4) | digit : (result << 3) | digit;
  }
  *value = result;
  return kind;
}

// Reads the low size_bits of a value as a signed number.
int64_t sign_extend(uint64_t value, int32_t size_bits) {
  if (size_bits >= 64) return static_cast<int64_t>(value);
  const uint64_t sign = uint64_t{1} << (size_bits - 1);
  const uint64_t low = value & ((sign << 1) - 1);
  return static_cast<int64_t>(low ^ sign) - static_cast<int64_t>(sign);
}

// The rules for one field of a signed integer variable of size_bits bits. *value is the 64-bit
// value whose low size_bits bits are stored.
bool validate_signed_field(const uint8_t* bytes, int32_t n, int32_t size_bits, uint64_t* value) {
  *value = 0;
  if (n == 0) return true;
  if (size_bits < 1 || size_bits > 64) return false;
  const uint64_t all_bits = size_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << size_bits) - 1;

  uint64_t radix_value;
  if (const int32_t kind = parse_radix_bytes(bytes, n, &radix_value); kind != 0) {
    if (radix_value > all_bits) return false;
    const int32_t bits_per_digit = kind == 1 ? 4 : 3;
    const int32_t digits = (size_bits + bits_per_digit - 1) / bits_per_digit;
    if (n > 2 + digits) return false;
    *value = radix_value;
    return true;
  }

  const bool negative = bytes[0] == '-';
  const int32_t first_digit = negative ? 1 : 0;
  if (first_digit == n) return true;
  if (bytes[first_digit] == '0' && first_digit != n - 1) return false;
  const uint64_t limit = (all_bits >> 1) + (negative ? 1 : 0);
  uint64_t magnitude = 0;
  for (int32_t i = first_digit; i < n; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return false;
    const uint64_t digit = bytes[i] - '0';
    // Stopping as soon as the limit is passed also keeps the sum from wrapping.
    if (magnitude > limit / 10) return false;
    magnitude *= 10;
    if (digit > limit - magnitude) return false;
    magnitude += digit;
  }
  *value = negative ? uint64_t{0} - magnitude : magnitude;
  return true;
}

void store_value(const input_target& target, uint64_t value) {
  if (target.variable == nullptr) return;
  const uint32_t bytes = std::min<uint32_t>((target.type_code & size_bits_mask) / 8, 8);
  auto* variable = static_cast<uint8_t*>(target.variable);
  for (uint32_t i = 0; i < bytes; ++i) variable[i] = static_cast<uint8_t>(value >> (8 * i));
}

void set_cursor(screen_page& page, int16_t column, int16_t row, uint8_t held) {
  page_write_lock hold;
  page.cursor_column = column;
  page.cursor_row = row;
  page.held_cursor = held;
}

// The input cursor: on a page of fewer than 256 colours with a built-in font, a steady block
// over the cursor's cell; otherwise a line one pixel wide at the cell's left edge, shown only
// while bit 9 of the millisecond clock is 0. Either is drawn by inverting the pixels against the
// foreground colour, so drawing it twice removes it.
struct input_cursor {
  bool drawn = false;
  int32_t x = 0, y = 0, width = 0, height = 0;

  void invert(screen_page& page) {
    page_write_lock hold;
    for (int32_t py = y; py < y + height; ++py) {
      for (int32_t px = x; px < x + width; ++px)
        put_pixel(page, px, py, pixel_at(page, px, py) ^ page.colour);
    }
    drawn = !drawn;
  }

  static bool thin(const screen_page& page) { return page.bits_per_pixel >= 8 || page.font > 31; }

  void show(screen_page& page) {
    if (page.is_text) return;
    const bool wanted = !thin(page) || (platform::clock_ms() & 512) == 0;
    if (drawn == wanted) return;
    if (!drawn) {
      const int32_t cell_width = page.font <= 31 ? font_width[page.font] : 8;
      const int32_t cell_height = page.font <= 31 ? font_height[page.font] : 16;
      x = cell_width * (page.cursor_column - 1);
      y = cell_height * (page.cursor_row - 1);
      width = thin(page) ? 1 : cell_width;
      height = cell_height;
    }
    invert(page);
  }

  void remove(screen_page& page) {
    if (drawn) invert(page);
  }

  // How long the cursor stays as show() leaves it: a thin cursor turns with bit 9 of the clock; the
  // block cursor (and a text page, which has none) stays until the next key.
  static uint32_t unchanged_for_ms(const screen_page& page) {
    if (page.is_text || !thin(page)) return platform::wait_forever;
    return 512 - static_cast<uint32_t>(platform::clock_ms() & 511);
  }
};

// The working state of one input_values call.
struct entry_session {
  int32_t count = 0;
  uint8_t entry[entry_limit];
  int32_t length = 0;
  text_value* scratch = nullptr;
  int32_t real_page = 0;
  screen_page* page = nullptr;  // the real page, in its slot
  int32_t original = 0;
  int32_t work_copy = 0;
  int16_t start_column = 0;
  int16_t start_row = 0;
  uint8_t start_held = 0;
  input_cursor cursor;
  int32_t queued_blanks = 0;
  uint32_t temporary_mark = 0;
  // What the call changes and puts back at its end.
  uint8_t saved_cursor_shown = 0;
  int32_t saved_automatic_display = 0;
  int32_t saved_read_page = 0;

  // Validates the entry and, when it is valid, stores the last field's value in its variable.
  bool validate() {
    last_field field;
    if (!split_entry(entry, length, count, &field)) return false;
    const bool has_target = field.number >= 1 && field.number <= count;
    const int32_t size_bits =
        has_target ? static_cast<int32_t>(input_descriptor[field.number].type_code & size_bits_mask) : 32;
    uint64_t value;
    if (!validate_signed_field(entry + field.start, field.length, size_bits, &value)) return false;
    if (has_target) store_value(input_descriptor[field.number], value);
    return true;
  }

  void print_byte(uint8_t byte) {
    scratch->chars[0] = byte;
    scratch->length = 1;
    print_text(scratch, 0);
  }

  // Removes the last byte and redraws the entry, until the entry is valid or empty.
  void take_back() {
    while (length > 0) {
      --length;
      copy_page_pixels(original, work_copy);
      set_write_page(work_copy);
      screen_page& work = *page_in_slot(-work_copy);
      set_cursor(work, start_column, start_row, start_held);
      for (int32_t i = 0; i < length; ++i) print_byte(entry[i]);
      set_write_page(real_page);
      copy_page_pixels(work_copy, real_page);
      set_cursor(*page_in_slot(-real_page), work.cursor_column, work.cursor_row, work.held_cursor);
      if (validate()) return;
    }
  }
};

}  // namespace

int32_t get_write_page() { return -write_page_slot(); }
int32_t get_read_page() { return -read_page_slot(); }

namespace {

// The slot of a live page named by a handle; 0 after raising the error for a handle that names
// none: "Invalid handle" for a page copy, "Illegal function call" for a page number.
int32_t live_slot_or_error(int32_t handle) {
  const int32_t slot = slot_of_handle(handle);
  if (slot == 0) post_error(handle < 0 ? error_invalid_handle : error_illegal_function_call);
  return slot;
}

}  // namespace

void set_write_page(int32_t handle) {
  if (const int32_t slot = live_slot_or_error(handle); slot != 0) set_write_page_slot(slot);
}

void set_read_page(int32_t handle) {
  if (const int32_t slot = live_slot_or_error(handle); slot != 0) set_read_page_slot(slot);
}

int32_t copy_page(int32_t source_handle) {
  const int32_t source_slot = live_slot_or_error(source_handle);
  if (source_slot == 0) return -1;
  const screen_page* source = page_in_slot(source_slot);
  const size_t bytes = pixel_bytes(*source);
  auto* storage = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
  auto* palette =
      source->palette != nullptr ? static_cast<uint32_t*>(std::malloc(256 * sizeof(uint32_t))) : nullptr;
  if (storage == nullptr || (source->palette != nullptr && palette == nullptr)) {
    std::free(storage);
    std::free(palette);
    return -1;
  }
  if (source->storage != nullptr) std::memcpy(storage, source->storage, bytes);
  if (palette != nullptr) std::memcpy(palette, source->palette, 256 * sizeof(uint32_t));

  const int32_t slot = take_page_slot();
  screen_page& copy = *page_in_slot(slot);
  copy = *page_in_slot(source_slot);
  copy.in_use = 1;
  copy.scope = nullptr;
  copy.scope_serial = 0;
  copy.storage = storage;
  copy.palette = palette;
  copy.page_flags = page_flag_storage_owned | (palette != nullptr ? page_flag_palette_owned : 0);
  return -slot;
}

void copy_page_pixels(int32_t source_handle, int32_t destination_handle) {
  const int32_t source_slot = slot_of_handle(source_handle);
  const int32_t destination_slot = slot_of_handle(destination_handle);
  if (source_slot == 0 || destination_slot == 0) {
    post_error(error_invalid_handle);
    return;
  }
  const screen_page& source = *page_in_slot(source_slot);
  screen_page& destination = *page_in_slot(destination_slot);
  if (pixel_bytes(source) != pixel_bytes(destination) || source.storage == nullptr ||
      destination.storage == nullptr) {
    post_error(error_illegal_function_call);
    return;
  }
  page_write_lock hold;
  std::memcpy(destination.storage, source.storage, pixel_bytes(source));
}

uint32_t read_pixel(int32_t x, int32_t y) {
  const screen_page* page = read_page();
  return page != nullptr ? pixel_at(*page, x, y) : 0;
}

void write_pixel(int32_t x, int32_t y, uint32_t colour) {
  screen_page* page = write_page();
  if (page == nullptr) return;
  page_write_lock hold;
  put_pixel(*page, x, y, colour);
}

int32_t parse_radix_number(const text_value* field, uint64_t* value) {
  return parse_radix_bytes(field->chars, field->length, value);
}

bool validate_signed_entry(const uint8_t* entry, int32_t length, int32_t count, int32_t size_bits,
                           int64_t* value) {
  last_field field;
  uint64_t raw;
  if (length < 0 || !split_entry(entry, length, count, &field) ||
      !validate_signed_field(entry + field.start, field.length, size_bits, &raw)) {
    return false;
  }
  *value = size_bits >= 1 && size_bits <= 64 ? sign_extend(raw, size_bits) : 0;
  return true;
}

void input_wait_hook() {
  // The bookkeeping of an empty routine: its scope record is taken and given back, and its
  // static variables (none) are dropped again.
  const static_arena_figures arena = static_arena_now();
  open_memory_scope();
  memory_scope* scope = current_memory_scope();
  scope->kind = memory_scope_of_routine;
  release_memory_scope(scope);
  set_static_arena_next(arena.next);
}

entry_key_action entry_key_action_of(uint8_t byte) {
  switch (byte) {
    case control_enter:
      return entry_key_action::end_entry;
    case control_backspace:
      return entry_key_action::take_back;
    case control_tab:
      return entry_key_action::queue_blanks;
    case control_bell:
      return entry_key_action::bell_pause;
    case control_line_feed:
    case control_home:
    case control_form_feed:
    case control_cursor_right:
    case control_cursor_left:
    case control_cursor_up:
    case control_cursor_down:
      return entry_key_action::ignore;
    default:
      return entry_key_action::append;
  }
}

namespace {

constexpr int32_t tab_width = 8;
constexpr uint32_t bell_pause_ms = 250;

// Set-up: the automatic display switched on, the real page made the read page, its two snapshots,
// the start cell, the cursor shown, the scratch text for the echo, and the variables set to 0
// with the empty entry validated. False when the entry cannot start; the error is then raised.
bool begin_entry(entry_session& session, int32_t count) {
  if (write_page() == nullptr) {
    post_error(error_illegal_function_call);
    return false;
  }
  session.saved_automatic_display = automatic_display.exchange(1);
  session.saved_read_page = get_read_page();

  session.count = count < 0 ? 0 : (count > descriptor_slots ? descriptor_slots : count);
  session.real_page = get_write_page();
  set_read_page(session.real_page);
  session.original = copy_page(session.real_page);
  if (session.original == -1) {
    post_error(critical_first_snapshot);
    return false;
  }
  session.work_copy = copy_page(session.real_page);
  if (session.work_copy == -1) {
    post_error(critical_second_snapshot);
    return false;
  }
  screen_page& page = *page_in_slot(-session.real_page);
  session.page = &page;
  session.start_column = page.cursor_column;
  session.start_row = page.cursor_row;
  session.start_held = page.held_cursor;
  session.temporary_mark = temporary_text_top();
  {
    page_write_lock hold;
    session.saved_cursor_shown = page.cursor_shown;
    page.cursor_shown = 1;
  }
  session.scratch = new_text(1, 0);

  for (int32_t i = 1; i <= session.count; ++i) store_value(input_descriptor[i], 0);
  session.validate();
  return true;
}

enum class key_poll { one_byte, no_byte, stopping };

// One poll for a key: a queued blank, or else one wait for the key read followed by the
// bookkeeping of the wait. A key that is not one byte (none yet, or an extended key) is no_byte.
key_poll poll_key(entry_session& session, uint8_t* byte) {
  uint8_t key[2];
  int32_t key_length;
  if (session.queued_blanks > 0) {
    --session.queued_blanks;
    key[0] = ' ';
    key_length = 1;
  } else {
    // One wait per poll: it ends when a key arrives, the stop flag is set or the cursor turns.
    wait_for_key(input_cursor::unchanged_for_ms(*session.page), false);
    const text_value* read = read_key();
    key_length = read->length < 2 ? read->length : 2;
    std::memcpy(key, read->chars, static_cast<size_t>(key_length));
    events_disabled.store(1);
    input_wait_hook();
    events_disabled.store(0);
    release_statement_temporaries(session.temporary_mark, 0);
  }
  if (stop_flag.load() != 0) return key_poll::stopping;
  if (key_length != 1) return key_poll::no_byte;
  *byte = key[0];
  return key_poll::one_byte;
}

// Acts on one key byte; false when the byte ends the entry. Every key but Enter, and Backspace on
// an empty entry, ends by validating the entry again, which writes the variable again.
bool handle_key(entry_session& session, uint8_t byte) {
  switch (entry_key_action_of(byte)) {
    case entry_key_action::end_entry:
      return false;
    case entry_key_action::take_back:
      if (session.length == 0) return true;
      session.take_back();
      break;
    case entry_key_action::queue_blanks:
      session.queued_blanks = tab_width - session.length % tab_width;
      break;
    case entry_key_action::bell_pause:
      // The bell is only its pause. Printing it would also break the line when the entry ends
      // in the last column with the cursor held there, leaving an empty row after Enter.
      platform::sleep_ms(bell_pause_ms);
      break;
    case entry_key_action::ignore:
      break;
    case entry_key_action::append:
      if (session.length == entry_limit) break;
      session.entry[session.length++] = byte;
      session.print_byte(byte);
      if (!session.validate()) session.take_back();
      break;
  }
  session.validate();
  return true;
}

// Tear-down: the line end, the scratch text and the snapshots given back, the cursor and the
// read page as they were, and the automatic display as it was once the entry has been shown.
void end_entry(entry_session& session, uint8_t line_end) {
  if (line_end != 0) {
    session.scratch->length = 0;
    print_text(session.scratch, 1);
  }
  free_text(session.scratch);
  {
    page_write_lock hold;
    session.page->cursor_shown = session.saved_cursor_shown;
  }
  free_page_copy(session.original);
  free_page_copy(session.work_copy);
  if (session.saved_automatic_display == 0) {
    // Show the finished entry once more before the display goes quiet again. The housekeeping
    // thread's compose sets the word back to 0, which ends the wait, and so does the stop flag.
    automatic_display.store(-1);
    for (;;) {
      const uint64_t generation = platform::input_generation();
      if (automatic_display.load() != -1 || stop_flag.load() != 0) break;
      platform::sleep_until_input(platform::wait_forever, generation);
    }
  } else {
    automatic_display.store(session.saved_automatic_display);
  }
  set_read_page(session.saved_read_page);
}

}  // namespace

void input_values(int32_t count, uint8_t line_end) {
  if (pending_error.load() != 0) return;
  entry_session session;
  if (!begin_entry(session, count)) return;

  // A key's whole echo (the cursor taken away, the entry changed, the cursor back) is one change of
  // the page, composed at once when it is complete.
  std::optional<page_update_batch> key_update;
  for (;;) {
    session.cursor.show(*session.page);
    key_update.reset();
    uint8_t byte = 0;
    const key_poll poll = poll_key(session, &byte);
    // The process is ending: leave everything as it is, the shutdown does not wait for tidying.
    if (poll == key_poll::stopping) return;
    if (poll == key_poll::no_byte) continue;
    key_update.emplace();
    session.cursor.remove(*session.page);
    if (!handle_key(session, byte)) break;
  }
  key_update.reset();
  end_entry(session, line_end);
}

}  // namespace console
