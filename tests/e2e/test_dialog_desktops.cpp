// The start-up error dialog on every kind of desktop, each in an X server of the test's own: no
// window manager, twm (which follows no extended hints and keeps nothing on top), openbox, i3,
// awesome, dwm (which gives the focus back to the window it has selected), herbstluftwm and KWin
// (which places a new window after it has shown it); and for the first key also Weston (which lets
// no X program move the focus). The dialog must be seen above the program's window, also after that
// window is raised or moved, take a click on Yes, answer the first key pressed at it, and leave the
// keyboard focus with the program's window, whose whole screen is then seen; and a program that
// cannot start its threads must end with status 1 and say why.

#include "e2e/program_fixture.h"
#include "e2e/window_manager.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr const char* error_title = "Unhandled Error #53";

// The dialog's colours: its face, and the face of a button that is not held down.
constexpr unsigned long dialog_face = 0xE0E0E0, button_face = 0xF4F4F4;

enum class answer_way { click_on_yes, return_key };

struct desktop_case {
  window_manager_kind manager;
  answer_way answer;
};

void PrintTo(const desktop_case& c, std::ostream* out) { *out << window_manager_name(c.manager); }

// A window's rectangle on the screen.
struct rectangle {
  int x = 0, y = 0, width = 0, height = 0;
};

// A desktop with the program's dialog on it, and what the test sees of both.
class DialogDesktop : public ManagerServerTest {
 protected:
  void start_desktop(window_manager_kind manager) {
    manager_kind_ = manager;
    start_manager(manager, {"xdotool"});
  }

  // Starts the program with its start-up dialog and waits until the dialog is seen over the
  // program's window and holds the keyboard focus. Held for a while: under dwm the focus goes back
  // and forth between the window and the dialog for a few milliseconds after both appear, until
  // the dialog has been shown again.
  void start_at_focused_dialog(Window& dialog, Window& window) {
    start({missing_hand_over});
    dialog = find_window(error_title);
    ASSERT_NE(dialog, 0u) << program_->log();
    window = find_window("Untitled");
    ASSERT_NE(window, 0u) << program_->log();
    ASSERT_TRUE(wait_until_steady([&] { return dialog_shown(dialog, window) && focused_window() == dialog; }))
        << "the dialog is seen and has the focus\n"
        << state_of(window, dialog);
  }

