// The window's keys as X11 delivers them: key events with a key code and a modifier state, from
// an X server of the test's own with a real keyboard layout, through the window layer's
// translation into the key handlers, and what they leave in the emulated keyboard buffer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console/conventional_memory.h"
#include "console/keyboard.h"
#include "console/state.h"
#include "console/window_steps.h"
#include "support/console_fixture.h"
#include "support/x_server.h"

// Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/x11_keys.h"

namespace {

using namespace console;
using entry = std::pair<int, int>;  // (character code, scan code)
using entries = std::vector<entry>;

enum held_modifier { no_modifier, shift_held, ctrl_held, alt_held };
const char* const modifier_names[] = {"none", "Shift", "Ctrl", "Alt"};

class X11KeysTest : public ::testing::Test {
 protected:
  // An X server of our own with the layout, and a console with the window's key handling.
  void start(const char* layout) {
    server_ = std::make_unique<test_support::private_x_server>();
    if (server_->name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
    ASSERT_EQ(test_support::run_command({"setxkbmap", "-display", server_->name(), layout}), 0);
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);
    console_fixture::start_console(true);
    reset_window_state();
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }

  uint32_t mask_of(KeySym keysym) { return XkbKeysymToModifiers(display_, keysym); }

  // One key event of the key that carries the symbol, with the state just before it.
  void send(KeySym keysym, uint32_t state, bool down) {
    const KeyCode keycode = XKeysymToKeycode(display_, keysym);
    ASSERT_NE(keycode, 0) << XKeysymToString(keysym);
    handle_window_key(platform::make_key_event(display_, platform::x11_key_event{keycode, state, down}));
  }

  // The key pressed and released with the modifier key held around it, as the keyboard sends
  // them: the modifier's press carries the state before it, its release the state with it.
  // Returns the entries that the keys left in the buffer, and takes them out.
  entries type(KeySym keysym, held_modifier modifier, uint32_t lock_state = 0) {
    static const KeySym modifier_keys[] = {NoSymbol, XK_Shift_L, XK_Control_L, XK_Alt_L};
    const KeySym modifier_key = modifier_keys[modifier];
    const uint32_t held = modifier_key != NoSymbol ? mask_of(modifier_key) : 0;
    if (modifier_key != NoSymbol) send(modifier_key, lock_state, true);
    send(keysym, lock_state | held, true);
    send(keysym, lock_state | held, false);
    if (modifier_key != NoSymbol) send(modifier_key, lock_state | held, false);
    return take_entries();
  }

  static entries take_entries() {
    entries found;
    const uint8_t* memory = conventional_memory();
    uint32_t head = memory[keyboard_head_offset];
    const uint32_t tail = memory[keyboard_tail_offset];
    for (; head != tail; head = head + 2 == 0x3E ? 0x1E : head + 2) {
      found.emplace_back(memory[0x400 + head], memory[0x401 + head]);
    }
    conventional_memory()[keyboard_head_offset] = static_cast<uint8_t>(tail);
    return found;
  }

