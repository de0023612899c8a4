// The keyboard as the program sees it: what each key event leaves in the emulated keyboard
// buffer, the keys that act on the program instead, and the key read.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/conventional_memory.h"
#include "console/keyboard.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/key_states.h"
#include "platform/special_keys.h"
#include "platform/waits.h"
#include "support/harness.h"

// Xlib's macros would clash with the headers above.
#include "platform/x11_util.h"

namespace {

using namespace console;
using entry = std::pair<int, int>;  // (character code, scan code)

constexpr int32_t shift = 1, ctrl = 2, alt = 4;

uint8_t memory_at(uint32_t offset) { return conventional_memory()[offset]; }

// The entries waiting in the buffer, oldest first, read without taking them.
std::vector<entry> waiting_entries() {
  std::vector<entry> entries;
  for (uint32_t slot = memory_at(keyboard_head_offset); slot != memory_at(keyboard_tail_offset);
       slot = slot + 2 == 0x3E ? 0x1E : slot + 2) {
    entries.emplace_back(memory_at(0x400 + slot), memory_at(0x401 + slot));
  }
  return entries;
}

std::string read_key_bytes() {
  text_value* text = read_key();
  return std::string(reinterpret_cast<const char*>(text->chars), static_cast<size_t>(text->length));
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_conventional_memory();
    text_store_init();
    keyboard_init();
    reset_state_words();
  }
  void TearDown() override { platform::set_key_states_hook({}); }

  // Presses the modifier keys as the window layer reports them.
  static void hold_modifiers(int32_t modifiers) {
    if (modifiers & shift) special_key_event(112, 1);
    if (modifiers & ctrl) special_key_event(114, 1);
    if (modifiers & alt) special_key_event(116, 1);
  }
};

struct translation_case {
  const char* name;
  int32_t modifiers;
  bool special;  // a special key number rather than a character
  int32_t key;
  std::vector<entry> expected;
};

TEST_F(KeyboardTest, KeysTranslateToBufferEntries) {
  const translation_case cases[] = {
      {"letter", 0, false, 'a', {{'a', 0x1E}}},
      {"shifted letter", shift, false, 'A', {{'A', 0x1E}}},
      {"backspace", 0, false, 8, {{8, 0x0E}}},
      {"ctrl+h is the letter h under ctrl", ctrl, false, 'h', {{8, 0x23}}},
      {"ctrl+enter", ctrl, false, 13, {{10, 0x1C}}},
      {"ctrl+c is an ordinary key", ctrl, false, 'c', {{3, 0x2E}}},
      {"ctrl+shift+a", ctrl | shift, false, 'A', {{1, 0x1E}}},
      {"ctrl+2", ctrl, false, '2', {{0, 0x03}}},
      {"ctrl+6", ctrl, false, '6', {{30, 0x07}}},
      {"ctrl+1 dropped", ctrl, false, '1', {}},
      {"alt+a", alt, false, 'a', {{0, 0x1E}}},
      {"alt+1", alt, false, '1', {{0, 0x78}}},
      {"alt+space dropped", alt, false, ' ', {}},
      {"alt+tab dropped", alt, false, 9, {}},
      {"alt+esc dropped", alt, false, 27, {}},
      {"alt+backspace", alt, false, 8, {{0, 0x0E}}},
      {"shift+tab", shift, false, 9, {{0, 0x0F}}},
      {"ctrl+tab", ctrl, false, 9, {{0, 0x94}}},
      {"enter", 0, false, 13, {{13, 0x1C}}},
      {"esc", 0, false, 27, {{27, 0x01}}},
      {"ampersand", shift, false, '&', {{38, 0x08}}},
      {"keypad 1 as the main-row digit", 0, false, '1', {{49, 0x02}}},
      {"keypad minus", 0, false, '-', {{45, 0x0C}}},
      {"character 200 untranslated", 0, false, 200, {{200, 0}}},
      {"character 200 with alt untranslated", alt, false, 200, {{200, 0}}},
      {"character 5 has no row", 0, false, 5, {{5, 0}}},
      {"character 0", 0, false, 0, {{0, 0}}},
      {"delete", 0, false, 127, {{0, 0x53}}},
      {"ctrl+delete", ctrl, false, 127, {{0, 0x93}}},
      {"f1", 0, true, 1, {{0, 0x3B}}},
      {"shift+f1", shift, true, 1, {{0, 0x54}}},
      {"alt+f10", alt, true, 10, {{0, 0x71}}},
      {"f4 alone", 0, true, 4, {{0, 0x3E}}},
      {"f11", 0, true, 11, {{0, 0x85}}},
      {"shift+f11 as f11", shift, true, 11, {{0, 0x85}}},
      {"shift+f12 as f12", shift, true, 12, {{0, 0x86}}},
      {"ctrl+f11", ctrl, true, 11, {{0, 0x89}}},
      {"alt+f12", alt, true, 12, {{0, 0x8C}}},
      {"up", 0, true, 101, {{0, 0x48}}},
      {"ctrl+left", ctrl, true, 100, {{0, 0x73}}},
      {"alt+page down", alt, true, 105, {{0, 0xA1}}},
      {"shift alone", 0, true, 112, {}},
      {"right alt alone", 0, true, 117, {}},
      {"unknown special number", 0, true, 109, {}},
  };
  for (const translation_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    hold_modifiers(c.modifiers);
    if (c.special) {
      special_key_event(c.key, 1);
    } else {
      ascii_key_event(static_cast<uint8_t>(c.key), 1);
    }
    EXPECT_EQ(waiting_entries(), c.expected);
  }
}

