// The real program's keys as X11 delivers them, typed with xdotool: keys that Ctrl turns into
// control characters, Shift+Tab and the keypad, AltGr across a focus change, Pause, the full-screen
// steps of Alt+Enter, and the keyboard buffer while the error dialog holds the program.
#include <functional>

#include "e2e/program_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

class KeysTest : public ProgramTest {
 protected:
  bool end_prompt_stays_away(Window window) {
    return row_stays([&] { return row(window, 30); }, "", 400ms);
  }
};

// Keys that the key table drops at "Press any key to quit.", then a key that leaves it.
struct quit_prompt_case {
  const char* name;
  const char* dropped_keys;  // xdotool keys, or null
  const char* leaving_key;
};

void PrintTo(const quit_prompt_case& c, std::ostream* out) { *out << c.name; }

class QuitPromptTest : public KeysTest, public ::testing::WithParamInterface<quit_prompt_case> {};

TEST_P(QuitPromptTest, DroppedKeysStayAndTheLeavingKeyLeaves) {
  const quit_prompt_case& c = GetParam();
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  if (c.dropped_keys) {
    press_keys(c.dropped_keys);
    EXPECT_TRUE(end_prompt_stays_away(window)) << c.dropped_keys << "\n" << diagnostics(window);
  }
  press_keys(c.leaving_key);
  EXPECT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, QuitPromptTest,
    ::testing::Values(
        // X11 turns these into Esc, Ctrl+Delete and the character 0; the key table drops them.
        quit_prompt_case{"ctrl_digits_and_grave_are_dropped_and_shift_tab_leaves",
                         "ctrl+3 ctrl+8 ctrl+grave ctrl+4 ctrl+5 ctrl+7 ctrl+1", "shift+Tab"},
        quit_prompt_case{"keypad_delete_leaves", nullptr, "KP_Delete"}),
    [](const ::testing::TestParamInfo<quit_prompt_case>& info) { return std::string(info.param.name); });

TEST_F(KeysTest, PauseAtTheEndPromptNeedsOneMoreKey) {
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  press_keys("space");
  ASSERT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
  // The server sends the program Pause and the key after it in this order, and the window takes
  // them in that order.
  press_keys("Pause a");  // a resumes, swallowed
  // Nothing may happen now: the program neither ends nor changes its screen for a while.
  EXPECT_FALSE(program_->wait_exit(500ms)) << "the key after Pause only resumes";
  EXPECT_EQ(row(window, 30), "Press any key to continue");
  press_keys("b");
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
}

// The window is resized by another client while the program is suspended; the key that resumes
// it brings a picture drawn for the window's size of the moment, not for a size it had meanwhile.
TEST_F(KeysTest, AResizeDuringPauseLeavesThePictureInPlaceAfterTheResumingKey) {
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  // The server has the Pause key, the new size and the resuming key in this order (xdotool and the
  // sync below return only once the server has taken each), and the program's window takes its
  // events in the server's order: the new size comes while the program is held. The program may
  // ask its size back at once, so the 600 rows are not there to be waited for.
  press_keys("Pause");
  XResizeWindow(display_, window, 640, 600);
  XSync(display_, False);
  press_keys("a");  // resumes, swallowed
  ASSERT_TRUE(wait_for_size(window, 640, 480)) << "the window is asked back to the frame's size";
  EXPECT_TRUE(wait_for_row(window, 1, "Ostrovane v1.0")) << diagnostics(window);
  EXPECT_TRUE(wait_for_row(window, 15, "Press any key to quit.")) << diagnostics(window);
  EXPECT_EQ(row(window, 30), "");
}

