// The real program under window managers, each in an X server of the test's own: openbox, a
// stacking manager that honours the window's fixed size, and i3, a tiling manager that ignores
// size hints and gives the window a whole tile. The program must show its picture, take its keys,
// step through full screen and back, and end as it does without a manager.
//
// i3 runs with a configuration of the test's own that binds no key, so that Alt+Enter and Alt+F4
// reach the program; under openbox Alt+F4 is the manager's close, which asks the program to close
// like the close button.
#include <array>
#include <filesystem>

#include "e2e/program_fixture.h"
#include "e2e/window_manager.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr int screen_width = 1280, screen_height = 1024;

// A program that waits takes a few percent of a processor; one that redraws without end takes a
// quarter or more. Sanitizer bookkeeping costs more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double idle_limit = 0.6;
#else
constexpr double idle_limit = 0.25;
#endif

using manager = window_manager_kind;

// The fixture: an X server of the test's own with the manager in it, DISPLAY pointing at it, and
// the program fixture on top.
class ManagedTest : public ManagerServerTest, public ::testing::WithParamInterface<manager> {
 protected:
  void SetUp() override {
    start_manager(GetParam(), {"wmctrl", "xdotool"});
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return manager_running(); }))
        << window_manager_name(GetParam()) << " names no check window in " << server_->name();
  }

  std::vector<unsigned long> property_longs(Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, type, &actual,
                           &format, &count, &remaining, &data) == Success &&
        data && format == 32) {
      const auto* longs = reinterpret_cast<const unsigned long*>(data);
      values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
  }

  std::string property_text(Window window, const char* name, const char* type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1024, False,
                           XInternAtom(display_, type, False), &actual, &format, &count, &remaining,
                           &data) == Success &&
        data && format == 8) {
      text.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return text;
  }

  bool manager_running() {
    if (!manager_->running()) return false;
    const std::vector<unsigned long> check =
        property_longs(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check.size() == 1 && property_longs(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == check;
  }

  bool full_screen_state(Window window) {
    const Atom full_screen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long atom : property_longs(window, "_NET_WM_STATE", XA_ATOM)) {
      if (atom == full_screen) return true;
    }
    return false;
  }

  // The window's fixed size from its size hints, (0, 0) when it has none.
  std::pair<int, int> fixed_size(Window window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return {0, 0};
    if ((hints.flags & (PMinSize | PMaxSize)) != (PMinSize | PMaxSize) ||
        hints.min_width != hints.max_width || hints.min_height != hints.max_height) {
      return {0, 0};
    }
    return {hints.min_width, hints.min_height};
  }

  // The window's rectangle in screen coordinates: x, y, width, height.
  std::array<int, 4> screen_rectangle(Window window) {
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(display_, window, &attributes) ||
        !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
      return {0, 0, 0, 0};
    }
    return {x, y, attributes.width, attributes.height};
  }

  Window focused_window() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  bool is_full_screen(Window window) {
    return full_screen_state(window) && window_size(window) == std::make_pair(screen_width, screen_height);
  }

  // Starts the program and waits for its window at the first prompt, with the keyboard focus that
  // the manager gives a new window (the test does not move the focus itself).
  Window start_focused() {
    start();
    const Window window = find_window("Untitled");
    if (window == 0) return 0;
    if (!wait_until([&] { return focused_window() == window; }, screen_timeout)) return 0;
    if (!wait_for_row(window, 3, "Sample rate:")) return 0;
    // The window has taken the program's screen: the frame's size, or its tile under a manager
    // that tiles.
    if (!wait_until([&] { return window_size(window) != std::make_pair(640, 400); })) return 0;
    return window;
  }

  // Presses Alt+Enter and waits until the window shows the full-screen step that it leads to: 1 full
  // screen, the frame stretched and sharp; 2 stretched and smoothed; 3 the frame's aspect kept
  // between black strips, sharp; 4 aspect kept and smoothed; 5 the window again. False when the
  // step is not seen in time.
  bool alt_enter(Window window, int step) {
    press_keys("alt+Return");
    switch (step) {
      case 1:
        return wait_until([&] { return is_full_screen(window); }, screen_timeout);
      case 2:
        return wait_for_picture(window, [&](const picture& p) { return is_full_screen(window) && has_greys(p); });
      case 3:
        return wait_for_picture(
            window, [&](const picture& p) { return is_full_screen(window) && !has_greys(p) && aspect_kept(p); });
      case 4:
        return wait_for_picture(
            window, [&](const picture& p) { return is_full_screen(window) && has_greys(p) && aspect_kept(p); });
      default:
        return wait_until([&] { return !full_screen_state(window); }, screen_timeout);
    }
  }

  std::string state_of(Window window) {
    const auto [x, y, width, height] = screen_rectangle(window);
    const auto [fixed_width, fixed_height] = fixed_size(window);
    std::ostringstream text;
    text << "window " << width << " x " << height << " at (" << x << ", " << y << ")"
         << (full_screen_state(window) ? ", full screen" : "") << ", fixed size " << fixed_width << " x "
         << fixed_height << "\n"
         << diagnostics(window);
    return text.str();
  }

  // The window as it is out of full screen: under openbox the frame's size with the manager's
  // frame around it, under i3 its tile; the fixed size hints back in place.
  void expect_windowed(Window window) {
    EXPECT_TRUE(wait_until([&] { return !full_screen_state(window); }, screen_timeout)) << state_of(window);
    EXPECT_TRUE(wait_until([&] { return fixed_size(window) == std::make_pair(640, 480); }, screen_timeout))
        << state_of(window);
    if (GetParam() == manager::openbox) {
      EXPECT_TRUE(wait_for_size(window, 640, 480)) << state_of(window);
      // _NET_FRAME_EXTENTS: left, right, top, bottom.
      EXPECT_TRUE(wait_until(
          [&] {
            const std::vector<unsigned long> extents =
                property_longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
            return extents.size() == 4 && extents[2] > 0;
          },
          screen_timeout))
          << "the manager's frame is back\n"
          << state_of(window);
    } else {
      EXPECT_TRUE(wait_until(
          [&] { return window_size(window) != std::make_pair(screen_width, screen_height); }, screen_timeout))
          << state_of(window);
    }
    EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window);
  }
};

