// The real program in a real X server: started as a process, typed at with xdotool (XTEST), and
// read back from its window's pixels, cell by cell, with the 8 x 16 font.
#include <random>

#include "console/prompted_input.h"
#include "e2e/program_fixture.h"
#include "note_lengths/note_arithmetic.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

TEST(ProgramWithoutDisplay, SaysSoAndEndsWithStatus1) {
  program_process program({}, {"DISPLAY"});
  EXPECT_EQ(program.wait_exit(start_timeout), std::optional<int>(1));
  EXPECT_NE(program.log().find("freeglut ("), std::string::npos) << program.log();
  EXPECT_NE(program.log().find("failed to open display"), std::string::npos) << program.log();
}

TEST_F(ProgramTest, WindowIsMade640x400AndTakes640x480WithTheProgramScreen) {
  program_process& program = start();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program.log();
  bring_into_view(window);
  take_creation_events();
  ASSERT_TRUE(created_sizes_.count(window));
  EXPECT_EQ(created_sizes_[window], std::make_pair(640, 400));
  EXPECT_TRUE(wait_for_size(window, 640, 480)) << diagnostics(window);
  EXPECT_TRUE(wait_for_row(window, 1, "Ostrovane v1.0")) << diagnostics(window);
}

// The whole run with the OpenGL driver as the tests set it up, and as users get it: with worker
// threads of its own and a shader cache.
class WholeRunTest : public ProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(WholeRunTest, PrintsTheTableAndEndsWithStatus0) {
  if (GetParam()) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the driver's own threads are not instrumented for the thread sanitizer";
#endif
    removed_variables_ = {"LP_NUM_THREADS", "MESA_SHADER_CACHE_DISABLE"};
  }
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  const std::vector<std::string> expected = table_rows_for_44100_and_120();
  std::vector<std::string> screen = rows(window);
  ASSERT_EQ(screen.size(), 30u) << diagnostics(window);
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 15), expected) << diagnostics(window);
  for (int i = 15; i < 30; ++i) EXPECT_EQ(screen[i], "") << "row " << i + 1;
  EXPECT_EQ(expected[4], "4 measures =   1411200 samples.");

  press_keys("space");
  ASSERT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
  screen = rows(window);
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 15), expected) << "rows 1 to 15 stay";

  const auto pressed = clock_type::now();
  press_keys("x");
  EXPECT_EQ(program_->wait_exit(2s), std::optional<int>(0)) << program_->log();
  EXPECT_LT(clock_type::now() - pressed, 1s);
}

INSTANTIATE_TEST_SUITE_P(Driver, WholeRunTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "with_the_drivers_own_threads" : "as_the_tests_set_it_up";
                         });

TEST_F(ProgramTest, ARefusedKeyDoesNotStayOnTheScreen) {
  const Window window = start_at_first_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  type_text("4x5");
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate: 45")) << diagnostics(window);
  // Watched for a while after the entry settled, the refused key never comes back.
  const auto end = clock_type::now() + 300ms;
  while (clock_type::now() < end) {
    EXPECT_EQ(row(window, 3), "Sample rate: 45");
    std::this_thread::sleep_for(20ms);
  }
}

// Ctrl+Enter is a line feed, which the entry ignores; Ctrl+M is the Enter of the entry.
TEST_F(ProgramTest, CtrlEnterIsIgnoredByTheEntryAndCtrlMEndsIt) {
  const Window window = start_at_first_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  type_text("12");
  press_keys("ctrl+Return");
  type_text("3");
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate: 123")) << diagnostics(window);
  press_keys("ctrl+m");
  EXPECT_TRUE(wait_for_row(window, 4, "BPM:")) << diagnostics(window);
  EXPECT_EQ(row(window, 3), "Sample rate: 123");
}