  rectangle on_screen(Window window) {
    XWindowAttributes attributes{};
    rectangle area;
    Window child = 0;
    if (XGetWindowAttributes(display_, window, &attributes) &&
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &area.x, &area.y,
                              &child)) {
      area.width = attributes.width;
      area.height = attributes.height;
    }
    return area;
  }

  // The pixels that the screen shows where the window is, whatever covers it; null when they
  // cannot be read.
  struct image_deleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
  };
  std::unique_ptr<XImage, image_deleter> screen_pixels(const rectangle& area) {
    if (area.width <= 0 || area.height <= 0) return nullptr;
    return std::unique_ptr<XImage, image_deleter>(XGetImage(
        display_, DefaultRootWindow(display_), area.x, area.y, area.width, area.height, AllPlanes, ZPixmap));
  }

  // Whether the screen shows the dialog over the program's window: most of the dialog's area has
  // its face colour (the rest is text and buttons), where a covered dialog would show the program's
  // black window. Xwayland under Weston has no screen of its own to read (the compositor draws
  // it): there the dialog's own pixels must show its face, and its frame must stand above the
  // window's, as Weston's X window manager raises the frame of each window that it activates.
  bool dialog_shown(Window dialog, Window window) {
    if (manager_kind_ == window_manager_kind::weston) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display_, dialog, &attributes) || attributes.map_state != IsViewable)
        return false;
      const std::unique_ptr<XImage, image_deleter> image(
          XGetImage(display_, dialog, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
      return image && face_covers_most(image.get(), attributes.width, attributes.height) &&
             stacked_above(top_level(dialog), top_level(window));
    }
    const rectangle area = on_screen(dialog);
    const auto image = screen_pixels(area);
    return image && face_covers_most(image.get(), area.width, area.height);
  }

  static bool face_covers_most(XImage* image, int width, int height) {
    int face = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) face += (XGetPixel(image, x, y) & 0xFFFFFF) == dialog_face;
    }
    return face * 2 > width * height;
  }

  // Whether the upper child of the root window stands above the lower one.
  bool stacked_above(Window upper, Window lower) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (upper == 0 || lower == 0 ||
        !XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      return false;
    }
    int upper_place = -1, lower_place = -1;  // the children come bottom first
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == upper) upper_place = static_cast<int>(i);
      if (children[i] == lower) lower_place = static_cast<int>(i);
    }
    if (children) XFree(children);
    return lower_place >= 0 && upper_place > lower_place;
  }

  // The centre of the Yes button as the screen shows it: the leftmost button face.
  std::optional<std::pair<int, int>> yes_button_centre(Window dialog) {
    const rectangle area = on_screen(dialog);
    const auto image = screen_pixels(area);
    if (!image) return std::nullopt;
    int left = area.width, right = -1, top = area.height, bottom = -1;
    for (int y = 0; y < area.height; ++y) {
      for (int x = 0; x < area.width / 2; ++x) {
        if ((XGetPixel(image.get(), x, y) & 0xFFFFFF) != button_face) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    if (right < 0) return std::nullopt;
    return std::make_pair(area.x + (left + right) / 2, area.y + (top + bottom) / 2);
  }

  // The child of the root window that holds the window: itself, or the manager's frame.
  Window top_level(Window window) {
    for (;;) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, window, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      if (parent == root) return window;
      window = parent;
    }
  }

  // Raises the window over the others: through the manager where one follows the extended hints
  // (as a task bar does, which is also what a click on the window does), else by itself, as any
  // program may. Returns once the desktop has answered: at once where the test raises the window
  // itself; else at the first property that the manager changes in answer: the active window or
  // the stacking list on the root window, or the window's hints (dwm raises nothing and marks the
  // window urgent instead). i3 keeps a floating window such as the dialog above every tiled one, and
  // changes nothing for a window it takes for focused already, so there is nothing to wait for.
  // False when the manager has not answered in time.
  bool raise_as_the_desktop_would(Window window) {
    if (manager_kind_ == window_manager_kind::none || manager_kind_ == window_manager_kind::twm) {
      XRaiseWindow(display_, top_level(window));
      XSync(display_, False);
      return true;
    }
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
    XSelectInput(display_, window, PropertyChangeMask);
    XSync(display_, False);
    take_creation_events();
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2;  // from a pager or task bar
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSync(display_, False);
    const Atom hints = XInternAtom(display_, "WM_HINTS", False);
    const bool answered = manager_kind_ == window_manager_kind::i3 || wait_until([&] {
                            XEvent event;
                            while (XCheckTypedEvent(display_, PropertyNotify, &event)) {
                              if (event.xproperty.window == DefaultRootWindow(display_) ||
                                  (event.xproperty.window == window && event.xproperty.atom == hints)) {
                                return true;
                              }
                            }
                            return false;
                          });
    XSelectInput(display_, window, NoEventMask);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    return answered;
  }

  // Whether the keys typed now go to the dialog: it has the focus, or the focus follows the pointer
  // (twm) and the pointer is in the dialog.
  bool keys_go_to(Window dialog) {
    const Window focus = focused_window();
    if (focus == dialog) return true;
    if (focus != PointerRoot) return false;
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    const rectangle area = on_screen(dialog);
    return XQueryPointer(display_, dialog, &root, &child, &root_x, &root_y, &x, &y, &buttons) && x >= 0 &&
           y >= 0 && x < area.width && y < area.height;
  }

  Window focused_window() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  std::string state_of(Window window, Window dialog) {
    const rectangle w = on_screen(window), d = on_screen(dialog);
    std::ostringstream text;
    text << "window " << w.width << " x " << w.height << " at (" << w.x << ", " << w.y << "), dialog "
         << d.width << " x " << d.height << " at (" << d.x << ", " << d.y << "), focus 0x" << std::hex
         << focused_window() << " (window 0x" << window << ", dialog 0x" << dialog << ")\n"
         << std::dec << diagnostics(window);
    return text.str();
  }

  window_manager_kind manager_kind_ = window_manager_kind::none;
};

class DialogOnDesktop : public DialogDesktop, public ::testing::WithParamInterface<desktop_case> {
 protected:
  void SetUp() override { start_desktop(GetParam().manager); }
};

