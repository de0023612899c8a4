// The window without OpenGL: frame placement, present_frame's choice of frame, its redraw rule,
// the window following the frame size and the full-screen steps; the key watch's translation;
// the X11 platform pieces when there is no X server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/display_frames.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/window.h"
#include "platform/platform.h"
#include "support/console_fixture.h"

using namespace console;

namespace {

TEST(frame_placement, rectangles_and_scales) {
  struct placement_case {
    const char* name;
    int32_t fw, fh, ww, wh, mode, smoothing;
    frame_placement expected;
  };
  const placement_case cases[] = {
      {"frame equals window", 640, 480, 640, 480, 0, 1, {0, 0, 639, 479, 640, 480, 1.0f, 1.0f, false, false}},
      {"equal sizes never smooth, even in full screen",
       640,
       480,
       640,
       480,
       1,
       1,
       {0, 0, 639, 479, 640, 480, 1.0f, 1.0f, false, false}},
      {"windowed frame larger than the window is cut off",
       640,
       480,
       640,
       400,
       0,
       1,
       {0, 0, 639, 479, 640, 480, 1.0f, 1.0f, false, false}},
      {"windowed frame in a maximised window stays at the top left",
       640,
       480,
       1280,
       1024,
       0,
       0,
       {0, 0, 639, 479, 640, 480, 1.0f, 1.0f, false, false}},
      {"full screen 1 stretches",
       640,
       480,
       1920,
       1080,
       1,
       0,
       {0, 0, 1919, 1079, 1920, 1080, 3.0f, 2.25f, false, false}},
      {"full screen 1 with smoothing",
       640,
       480,
       1920,
       1080,
       1,
       1,
       {0, 0, 1919, 1079, 1920, 1080, 3.0f, 2.25f, true, false}},
      {"full screen 2 keeps the aspect between side strips",
       640,
       480,
       1920,
       1080,
       2,
       0,
       {240, 0, 1679, 1079, 1440, 1080, 2.25f, 2.25f, false, true}},
      {"full screen 2 on a taller screen puts strips above and below",
       640,
       480,
       1280,
       1024,
       2,
       1,
       {0, 32, 1279, 991, 1280, 960, 2.0f, 2.0f, true, true}},
      {"full screen 2 with the same aspect fills the screen",
       640,
       480,
       1280,
       960,
       2,
       0,
       {0, 0, 1279, 959, 1280, 960, 2.0f, 2.0f, false, false}},
  };
  for (const placement_case& c : cases) {
    SCOPED_TRACE(c.name);
    const frame_placement p = compute_frame_placement(c.fw, c.fh, c.ww, c.wh, c.mode, c.smoothing);
    const frame_placement& e = c.expected;
    EXPECT_EQ(p.x1, e.x1);
    EXPECT_EQ(p.y1, e.y1);
    EXPECT_EQ(p.x2, e.x2);
    EXPECT_EQ(p.y2, e.y2);
    EXPECT_EQ(p.width, e.width);
    EXPECT_EQ(p.height, e.height);
    EXPECT_FLOAT_EQ(p.scale_x, e.scale_x);
    EXPECT_FLOAT_EQ(p.scale_y, e.scale_y);
    EXPECT_EQ(p.smoothing, e.smoothing);
    EXPECT_EQ(p.strips, e.strips);
  }
}

int frames_in_state(int32_t state) {
  int count = 0;
  for (const display_frame& frame : display_frames) count += frame.frame_state.load() == state;
  return count;
}

class present_test : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console(false);
    reset_display_frames();
    reset_window_state();
    reshape_handler(640, 400);  // the window library reports the new window
  }
  // A display step that finds the page changed.
  void compose_change() {
    display_page()->storage[0] ^= 1;
    compose_display_frame();
  }
};

TEST_F(present_test, nothing_to_draw_before_the_first_frame) {
  const present_step step = present_frame_step();
  EXPECT_EQ(step.frame, -1);
  EXPECT_FALSE(step.draw);
}