TEST_F(ProgramTest, PauseHoldsTheProgramAndSwallowsTheNextKey) {
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  // The server sends the program Pause and the key after it in this order, and the window takes
  // them in that order.
  press_keys("Pause a");
  // Nothing may come of the key after Pause: the row stays empty for a while.
  ASSERT_TRUE(row_stays([&] { return row(window, 30); }, "", 300ms)) << "the key after Pause only resumes";
  press_keys("b");
  EXPECT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
}

// Ways out of the program before its normal end: each ends it with status 0 within a second, from
// every wait of the program and while the error dialog is open.

struct way_out {
  const char* name;
  wait_stage stage;
  const char* keys;  // xdotool keys, or null for the window's close button
};

void PrintTo(const way_out& way, std::ostream* out) { *out << way.name; }

class WayOutTest : public ProgramTest, public ::testing::WithParamInterface<way_out> {};

TEST_P(WayOutTest, EndsWithStatus0WithinASecond) {
  const way_out& way = GetParam();
  const program_windows reached = start_at(way.stage);
  ASSERT_NE(reached.window, 0u) << diagnostics(reached.window);
  const Window window = reached.window;
  // Beside the error dialog the keys and the close button go to the program's window.
  if (way.stage == wait_stage::error_dialog) focus(window);
  const auto asked = clock_type::now();
  if (way.keys) {
    press_keys(way.keys);
  } else {
    close_button(window);
  }
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
  EXPECT_LT(clock_type::now() - asked, 1s);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WayOutTest,
    ::testing::Values(way_out{"close_button_at_the_first_prompt", wait_stage::first_prompt, nullptr},
                      way_out{"close_button_at_the_second_prompt", wait_stage::second_prompt, nullptr},
                      way_out{"close_button_at_the_quit_prompt", wait_stage::quit_prompt, nullptr},
                      way_out{"close_button_at_the_end_prompt", wait_stage::end_prompt, nullptr},
                      way_out{"close_button_beside_the_error_dialog", wait_stage::error_dialog, nullptr},
                      way_out{"ctrl_break_at_the_first_prompt", wait_stage::first_prompt, "ctrl+Pause"},
                      way_out{"ctrl_break_at_the_second_prompt", wait_stage::second_prompt, "ctrl+Pause"},
                      way_out{"ctrl_break_at_the_quit_prompt", wait_stage::quit_prompt, "ctrl+Pause"},
                      way_out{"ctrl_break_at_the_end_prompt", wait_stage::end_prompt, "ctrl+Pause"},
                      way_out{"ctrl_break_beside_the_error_dialog", wait_stage::error_dialog, "ctrl+Pause"},
                      way_out{"alt_f4_at_the_first_prompt", wait_stage::first_prompt, "alt+F4"},
                      way_out{"alt_f4_at_the_second_prompt", wait_stage::second_prompt, "alt+F4"},
                      way_out{"alt_f4_at_the_quit_prompt", wait_stage::quit_prompt, "alt+F4"},
                      way_out{"alt_f4_at_the_end_prompt", wait_stage::end_prompt, "alt+F4"},
                      way_out{"alt_f4_beside_the_error_dialog", wait_stage::error_dialog, "alt+F4"}),
    [](const ::testing::TestParamInfo<way_out>& info) { return std::string(info.param.name); });

TEST_F(ProgramTest, ErrorDialogYesLetsTheProgramRunOn) {
  start({missing_hand_over});
  const Window dialog = find_window("Unhandled Error #53");
  ASSERT_NE(dialog, 0u) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u);
  bring_into_view(window);
  focus(dialog);
  press_keys("Return");
  EXPECT_TRUE(wait_for_row(window, 1, "Ostrovane v1.0")) << diagnostics(window);
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << diagnostics(window);
  EXPECT_EQ(search(DefaultRootWindow(display_), "Unhandled Error #53", 2), 0u) << "the dialog is gone";
}

