// The window's policy without a window: frame placement, present_frame's choice of frame, its
// redraw rule, the window following the frame size and the full-screen steps against a fake
// window; the focus changes; scan codes; message boxes and key states without an X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "console/display_frames.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/window_steps.h"
#include "platform/key_states.h"
#include "platform/message_box.h"
#include "platform/special_keys.h"
#include "support/console_fixture.h"

// Xlib's macros would clash with the headers above.
#include "platform/x11_keys.h"

using namespace console;

namespace {

TEST(FramePlacement, RectanglesAndScales) {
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
  for (const display_frame& frame : display_frames) count += frame.frame_state() == state;
  return count;
}

// The window's clock in these tests: it stands still until a test moves it on, so that the window
// manager's time to answer passes when the test says, not with the machine's speed.
int64_t test_clock_ms = 1000;
int64_t test_clock() { return test_clock_ms; }
// Moves the clock past the time that the window manager has to answer a request.
void let_the_manager_time_pass() { test_clock_ms += 600; }

class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console(false);
    reset_display_frames();
    reset_window_state();
    use_window_clock(test_clock);
    reshape_handler(640, 400);  // the window library reports the new window
  }
  void TearDown() override { use_window_clock(nullptr); }
  // A compose of a changed page.
  void compose_change() {
    display_page()->storage[0] ^= 1;
    note_page_change();
    compose_display_frame();
  }
};

TEST_F(PresentTest, NothingToDrawBeforeTheFirstFrame) {
  const present_step step = present_frame_step();
  EXPECT_EQ(step.frame, -1);
  EXPECT_FALSE(step.draw);
}

TEST_F(PresentTest, RedrawnForANewFrameAReshapeOrAnExposureOnly) {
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

  platform::window_event exposed;
  exposed.kind = platform::window_event_kind::exposed;
  handle_window_event(exposed);
  step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_TRUE(step.already_shown);
  EXPECT_FALSE(present_frame_step().draw);

  reshape_handler(640, 400);
  EXPECT_TRUE(present_frame_step().draw);
  EXPECT_FALSE(present_frame_step().draw);
}

TEST_F(PresentTest, NewestReadyFrameIsShownAndOlderFramesAreEmptied) {
  compose_change();
  compose_change();
  const int64_t newest = latest_compose_number.load();
  const present_step step = present_frame_step();
  ASSERT_GE(step.frame, 0);
  EXPECT_EQ(display_frames[step.frame].order(), newest);
  EXPECT_EQ(frames_in_state(frame_shown), 1);
  EXPECT_EQ(frames_in_state(frame_ready), 0);

  compose_change();
  const present_step next = present_frame_step();
  EXPECT_NE(next.frame, step.frame);
  EXPECT_EQ(frames_in_state(frame_shown), 1) << "the frame shown before becomes empty";
  EXPECT_EQ(display_frames[step.frame].frame_state(), frame_empty);
}