// The dialog that the program shows at start, while its window appears beside it: on top of the
// window, again on top after the window is raised over it (as a click on the window would raise
// it), answered by a click on Yes or by Return with the pointer resting in the dialog; then the
// program runs on and its window has the keys.
TEST_P(DialogOnDesktop, StartUpDialogStaysOnTopAndHandsTheFocusToTheProgram) {
  start({missing_hand_over});
  const Window dialog = find_window(error_title);
  ASSERT_NE(dialog, 0u) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  bring_into_view(window);
  // The dialog moves over the window once the window is on screen.
  ASSERT_TRUE(wait_until([&] {
    const rectangle w = on_screen(window), d = on_screen(dialog);
    const int cx = d.x + d.width / 2, cy = d.y + d.height / 2;
    return cx >= w.x && cx < w.x + w.width && cy >= w.y && cy < w.y + w.height;
  })) << state_of(window, dialog);
  EXPECT_TRUE(wait_until([&] { return dialog_shown(dialog, window); }))
      << "the dialog is seen over the window\n"
      << state_of(window, dialog);

  ASSERT_TRUE(raise_as_the_desktop_would(window)) << "the desktop answers the raise\n"
                                                  << state_of(window, dialog);
  EXPECT_TRUE(wait_until([&] { return dialog_shown(dialog, window); }))
      << "the dialog is seen again after the window was raised\n"
      << state_of(window, dialog);

  const rectangle d = on_screen(dialog);
  run_command({"xdotool", "mousemove", "--sync", std::to_string(d.x + d.width / 2),
               std::to_string(d.y + d.height / 3)});
  ASSERT_TRUE(wait_until([&] { return keys_go_to(dialog); }))
      << "the keys go to the dialog with the pointer in it\n"
      << state_of(window, dialog);
  if (GetParam().answer == answer_way::click_on_yes) {
    // The dialog draws its buttons again once it has been moved or raised: wait until they show.
    std::optional<std::pair<int, int>> yes;
    ASSERT_TRUE(wait_until([&] { return (yes = yes_button_centre(dialog)).has_value(); }))
        << "the Yes button is seen\n"
        << state_of(window, dialog);
    run_command(
        {"xdotool", "mousemove", std::to_string(yes->first), std::to_string(yes->second), "click", "1"});
  } else {
    press_keys("Return");
  }
  ASSERT_TRUE(wait_until([&] { return search(DefaultRootWindow(display_), error_title, 2) == 0; }))
      << "the answer closed the dialog\n"
      << state_of(window, dialog);
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:")) << "Yes runs the program on\n" << state_of(window, 0);
  // Under twm the focus follows the pointer through the root window (PointerRoot): the keys go to
  // the window under the pointer, the program's window here.
  EXPECT_TRUE(wait_until([&] {
    return focused_window() == window ||
           (manager_kind_ == window_manager_kind::twm && focused_window() == PointerRoot);
  })) << "the program's window has the focus after the dialog\n"
      << state_of(window, 0);
  type_text("441");
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate: 441")) << state_of(window, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DialogOnDesktop,
    ::testing::Values(desktop_case{window_manager_kind::none, answer_way::click_on_yes},
                      desktop_case{window_manager_kind::twm, answer_way::click_on_yes},
                      desktop_case{window_manager_kind::openbox, answer_way::click_on_yes},
                      desktop_case{window_manager_kind::i3, answer_way::return_key},
                      desktop_case{window_manager_kind::awesome, answer_way::return_key},
                      desktop_case{window_manager_kind::dwm, answer_way::return_key},
                      desktop_case{window_manager_kind::herbstluftwm, answer_way::return_key},
                      desktop_case{window_manager_kind::kwin, answer_way::click_on_yes}),
    [](const ::testing::TestParamInfo<desktop_case>& info) {
      return window_manager_name(info.param.manager);
    });

// The dialog stays centred over the program's window when the window moves after the dialog has
// moved over it: KWin places a new window by its own rules some time after it has shown it at its
// first place; without a manager the test moves the window, as another program may.
class DialogOverMovedWindow : public DialogDesktop,
                              public ::testing::WithParamInterface<window_manager_kind> {
 protected:
  void SetUp() override { start_desktop(GetParam()); }

  // Whether the dialog's centre is the window's, give or take the odd pixel of halving.
  bool centred_over(Window dialog, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
      return false;
    const rectangle w = on_screen(window), d = on_screen(dialog);
    return d.width > 0 && std::abs((d.x + d.width / 2) - (w.x + w.width / 2)) <= 1 &&
           std::abs((d.y + d.height / 2) - (w.y + w.height / 2)) <= 1;
  }
};