TEST_F(present_test, redrawn_for_a_new_frame_a_reshape_or_an_exposure_only) {
  compose_display_frame();
  present_step step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_FALSE(step.already_shown);
  EXPECT_FALSE(step.resize_requested) << "the 640 x 400 frame equals the window";
  EXPECT_TRUE(step.swapped);
  EXPECT_EQ(frames_in_state(frame_shown), 1);

  EXPECT_TRUE(present_frame_step().draw)
      << "the first picture at a window size is drawn once more: the renderer takes the size at a swap";
  EXPECT_FALSE(present_frame_step().draw) << "no compose attempt since the last draw";

  display_step_counter = 1;  // same phase: the page has not changed
  compose_display_frame();
  EXPECT_FALSE(present_frame_step().draw) << "an unchanged page leaves the same picture";

  note_window_exposed();
  step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_TRUE(step.already_shown);
  EXPECT_FALSE(present_frame_step().draw);

  reshape_handler(640, 400);
  EXPECT_TRUE(present_frame_step().draw);
  EXPECT_FALSE(present_frame_step().draw);
}

TEST_F(present_test, newest_ready_frame_is_shown_and_older_frames_are_emptied) {
  compose_change();
  compose_change();
  const int64_t newest = latest_compose_number.load();
  const present_step step = present_frame_step();
  ASSERT_GE(step.frame, 0);
  EXPECT_EQ(display_frames[step.frame].order.load(), newest);
  EXPECT_EQ(frames_in_state(frame_shown), 1);
  EXPECT_EQ(frames_in_state(frame_ready), 0);

  compose_change();
  const present_step next = present_frame_step();
  EXPECT_NE(next.frame, step.frame);
  EXPECT_EQ(frames_in_state(frame_shown), 1) << "the frame shown before becomes empty";
  EXPECT_EQ(display_frames[step.frame].frame_state.load(), frame_empty);
}

TEST_F(present_test, window_follows_the_frame_size) {
  compose_display_frame();
  present_frame_step();
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  present_step step = present_frame_step();
  EXPECT_TRUE(step.resize_requested) << "the first 640 x 480 frame asks for a 640 x 480 window";
  EXPECT_TRUE(current_window_sizes().resize_pending);

  reshape_handler(640, 480);
  step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_FALSE(step.resize_requested);

  reshape_handler(1280, 1024);  // the user maximises the window
  step = present_frame_step();
  EXPECT_TRUE(step.resize_requested) << "the next draw asks for the frame's size again";
}

TEST_F(present_test, full_screen_steps_wait_for_a_pending_resize) {
  compose_display_frame();
  present_frame_step();
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  present_frame_step();  // asks for 640 x 480; the resize is pending

  full_screen_request = 1;
  present_step step = present_frame_step();
  EXPECT_FALSE(step.entered_full_screen);
  EXPECT_EQ(full_screen_request.load(), 1) << "the request waits while the resize is pending";
  EXPECT_EQ(full_screen_mode.load(), 0);

  reshape_handler(640, 480);
  step = present_frame_step();
  EXPECT_TRUE(step.entered_full_screen);
  EXPECT_EQ(full_screen_mode.load(), 1);
  EXPECT_EQ(full_screen_request.load(), -1);

  reshape_handler(1280, 1024);
  full_screen_request = 2;
  step = present_frame_step();
  EXPECT_FALSE(step.entered_full_screen) << "from one full-screen mode to the other needs no call";
  EXPECT_FALSE(step.resize_requested) << "in full screen the window does not follow the frame";
  EXPECT_EQ(full_screen_mode.load(), 2);

  full_screen_request = 0;
  step = present_frame_step();
  EXPECT_TRUE(step.left_full_screen);
  EXPECT_EQ(full_screen_mode.load(), 0);
  EXPECT_TRUE(current_window_sizes().resize_pending);
}