// Each start shows the prompt by itself, without a key; several starts, since whether the first
// picture shows depends on where the manager's resize of the new window falls among the program's
// first draws. The window carries its names.
TEST_P(ManagedTest, ShowsThePromptByItselfAtEveryStart) {
  constexpr int starts = 5;
  int shown = 0;
  std::string failures;
  for (int run = 1; run <= starts; ++run) {
    program_process& program = start();
    const Window window = find_window("Untitled");
    ASSERT_NE(window, 0u) << program.log();
    if (run == 1) {
      // The window library maps the window and names its process before the program adds the
      // other names, so they are waited for.
      EXPECT_EQ(window_title(window), "Untitled");
      EXPECT_TRUE(wait_until(
          [&] { return property_text(window, "_NET_WM_NAME", "UTF8_STRING") == "Untitled"; }, screen_timeout))
          << property_text(window, "_NET_WM_NAME", "UTF8_STRING");
      const std::string wm_class("ostrovane\0Ostrovane\0", 20);
      EXPECT_TRUE(
          wait_until([&] { return property_text(window, "WM_CLASS", "STRING") == wm_class; }, screen_timeout))
          << property_text(window, "WM_CLASS", "STRING");
      EXPECT_EQ(window_pid(window), program.pid());
    }
    if (wait_for_row(window, 3, "Sample rate:", 5s)) {
      ++shown;
    } else {
      failures += "start " + std::to_string(run) + ":\n" + state_of(window);
    }
    program_.reset();
  }
  EXPECT_EQ(shown, starts) << failures;
}

TEST_P(ManagedTest, PrintsTheTable) {
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << "the manager gives the new window the focus\n"
                        << (program_ ? program_->log() : "");
  type_text("44100\r");
  type_text("120\r");
  ASSERT_TRUE(wait_for_row(window, 15, "Press any key to quit.")) << state_of(window);
  const std::vector<std::string> expected = table_rows_for_44100_and_120();
  const std::vector<std::string> screen = rows(window);
  ASSERT_GE(screen.size(), 30u) << state_of(window);
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 15), expected) << state_of(window);
}

// One round of Alt+Enter: full screen through the manager, three more steps in full screen, and
// back to the window with its fixed size; the program is near idle in full screen and after.
TEST_P(ManagedTest, AltEnterStepsThroughFullScreenAndBack) {
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");

  ASSERT_TRUE(alt_enter(window, 1)) << "the first step is full screen\n" << state_of(window);
  const double in_full_screen = program_->cpu_share(1500ms);
  EXPECT_LT(in_full_screen, idle_limit) << "in full screen";

  for (int step = 2; step <= 4; ++step) {
    ASSERT_TRUE(alt_enter(window, step)) << "step " << step << "\n" << state_of(window);
  }
  alt_enter(window, 5);
  expect_windowed(window);
  // Measured at rest, once the drawing of the last picture is over.
  std::this_thread::sleep_for(300ms);
  const double after = program_->cpu_share(1500ms);
  EXPECT_LT(after, idle_limit) << "after the round";
  std::printf("processor share: full screen %.3f, after the round %.3f\n", in_full_screen, after);
}

