// The real program in a real X server: started as a process, typed at with xdotool (XTEST), and
// read back from its window's pixels, cell by cell, with the 8 x 16 font.
//
// DISPLAY must name an X server without other clients typing (the test run starts an Xvfb).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/prompted_input.h"
#include "console/screen_pages.h"
#include "note_lengths/note_arithmetic.h"
#include "support/screen_text.h"

// Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Starts of the program under a sanitizer take a few seconds; every wait ends as soon as it can.
constexpr auto start_timeout = 20s;
constexpr auto screen_timeout = 10s;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Runs a command and waits for it; its exit status, or -1.
int run_command(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void type_text(const std::string& text) { run_command({"xdotool", "type", "--delay", "40", "--", text}); }
// Presses the keys, given as xdotool names separated by blanks, one after the other.
void press_keys(const std::string& keys) {
  std::vector<std::string> command{"xdotool", "key", "--delay", "40"};
  std::istringstream names(keys);
  for (std::string name; names >> name;) command.push_back(name);
  run_command(command);
}

// The program as a child process; killed at the end of the test unless it has ended.
class program_process {
 public:
  // The program with the arguments, in our environment less the variables named in removed and
  // with the variables in added ("NAME=value"), which replace ours of the same name.
  explicit program_process(const std::vector<std::string>& arguments = {},
                           std::vector<std::string> removed = {},
                           const std::vector<std::string>& added = {}) {
    for (const std::string& variable : added) removed.push_back(variable.substr(0, variable.find('=')));
    std::vector<std::string> all{OSTROVANE_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : all) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char log_name[] = "/tmp/ostrovane-e2e-XXXXXX";
    const int log = mkstemp(log_name);
    log_path_ = log_name;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (log >= 0) {
      posix_spawn_file_actions_adddup2(&actions, log, 1);
      posix_spawn_file_actions_adddup2(&actions, log, 2);
    }
    // ThreadSanitizer sleeps a second before a process ends, to catch races at exit; the ways out
    // are timed here, so the program ends without that pause. The software OpenGL driver
    // (llvmpipe) is not instrumented: its worker threads signal frame fences through atomics that
    // ThreadSanitizer does not see, and they are not joined when the window is destroyed. The
    // driver therefore draws on the calling thread and keeps no shader-cache thread here, which
    // changes nothing that the tests look at.
    std::vector<std::string> variables;
    std::string sanitizer_options = "TSAN_OPTIONS=";
    for (char** variable = environ; *variable; ++variable) {
      const std::string name = std::string(*variable).substr(0, std::string(*variable).find('='));
      if (name == "TSAN_OPTIONS") {
        sanitizer_options = std::string(*variable) + " ";
      } else if (std::find(removed.begin(), removed.end(), name) == removed.end()) {
        variables.emplace_back(*variable);
      }
    }
    variables.push_back(sanitizer_options + "atexit_sleep_ms=0");
    for (const char* driver_setting : {"LP_NUM_THREADS=0", "MESA_SHADER_CACHE_DISABLE=true"}) {
      const std::string name = std::string(driver_setting).substr(0, std::string(driver_setting).find('='));
      variables.erase(std::remove_if(variables.begin(), variables.end(),
                                     [&name](const std::string& v) { return v.rfind(name + "=", 0) == 0; }),
                      variables.end());
      variables.emplace_back(driver_setting);
    }
    variables.insert(variables.end(), added.begin(), added.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (log >= 0) close(log);
  }
  ~program_process() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!log_path_.empty()) unlink(log_path_.c_str());
  }
  program_process(const program_process&) = delete;
  program_process& operator=(const program_process&) = delete;

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended, polled until the timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    const auto end = clock_type::now() + timeout;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (clock_type::now() >= end) break;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  // What the program wrote to standard output and error.
  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Processor time used so far, in clock ticks.
  long cpu_ticks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return -1;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) user = std::stol(field);
      if (i == 15) system = std::stol(field);
    }
    return user + system;
  }

  // The share of one processor that the process used over the period.
  double cpu_share(std::chrono::milliseconds period) const {
    const long before = cpu_ticks();
    std::this_thread::sleep_for(period);
    const long after = cpu_ticks();
    return double(after - before) / double(sysconf(_SC_CLK_TCK)) / (double(period.count()) / 1000.0);
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string log_path_;
};