TEST_F(ProgramTest, ErrorDialogNoEndsTheProgramWithStatus0) {
  start({missing_hand_over});
  const Window dialog = find_window("Unhandled Error #53");
  ASSERT_NE(dialog, 0u) << program_->log();
  focus(dialog);
  press_keys("n");
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
}

// Ways of answering the error dialog besides Enter and N: a mouse click on either button, and the
// keyboard moving the focus to No.
struct dialog_answer {
  const char* name;
  const char* keys;  // xdotool keys, or null for a click on the button
  int button;        // the button clicked, counted from the left: 0 Yes, 1 No
  bool runs_on;      // Yes: the program goes on; No: it ends with status 0
  // Tried before the answer, and no answer: a Yes/No box has none for Escape or for the close
  // request, so the dialog stays open and the program neither ends nor runs on.
  const char* refused_keys = nullptr;
  bool refused_close_request = false;
};

void PrintTo(const dialog_answer& answer, std::ostream* out) { *out << answer.name; }

class DialogAnswerTest : public ProgramTest, public ::testing::WithParamInterface<dialog_answer> {
 protected:
  // The centres of the dialog's buttons, left to right, found in its pixels: the buttons are the
  // only things in the band of rows above the bottom margin, each one run of pixels that are not
  // the dialog's face colour.
  std::vector<std::pair<int, int>> button_centres(Window dialog) {
    const auto [width, height] = window_size(dialog);
    std::vector<std::pair<int, int>> centres;
    if (width <= 0 || height <= 0) return centres;
    XImage* image = XGetImage(display_, dialog, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return centres;
    const unsigned long face = XGetPixel(image, 1, height - 2);
    auto plain_row = [&](int y) {
      for (int x = 0; x < width; ++x) {
        if (XGetPixel(image, x, y) != face) return false;
      }
      return true;
    };
    int bottom = height - 1;
    while (bottom >= 0 && plain_row(bottom)) --bottom;
    int top = bottom;
    while (top > 0 && !plain_row(top - 1)) --top;
    const int middle = (top + bottom) / 2;
    for (int x = 0; bottom >= 0 && x < width;) {
      if (XGetPixel(image, x, middle) == face) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < width && XGetPixel(image, x, middle) != face) ++x;
      centres.emplace_back((start + x - 1) / 2, middle);
    }
    XDestroyImage(image);
    return centres;
  }
};