// Two rounds of Alt+Enter: the window comes back to its place each time, and still takes keys.
TEST_P(ManagedTest, FullScreenRoundTripsKeepThePlace) {
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window);
  const auto [x, y, width, height] = screen_rectangle(window);
  // Weston puts every window that it takes out of full screen 32 pixels (its frame's shadow) up
  // and left of where it was, another program's plain window too, and takes no move from a
  // program: there only the size is looked at.
  const bool place_kept = GetParam() != manager::weston;
  for (int round = 1; round <= 2; ++round) {
    for (int step = 1; step <= 5; ++step) {
      ASSERT_TRUE(alt_enter(window, step)) << "round " << round << ", step " << step << "\n" << state_of(window);
    }
    EXPECT_TRUE(wait_until(
        [&] {
          const auto [now_x, now_y, now_width, now_height] = screen_rectangle(window);
          return (!place_kept || (now_x == x && now_y == y)) && now_width == width && now_height == height;
        },
        screen_timeout))
        << "round " << round << ": back at (" << x << ", " << y << ") " << width << " x " << height << "\n"
        << state_of(window);
  }
  type_text("441");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 441")) << state_of(window);
}

// The manager takes the window out of full screen by itself: the program follows, so that the next
// Alt+Enter is the first step again and a whole round still ends in the window.
TEST_P(ManagedTest, FollowsTheManagerOutOfFullScreen) {
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  ASSERT_TRUE(alt_enter(window, 1)) << state_of(window);

  ASSERT_EQ(run_command({"wmctrl", "-i", "-r", std::to_string(window), "-b", "remove,fullscreen"}), 0);
  expect_windowed(window);

  ASSERT_TRUE(alt_enter(window, 1)) << "Alt+Enter after the manager's step is full screen again\n"
                                    << state_of(window);
  for (int step = 2; step <= 5; ++step) {
    ASSERT_TRUE(alt_enter(window, step)) << "step " << step << "\n" << state_of(window);
  }
  expect_windowed(window);
  // Measured at rest, once the drawing of the last picture is over.
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(program_->cpu_share(1500ms), idle_limit);
}

// The ways out that involve the manager, and a window destroyed by another client: each ends the
// program with status 0 within a second.
TEST_P(ManagedTest, CloseThroughTheManagerEndsIt) {
  if (GetParam() == manager::weston) GTEST_SKIP() << "Weston takes no close request from another program";
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  const auto asked = clock_type::now();
  ASSERT_EQ(run_command({"wmctrl", "-i", "-c", std::to_string(window)}), 0);
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
  EXPECT_LT(clock_type::now() - asked, 1s);
}

TEST_P(ManagedTest, AltF4EndsIt) {
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  const auto asked = clock_type::now();
  press_keys("alt+F4");
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
  EXPECT_LT(clock_type::now() - asked, 1s);
}

TEST_P(ManagedTest, WindowDestroyedByAnotherClientEndsIt) {
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  const auto asked = clock_type::now();
  XDestroyWindow(display_, window);
  XSync(display_, False);
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
  EXPECT_LT(clock_type::now() - asked, 1s);
}