class program_test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
      GTEST_SKIP() << "DISPLAY is not set: no X server to run in";
    display_ = XOpenDisplay(nullptr);
    if (!display_) GTEST_SKIP() << "the X server named by DISPLAY cannot be reached";
    XSetErrorHandler(ignore_x_error);
    // Window creations are seen from here, with the size the window was made with.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    console::copy_fonts_and_palettes();
  }
  void TearDown() override {
    program_.reset();
    if (display_) XCloseDisplay(display_);
  }

  program_process& start(const std::vector<std::string>& arguments = {}) {
    program_ = std::make_unique<program_process>(arguments);
    return *program_;
  }

  void take_creation_events() {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify) {
        created_sizes_[event.xcreatewindow.window] = {event.xcreatewindow.width, event.xcreatewindow.height};
      }
    }
  }

  std::string window_title(Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display_, window, &name) && name) title = name;
    if (name) XFree(name);
    return title;
  }

  long window_pid(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
        data && count == 1 && format == 32) {
      pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
  }

  Window search(Window parent, const std::string& title, int depth) {
    Window root = 0, parent_of = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, parent, &root, &parent_of, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      if (window_pid(children[i]) == program_->pid() && window_title(children[i]) == title) {
        found = children[i];
      } else if (depth > 0) {
        found = search(children[i], title, depth - 1);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The program's mapped window with the title, waited for.
  Window find_window(const std::string& title, std::chrono::milliseconds timeout = start_timeout) {
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
      if (Window window = search(DefaultRootWindow(display_), title, 2)) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable)
          return window;
      }
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  std::pair<int, int> window_size(Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return {0, 0};
    return {attributes.width, attributes.height};
  }

  bool wait_for_size(Window window, int width, int height,
                     std::chrono::milliseconds timeout = screen_timeout) {
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
      if (window_size(window) == std::make_pair(width, height)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Without a window manager the window library leaves its window at (-1, -1), one pixel off the
  // screen, where XGetImage cannot read it; the test moves it into view, as a user would.
  void bring_into_view(Window window) {
    int x = 0, y = 0;
    Window child = 0;
    if (XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child) &&
        (x < 0 || y < 0)) {
      XMoveWindow(display_, window, std::max(x, 0), std::max(y, 0));
      XSync(display_, False);
    }
  }

  void focus(Window window) {
    bring_into_view(window);
    XRaiseWindow(display_, window);
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  // The window's cells as rows of text (white on black), empty when it cannot be read.
  std::vector<std::string> rows(Window window) {
    const auto [width, height] = window_size(window);
    if (width <= 0 || height <= 0) return {};
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return {};
    const screen_text::decoded_screen screen = screen_text::decode_grid(
        width, height, [&](int x, int y) { return (XGetPixel(image, x, y) & 0xFFFFFF) != 0; });
    XDestroyImage(image);
    return screen.rows;
  }

  std::string row(Window window, int number) {
    const std::vector<std::string> all = rows(window);
    return number >= 1 && number <= int(all.size()) ? all[number - 1] : std::string();
  }

  bool wait_for_row(Window window, int number, const std::string& text,
                    std::chrono::milliseconds timeout = screen_timeout) {
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
      if (row(window, number) == text) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void close_button(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

  // Starts the program and waits for its 640 x 480 window with the first prompt, focused.
  Window start_at_first_prompt(const std::vector<std::string>& arguments = {}) {
    start(arguments);
    const Window window = find_window("Untitled");
    if (!window) return 0;
    focus(window);
    if (!wait_for_row(window, 3, "Sample rate:", start_timeout)) return 0;
    return window;
  }

  Window start_at_quit_prompt() {
    const Window window = start_at_first_prompt();
    if (!window) return 0;
    type_text("44100\r");
    if (!wait_for_row(window, 4, "BPM:")) return 0;
    type_text("120\r");
    if (!wait_for_row(window, 15, "Press any key to quit.")) return 0;
    return window;
  }

  std::string diagnostics(Window window) {
    std::string text = "screen:\n";
    for (const std::string& line : rows(window)) text += "  |" + line + "\n";
    return text + "program output:\n" + (program_ ? program_->log() : std::string());
  }

  Display* display_ = nullptr;
  std::unique_ptr<program_process> program_;
  std::map<Window, std::pair<int, int>> created_sizes_;
};

std::string result_line(std::string label, const std::string& number) {
  label.resize(14, ' ');
  return label + " " + number + " samples.";
}

TEST(program_without_display, says_so_and_ends_with_status_1) {
  program_process program({}, {"DISPLAY"});
  EXPECT_EQ(program.wait_exit(start_timeout), std::optional<int>(1));
  EXPECT_NE(program.log().find("freeglut ("), std::string::npos) << program.log();
  EXPECT_NE(program.log().find("failed to open display"), std::string::npos) << program.log();
}

TEST_F(program_test, window_is_made_640x400_and_takes_640x480_with_the_program_screen) {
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

TEST_F(program_test, whole_run_prints_the_table_and_ends_with_status_0) {
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  const std::vector<std::string> expected = {
      "Ostrovane v1.0",
      "By Quarnel",
      "Sample rate: 44100",
      "BPM: 120",
      result_line("4 measures = ", "1411200"),
      result_line("2 measures = ", "705600"),
      result_line("Measure = ", "352800"),
      result_line("Whole note = ", "88200"),
      result_line("1/2 note = ", "44100"),
      result_line("1/4 note = ", "22050"),
      result_line("1/8 note = ", "11025"),
      result_line("1/16 note = ", "5512.5"),
      result_line("1/32 note = ", "2756.25"),
      "",
      "Press any key to quit.",
  };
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

TEST_F(program_test, a_refused_key_does_not_stay_on_the_screen) {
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
TEST_F(program_test, ctrl_enter_is_ignored_by_the_entry_and_ctrl_m_ends_it) {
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

TEST_F(program_test, pause_holds_the_program_and_swallows_the_next_key) {
  const Window window = start_at_quit_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  press_keys("Pause");
  std::this_thread::sleep_for(100ms);
  press_keys("a");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(row(window, 30), "") << "the key after Pause only resumes";
  press_keys("b");
  EXPECT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
}

// A hand-over command line whose file is missing leaves "File not found" pending; the dialog
// reports it after the first statement and is answered with a key.
constexpr const char* missing_hand_over = "(unique-tag:=/@*$+-)chainE2E.tmp";

// Ways out of the program before its normal end: each ends it with status 0 within a second, from
// every wait of the program and while the error dialog is open.
enum class wait_stage { first_prompt, second_prompt, quit_prompt, end_prompt, error_dialog };

struct way_out {
  const char* name;
  wait_stage stage;
  const char* keys;  // xdotool keys, or null for the window's close button
};

void PrintTo(const way_out& way, std::ostream* out) { *out << way.name; }

class way_out_test : public program_test, public ::testing::WithParamInterface<way_out> {};

TEST_P(way_out_test, ends_with_status_0_within_a_second) {
  const way_out& way = GetParam();
  Window window = 0;
  switch (way.stage) {
    case wait_stage::first_prompt:
      window = start_at_first_prompt();
      ASSERT_NE(window, 0u) << diagnostics(window);
      break;
    case wait_stage::second_prompt:
      window = start_at_first_prompt();
      ASSERT_NE(window, 0u) << diagnostics(window);
      type_text("44100\r");
      ASSERT_TRUE(wait_for_row(window, 4, "BPM:")) << diagnostics(window);
      break;
    case wait_stage::quit_prompt:
      window = start_at_quit_prompt();
      ASSERT_NE(window, 0u) << diagnostics(window);
      break;
    case wait_stage::end_prompt:
      window = start_at_quit_prompt();
      ASSERT_NE(window, 0u) << diagnostics(window);
      press_keys("space");
      ASSERT_TRUE(wait_for_row(window, 30, "Press any key to continue")) << diagnostics(window);
      break;
    case wait_stage::error_dialog:
      // The keys and the close button go to the program's window, beside the open dialog.
      start({missing_hand_over});
      ASSERT_NE(find_window("Unhandled Error #53"), 0u) << program_->log();
      window = find_window("Untitled");
      ASSERT_NE(window, 0u) << program_->log();
      focus(window);
      break;
  }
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
    ways, way_out_test,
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

TEST_F(program_test, error_dialog_yes_lets_the_program_run_on) {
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

TEST_F(program_test, error_dialog_no_ends_the_program_with_status_0) {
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
};

void PrintTo(const dialog_answer& answer, std::ostream* out) { *out << answer.name; }

class dialog_answer_test : public program_test, public ::testing::WithParamInterface<dialog_answer> {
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

TEST_P(dialog_answer_test, answers_the_error_dialog) {
  const dialog_answer& answer = GetParam();
  start({missing_hand_over});
  const Window dialog = find_window("Unhandled Error #53");
  ASSERT_NE(dialog, 0u) << program_->log();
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

INSTANTIATE_TEST_SUITE_P(answers, dialog_answer_test,
                         ::testing::Values(dialog_answer{"click_on_yes", nullptr, 0, true},
                                           dialog_answer{"click_on_no", nullptr, 1, false},
                                           dialog_answer{"tab_to_no_then_space", "Tab space", 0, false}),
                         [](const ::testing::TestParamInfo<dialog_answer>& info) {
                           return std::string(info.param.name);
                         });

// Every wait of the program sleeps: near idle at the prompt, at the key loop and at the end prompt.
TEST_F(program_test, waits_are_near_idle) {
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
TEST_F(program_test, key_storm_leaves_a_valid_entry_that_the_table_uses) {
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

TEST(program_without_display, a_display_that_does_not_exist_ends_it_with_status_1) {
  program_process program({}, {}, {"DISPLAY=:12345"});
  EXPECT_EQ(program.wait_exit(start_timeout), std::optional<int>(1));
  EXPECT_NE(program.log().find("failed to open display"), std::string::npos) << program.log();
}

// An X server of the test's own, without the GLX extension, on a display number it picks itself.
class server_without_glx {
 public:
  server_without_glx() {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      posix_spawn_file_actions_adddup2(&actions, null, 1);
      posix_spawn_file_actions_adddup2(&actions, null, 2);
    }
    std::vector<std::string> arguments{"Xvfb",      "-displayfd", "3",       "-extension", "GLX",
                                       "-nolisten", "tcp",        "-screen", "0",          "640x480x24"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (null >= 0) close(null);
    close(pipe_ends[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    for (const auto end = clock_type::now() + screen_timeout; pid_ > 0 && clock_type::now() < end;) {
      pollfd ready{pipe_ends[0], POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char byte = 0;
      if (read(pipe_ends[0], &byte, 1) != 1 || byte == '\n') break;
      number += byte;
    }
    close(pipe_ends[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~server_without_glx() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (const auto end = clock_type::now() + 5s; clock_type::now() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  server_without_glx(const server_without_glx&) = delete;
  server_without_glx& operator=(const server_without_glx&) = delete;

  // The display name, empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

TEST(program_without_glx, ends_with_status_1_and_no_window) {
  server_without_glx server;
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