// The key translation table row by row: every character and extended key in each modifier
// state (none, Shift, Ctrl, Alt), reaching key_down with the modifier key held as the window
// layer reports it.
constexpr entry dropped_key{-1, -1};
constexpr int32_t modifier_keys[4] = {0, key_left_shift, key_right_ctrl, key_left_alt};

std::vector<entry> entries_after_key_down(int32_t code, int state) {
  clear_conventional_memory();
  keyboard_init();
  reset_state_words();
  if (modifier_keys[state] != 0) key_down(modifier_keys[state]);
  key_down(code);
  return waiting_entries();
}

std::vector<entry> expected_entries(entry pair) {
  if (pair == dropped_key) return {};
  return {pair};
}

struct character_row {
  std::string characters;
  int scan_code;
  entry ctrl, alt;
};

TEST_F(KeyboardTest, EveryCharacterRowInEveryModifierState) {
  std::vector<character_row> table = {
      {"\x1b", 0x01, {27, 0x01}, dropped_key}, {"1!", 0x02, dropped_key, {0, 0x78}},
      {"2@", 0x03, {0, 0x03}, {0, 0x79}},      {"3#", 0x04, dropped_key, {0, 0x7A}},
      {"4$", 0x05, dropped_key, {0, 0x7B}},    {"5%", 0x06, dropped_key, {0, 0x7C}},
      {"6^", 0x07, {30, 0x07}, {0, 0x7D}},     {"7&", 0x08, dropped_key, {0, 0x7E}},
      {"8*", 0x09, dropped_key, {0, 0x7F}},    {"9(", 0x0A, dropped_key, {0, 0x80}},
      {"0)", 0x0B, dropped_key, {0, 0x81}},    {"-_", 0x0C, {31, 0x0C}, {0, 0x82}},
      {"=+", 0x0D, dropped_key, {0, 0x83}},    {"\b", 0x0E, {127, 0x0E}, {0, 0x0E}},
      {"\t", 0x0F, {0, 0x94}, dropped_key},    {"[{", 0x1A, {27, 0x1A}, {0, 0x1A}},
      {"]}", 0x1B, {29, 0x1B}, {0, 0x1B}},     {"\r", 0x1C, {10, 0x1C}, dropped_key},
      {";:", 0x27, dropped_key, {0, 0x27}},    {"'\"", 0x28, dropped_key, {0, 0x28}},
      {"`~", 0x29, dropped_key, {0, 0x29}},    {"\\|", 0x2B, {28, 0x2B}, {0, 0x2B}},
      {",<", 0x33, dropped_key, {0, 0x33}},    {".>", 0x34, dropped_key, {0, 0x34}},
      {"/?", 0x35, dropped_key, {0, 0x35}},    {" ", 0x39, {32, 0x39}, dropped_key},
  };
  // Letters by keyboard row: their scan codes run on along each row.
  for (const auto& [letters, first_scan_code] :
       {std::pair{"QWERTYUIOP", 0x10}, std::pair{"ASDFGHJKL", 0x1E}, std::pair{"ZXCVBNM", 0x2C}}) {
    for (int i = 0; letters[i] != 0; ++i) {
      const int scan_code = first_scan_code + i;
      const char upper = letters[i];
      table.push_back(
          {{upper, static_cast<char>(upper + 32)}, scan_code, {upper - 'A' + 1, scan_code}, {0, scan_code}});
    }
  }

  std::array<const character_row*, 256> row_of{};
  for (const character_row& row : table) {
    for (char c : row.characters) row_of[static_cast<uint8_t>(c)] = &row;
  }
  for (int c = 0; c < 256; ++c) {
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE("character " + std::to_string(c) + ", modifier state " + std::to_string(state));
      const character_row* row = row_of[c];
      entry expected{c, 0};  // characters without a row are stored untranslated
      if (row != nullptr) {
        if (state == 2) {
          expected = row->ctrl;
        } else if (state == 3) {
          expected = row->alt;
        } else {
          expected = (c == 9 && state == 1) ? entry{0, 0x0F} : entry{c, row->scan_code};
        }
      }
      EXPECT_EQ(entries_after_key_down(c, state), expected_entries(expected));
    }
  }
}