// The start-up error dialog, while another program's window had the focus: it sits over the
// program's window as its transient, takes the keys typed to whatever the manager focused, and
// hands the focus to the program's window, so that the next digits reach the prompt.
TEST_P(ManagedTest, StartUpDialogTakesTheKeysAndHandsTheFocusToTheProgram) {
  const Window other = make_plain_window(display_, "Another program");
  ASSERT_TRUE(wait_until([&] { return focused_window() == other; }, screen_timeout))
      << "the manager focuses the other program's window";

  start({missing_hand_over});
  const Window dialog = find_window("Unhandled Error #53");
  ASSERT_NE(dialog, 0u) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<unsigned long> owner = property_longs(dialog, "WM_TRANSIENT_FOR", XA_WINDOW);
        return owner.size() == 1 && owner[0] == window;
      },
      screen_timeout))
      << "the dialog is transient for the program's window";
  // Weston places a transient dialog itself, at a random spot of the screen, and moves no window
  // that an X program asks to move: there the dialog is wherever Weston put it.
  if (GetParam() != manager::weston) {
    EXPECT_TRUE(wait_until(
        [&] {
          const auto [x, y, width, height] = screen_rectangle(window);
          const auto [dx, dy, dwidth, dheight] = screen_rectangle(dialog);
          const int cx = dx + dwidth / 2, cy = dy + dheight / 2;
          return cx >= x && cx < x + width && cy >= y && cy < y + height;
        },
        screen_timeout))
        << "the dialog is over the program's window";
  }
  // The manager has shown both windows and moves the focus as it does for new windows, and the
  // dialog takes it back whenever the window gets it (Weston focuses each new window itself): the
  // keys go to the dialog once the focus has settled there.
  EXPECT_TRUE(wait_until_steady([&] { return focused_window() == dialog; }))
      << "the dialog has the focus (the focus is on 0x" << std::hex << focused_window() << ", the window is 0x"
      << window << ")";

  press_keys("Return");
  ASSERT_TRUE(wait_until([&] { return search(DefaultRootWindow(display_), "Unhandled Error #53", 2) == 0; },
                         screen_timeout))
      << "Return answered the dialog";
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window);
  EXPECT_TRUE(wait_until([&] { return focused_window() == window; }, screen_timeout))
      << "the program's window has the focus after the dialog";
  type_text("441");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 441")) << state_of(window);
}

// A tiling manager gives the window a whole tile, larger than its picture: the picture sits at the
// tile's top-left corner, there as the tile changes size when another window takes part of the
// screen and gives it back.
TEST_P(ManagedTest, ThePictureStaysAtTheTopLeftOfItsTile) {
  if (GetParam() != manager::i3 && GetParam() != manager::spectrwm) {
    GTEST_SKIP() << "a stacking manager keeps the window's own size";
  }
  const Window window = start_focused();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window);
  const std::pair<int, int> tile = window_size(window);
  EXPECT_GT(tile.first, 640) << state_of(window);
  EXPECT_GT(tile.second, 480) << state_of(window);

  const Window other = make_plain_window(display_, "Another program");
  ASSERT_TRUE(wait_until([&] { return window_size(window) != tile; })) << "the tile is shared\n"
                                                                       << state_of(window);
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window);
  XDestroyWindow(display_, other);
  XSync(display_, False);
  ASSERT_TRUE(wait_until([&] { return window_size(window) == tile; })) << "the tile is whole again\n"
                                                                       << state_of(window);
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window);
  focus(window);
  type_text("441");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 441")) << state_of(window);
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagedTest,
                         ::testing::Values(manager::openbox, manager::i3, manager::spectrwm, manager::weston),
                         [](const ::testing::TestParamInfo<manager>& info) {
                           return window_manager_name(info.param);
                         });

// Where the focus follows the pointer: twm, a reparenting manager without the extended hints, and
// no manager at all. The window has the focus while the pointer is in it, keeps its place through
// full screen, and a modifier held over many keys is never let go behind the user's back.
class PointerFocusTest : public ManagerServerTest, public ::testing::WithParamInterface<manager> {
 protected:
  void SetUp() override { start_manager(GetParam()); }

  // The program at its first prompt, with the focus following the pointer, which rests in it.
  Window start_with_pointer_focus() {
    start();
    const Window window = find_window("Untitled");
    if (!window) return 0;
    bring_into_view(window);
    XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
    XWarpPointer(display_, None, window, 0, 0, 0, 0, 100, 100);
    XSync(display_, False);
    return wait_for_row(window, 3, "Sample rate:", start_timeout) ? window : 0;
  }

  std::pair<int, int> place(Window window) {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  // The root window's size as the server has it now.
  std::pair<int, int> screen_size() {
    Window root = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth);
    return {static_cast<int>(width), static_cast<int>(height)};
  }

  // The 640 x 480 frame's rows, read from a window over which it is stretched.
  std::vector<std::string> stretched_rows(Window window) {
    const auto [width, height] = window_size(window);
    if (width <= 0 || height <= 0) return {};
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return {};
    const double scale_x = width / 640.0, scale_y = height / 480.0;
    const screen_text::decoded_screen screen = screen_text::decode_grid(640, 480, [&](int x, int y) {
      const int px = static_cast<int>((x + 0.5) * scale_x), py = static_cast<int>((y + 0.5) * scale_y);
      return (XGetPixel(image, px, py) & 0xFFFFFF) > 0x808080;
    });
    XDestroyImage(image);
    return screen.rows;
  }