TEST_F(PresentTest, WindowFollowsTheFrameSize) {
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

TEST_F(PresentTest, FullScreenStepsWaitForAPendingResize) {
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
TEST_F(PresentTest, ARefusedResizeIsGivenUpAndNotAskedAgain) {
  reshape_handler(1276, 980);  // the tile
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  EXPECT_TRUE(present_frame_step().resize_requested);
  present_frame_step();  // the second draw after the size change
  full_screen_request = 1;
  EXPECT_FALSE(present_frame_step().draw) << "a request waiting for the resize draws nothing";
  EXPECT_EQ(full_screen_request.load(), 1);

  let_the_manager_time_pass();
  present_step step = present_frame_step();
  EXPECT_FALSE(current_window_sizes().resize_pending) << "no answer: refused";
  EXPECT_TRUE(step.entered_full_screen);
  EXPECT_TRUE(step.draw);

  full_screen_request = 0;  // back from full screen to the same tile
  EXPECT_TRUE(present_frame_step().left_full_screen);
  reshape_handler(1276, 980);
  let_the_manager_time_pass();
  present_frame_step();
  compose_change();
  step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_FALSE(step.resize_requested) << "the size refused for this frame and tile is not asked again";
  EXPECT_FALSE(present_frame_step().draw);
}

TEST_F(PresentTest, NoSwapWhileSuspended) {
  compose_display_frame();
  suspend_flag = 1;
  const present_step step = present_frame_step();
  EXPECT_TRUE(step.draw);
  EXPECT_FALSE(step.swapped);
  suspend_flag = 0;
  compose_display_frame();
  EXPECT_TRUE(present_frame_step().swapped);
}

// A window that records what the policy asks of it.
class FakeWindow : public platform::window_port {
 public:
  bool manager = false;
  bool manager_state = false;
  bool fail_upload = false;
  bool size_kept = false;  // the manager answered the last size request by keeping another size
  std::vector<std::string> calls;
  platform::frame_placement last_placement{};

  void request_size(int32_t width, int32_t height) override {
    calls.push_back("size " + std::to_string(width) + "x" + std::to_string(height));
    size_kept = false;  // the manager has not answered the new request yet
  }
  void fix_size(int32_t width, int32_t height) override {
    calls.push_back("fix " + std::to_string(width) + "x" + std::to_string(height));
  }
  bool size_kept_by_the_manager() override { return size_kept; }
  void map_again() override { calls.push_back("map again"); }
  bool manager_takes_full_screen() override { return manager; }
  void set_full_screen(bool on) override { calls.push_back(on ? "full screen on" : "full screen off"); }
  bool full_screen_state() override { return manager_state; }
  platform::draw_outcome draw(const platform::frame_image& frame, const platform::frame_placement& placement,
                              int32_t window_width, int32_t window_height) override {
    last_placement = placement;
    calls.push_back("draw " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " in " +
                    std::to_string(window_width) + "x" + std::to_string(window_height));
    platform::draw_outcome outcome;
    outcome.upload_failed = fail_upload;
    outcome.gl_error = fail_upload ? 1285 : 0;
    return outcome;
  }
  void swap() override { calls.push_back("swap"); }

  // The calls since the last look.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class WindowPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console(false);
    reset_display_frames();
    reset_window_state();
    use_window_port(&window_);
    use_window_clock(test_clock);
    reshape_handler(640, 400);
  }
  void TearDown() override {
    use_window_port(nullptr);
    use_window_clock(nullptr);
  }

  // The program's 640 x 480 page composed, drawn, and the window's answer to the size it asks.
  void show_program_page() {
    set_screen_mode(11, 0, 0, 0, 0, 1);
    compose_display_frame();
    present_frame_step();
    reshape_handler(640, 480);
    present_frame_step();
    present_frame_step();  // the second draw at the new size
    window_.take();
  }
  void event(platform::window_event_kind kind, bool on = false) {
    platform::window_event e;
    e.kind = kind;
    e.on = on;
    handle_window_event(e);
  }
  FakeWindow window_;
};

using calls = std::vector<std::string>;

TEST_F(WindowPolicyTest, WithoutAManagerTheWindowFollowsTheFrameAndCoversTheScreenItself) {
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  present_frame_step();
  EXPECT_EQ(window_.take(), (calls{"size 640x480", "draw 640x480 in 640x400", "swap"}))
      << "until the reshape the frame is drawn at its own size in the old window";
  reshape_handler(640, 480);
  present_frame_step();
  present_frame_step();
  window_.take();

  full_screen_request = 1;
  present_frame_step();
  EXPECT_EQ(window_.take(), (calls{"fix 0x0", "full screen on", "draw 640x480 in 640x480", "swap"}));
  EXPECT_EQ(full_screen_mode.load(), 1) << "no manager to wait for";
  reshape_handler(1280, 1024);
  present_frame_step();
  EXPECT_EQ(window_.last_placement.width, 1280) << "stretched over the screen";
  window_.take();

  full_screen_request = 0;
  present_frame_step();
  EXPECT_EQ(window_.take(), (calls{"full screen off", "size 640x480", "draw 640x480 in 1280x1024", "swap"}));
  EXPECT_EQ(full_screen_mode.load(), 0);
}

// The draw that follows a new window size is taken again at the next pass, since the software
// renderer may have drawn it into a buffer of the old size: that pass is due at once, whether or not
// the window has another event to report.
TEST_F(WindowPolicyTest, ARedrawOwedAfterANewSizeIsDueAtOnce) {
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  present_frame_step();
  present_frame_step();
  reshape_handler(640, 480);
  present_frame_step();
  const int64_t due = next_window_deadline_ms();
  EXPECT_GT(due, 0);
  EXPECT_LE(due, std::max<int64_t>(1, test_clock())) << "the second draw is owed now";
  window_.take();
  present_frame_step();
  EXPECT_EQ(window_.take(), (calls{"draw 640x480 in 640x480", "swap"}));
  EXPECT_EQ(next_window_deadline_ms(), 0) << "nothing owed any more: the loop may sleep";
}

TEST_F(WindowPolicyTest, UnderAManagerFullScreenFollowsTheStateItReports) {
  window_.manager = true;
  show_program_page();
  full_screen_request = 2;
  present_frame_step();
  EXPECT_EQ(window_.take(), (calls{"fix 0x0", "full screen on", "draw 640x480 in 640x480", "swap"}));
  EXPECT_GT(next_window_deadline_ms(), 0) << "the answer is awaited";
  event(platform::window_event_kind::full_screen, true);
  EXPECT_EQ(next_window_deadline_ms(), 0) << "the manager answered";
  EXPECT_EQ(full_screen_mode.load(), 2);

  // The manager takes the window out of full screen on its own (its key or menu).
  event(platform::window_event_kind::full_screen, false);
  EXPECT_EQ(full_screen_mode.load(), 0);
  EXPECT_EQ(window_.take(), (calls{"fix 640x480"}));
  EXPECT_TRUE(present_frame_step().draw) << "the picture follows the windowed mode";

  // And puts it back into full screen unasked: stretched, without smoothing.
  smoothing_flag = 1;
  event(platform::window_event_kind::full_screen, true);
  EXPECT_EQ(full_screen_mode.load(), 1);
  EXPECT_EQ(smoothing_flag.load(), 0);
}

TEST_F(WindowPolicyTest, AFullScreenStateTheManagerNeverReportsIsGivenUp) {
  window_.manager = true;
  show_program_page();
  full_screen_request = 1;
  present_frame_step();
  window_.manager_state = false;  // the manager refused
  let_the_manager_time_pass();
  present_frame_step();
  EXPECT_EQ(next_window_deadline_ms(), 0);
  EXPECT_EQ(full_screen_mode.load(), 0) << "the mode follows the state the window has";
}

// A size request that the manager answers by keeping another size. A window that the manager keeps
// at the fixed size it had before, too small for the frame, is mapped again at once, once, and
// asked again: such a manager (dwm) sizes a window by its fixed size only when it takes the window
// on or lays its windows out, and takes the new fixed size once the window is new to it. A window
// at a size of the manager's own (a tile), or one whose manager has not answered, has the size
// refused once the time to answer has passed, as before.
TEST_F(WindowPolicyTest, AWindowKeptAtItsEarlierFixedSizeIsMappedAgainOnce) {
  struct kept_case {
    const char* name;
    int32_t width, height;  // the window when the frame's size is asked
    bool kept;              // the manager answered by keeping that size
    bool mapped_again;
  };
  const kept_case cases[] = {
      {"kept at the start's fixed size", 640, 400, true, true},
      {"at the start's size, not answered: a manager slow to answer", 640, 400, false, false},
      {"a tile larger than the frame", 1276, 1004, true, false},
      {"a tile narrower than the frame", 637, 1004, true, false},
      {"a tile of the start's width, lower than the frame", 640, 300, true, false},
  };
  for (const kept_case& c : cases) {
    SCOPED_TRACE(c.name);
    console_fixture::start_console(false);
    reset_display_frames();
    reset_window_state();
    use_window_port(&window_);
    reshape_handler(c.width, c.height);
    set_screen_mode(11, 0, 0, 0, 0, 1);
    compose_display_frame();
    EXPECT_TRUE(present_frame_step().resize_requested);
    present_frame_step();  // the second draw after a size change
    window_.take();

    window_.size_kept = c.kept;  // the manager's answer comes
    present_frame_step();
    if (!c.mapped_again) {
      EXPECT_EQ(window_.take(), calls{});
      let_the_manager_time_pass();
      present_frame_step();
      EXPECT_EQ(window_.take(), calls{});
      EXPECT_FALSE(current_window_sizes().resize_pending) << "refused";
      continue;
    }
    EXPECT_EQ(window_.take(), (calls{"map again", "size 640x480"}))
        << "at once, not after the time to answer";
    EXPECT_TRUE(current_window_sizes().resize_pending) << "the answer to the new request is awaited";
    // The manager still keeps the window where it was: refused, and the window is not mapped again.
    window_.size_kept = true;
    present_frame_step();
    EXPECT_EQ(window_.take(), calls{});
    let_the_manager_time_pass();
    present_frame_step();
    EXPECT_FALSE(current_window_sizes().resize_pending);
    display_page()->storage[0] ^= 1;  // a change of the page
    note_page_change();
    compose_display_frame();
    present_frame_step();
    let_the_manager_time_pass();
    present_frame_step();
    EXPECT_EQ(window_.take(), (calls{"draw 640x480 in 640x400", "swap"}));
  }
}

// The same window, and the manager that takes the window on anew with the size asked.
TEST_F(WindowPolicyTest, AWindowMappedAgainTakesTheFrameSize) {
  set_screen_mode(11, 0, 0, 0, 0, 1);
  compose_display_frame();
  present_frame_step();
  present_frame_step();
  window_.take();
  window_.size_kept = true;
  present_frame_step();
  ASSERT_EQ(window_.take(), (calls{"map again", "size 640x480"}));
  reshape_handler(640, 480);
  present_frame_step();
  EXPECT_FALSE(current_window_sizes().resize_pending);
  EXPECT_EQ(window_.take(), (calls{"draw 640x480 in 640x480", "swap"}));
}

TEST_F(WindowPolicyTest, AFrameThatCannotBeUploadedShowsItsBoxes) {
  std::vector<std::string> boxes;
  platform::set_message_box_hook(
      [&boxes](const std::string&, const std::string& text, platform::box_buttons) {
        boxes.push_back(text);
        return platform::box_result::ok;
      });
  window_.fail_upload = true;
  compose_display_frame();
  present_frame_step();
  platform::set_message_box_hook(nullptr);
  EXPECT_EQ(boxes, (std::vector<std::string>{"gluBuild2DMipmaps failed", "1285",
                                             "Invalid software_screen_hardware_frame!!"}));
}

TEST_F(WindowPolicyTest, TheCloseButtonAndADestroyedWindowAskForTheExit) {
  for (const auto kind :
       {platform::window_event_kind::close_request, platform::window_event_kind::destroyed}) {
    exit_request = 0;
    use_window_port(&window_);
    event(kind);
    EXPECT_EQ(exit_request.load(), 1);
    compose_display_frame();
    present_frame_step();
    EXPECT_TRUE(window_.take().empty()) << "nothing is asked of a window that is gone";
  }
}

// The window's events are handled in the order they came: Shift held, the focus lost while Shift
// was let go elsewhere, then a key typed after the focus came back gives the unshifted character.
TEST_F(WindowPolicyTest, AFocusChangeBetweenTwoKeysIsHandledBetweenThem) {
  platform::key_event shift;
  shift.key = {platform::window_key_kind::special, platform::special_left_shift, false};
  shift.down = true;
  platform::window_event key_event;
  key_event.kind = platform::window_event_kind::key;
  key_event.key = shift;
  handle_window_event(key_event);
  EXPECT_EQ(key_is_held(key_left_shift), 1);
  platform::set_key_states_hook([] { return platform::key_states{}; });
  event(platform::window_event_kind::focus, false);
  event(platform::window_event_kind::focus, true);
  platform::set_key_states_hook(nullptr);
  EXPECT_EQ(key_is_held(key_left_shift), 0) << "released at the focus change, before the next key";
}

TEST(WindowKeys, ScanCodesOfXKeycodes) {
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

class WindowFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console(true);
    reset_window_state();
  }
};

TEST_F(WindowFocusTest, FocusInBringsTheHeldModifiersInLine) {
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

TEST_F(WindowFocusTest, FocusOutReleasesTheModifiersLetGoAndPressesNone) {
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

TEST(WithoutADisplay, BoxesAnswerTheDefaultAndKeysReadUp) {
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