TEST_F(KeyboardTest, EveryExtendedRowInEveryModifierState) {
  struct extended_row {
    int none, shift, ctrl, alt;
  };
  std::vector<extended_row> table = {
      {0x85, 0x85, 0x89, 0x8B},  // F11
      {0x86, 0x86, 0x8A, 0x8C},  // F12
      {0x47, 0x47, 0x77, 0x97},  // Home
      {0x48, 0x48, 0x8D, 0x98},  // Up
      {0x49, 0x49, 0x84, 0x99},  // Page Up
      {0x4B, 0x4B, 0x73, 0x9B},  // Left
      {0x4D, 0x4D, 0x74, 0x9D},  // Right
      {0x4F, 0x4F, 0x75, 0x9F},  // End
      {0x50, 0x50, 0x91, 0xA0},  // Down
      {0x51, 0x51, 0x76, 0xA1},  // Page Down
      {0x52, 0x52, 0x92, 0xA2},  // Insert
      {0x53, 0x53, 0x93, 0xA3},  // Delete
  };
  for (int f = 0; f < 10; ++f) table.push_back({0x3B + f, 0x54 + f, 0x5E + f, 0x68 + f});

  std::array<const extended_row*, 256> row_of{};
  for (const extended_row& row : table) row_of[row.none] = &row;
  for (int scan_code = 1; scan_code < 256; ++scan_code) {
    for (int state = 0; state < 4; ++state) {
      SCOPED_TRACE("scan code " + std::to_string(scan_code) + ", modifier state " + std::to_string(state));
      const extended_row* row = row_of[scan_code];
      std::vector<entry> expected = {{0, scan_code}};  // keys without a row are stored as they come
      if (row != nullptr) {
        const int results[4] = {row->none, row->shift, row->ctrl, row->alt};
        expected = {{0, results[state]}};
      }
      if (scan_code == 0x3E && state == 3) expected = {};  // Alt+F4 asks for the end instead
      EXPECT_EQ(entries_after_key_down(scan_code << 8, state), expected);
    }
  }
}

// What each path of key_down and key_up leaves in the records that the program never reads:
// the held-key table, the key-hit queue and the scan-code history.
struct record_case {
  const char* name;
  std::vector<std::pair<int32_t, bool>> events;  // key code, down
  std::vector<int32_t> held;
  std::vector<int32_t> key_hits;
  std::vector<uint8_t> scan_history;
};