  // The window's place once it is there, or where it is when the time is up. Under a reparenting
  // manager the place is corrected after the window's size is.
  std::pair<int, int> place_when_at(Window window, std::pair<int, int> wanted) {
    wait_until([&] { return place(window) == wanted; });
    return place(window);
  }
};

TEST_P(PointerFocusTest, AFullScreenRoundTripKeepsThePlaceAndTheKeys) {
  const Window window = start_with_pointer_focus();
  ASSERT_NE(window, 0u) << diagnostics(window);
  type_text("4");
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate: 4")) << "keys reach the window under the pointer";
  const std::pair<int, int> before = place(window);
  const int screen_width = DisplayWidth(display_, DefaultScreen(display_));
  const int screen_height = DisplayHeight(display_, DefaultScreen(display_));

  press_keys("alt+Return");
  ASSERT_TRUE(wait_for_size(window, screen_width, screen_height)) << "full screen";
  EXPECT_EQ(place_when_at(window, {0, 0}), std::make_pair(0, 0)) << "the whole screen, from its corner";
  for (int step = 0; step < 4; ++step) press_keys("alt+Return");
  ASSERT_TRUE(wait_for_size(window, 640, 480)) << "back to the window";
  EXPECT_EQ(place_when_at(window, before), before) << "back where it was";

  type_text("4100");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 44100")) << "keys still reach it" << diagnostics(window);
}

// The screen made smaller while the program runs: full screen covers the screen as it is now, and
// the whole picture fits in it.
TEST_P(PointerFocusTest, FullScreenCoversTheScreenAsItIsNow) {
  if (!on_path("xrandr")) GTEST_SKIP() << "xrandr is not installed (tools/install-deps.sh installs it)";
  const Window window = start_with_pointer_focus();
  ASSERT_NE(window, 0u) << diagnostics(window);
  // Xvfb resizes its screen and answers BadValue for its one fixed output mode, so xrandr's status
  // says nothing: the screen's size does.
  run_command({"xrandr", "--fb", "800x600"});
  ASSERT_TRUE(wait_until([&] { return screen_size() == std::make_pair(800, 600); }))
      << "the screen is " << screen_size().first << " x " << screen_size().second;
  XWarpPointer(display_, None, window, 0, 0, 0, 0, 100, 100);
  XSync(display_, False);

  press_keys("alt+Return");
  EXPECT_TRUE(wait_for_size(window, 800, 600))
      << "window " << window_size(window).first << " x " << window_size(window).second << "\n"
      << diagnostics(window);
  EXPECT_EQ(place_when_at(window, {0, 0}), std::make_pair(0, 0));
  EXPECT_TRUE(wait_until([&] {
    const std::vector<std::string> all = stretched_rows(window);
    return all.size() == 30 && all[0] == "Ostrovane v1.0" && all[2] == "Sample rate:";
  })) << "the frame stretched over the screen";
}

// A window manager that has gone may leave the name of its check window, which no longer exists,
// on the root window: the program starts all the same.
TEST_P(PointerFocusTest, StartsWhereAGoneManagerLeftItsCheckWindow) {
  const Window gone = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display_, gone);
  XChangeProperty(display_, DefaultRootWindow(display_),
                  XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&gone), 1);
  XSync(display_, False);
  const Window window = start_with_pointer_focus();
  ASSERT_NE(window, 0u) << (program_ ? program_->log() : "");
  type_text("4");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 4")) << diagnostics(window);
}

// Alt held down while a hundred keys go by, then F4: Alt+F4 ends the program, so Alt was still
// held at the end.
TEST_P(PointerFocusTest, AnAltHeldOverAHundredKeysStaysHeld) {
  const Window window = start_with_pointer_focus();
  ASSERT_NE(window, 0u) << diagnostics(window);
  ASSERT_EQ(run_command({"xdotool", "keydown", "Alt_L", "key", "--repeat", "100", "--delay", "5", "b", "key",
                         "F4", "keyup", "Alt_L"}),
            0);
  EXPECT_EQ(program_->wait_exit(screen_timeout), std::optional<int>(0)) << program_->log();
}

INSTANTIATE_TEST_SUITE_P(PointerFocus, PointerFocusTest, ::testing::Values(manager::none, manager::twm),
                         [](const ::testing::TestParamInfo<manager>& info) {
                           return window_manager_name(info.param);
                         });

}  // namespace