TEST_P(DialogOverMovedWindow, DialogFollowsTheWindow) {
  start({missing_hand_over});
  const Window dialog = find_window(error_title);
  ASSERT_NE(dialog, 0u) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  // The manager has placed the window where it stays, and the dialog is over it.
  EXPECT_TRUE(wait_until_steady([&] { return centred_over(dialog, window); }))
      << "the dialog is centred over the window where the manager placed it\n"
      << state_of(window, dialog);
  if (GetParam() == window_manager_kind::none) {
    const rectangle before = on_screen(window);
    XMoveWindow(display_, window, before.x + 300, before.y + 200);
    XSync(display_, False);
    EXPECT_TRUE(wait_until([&] {
      return on_screen(window).x == before.x + 300 && centred_over(dialog, window);
    })) << "the dialog follows the window that another program moved\n"
        << state_of(window, dialog);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DialogOverMovedWindow,
                         ::testing::Values(window_manager_kind::none, window_manager_kind::kwin),
                         [](const ::testing::TestParamInfo<window_manager_kind>& info) {
                           return window_manager_name(info.param);
                         });

// The first key pressed at the dialog answers it, with the pointer left where it was: the dialog
// keeps the keyboard focus once it is seen and the manager has settled, also under a manager that
// gives the focus back to a window of its own choice. No ends the program with status 0; Return is Yes, and
// the program goes on to its first prompt.
class FirstKeyAtDialog : public DialogDesktop,
                         public ::testing::WithParamInterface<std::tuple<window_manager_kind, const char*>> {
 protected:
  void SetUp() override { start_desktop(std::get<0>(GetParam())); }
};

TEST_P(FirstKeyAtDialog, AnswersTheDialog) {
  Window dialog = 0, window = 0;
  start_at_focused_dialog(dialog, window);
  if (HasFatalFailure()) return;
  const std::string key = std::get<1>(GetParam());
  press_keys(key);
  if (key == "n") {
    EXPECT_EQ(program_->wait_exit(screen_timeout), std::optional<int>(0)) << "No ends the program\n"
                                                                          << state_of(window, dialog);
  } else {
    ASSERT_TRUE(wait_until([&] { return search(DefaultRootWindow(display_), error_title, 2) == 0; }))
        << "Return closed the dialog\n"
        << state_of(window, dialog);
    bring_into_view(window);
    EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << "Yes runs the program on\n"
                                                         << state_of(window, 0);
    EXPECT_FALSE(program_->wait_exit(0ms)) << program_->log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, FirstKeyAtDialog,
    ::testing::Combine(::testing::Values(window_manager_kind::none, window_manager_kind::twm,
                                         window_manager_kind::openbox, window_manager_kind::i3,
                                         window_manager_kind::awesome, window_manager_kind::dwm,
                                         window_manager_kind::herbstluftwm, window_manager_kind::weston,
                                         window_manager_kind::kwin),
                       ::testing::Values("n", "Return")),
    [](const auto& info) {
      return window_manager_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
    });

// After the start-up dialog the whole screen of the program is seen, down to the end prompt in its
// last row. dwm sizes a window that it tiles by the window's fixed size whenever it lays its windows
// out, as it does when the dialog comes and goes: the window then takes the 640 x 400 of the start,
// and dwm keeps it there when the program asks for its 640 x 480 screen. The other desktops are the
// guard of the way the window follows its screen there.
class EveryRowAfterDialog : public DialogDesktop, public ::testing::WithParamInterface<window_manager_kind> {
 protected:
  void SetUp() override { start_desktop(GetParam()); }
};

TEST_P(EveryRowAfterDialog, TheEndPromptIsSeenInTheLastRow) {
  Window dialog = 0, window = 0;
  start_at_focused_dialog(dialog, window);
  if (HasFatalFailure()) return;
  press_keys("Return");
  ASSERT_TRUE(wait_until([&] { return search(DefaultRootWindow(display_), error_title, 2) == 0; }))
      << "Return closed the dialog\n"
      << state_of(window, dialog);
  bring_into_view(window);
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:")) << state_of(window, 0);
  // The window shows the program's whole screen (30 rows of 16 pixels) once it has settled. The
  // keys wait for that: under dwm the window is mapped anew on its way there, and a key typed in
  // that moment would reach no window.
  EXPECT_TRUE(wait_until([&] { return rows(window).size() >= 30 && row(window, 3) == "Sample rate:"; }))
      << "the window is large enough for every row\n"
      << state_of(window, 0);
  ASSERT_TRUE(wait_until([&] { return focused_window() == window; })) << state_of(window, 0);
  type_text("44100\r");
  ASSERT_TRUE(wait_for_row(window, 4, "BPM:")) << state_of(window, 0);
  type_text("120\r");
  ASSERT_TRUE(wait_for_row(window, 15, "Press any key to quit.")) << state_of(window, 0);
  press_keys("space");
  EXPECT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << state_of(window, 0);
  const std::vector<std::string> screen = rows(window);
  ASSERT_GE(screen.size(), 30u) << state_of(window, 0);
  const std::vector<std::string> expected = table_rows_for_44100_and_120();
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 15), expected) << state_of(window, 0);
  for (int number = 16; number <= 29; ++number) EXPECT_EQ(screen[number - 1], "") << "row " << number;
  EXPECT_EQ(screen[29], "Press any key to continue");
}