TEST_F(KeyboardTest, EachKeyEventPathLeavesItsRecords) {
  const record_case cases[] = {
      {"character key", {{'a', true}, {'a', false}}, {}, {'a', -'a'}, {0x1E, 0x9E}},
      {"repeat is noted once in the history", {{'a', true}, {'a', true}}, {'a'}, {'a', 'a'}, {0x1E}},
      {"character without a row", {{200, true}, {200, false}}, {}, {200, -200}, {}},
      {"character zero", {{0, true}, {0, false}}, {}, {key_character_zero, -key_character_zero}, {}},
      {"extended key", {{0x4800, true}, {0x4800, false}}, {}, {0x4800, -0x4800}, {0x48, 0xC8}},
      {"extended key without a row", {{0x3700, true}, {0x3700, false}}, {}, {0x3700, -0x3700}, {}},
      {"modifiers",
       {{key_left_shift, true}, {key_right_ctrl, true}, {key_left_shift, false}, {key_right_ctrl, false}},
       {},
       {key_left_shift, key_right_ctrl, -key_left_shift, -key_right_ctrl},
       {0x2A, 0x1D, 0xAA, 0x9D}},
      {"lock keys",
       {{key_caps_lock, true}, {key_num_lock, true}},
       {key_caps_lock, key_num_lock},
       {key_caps_lock, key_num_lock},
       {0x3A, 0x45}},
      {"dropped key still reaches the queue",
       {{key_right_alt, true}, {' ', true}},
       {key_right_alt, ' '},
       {key_right_alt, ' '},
       {0x38, 0x39}},
      {"alt+enter only steps the full-screen words",
       {{key_left_alt, true}, {13, true}, {13, false}},
       {key_left_alt},
       {key_left_alt, -13},
       {0x38, 0x9C}},
      {"break key", {{key_break, true}, {key_break, false}}, {}, {-key_break}, {}},
      {"alt+f4", {{key_left_alt, true}, {0x3E00, true}}, {key_left_alt, 0x3E00}, {key_left_alt}, {0x38}},
      {"pause and the swallowed key",
       {{key_pause, true}, {key_pause, false}, {'x', true}},
       {'x'},
       {-key_pause},
       {}},
      {"scroll lock key toggles its state on each first press",
       {{key_scroll_lock, true}, {key_scroll_lock, true}, {key_scroll_lock, false}, {key_scroll_lock, true}},
       {key_scroll_lock},
       {key_scroll_lock, key_scroll_lock, -key_scroll_lock, key_scroll_lock},
       {0x46, 0xC6, 0x46}},
      {"scroll lock key that ends a suspension does not toggle",
       {{key_pause, true}, {key_scroll_lock, true}},
       {key_pause, key_scroll_lock},
       {},
       {}},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const auto& [code, down] : c.events) {
      if (down) {
        key_down(code);
      } else {
        key_up(code);
      }
    }
    const keyboard_records records = keyboard_records_now();
    EXPECT_EQ(records.held_keys, c.held);
    EXPECT_EQ(records.key_hits, c.key_hits);
    EXPECT_EQ(records.scan_history, c.scan_history);
    EXPECT_EQ(key_press_flag.load(), 1);
  }
}

TEST_F(KeyboardTest, KeyHitQueueAndScanHistoryDropTheirOldestWhenFull) {
  constexpr int events = 8192;  // one more than the queue holds
  for (int i = 0; i < events; ++i) {
    if (i % 2 == 0) {
      key_down('a');
    } else {
      key_up('a');
    }
    device_key_hook(0x1E, i % 2 == 0);
  }
  const keyboard_records records = keyboard_records_now();
  ASSERT_EQ(records.key_hits.size(), 8191u);
  EXPECT_EQ(records.key_hits.front(), -'a');
  EXPECT_EQ(records.key_hits.back(), -'a');
  ASSERT_EQ(records.scan_history.size(), 256u);
  EXPECT_EQ(records.scan_history.front(), 0x1E);
  EXPECT_EQ(records.scan_history.back(), 0x9E);
  EXPECT_EQ(records.device_events, 256);
  EXPECT_EQ(keys_waiting(), 15);
}

TEST_F(KeyboardTest, FifteenKeysWaitAndTheSixteenthIsLost) {
  for (char c = 'a'; c <= 'p'; ++c) ascii_key_event(static_cast<uint8_t>(c), 1);
  EXPECT_EQ(keys_waiting(), 15);
  EXPECT_EQ(read_key_bytes(), "a");
  ascii_key_event('q', 1);
  std::string read;
  for (std::string key = read_key_bytes(); !key.empty(); key = read_key_bytes()) read += key;
  EXPECT_EQ(read, "bcdefghijklmnoq");
  EXPECT_EQ(keys_waiting(), 0);
}

TEST_F(KeyboardTest, HeadAndTailWrapFromTheLastSlot) {
  for (int i = 0; i < 15; ++i) {
    ascii_key_event('x', 1);
    ASSERT_EQ(read_key_bytes(), "x");
  }
  ASSERT_EQ(memory_at(keyboard_tail_offset), 0x3C);
  ascii_key_event('w', 1);
  EXPECT_EQ(memory_at(0x43C), 'w');
  EXPECT_EQ(memory_at(0x43D), 0x11);
  EXPECT_EQ(memory_at(keyboard_tail_offset), 0x1E);
  EXPECT_EQ(read_key_bytes(), "w");
  EXPECT_EQ(memory_at(keyboard_head_offset), 0x1E);
  EXPECT_EQ(memory_at(keyboard_head_offset + 1), 0);
}