TEST_P(DialogAnswerTest, AnswersTheErrorDialog) {
  const dialog_answer& answer = GetParam();
  start({missing_hand_over});
  const Window dialog = find_window("Unhandled Error #53");
  ASSERT_NE(dialog, 0u) << program_->log();
  if (answer.refused_keys || answer.refused_close_request) {
    if (answer.refused_keys) {
      focus(dialog);
      press_keys(answer.refused_keys);
    } else {
      close_button(dialog);
    }
    EXPECT_EQ(program_->wait_exit(500ms), std::nullopt) << "the program does not end";
    EXPECT_EQ(search(DefaultRootWindow(display_), "Unhandled Error #53", 2), dialog)
        << "the dialog stays open";
    const Window window = find_window("Untitled");
    ASSERT_NE(window, 0u);
    bring_into_view(window);
    EXPECT_NE(row(window, 3), "Sample rate:") << "the program does not run on";
  }
  if (answer.keys) {
    focus(dialog);
    press_keys(answer.keys);
  } else {
    bring_into_view(dialog);
    XRaiseWindow(display_, dialog);
    XSync(display_, False);
    // The dialog draws itself once it is mapped; its buttons are looked for until they are there.
    std::vector<std::pair<int, int>> centres;
    for (const auto end = clock_type::now() + screen_timeout; clock_type::now() < end;) {
      centres = button_centres(dialog);
      if (centres.size() == 2) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(centres.size(), 2u) << "the Yes and No buttons";
    const auto [x, y] = centres[answer.button];
    run_command({"xdotool", "mousemove", "--window", std::to_string(dialog), std::to_string(x),
                 std::to_string(y), "click", "1"});
  }
  if (answer.runs_on) {
    const Window window = find_window("Untitled");
    ASSERT_NE(window, 0u);
    bring_into_view(window);
    EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << diagnostics(window);
    EXPECT_EQ(search(DefaultRootWindow(display_), "Unhandled Error #53", 2), 0u) << "the dialog is gone";
  } else {
    EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DialogAnswerTest,
    ::testing::Values(dialog_answer{"click_on_yes", nullptr, 0, true},
                      dialog_answer{"click_on_no", nullptr, 1, false},
                      dialog_answer{"tab_to_no_then_space", "Tab space", 0, false},
                      dialog_answer{"escape_is_no_answer", "Return", 0, true, "Escape"},
                      dialog_answer{"close_request_is_no_answer", "Return", 0, true, nullptr, true}),
    [](const ::testing::TestParamInfo<dialog_answer>& info) { return std::string(info.param.name); });

// Every wait of the program sleeps: near idle at the prompt, at the key loop and at the end prompt.
// Each share is measured from 300 ms after the screen showed the wait, once the drawing of the last
// picture is over: a measurement at rest, not a wait for a state.
TEST_F(ProgramTest, WaitsAreNearIdle) {
  const Window window = start_at_first_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  std::this_thread::sleep_for(300ms);
  const double at_prompt = program_->cpu_share(1500ms);
  type_text("44100\r");
  type_text("120\r");
  ASSERT_TRUE(wait_for_row(window, 15, "Press any key to quit.")) << diagnostics(window);
  std::this_thread::sleep_for(300ms);
  const double at_key_loop = program_->cpu_share(1500ms);
  press_keys("space");
  ASSERT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
  std::this_thread::sleep_for(300ms);
  const double at_end_prompt = program_->cpu_share(1500ms);
  RecordProperty("cpu_at_prompt", std::to_string(at_prompt));
  RecordProperty("cpu_at_key_loop", std::to_string(at_key_loop));
  RecordProperty("cpu_at_end_prompt", std::to_string(at_end_prompt));
  std::printf("processor share: prompt %.3f, key loop %.3f, end prompt %.3f\n", at_prompt, at_key_loop,
              at_end_prompt);
  // A thread that spins takes a whole processor; the waits of the program take a few percent,
  // more under a sanitizer's bookkeeping.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr double limit = 0.6;
#else
  constexpr double limit = 0.25;
#endif
  EXPECT_LT(at_prompt, limit);
  EXPECT_LT(at_key_loop, limit);
  EXPECT_LT(at_end_prompt, limit);
}

// A thousand random keys typed into the first prompt as fast as xdotool sends them: the program
// keeps up, the entry on the screen stays a valid 32-bit integer, and the table is computed from it.
TEST_F(ProgramTest, KeyStormLeavesAValidEntryThatTheTableUses) {
  const Window window = start_at_first_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);

  constexpr uint32_t seed = 20261212;
  std::printf("key storm seed: %u\n", seed);
  RecordProperty("seed", std::to_string(seed));
  std::vector<std::string> pool{"minus", "ampersand", "H",  "O",    "space", "BackSpace", "Tab",
                                "Left",  "Right",     "Up", "Down", "Home",  "End"};
  for (char c = '0'; c <= '9'; ++c) pool.insert(pool.end(), 3, std::string(1, c));
  for (char c = 'a'; c <= 'z'; ++c) pool.emplace_back(1, c);
  std::mt19937 random(seed);
  std::vector<std::string> command{"xdotool", "key", "--delay", "0"};
  for (int i = 0; i < 1000; ++i) command.push_back(pool[random() % pool.size()]);
  ASSERT_EQ(run_command(command), 0);

  // The entry as the screen shows it; nothing when row 3 does not hold the prompt.
  const std::string prompt = "Sample rate: ";
  auto shown_entry = [&]() -> std::optional<std::string> {
    const std::string text = row(window, 3);
    if (text.rfind("Sample rate:", 0) != 0) return std::nullopt;
    return text.size() > prompt.size() ? text.substr(prompt.size()) : std::string();
  };
  auto valid = [](const std::string& entry, int64_t* value) {
    return console::validate_signed_entry(reinterpret_cast<const uint8_t*>(entry.data()),
                                          int32_t(entry.size()), 1, 32, value);
  };

  // The keys still buffered are taken one by one; the entry has settled once it stays unchanged.
  std::optional<std::string> entry = shown_entry();
  for (auto changed = clock_type::now(), end = changed + start_timeout;
       clock_type::now() - changed < 700ms && clock_type::now() < end;) {
    std::this_thread::sleep_for(20ms);
    const std::optional<std::string> now = shown_entry();
    if (now != entry) {
      entry = now;
      changed = clock_type::now();
    }
  }
  ASSERT_TRUE(entry) << diagnostics(window);
  std::printf("entry after the storm: \"%s\"\n", entry->c_str());
  int64_t value = 0;
  EXPECT_TRUE(valid(*entry, &value)) << "entry \"" << *entry << "\"";

  // A further key is echoed: a digit that keeps the entry valid, or else a Backspace.
  std::string key = "BackSpace";
  std::string expected_entry = entry->empty() ? std::string() : entry->substr(0, entry->size() - 1);
  for (char c = '0'; c <= '9'; ++c) {
    if (valid(*entry + c, &value)) {
      key = std::string(1, c);
      expected_entry = *entry + c;
      break;
    }
  }
  press_keys(key);
  while (!expected_entry.empty() && expected_entry.back() == ' ') expected_entry.pop_back();
  ASSERT_TRUE(wait_for_row(window, 3, expected_entry.empty() ? "Sample rate:" : prompt + expected_entry))
      << "after " << key << "\n"
      << diagnostics(window);
  ASSERT_TRUE(valid(*shown_entry(), &value));

  press_keys("Return");
  ASSERT_TRUE(wait_for_row(window, 4, "BPM:")) << diagnostics(window);
  type_text("120\r");
  const int32_t samples_per_beat = samples_per_beat_of(samples_per_minute_of(int32_t(value)), 120);
  const std::string number =
      samples_per_beat < 0 ? std::to_string(samples_per_beat) : " " + std::to_string(samples_per_beat);
  EXPECT_TRUE(wait_for_row(window, 10, "1/4 note =    " + number + " samples."))
      << "sample rate " << value << "\n"
      << diagnostics(window);
}

TEST(ProgramWithoutDisplay, ADisplayThatDoesNotExistEndsItWithStatus1) {
  program_process program({}, {}, {"DISPLAY=:12345"});
  EXPECT_EQ(program.wait_exit(start_timeout), std::optional<int>(1));
  EXPECT_NE(program.log().find("failed to open display"), std::string::npos) << program.log();
}

TEST(ProgramWithoutGlx, EndsWithStatus1AndNoWindow) {
  private_x_server server({"-extension", "GLX"}, "640x480x24");
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr) << server.name();
  int opcode = 0, event = 0, error = 0;
  EXPECT_FALSE(XQueryExtension(display, "GLX", &opcode, &event, &error)) << "the server has no GLX";
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  program_process program({}, {}, {"DISPLAY=" + server.name()});
  EXPECT_EQ(program.wait_exit(start_timeout), std::optional<int>(1)) << program.log();

  // Any window mapped on this server would have been the program's.
  XSync(display, False);
  int mapped = 0;
  while (XPending(display)) {
    XEvent notice;
    XNextEvent(display, &notice);
    if (notice.type == MapNotify) ++mapped;
  }
  EXPECT_EQ(mapped, 0) << program.log();
  XCloseDisplay(display);
}

}  // namespace