INSTANTIATE_TEST_SUITE_P(Desktops, EveryRowAfterDialog,
                         ::testing::Values(window_manager_kind::dwm, window_manager_kind::openbox,
                                           window_manager_kind::i3, window_manager_kind::herbstluftwm),
                         [](const ::testing::TestParamInfo<window_manager_kind>& info) {
                           return window_manager_name(info.param);
                         });

// A program that cannot start its threads shows an alert and ends with status 1 and a line that
// says why. The limit on processes counts every thread of the user, and root is exempt from it, so
// the program runs as a user of its own under a limit of a few tasks.
class ThreadLimit : public ProgramTest {
 protected:
  // The program run as a user of its own with room for the given number of its threads; skipped
  // when that cannot be arranged.
  void start_as_own_user(int threads) {
    if (getuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
    if (!on_path("setpriv") || !on_path("prlimit")) GTEST_SKIP() << "setpriv and prlimit are needed";
    limited_program_ =
        std::make_unique<program_process>(std::vector<std::string>{}, std::vector<std::string>{},
                                          std::vector<std::string>{}, limited_user_launcher(threads));
  }

  // The program's top-level window of the title, 0 when none came before it ended or in time.
  Window window_of(program_process& program, const std::string& title) {
    const auto end = clock_type::now() + start_timeout;
    for (; clock_type::now() < end; std::this_thread::sleep_for(20ms)) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) continue;
      Window found = 0;
      for (unsigned int i = 0; i < count && !found; ++i) {
        if (window_pid(children[i]) == program.pid() && window_title(children[i]) == title)
          found = children[i];
      }
      if (children) XFree(children);
      if (found || program.wait_exit(0ms)) return found;
    }
    return 0;
  }

  std::unique_ptr<program_process> limited_program_;
};

TEST_F(ThreadLimit, ProgramThatCannotStartItsThreadsEndsWithStatus1AndALine) {
  // The program itself and its first thread fit under the limit; the second thread does not.
  start_as_own_user(2);
  if (IsSkipped()) return;
  program_process* program = limited_program_.get();
  const Window alert = window_of(*program, "Alert");
  if (!alert && program->wait_exit(0ms) == std::optional<int>(0)) GTEST_SKIP() << "the limit was not applied";
  ASSERT_NE(alert, 0u) << "the program shows an alert\n" << program->log();
  focus(alert);
  press_keys("Return");
  EXPECT_EQ(program->wait_exit(screen_timeout), std::optional<int>(1)) << program->log();
  EXPECT_EQ(program->log(), "ostrovane: the program could not start its threads\n");
}

// With no thread to spare beyond its own four, a window destroyed by another program still ends
// the program as the close button does: the window's end is heard on the window's own connection.
TEST_F(ThreadLimit, WithNoThreadToSpareADestroyedWindowEndsTheProgram) {
#if defined(__SANITIZE_THREAD__)
  constexpr int sanitizer_threads = 1;  // the thread sanitizer's runtime runs a thread of its own
#else
  constexpr int sanitizer_threads = 0;
#endif
  start_as_own_user(4 + sanitizer_threads);
  if (IsSkipped()) return;
  program_process* program = limited_program_.get();
  const Window window = window_of(*program, "Untitled");
  ASSERT_NE(window, 0u) << program->log();
  bring_into_view(window);
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:", start_timeout)) << program->log();
  XDestroyWindow(display_, window);
  XSync(display_, False);
  EXPECT_EQ(program->wait_exit(screen_timeout), std::optional<int>(0)) << program->log();
}

}  // namespace