// A tiling window manager keeps its own size for the window: a request that no reshape answers
// counts as refused after a while. It then holds up no full-screen step, is not asked again for
// the same sizes, and the window is not redrawn while nothing changes.
TEST_F(present_test, a_refused_resize_is_given_up_and_not_asked_again) {
  reshape_handler(1276, 980);  // the tile
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  EXPECT_TRUE(present_frame_step().resize_requested);
  present_frame_step();  // the second draw after the size change
  full_screen_request = 1;
  EXPECT_FALSE(present_frame_step().draw) << "a request waiting for the resize draws nothing";
  EXPECT_EQ(full_screen_request.load(), 1);

  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  present_step step = present_frame_step();
  EXPECT_FALSE(current_window_sizes().resize_pending) << "no answer: refused";
  EXPECT_TRUE(step.entered_full_screen);
  EXPECT_TRUE(step.draw);

  full_screen_request = 0;  // back from full screen to the same tile
  EXPECT_TRUE(present_frame_step().left_full_screen);
  reshape_handler(1276, 980);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  present_frame_step();
  compose_change();
  step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_FALSE(step.resize_requested) << "the size refused for this frame and tile is not asked again";
  EXPECT_FALSE(present_frame_step().draw);
}

TEST_F(present_test, no_swap_while_suspended) {
  compose_display_frame();
  suspend_flag = 1;
  const present_step step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_FALSE(step.swapped);
  suspend_flag = 0;
  compose_display_frame();
  EXPECT_TRUE(present_frame_step().swapped);
}

TEST(key_watch, scan_codes_of_x_keycodes) {
  struct scan_case {
    uint32_t keycode;
    int32_t scan_code;
  };
  const scan_case cases[] = {
      {9, 0x01},     // Escape
      {36, 0x1C},    // Return
      {38, 0x1E},    // a
      {95, 0x57},    // F11
      {104, 0x11C},  // keypad Enter
      {105, 0x11D},  // right Ctrl
      {111, 0x148},  // Up
      {119, 0x153},  // Delete
      {127, 0x045},  // Pause
      {77, 0x145},   // Num Lock
      {0, -1},      {255, -1},
  };
  for (const scan_case& c : cases) {
    EXPECT_EQ(platform::scan_code_for_keycode(c.keycode), c.scan_code) << "keycode " << c.keycode;
  }
}

class key_watch_test : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console(true);
    reset_window_state();
  }
};

TEST_F(key_watch_test, focus_in_brings_the_held_modifiers_in_line) {
  special_key_event(112, 1);  // left Shift went down while the window had the focus
  platform::set_key_states_hook([] {
    platform::key_states keys{};
    keys.right_ctrl_down = true;  // meanwhile Shift was let go and right Ctrl pressed elsewhere
    return keys;
  });
  handle_focus_change(true);
  platform::set_key_states_hook(nullptr);
  EXPECT_EQ(key_is_held(key_left_shift), 0);
  EXPECT_EQ(key_is_held(key_right_ctrl), 1);
  EXPECT_EQ(keys_waiting(), 0);
}

TEST_F(key_watch_test, focus_out_releases_the_modifiers_let_go_and_presses_none) {
  special_key_event(112, 1);  // left Shift held while the window had the focus
  platform::set_key_states_hook([] {
    platform::key_states keys{};
    keys.right_ctrl_down = true;  // Ctrl is down now, pressed for another window
    return keys;
  });
  handle_focus_change(false);
  platform::set_key_states_hook(nullptr);
  EXPECT_EQ(key_is_held(key_left_shift), 0);
  EXPECT_EQ(key_is_held(key_right_ctrl), 0);
}

TEST(x11_pieces, without_a_display_boxes_answer_the_default_and_keys_read_up) {
  unsetenv("DISPLAY");
  testing::internal::CaptureStderr();
  EXPECT_EQ(
      platform::message_box("Unhandled Error #53", "Line: 3 (in main module)\nFile not found\nContinue?",
                            platform::box_buttons::yes_no),
      platform::box_result::yes);
  EXPECT_EQ(platform::message_box("Alert", "text", platform::box_buttons::ok), platform::box_result::ok);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("Unhandled Error #53"), std::string::npos);
  EXPECT_NE(printed.find("File not found"), std::string::npos);
  const platform::key_states states = platform::query_key_states();
  EXPECT_FALSE(states.caps_lock_on || states.num_lock_on || states.scroll_lock_on || states.left_shift_down ||
               states.left_ctrl_down || states.left_alt_down || states.right_alt_down);
}

}  // namespace