TEST_F(KeyboardTest, KeyReadFormsAndPendingError) {
  EXPECT_EQ(read_key_bytes(), "");
  special_key_event(101, 1);
  ascii_key_event(0, 1);
  ascii_key_event('7', 1);
  pending_error = 5;
  EXPECT_EQ(read_key_bytes(), "");
  EXPECT_EQ(keys_waiting(), 3);
  pending_error = 0;
  EXPECT_EQ(read_key_bytes(), std::string("\0\x48", 2));
  EXPECT_EQ(read_key_bytes(), std::string(1, '\0'));
  EXPECT_EQ(read_key_bytes(), "7");
  EXPECT_EQ(read_key_bytes(), "");
}

// The program thread's waits for a key, each on a thread of its own as the program thread would
// wait: the poll of prompted input and of the end prompt (wait_for_key), and the key loop's read
// after an empty read. None has a time limit, so only a wake-up can end it: a key, the stop flag
// and, for the key loop, which runs the event check, the event flag that Pause sets.
struct key_wait_case {
  const char* name;
  bool key_loop;          // the key loop's read, rather than the poll's wait
  void (*end_it)();       // what happens while the thread waits
  std::string key_taken;  // what the key loop's read gives then
};

TEST_F(KeyboardTest, EachWaitForAKeyEndsOnWhatItWaitsFor) {
  const key_wait_case cases[] = {
      {"poll, a key", false, [] { ascii_key_event('k', 1); }, ""},
      {"poll, the key that ends a suspension", false,
       [] {
         window_event_hook(window_event_pause_or_break, key_pause, 1);
         ascii_key_event('k', 1);
       },
       ""},
      {"poll, the stop flag", false, [] { stop_flag = 1; }, ""},
      {"key loop, a key", true, [] { ascii_key_event('k', 1); }, "k"},
      {"key loop, Pause", true, [] { window_event_hook(window_event_pause_or_break, key_pause, 1); }, ""},
      {"key loop, the stop flag", true, [] { stop_flag = 1; }, ""},
  };
  for (const key_wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    std::atomic<bool> done{false};
    std::string taken;
    std::thread program([&] {
      if (c.key_loop) {
        const uint32_t mark = temporary_text_top();
        EXPECT_EQ(read_key_bytes(), "");
        taken = read_key_bytes();  // after an empty read: waits
        release_statement_temporaries(mark, 0);
      } else {
        wait_for_key(platform::wait_forever, false);
      }
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "nothing to wait for yet";
    c.end_it();
    EXPECT_TRUE(harness::wait_until([&] { return done.load(); }));
    program.join();
    EXPECT_EQ(taken, c.key_taken);
  }
}

// A wait that begins with its reason already there does not wait at all.
TEST_F(KeyboardTest, AWaitForAKeyAlreadyThereReturnsAtOnce) {
  ascii_key_event('k', 1);
  wait_for_key(platform::wait_forever, false);
  EXPECT_EQ(read_key_bytes(), "k");
  EXPECT_EQ(read_key_bytes(), "");
  event_flag = 1;
  EXPECT_EQ(read_key_bytes(), "") << "the key loop's read returns for its event check";
  event_flag = 0;
  stop_flag = 1;
  wait_for_key(platform::wait_forever, false);
  EXPECT_EQ(read_key_bytes(), "");
}

// With an error pending the key read leaves the keys where they are; a poll that returned for them
// would come straight back, again and again, so its wait goes on until the stop flag.
TEST_F(KeyboardTest, AKeyThatAPendingErrorKeepsFromTheReadDoesNotEndTheWait) {
  ascii_key_event('k', 1);
  pending_error = 5;
  std::atomic<bool> done{false};
  std::thread program([&done] {
    wait_for_key(platform::wait_forever, false);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  stop_flag = 1;
  program.join();
  EXPECT_EQ(keys_waiting(), 1);
}

TEST_F(KeyboardTest, PauseSwallowsTheNextKey) {
  EXPECT_EQ(window_event_hook(2, key_pause, 1), 0);
  EXPECT_EQ(suspend_flag.load() & 1, 1);
  EXPECT_EQ(event_flag.load(), 1);
  ascii_key_event('x', 1);
  EXPECT_EQ(suspend_flag.load() & 1, 0);
  ascii_key_event('y', 1);
  EXPECT_EQ(waiting_entries(), (std::vector<entry>{{'y', 0x15}}));
}

TEST_F(KeyboardTest, AModifierPressEndsASuspensionToo) {
  window_event_hook(2, key_pause, 1);
  window_event_hook(2, key_pause, -1);
  special_key_event(112, 1);
  EXPECT_EQ(suspend_flag.load() & 1, 0);
  EXPECT_TRUE(waiting_entries().empty());
}

struct end_case {
  const char* name;
  int32_t blocked;
  void (*action)();
  int expected_close;
  int expected_exit;
};

TEST_F(KeyboardTest, BreakKeysAltF4AndTheCloseButtonAskForTheEnd) {
  const end_case cases[] = {
      {"ctrl+break", 0, [] { window_event_hook(2, key_break, 1); }, 1, 0},
      {"ctrl+break, exit blocked", 1, [] { window_event_hook(2, key_break, 1); }, 0, 2},
      {"ctrl+scroll lock key", 0,
       [] {
         special_key_event(115, 1);
         key_down(key_scroll_lock);
       },
       1, 0},
      {"alt+f4", 0,
       [] {
         special_key_event(117, 1);
         special_key_event(4, 1);
       },
       1, 0},
      {"alt+f4, exit blocked", 1,
       [] {
         special_key_event(116, 1);
         special_key_event(4, 1);
       },
       0, 1},
      {"close button", 0, [] { EXPECT_EQ(window_event_hook(1, 0, 0), 0); }, 0, 1},
      {"close button, exit blocked", 1, [] { window_event_hook(1, 0, 0); }, 0, 1},
      {"break during a suspension", 0,
       [] {
         window_event_hook(2, key_pause, 1);
         window_event_hook(2, key_break, 1);
         EXPECT_EQ(suspend_flag.load() & 1, 1);
       },
       1, 0},
  };
  for (const end_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    exit_blocked = c.blocked;
    c.action();
    EXPECT_EQ(close_request.load(), c.expected_close);
    EXPECT_EQ(exit_request.load(), c.expected_exit);
    EXPECT_TRUE(waiting_entries().empty());
  }
}

TEST_F(KeyboardTest, WindowEventHookRefusesOtherKindsAndKeys) {
  EXPECT_EQ(window_event_hook(2, 'a', 1), -1);
  EXPECT_EQ(window_event_hook(7, 0, 0), -1);
  EXPECT_EQ(window_event_hook(3, 5, -5), 0);
  EXPECT_EQ(close_request.load(), 0);
  EXPECT_EQ(exit_request.load(), 0);
  EXPECT_TRUE(waiting_entries().empty());
}

TEST_F(KeyboardTest, AltEnterStepsTheFullScreenWords) {
  hold_modifiers(alt);
  const std::pair<int, int> expected[] = {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {0, 1}, {1, 0}};
  for (const auto& [mode, smoothing] : expected) {
    frame_refresh_request = 0;
    ascii_key_event(13, 1);
    ascii_key_event(13, 0);
    // The window applies a pending request before the next key arrives.
    if (full_screen_request.load() != -1) full_screen_mode = full_screen_request.exchange(-1);
    EXPECT_EQ(full_screen_mode.load(), mode);
    EXPECT_EQ(smoothing_flag.load(), smoothing);
    EXPECT_EQ(frame_refresh_request.load(), 1);
  }
  EXPECT_TRUE(waiting_entries().empty());
}

TEST_F(KeyboardTest, AltEnterBackToTheModeInForceCancelsAPendingRequest) {
  // Full-screen mode 2 asked for but not applied yet, smoothing on: the next step leads back to
  // windowed mode, which is in force already.
  full_screen_request = 2;
  smoothing_flag = 1;
  hold_modifiers(alt);
  ascii_key_event(13, 1);
  EXPECT_EQ(full_screen_request.load(), -1);
  EXPECT_EQ(smoothing_flag.load(), 1);
  ascii_key_event(13, 1);
  EXPECT_EQ(full_screen_request.load(), 1);
  EXPECT_EQ(smoothing_flag.load(), 0);
}

TEST_F(KeyboardTest, InsertRepeatsAndTogglesOnlyOnItsFirstPress) {
  special_key_event(108, 1);
  special_key_event(108, 1);
  EXPECT_EQ(key_is_held(key_insert_state), 1);
  EXPECT_EQ(memory_at(0x417) & 0x80, 0x80);
  EXPECT_EQ(memory_at(0x418) & 0x80, 0x80);
  special_key_event(108, 0);
  EXPECT_EQ(memory_at(0x418) & 0x80, 0);
  special_key_event(108, 1);
  EXPECT_EQ(key_is_held(key_insert_state), 0);
  special_key_event(108, 0);
  hold_modifiers(shift);
  special_key_event(108, 1);
  EXPECT_EQ(key_is_held(key_insert_state), 0);
  EXPECT_EQ(waiting_entries(), (std::vector<entry>{{0, 0x52}, {0, 0x52}, {0, 0x52}, {0, 0x52}}));
}

TEST_F(KeyboardTest, StatusBytesFollowTheHeldModifiers) {
  EXPECT_EQ(memory_at(0x496), 0x10);
  special_key_event(114, 1);  // left Ctrl
  special_key_event(117, 1);  // right Alt
  special_key_event(113, 1);  // right Shift
  EXPECT_EQ(memory_at(0x417), 0x01 | 0x04 | 0x08);
  EXPECT_EQ(memory_at(0x418), 0x01);
  EXPECT_EQ(memory_at(0x496), 0x10 | 0x02);
  special_key_event(114, 0);
  special_key_event(117, 0);
  special_key_event(113, 0);
  EXPECT_EQ(memory_at(0x417), 0);
  EXPECT_EQ(memory_at(0x418), 0);
  EXPECT_EQ(memory_at(0x496), 0x10);
}

TEST_F(KeyboardTest, MirroredLockKeysEnterNothingAndNumLockUnderCtrlSuspends) {
  platform::key_states states{};
  platform::set_key_states_hook([&states] { return states; });
  ascii_key_event('a', 1);
  states.caps_lock_on = true;
  states.scroll_lock_on = true;
  mirror_lock_keys();
  EXPECT_EQ(key_is_held(key_caps_lock), 1);
  EXPECT_EQ(key_is_held(key_scroll_lock_state), 1);
  EXPECT_EQ(memory_at(0x417), 0x40 | 0x10);
  states.caps_lock_on = false;
  states.scroll_lock_on = false;
  mirror_lock_keys();
  EXPECT_EQ(key_is_held(key_caps_lock), 0);
  EXPECT_EQ(memory_at(0x417), 0);
  EXPECT_EQ(suspend_flag.load(), 0);

  hold_modifiers(ctrl);
  states.num_lock_on = true;
  mirror_lock_keys();
  EXPECT_EQ(suspend_flag.load() & 1, 1);
  states.num_lock_on = false;
  ascii_key_event('b', 1);  // resumes, swallowed
  mirror_lock_keys();       // Num Lock turning off never suspends
  EXPECT_EQ(suspend_flag.load() & 1, 0);
  EXPECT_EQ(waiting_entries(), (std::vector<entry>{{'a', 0x1E}}));
}

TEST_F(KeyboardTest, TakeOverReportsHeldKeysAndStartsEmpty) {
  platform::set_key_states_hook([] {
    platform::key_states states{};
    states.left_shift_down = true;
    states.right_ctrl_down = true;
    states.num_lock_on = true;
    return states;
  });
  ascii_key_event('z', 1);
  take_over_keys();
  EXPECT_EQ(keys_waiting(), 0);
  EXPECT_EQ(memory_at(keyboard_head_offset), 0x1E);
  EXPECT_EQ(memory_at(keyboard_tail_offset), 0x1E);
  EXPECT_EQ(key_is_held(key_left_shift), 1);
  EXPECT_EQ(key_is_held(key_num_lock), 1);
  EXPECT_EQ(memory_at(0x417), 0x02 | 0x04 | 0x20);
  EXPECT_EQ(memory_at(0x496), 0x10 | 0x01);
  EXPECT_TRUE(keyboard_records_now().key_hits.empty()) << "the reports' key hits are dropped";
  // Num Lock on met the held Ctrl: the program starts suspended.
  EXPECT_EQ(suspend_flag.load() & 1, 1);
  special_key_event(115, 0);
  ascii_key_event(9, 1);  // resumes, swallowed
  ascii_key_event(9, 1);
  EXPECT_EQ(waiting_entries(), (std::vector<entry>{{0, 0x0F}}));
}

// The window layer asks which modifiers are held (when it gets the focus back) on its own thread,
// while the housekeeping thread's mirroring adds and removes lock keys in the same table.
// Out of the foreground the window hears no releases: the mirroring lets go of a modifier that is
// up, so that a later Num Lock does not meet a Ctrl released long ago. In the foreground the
// window's own key events do it, in their order.
TEST_F(KeyboardTest, MirroringReleasesModifiersLetGoOutOfTheForeground) {
  platform::key_states states{};
  platform::set_key_states_hook([&states] { return states; });
  hold_modifiers(ctrl);
  platform::x11::set_program_window(1);  // a window that does not have the focus
  mirror_lock_keys();
  platform::x11::set_program_window(0);
  EXPECT_EQ(key_is_held(key_left_ctrl), 0);
  states.num_lock_on = true;
  mirror_lock_keys();
  EXPECT_EQ(suspend_flag.load(), 0);

  hold_modifiers(ctrl);
  mirror_lock_keys();  // no window: nothing to judge the focus by, the table stays
  EXPECT_EQ(key_is_held(key_left_ctrl), 1);
}

// The mirroring reads the server's key map, then corrects the modifiers: an Alt pressed at the
// window between the two is newer than the map and stays held.
TEST_F(KeyboardTest, MirroringNeverUndoesAModifierPressedAfterItsReading) {
  platform::set_key_states_hook([] {
    special_key_event(platform::special_left_alt, 1);  // arrives while the server answers
    return platform::key_states{};
  });
  platform::x11::set_program_window(1);  // a window that does not have the focus
  mirror_lock_keys();
  EXPECT_EQ(key_is_held(key_left_alt), 1) << "the press came after the key map was read";
  platform::set_key_states_hook([] {
    platform::key_states states{};
    states.left_alt_down = true;
    return states;
  });
  mirror_lock_keys();
  platform::x11::set_program_window(0);
  EXPECT_EQ(key_is_held(key_left_alt), 1);
}

TEST_F(KeyboardTest, HeldKeyQueriesRunBesideTheLockKeyMirroring) {
  std::atomic<int> mirror_passes{0};
  platform::set_key_states_hook([&mirror_passes] {
    platform::key_states states{};
    states.caps_lock_on = mirror_passes.fetch_add(1) % 2 == 0;
    states.num_lock_on = !states.caps_lock_on;
    return states;
  });
  std::atomic<bool> mirroring{true};
  std::thread mirror([&] {
    for (int i = 0; i < 2000; ++i) mirror_lock_keys();
    mirroring = false;
  });
  int left_shift_seen = 0;
  while (mirroring) left_shift_seen += key_is_held(key_left_shift);
  mirror.join();
  EXPECT_EQ(left_shift_seen, 0);
  EXPECT_EQ(key_is_held(key_caps_lock) + key_is_held(key_num_lock), 1);
}

TEST_F(KeyboardTest, ProducerAndConsumerThreadsKeepEveryKeyInOrder) {
  constexpr int key_count = 2000;
  std::atomic<bool> producing{true};
  std::atomic<int> mirror_passes{0};
  platform::set_key_states_hook([&mirror_passes] {
    platform::key_states states{};
    states.caps_lock_on = (mirror_passes.fetch_add(1) / 3) % 2 == 0;
    return states;
  });
  auto key_for = [](int i) { return static_cast<uint8_t>('a' + i % 26); };

  std::thread producer([&] {
    for (int i = 0; i < key_count; ++i) {
      while (keys_waiting() == 15) std::this_thread::yield();
      ascii_key_event(key_for(i), 1);
      ascii_key_event(key_for(i), 0);
    }
    producing = false;
  });
  std::thread mirror([&] {
    while (producing) {
      mirror_lock_keys();
      std::this_thread::yield();
    }
  });
  std::string received;
  std::thread consumer([&] {
    const uint32_t mark = temporary_text_top();
    while (received.size() < key_count) {
      text_value* key = read_key();
      received.append(reinterpret_cast<const char*>(key->chars), static_cast<size_t>(key->length));
      release_statement_temporaries(mark, 0);
    }
  });
  producer.join();
  mirror.join();
  consumer.join();

  std::string expected;
  for (int i = 0; i < key_count; ++i) expected += static_cast<char>(key_for(i));
  EXPECT_EQ(received, expected);
  EXPECT_EQ(keys_waiting(), 0);
}

}  // namespace