// Alt+Enter without a window manager: full screen is the whole screen. The steps are read from
// the pixels: the frame stretched or with its aspect kept between black strips, sharp (only
// black and white) or smoothed (greys at the glyphs' edges), and at last the window again.
class FullScreenTest : public KeysTest {
 protected:
  // Waits until the window's top-left corner is at the place on the screen.
  bool wait_for_place(Window window, int x, int y) {
    const auto end = clock_type::now() + screen_timeout;
    while (clock_type::now() < end) {
      int at_x = 0, at_y = 0;
      Window child = 0;
      XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &at_x, &at_y, &child);
      if (at_x == x && at_y == y) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(FullScreenTest, AltEnterStepsThroughTheFullScreenModesAndBack) {
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  const int screen_width = DisplayWidth(display_, DefaultScreen(display_));
  const int screen_height = DisplayHeight(display_, DefaultScreen(display_));
  ASSERT_LT(screen_width * 3, screen_height * 4) << "the test reckons with a screen narrower than 4:3";
  // Mode 2 on such a screen keeps the frame's aspect over the whole width, with black strips above
  // and below (on 1280 x 1024: 1280 x 960 between two strips of 32 rows).
  const int kept_height = static_cast<int>(screen_width / (640.0f / 480.0f));
  const int strip = screen_height / 2 - kept_height / 2;
  // Without a window manager the window covers the screen itself and comes back to its place.
  XMoveWindow(display_, window, 100, 50);
  XSync(display_, False);
  ASSERT_TRUE(wait_for_place(window, 100, 50));

  press_keys("alt+Return");
  ASSERT_TRUE(wait_for_size(window, screen_width, screen_height)) << "full screen";
  EXPECT_TRUE(wait_for_place(window, 0, 0)) << "the whole screen, from its corner";
  EXPECT_TRUE(wait_for_picture(window, [&](const picture& p) {
    return !has_greys(p) && frame_rows(p, 0, 0, screen_width, screen_height)[0] == "Ostrovane v1.0";
  })) << "stretched over the whole screen, sharp";

  press_keys("alt+Return");
  EXPECT_TRUE(wait_for_picture(window, [&](const picture& p) { return has_greys(p); }))
      << "stretched and smoothed";

  press_keys("alt+Return");
  EXPECT_TRUE(wait_for_picture(window, [&](const picture& p) {
    return !has_greys(p) && aspect_kept(p) &&
           frame_rows(p, 0, strip, screen_width, kept_height)[14] == "Press any key to quit.";
  })) << "aspect kept between black strips, sharp";

  press_keys("alt+Return");
  EXPECT_TRUE(wait_for_picture(window, [&](const picture& p) { return has_greys(p) && aspect_kept(p); }))
      << "aspect kept, smoothed";

  press_keys("alt+Return");
  ASSERT_TRUE(wait_for_size(window, 640, 480)) << "back to the window";
  EXPECT_TRUE(wait_for_place(window, 100, 50)) << "back at the window's place";
  EXPECT_TRUE(wait_for_row(window, 15, "Press any key to quit.")) << diagnostics(window);
  EXPECT_FALSE(has_greys(take_picture(window))) << "the window ignores the smoothing";
  EXPECT_EQ(row(window, 30), "") << "Alt+Enter never reaches the keyboard buffer";
}

// The keyboard buffer holds 15 keys: typed at the program's window while the error dialog holds
// the program thread, they wait for the first prompt, and a 16th is lost.
TEST_F(KeysTest, FifteenKeysWaitBehindTheErrorDialogAndASixteenthIsDropped) {
  start({missing_hand_over});
  const Window dialog = find_window("Unhandled Error #53");
  ASSERT_NE(dialog, 0u) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  bring_into_view(window);
  // Sent to the program's window itself, whichever window has the focus.
  std::vector<std::string> command{"xdotool", "key", "--window", std::to_string(window), "--delay", "20"};
  for (const char* key : {"1", "2", "3", "4", "5", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
                          "BackSpace", "6", "7", "8", "9", "0", "5"}) {
    command.push_back(key);
  }
  ASSERT_EQ(run_command(command), 0);
  // The keys must all be in the keyboard buffer before the dialog lets the program read them. A
  // size given to the window after them tells when: the window takes its events in the server's
  // order, and asks for the frame's size again once it has taken the new one.
  XResizeWindow(display_, window, 640, 300);
  XSync(display_, False);
  ASSERT_TRUE(wait_for_size(window, 640, 400)) << "the window has taken the keys and the new size\n"
                                               << diagnostics(window);
  focus(dialog);
  press_keys("Return");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 67890")) << diagnostics(window);
  EXPECT_TRUE(row_stays([&] { return row(window, 3); }, "Sample rate: 67890", 300ms))
      << "the sixteenth key, 5, was dropped\n"
      << diagnostics(window);
}

// AltGr held while the window loses and gets back the focus is no Alt: the digits typed after it
// reach the prompt. Alt let go while another window had the focus is released.
struct focus_case {
  const char* name;
  const char* layout;
  const char* held_key;
};

void PrintTo(const focus_case& c, std::ostream* out) { *out << c.name; }

class FocusChangeTest : public KeysTest, public ::testing::WithParamInterface<focus_case> {};

TEST_P(FocusChangeTest, AKeyHeldAcrossAFocusChangeDoesNotStick) {
  const focus_case& c = GetParam();
  ASSERT_EQ(run_command({"setxkbmap", "-display", server_->name(), c.layout}), 0);
  const Window window = start_at_first_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 700, 0, 100, 100, 0, 0, 0);
  XMapWindow(display_, other);
  XSync(display_, False);
  ASSERT_TRUE(window_is_viewable(other)) << "only a window on the screen can take the focus";
  const std::string program_window = std::to_string(window);
  const std::string other_window = std::to_string(other);
  // The key is held as a user holds it, for a moment on each side of the focus changes.
  ASSERT_EQ(run_command({"xdotool", "keydown", c.held_key, "sleep", "0.2", "windowfocus", "--sync",
                         other_window, "sleep", "0.2", "windowfocus", "--sync", program_window, "sleep",
                         "0.2", "keyup", c.held_key}),
            0);
  // The key's release and the focus changes come to the program's window before the digits, and
  // the window takes its events in the server's order.
  type_text("441");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 441")) << c.held_key << "\n" << diagnostics(window);
}

INSTANTIATE_TEST_SUITE_P(Keys, FocusChangeTest,
                         ::testing::Values(focus_case{"altgr_on_a_german_layout", "de", "ISO_Level3_Shift"},
                                           focus_case{"left_alt", "us", "Alt_L"},
                                           focus_case{"right_ctrl", "us", "Control_R"}),
                         [](const ::testing::TestParamInfo<focus_case>& info) {
                           return std::string(info.param.name);
                         });

// Started with Ctrl held and Num Lock on, the program starts suspended: it waits at its first
// statement, and the first key resumes it and is swallowed.
TEST_F(KeysTest, AStartWithCtrlHeldAndNumLockOnIsSuspended) {
  // A key pressed through XTEST stays down after xdotool has ended, until a key-up.
  ASSERT_EQ(run_command({"xdotool", "keydown", "Control_L", "key", "Num_Lock"}), 0);
  start();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  focus(window);
  // Held before its first screen: nothing may come for a while.
  EXPECT_TRUE(row_stays([&] { return row(window, 1); }, "", 400ms)) << diagnostics(window);
  EXPECT_EQ(window_size(window), std::make_pair(640, 400));
  // Ctrl's release is no key-down and leaves the program held; x resumes it and is swallowed.
  ASSERT_EQ(run_command({"xdotool", "keyup", "Control_L", "key", "x"}), 0);
  // The program's screen makes the window 640 x 480; a picture read while the window changes size
  // comes back empty.
  EXPECT_TRUE(wait_for_size(window, 640, 480)) << diagnostics(window);
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << diagnostics(window);
  EXPECT_EQ(row(window, 3), "Sample rate:") << "the resuming key is not typed";
}

}  // namespace