  std::unique_ptr<test_support::private_x_server> server_;
  Display* display_ = nullptr;
};

// A key and what it leaves in the buffer with no modifier, Shift, Ctrl and Alt held.
struct key_row {
  const char* name;
  KeySym keysym;  // the symbol by which the key is found (its first level)
  bool num_lock;  // typed with Num Lock on
  entries results[4];
};

const entries dropped{};
entries pair(int character, int scan_code) { return {{character, scan_code}}; }
entries extended(int scan_code) { return {{0, scan_code}}; }

std::vector<key_row> us_key_rows() {
  std::vector<key_row> rows = {
      {"Esc", XK_Escape, false, {pair(27, 0x01), pair(27, 0x01), pair(27, 0x01), dropped}},
      {"1", XK_1, false, {pair('1', 0x02), pair('!', 0x02), dropped, extended(0x78)}},
      {"2", XK_2, false, {pair('2', 0x03), pair('@', 0x03), extended(0x03), extended(0x79)}},
      {"3", XK_3, false, {pair('3', 0x04), pair('#', 0x04), dropped, extended(0x7A)}},
      {"4", XK_4, false, {pair('4', 0x05), pair('$', 0x05), dropped, extended(0x7B)}},
      {"5", XK_5, false, {pair('5', 0x06), pair('%', 0x06), dropped, extended(0x7C)}},
      {"6", XK_6, false, {pair('6', 0x07), pair('^', 0x07), pair(30, 0x07), extended(0x7D)}},
      {"7", XK_7, false, {pair('7', 0x08), pair('&', 0x08), dropped, extended(0x7E)}},
      {"8", XK_8, false, {pair('8', 0x09), pair('*', 0x09), dropped, extended(0x7F)}},
      {"9", XK_9, false, {pair('9', 0x0A), pair('(', 0x0A), dropped, extended(0x80)}},
      {"0", XK_0, false, {pair('0', 0x0B), pair(')', 0x0B), dropped, extended(0x81)}},
      {"-", XK_minus, false, {pair('-', 0x0C), pair('_', 0x0C), pair(31, 0x0C), extended(0x82)}},
      {"=", XK_equal, false, {pair('=', 0x0D), pair('+', 0x0D), dropped, extended(0x83)}},
      {"Backspace", XK_BackSpace, false, {pair(8, 0x0E), pair(8, 0x0E), pair(127, 0x0E), extended(0x0E)}},
      {"Tab", XK_Tab, false, {pair(9, 0x0F), extended(0x0F), extended(0x94), dropped}},
      {"[", XK_bracketleft, false, {pair('[', 0x1A), pair('{', 0x1A), pair(27, 0x1A), extended(0x1A)}},
      {"]", XK_bracketright, false, {pair(']', 0x1B), pair('}', 0x1B), pair(29, 0x1B), extended(0x1B)}},
      // Alt+Enter steps the full-screen mode instead.
      {"Enter", XK_Return, false, {pair(13, 0x1C), pair(13, 0x1C), pair(10, 0x1C), dropped}},
      {";", XK_semicolon, false, {pair(';', 0x27), pair(':', 0x27), dropped, extended(0x27)}},
      {"'", XK_apostrophe, false, {pair('\'', 0x28), pair('"', 0x28), dropped, extended(0x28)}},
      {"`", XK_grave, false, {pair('`', 0x29), pair('~', 0x29), dropped, extended(0x29)}},
      {"\\", XK_backslash, false, {pair('\\', 0x2B), pair('|', 0x2B), pair(28, 0x2B), extended(0x2B)}},
      {",", XK_comma, false, {pair(',', 0x33), pair('<', 0x33), dropped, extended(0x33)}},
      {".", XK_period, false, {pair('.', 0x34), pair('>', 0x34), dropped, extended(0x34)}},
      {"/", XK_slash, false, {pair('/', 0x35), pair('?', 0x35), dropped, extended(0x35)}},
      {"Space", XK_space, false, {pair(32, 0x39), pair(32, 0x39), pair(32, 0x39), dropped}},
      {"F11", XK_F11, false, {extended(0x85), extended(0x85), extended(0x89), extended(0x8B)}},
      {"F12", XK_F12, false, {extended(0x86), extended(0x86), extended(0x8A), extended(0x8C)}},
      {"Home", XK_Home, false, {extended(0x47), extended(0x47), extended(0x77), extended(0x97)}},
      {"Up", XK_Up, false, {extended(0x48), extended(0x48), extended(0x8D), extended(0x98)}},
      {"Page Up", XK_Prior, false, {extended(0x49), extended(0x49), extended(0x84), extended(0x99)}},
      {"Left", XK_Left, false, {extended(0x4B), extended(0x4B), extended(0x73), extended(0x9B)}},
      {"Right", XK_Right, false, {extended(0x4D), extended(0x4D), extended(0x74), extended(0x9D)}},
      {"End", XK_End, false, {extended(0x4F), extended(0x4F), extended(0x75), extended(0x9F)}},
      {"Down", XK_Down, false, {extended(0x50), extended(0x50), extended(0x91), extended(0xA0)}},
      {"Page Down", XK_Next, false, {extended(0x51), extended(0x51), extended(0x76), extended(0xA1)}},
      {"Insert", XK_Insert, false, {extended(0x52), extended(0x52), extended(0x92), extended(0xA2)}},
      {"Delete", XK_Delete, false, {extended(0x53), extended(0x53), extended(0x93), extended(0xA3)}},
      // The keypad with Num Lock off: the editing keys, with Shift too.
      {"keypad Home", XK_KP_Home, false, {extended(0x47), extended(0x47), extended(0x77), extended(0x97)}},
      {"keypad Up", XK_KP_Up, false, {extended(0x48), extended(0x48), extended(0x8D), extended(0x98)}},
      {"keypad Page Up",
       XK_KP_Prior,
       false,
       {extended(0x49), extended(0x49), extended(0x84), extended(0x99)}},
      {"keypad Left", XK_KP_Left, false, {extended(0x4B), extended(0x4B), extended(0x73), extended(0x9B)}},
      {"keypad Begin", XK_KP_Begin, false, {dropped, dropped, dropped, dropped}},
      {"keypad Right", XK_KP_Right, false, {extended(0x4D), extended(0x4D), extended(0x74), extended(0x9D)}},
      {"keypad End", XK_KP_End, false, {extended(0x4F), extended(0x4F), extended(0x75), extended(0x9F)}},
      {"keypad Down", XK_KP_Down, false, {extended(0x50), extended(0x50), extended(0x91), extended(0xA0)}},
      {"keypad Page Down",
       XK_KP_Next,
       false,
       {extended(0x51), extended(0x51), extended(0x76), extended(0xA1)}},
      {"keypad Insert",
       XK_KP_Insert,
       false,
       {extended(0x52), extended(0x52), extended(0x92), extended(0xA2)}},
      {"keypad Delete",
       XK_KP_Delete,
       false,
       {extended(0x53), extended(0x53), extended(0x93), extended(0xA3)}},
      // With Num Lock on: the digits of the main row; Shift gives the editing keys, as X11 does.
      {"keypad 7", XK_KP_Home, true, {pair('7', 0x08), extended(0x47), dropped, extended(0x7E)}},
      {"keypad 8", XK_KP_Up, true, {pair('8', 0x09), extended(0x48), dropped, extended(0x7F)}},
      {"keypad 9", XK_KP_Prior, true, {pair('9', 0x0A), extended(0x49), dropped, extended(0x80)}},
      {"keypad 4", XK_KP_Left, true, {pair('4', 0x05), extended(0x4B), dropped, extended(0x7B)}},
      {"keypad 5", XK_KP_Begin, true, {pair('5', 0x06), dropped, dropped, extended(0x7C)}},
      {"keypad 6", XK_KP_Right, true, {pair('6', 0x07), extended(0x4D), pair(30, 0x07), extended(0x7D)}},
      {"keypad 1", XK_KP_End, true, {pair('1', 0x02), extended(0x4F), dropped, extended(0x78)}},
      {"keypad 2", XK_KP_Down, true, {pair('2', 0x03), extended(0x50), extended(0x03), extended(0x79)}},
      {"keypad 3", XK_KP_Next, true, {pair('3', 0x04), extended(0x51), dropped, extended(0x7A)}},
      {"keypad 0", XK_KP_Insert, true, {pair('0', 0x0B), extended(0x52), dropped, extended(0x81)}},
      {"keypad .", XK_KP_Delete, true, {pair('.', 0x34), extended(0x53), dropped, extended(0x34)}},
      // The keypad's operators and Enter, whatever Num Lock says.
      {"keypad -", XK_KP_Subtract, false, {pair('-', 0x0C), pair('-', 0x0C), pair(31, 0x0C), extended(0x82)}},
      {"keypad +", XK_KP_Add, false, {pair('+', 0x0D), pair('+', 0x0D), dropped, extended(0x83)}},
      {"keypad *", XK_KP_Multiply, true, {pair('*', 0x09), pair('*', 0x09), dropped, extended(0x7F)}},
      {"keypad /", XK_KP_Divide, true, {pair('/', 0x35), pair('/', 0x35), dropped, extended(0x35)}},
      {"keypad Enter", XK_KP_Enter, false, {pair(13, 0x1C), pair(13, 0x1C), pair(10, 0x1C), dropped}},
  };
  static const uint8_t letter_scan_codes[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  static std::string letter_names[26];
  for (int i = 0; i < 26; ++i) {
    letter_names[i] = std::string(1, static_cast<char>('a' + i));
    const int scan_code = letter_scan_codes[i];
    rows.push_back(
        {letter_names[i].c_str(),
         static_cast<KeySym>(XK_a + i),
         false,
         {pair('a' + i, scan_code), pair('A' + i, scan_code), pair(i + 1, scan_code), extended(scan_code)}});
  }
  static std::string function_names[10];
  for (int i = 0; i < 10; ++i) {
    function_names[i] = "F" + std::to_string(i + 1);
    // Alt+F4 asks for the end of the program instead.
    rows.push_back({function_names[i].c_str(),
                    static_cast<KeySym>(XK_F1 + i),
                    false,
                    {extended(0x3B + i), extended(0x54 + i), extended(0x5E + i),
                     i == 3 ? dropped : extended(0x68 + i)}});
  }
  return rows;
}

TEST_F(X11KeysTest, EveryKeyOfTheUsLayoutInEveryModifierState) {
  start("us");
  const uint32_t num_lock = mask_of(XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  for (const key_row& row : us_key_rows()) {
    for (int modifier = no_modifier; modifier <= alt_held; ++modifier) {
      EXPECT_EQ(type(row.keysym, static_cast<held_modifier>(modifier), row.num_lock ? num_lock : 0),
                row.results[modifier])
          << row.name << " with " << modifier_names[modifier];
      // No modifier stays held after its release, and Alt+F4 is the only key that asks for the end.
      EXPECT_EQ(key_is_held(key_left_shift) + key_is_held(key_left_ctrl) + key_is_held(key_left_alt), 0)
          << row.name;
    }
  }
  EXPECT_EQ(close_request.load(), 1) << "Alt+F4";
}

// Where the German layout differs: characters typed with AltGr arrive as the characters X11
// gives, in the column of no modifier, since AltGr is no Alt; characters outside ASCII have no
// scan code; a character outside Latin-1 gives nothing.
TEST_F(X11KeysTest, GermanLayoutCharactersArriveAsX11GivesThem) {
  start("de");
  const uint32_t altgr = mask_of(XK_ISO_Level3_Shift);
  ASSERT_NE(altgr, 0u) << "the layout has AltGr";
  struct altgr_case {
    const char* name;
    KeySym keysym;
    entries result;
  };
  const altgr_case with_altgr[] = {
      {"AltGr+q", XK_q, pair('@', 0x03)},
      {"AltGr+7", XK_7, pair('{', 0x1A)},
      {"AltGr+8", XK_8, pair('[', 0x1A)},
      {"AltGr+9", XK_9, pair(']', 0x1B)},
      {"AltGr+0", XK_0, pair('}', 0x1B)},
      {"AltGr+sharp s", XK_ssharp, pair('\\', 0x2B)},
      {"AltGr+less", XK_less, pair('|', 0x2B)},
      {"AltGr+plus", XK_plus, pair('~', 0x29)},
      {"AltGr+e, the euro sign, has no Latin-1 character", XK_e, dropped},
  };
  for (const altgr_case& c : with_altgr) {
    send(XK_ISO_Level3_Shift, 0, true);
    send(c.keysym, altgr, true);
    send(c.keysym, altgr, false);
    send(XK_ISO_Level3_Shift, altgr, false);
    EXPECT_EQ(take_entries(), c.result) << c.name;
    EXPECT_EQ(key_is_held(key_right_alt), 0) << "AltGr is not the right Alt";
  }
  struct plain_case {
    const char* name;
    KeySym keysym;
    held_modifier modifier;
    entries result;
  };
  const plain_case plain[] = {
      {"z key gives y", XK_y, no_modifier, pair('y', 0x15)},
      {"Shift+7 is the slash", XK_7, shift_held, pair('/', 0x35)},
      {"Shift+2 is the double quote", XK_2, shift_held, pair('"', 0x28)},
      {"Shift+3 is the section sign", XK_3, shift_held, pair(0xA7, 0)},
      {"a umlaut", XK_adiaeresis, no_modifier, pair(0xE4, 0)},
      {"a umlaut with Alt", XK_adiaeresis, alt_held, pair(0xE4, 0)},
      {"sharp s", XK_ssharp, no_modifier, pair(0xDF, 0)},
      {"dead circumflex, which X11 gives as the circumflex", XK_dead_circumflex, no_modifier,
       pair('^', 0x07)},
      {"Ctrl+y", XK_y, ctrl_held, pair(25, 0x15)},
      {"Alt+y", XK_y, alt_held, extended(0x15)},
      {"Shift+Tab", XK_Tab, shift_held, extended(0x0F)},
  };
  for (const plain_case& c : plain) EXPECT_EQ(type(c.keysym, c.modifier), c.result) << c.name;
}

TEST_F(X11KeysTest, PauseSuspendsAndCtrlPauseIsBreakWhoseReleaseMatchesItsPress) {
  start("us");
  send(XK_Pause, 0, true);
  EXPECT_EQ(suspend_flag.load() & 1, 1);
  EXPECT_EQ(key_is_held(key_pause), 1);
  send(XK_Pause, 0, false);
  EXPECT_EQ(key_is_held(key_pause), 0);
  send(XK_a, 0, true);  // resumes, swallowed
  send(XK_a, 0, false);
  EXPECT_EQ(suspend_flag.load(), 0);
  EXPECT_EQ(take_entries(), dropped);
  EXPECT_EQ(close_request.load(), 0);

  const uint32_t ctrl = mask_of(XK_Control_L);
  send(XK_Control_L, 0, true);
  send(XK_Pause, ctrl, true);
  EXPECT_EQ(close_request.load(), 1);
  EXPECT_EQ(key_is_held(key_break), 1);
  send(XK_Control_L, ctrl, false);
  send(XK_Pause, 0, false);  // Ctrl went up first: still the release of Break
  EXPECT_EQ(key_is_held(key_break), 0);
  EXPECT_EQ(key_is_held(key_pause), 0);
  EXPECT_EQ(suspend_flag.load(), 0);
}

// A modifier released where the window did not see it (another window had the focus) is let go
// at the next key event, whose state no longer holds it: the key is not translated under it.
TEST_F(X11KeysTest, AModifierLetGoUnseenIsReleasedAtTheNextKey) {
  start("us");
  const uint32_t ctrl = mask_of(XK_Control_L);
  const uint32_t alt = mask_of(XK_Alt_L);
  send(XK_Control_L, 0, true);
  send(XK_Alt_R, ctrl, true);
  ASSERT_EQ(key_is_held(key_left_ctrl), 1);
  ASSERT_EQ(key_is_held(key_right_alt), 1);
  // Both released elsewhere; the next key comes with Alt only still down.
  send(XK_3, alt, true);
  send(XK_3, alt, false);
  EXPECT_EQ(key_is_held(key_left_ctrl), 0);
  EXPECT_EQ(key_is_held(key_right_alt), 1);
  send(XK_3, 0, true);
  send(XK_3, 0, false);
  EXPECT_EQ(key_is_held(key_right_alt), 0);
  EXPECT_EQ(take_entries(), (entries{{0, 0x7A}, {'3', 0x04}}));
}

// The keyboard device takes every plain key message, but not the system keys (with Alt held,
// Alt itself and F10).
TEST_F(X11KeysTest, TheKeyboardDeviceTakesPlainKeysOnly) {
  start("us");
  const int32_t before = keyboard_records_now().device_events;
  send(XK_a, 0, true);
  send(XK_a, 0, false);
  EXPECT_EQ(keyboard_records_now().device_events, before + 2);
  const uint32_t alt = mask_of(XK_Alt_L);
  send(XK_Alt_L, 0, true);
  send(XK_a, alt, true);
  send(XK_a, alt, false);
  send(XK_Alt_L, alt, false);
  send(XK_F10, 0, true);
  send(XK_F10, 0, false);
  EXPECT_EQ(keyboard_records_now().device_events, before + 2);
}

}  // namespace

namespace {

// Xlib's text of a key follows its character set of the moment (_XKB_CHARSET, or a UTF-8 locale
// that some library sets): the characters come from the key's symbol instead, so they stay Latin-1.
TEST_F(X11KeysTest, CharactersAreLatinOneWhateverXlibsCharacterSet) {
  setenv("_XKB_CHARSET", "UTF-8", 1);
  start("de");
  const uint32_t altgr = mask_of(XK_ISO_Level3_Shift);
  EXPECT_EQ(type(XK_adiaeresis, no_modifier), pair(0xE4, 0)) << "a umlaut";
  EXPECT_EQ(type(XK_adiaeresis, shift_held), pair(0xC4, 0)) << "A umlaut";
  EXPECT_EQ(type(XK_3, shift_held), pair(0xA7, 0)) << "section sign";
  EXPECT_EQ(type(XK_dead_circumflex, no_modifier), pair('^', 0x07)) << "dead circumflex";
  send(XK_ISO_Level3_Shift, 0, true);
  send(XK_e, altgr, true);
  send(XK_e, altgr, false);
  send(XK_ISO_Level3_Shift, altgr, false);
  EXPECT_EQ(take_entries(), dropped) << "the euro sign has no Latin-1 character";
  unsetenv("_XKB_CHARSET");
}

}  // namespace
