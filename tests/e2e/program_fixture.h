// The end-to-end fixture: the real program started as a process in an X server of the test's own
// (an Xvfb), typed at with xdotool (XTEST) and read back from its window's pixels, cell by cell,
// with the 8 x 16 font. No test meets another's windows, focus, pointer or keyboard, so the tests
// run side by side.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/screen_pages.h"
#include "support/child_process.h"
#include "support/screen_text.h"
#include "support/users.h"
#include "support/x_server.h"

// Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x_requests.h"

extern char** environ;

namespace e2e {

using test_support::private_x_server;
using test_support::run_command;

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Starts of the program under a sanitizer take a few seconds; every wait ends as soon as it can.
constexpr auto start_timeout = 20s;
constexpr auto screen_timeout = 10s;

// A hand-over command line whose file is missing: "File not found" is left pending, and the error
// dialog "Unhandled Error #53" reports it after the first statement.
inline constexpr const char* missing_hand_over = "(unique-tag:=/@*$+-)chainE2E.tmp";

// The waits of the program at which a test can meet it.
enum class wait_stage { first_prompt, second_prompt, quit_prompt, end_prompt, error_dialog };

// The program's window, and the error dialog where there is one.
struct program_windows {
  Window window = 0;
  Window dialog = 0;
};

inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

inline void type_text(const std::string& text) {
  run_command({"xdotool", "type", "--delay", "40", "--", text});
}
// Presses the keys, given as xdotool names separated by blanks, one after the other.
inline void press_keys(const std::string& keys) {
  std::vector<std::string> command{"xdotool", "key", "--delay", "40"};
  std::istringstream names(keys);
  for (std::string name; names >> name;) command.push_back(name);
  run_command(command);
}

using test_users::unused_user_id;

// The launcher that runs the program as a user of its own (unused_user_id). Only root can start a
// program as another user.
inline std::vector<std::string> own_user_launcher() {
  const std::string user = std::to_string(unused_user_id());
  return {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "--"};
}

// The same, with room for the given number of tasks.
inline std::vector<std::string> limited_user_launcher(int tasks) {
  std::vector<std::string> launcher{"prlimit", "--nproc=" + std::to_string(tasks), "--"};
  const std::vector<std::string> as_user = own_user_launcher();
  launcher.insert(launcher.end(), as_user.begin(), as_user.end());
  return launcher;
}

// Watches a row for a while, to see that something does not happen: true when it kept the text
// all along.
inline bool row_stays(const std::function<std::string()>& read, const std::string& text,
                      std::chrono::milliseconds period) {
  const auto end = clock_type::now() + period;
  while (clock_type::now() < end) {
    if (read() != text) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The program as a child process; killed at the end of the test unless it has ended.
class program_process {
 public:
  // The program with the arguments, in our environment less the variables named in removed and
  // with the variables in added ("NAME=value"), which replace ours of the same name. A launcher
  // (a command that ends by executing the rest of its command line, such as prlimit) may come
  // before it; the process is then the program all the same.
  explicit program_process(const std::vector<std::string>& arguments = {},
                           std::vector<std::string> removed = {}, const std::vector<std::string>& added = {},
                           const std::vector<std::string>& launcher = {}) {
    for (const std::string& variable : added) removed.push_back(variable.substr(0, variable.find('=')));
    std::vector<std::string> all = launcher;
    all.push_back(OSTROVANE_PROGRAM);
    all.insert(all.end(), arguments.begin(), arguments.end());
    char log_name[] = "/tmp/ostrovane-e2e-XXXXXX";
    const int log = mkstemp(log_name);
    log_path_ = log_name;
    std::vector<std::pair<int, int>> descriptors;
    if (log >= 0) descriptors = {{log, 1}, {log, 2}};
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
      // A test that removes the setting runs the driver as users get it.
      if (std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
      variables.erase(std::remove_if(variables.begin(), variables.end(),
                                     [&name](const std::string& v) { return v.rfind(name + "=", 0) == 0; }),
                      variables.end());
      variables.emplace_back(driver_setting);
    }
    variables.insert(variables.end(), added.begin(), added.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The program dies with the test process, also when that ends without this object's destructor.
    pid_ = test_support::start_child(all, descriptors, envp.data());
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

// The fixture: an X server of the test's own, named by DISPLAY from SetUp to TearDown, in which
// the test starts the program, xdotool and whatever else it runs.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* display = std::getenv("DISPLAY")) saved_display_ = display;
    server_ = std::make_unique<private_x_server>();
    ASSERT_FALSE(server_->name().empty()) << "no Xvfb of the test's own could be started";
    setenv("DISPLAY", server_->name().c_str(), 1);
    open_display();
  }
  // The test's connection to the server named by DISPLAY, watching window creations.
  void open_display() {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << std::getenv("DISPLAY") << " cannot be reached";
    XSetErrorHandler(ignore_x_error);
    // Window creations are seen from here, with the size the window was made with.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
    console::copy_fonts_and_palettes();
  }
  void TearDown() override {
    program_.reset();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
    server_.reset();
    if (saved_display_) {
      setenv("DISPLAY", saved_display_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

  program_process& start(const std::vector<std::string>& arguments = {}) {
    program_ = std::make_unique<program_process>(arguments, removed_variables_);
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

  bool window_is_viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
  }

  // The program's mapped window with the title, waited for.
  Window find_window(const std::string& title, std::chrono::milliseconds timeout = start_timeout) {
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
      if (Window window = search(DefaultRootWindow(display_), title, 2)) {
        if (window_is_viewable(window)) return window;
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

  void close_button(Window window) { test_support::send_close_request(display_, window); }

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

  // Starts the program and waits until it waits at the stage: at the error dialog (started with
  // missing_hand_over) the program's window is brought into view but not given the focus. A window
  // that could not be reached is 0.
  program_windows start_at(wait_stage stage) {
    program_windows found;
    switch (stage) {
      case wait_stage::first_prompt:
        found.window = start_at_first_prompt();
        break;
      case wait_stage::second_prompt:
        found.window = start_at_first_prompt();
        if (!found.window) break;
        type_text("44100\r");
        if (!wait_for_row(found.window, 4, "BPM:")) found.window = 0;
        break;
      case wait_stage::quit_prompt:
        found.window = start_at_quit_prompt();
        break;
      case wait_stage::end_prompt:
        found.window = start_at_quit_prompt();
        if (!found.window) break;
        press_keys("space");
        if (!wait_for_row(found.window, 30, "Press any key to continue")) found.window = 0;
        break;
      case wait_stage::error_dialog:
        start({missing_hand_over});
        found.dialog = find_window("Unhandled Error #53");
        if (!found.dialog) break;
        found.window = find_window("Untitled");
        if (found.window) bring_into_view(found.window);
        break;
    }
    return found;
  }

  // A window's pixels, read at once.
  struct picture {
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
    unsigned long at(int x, int y) const { return pixels[size_t(y) * width + x] & 0xFFFFFF; }
  };

  picture take_picture(Window window) {
    picture p;
    const auto [width, height] = window_size(window);
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return p;
    p.width = width;
    p.height = height;
    p.pixels.resize(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) p.pixels[size_t(y) * width + x] = XGetPixel(image, x, y);
    }
    XDestroyImage(image);
    return p;
  }

  // Whether the picture is smoothed: greys at the glyphs' edges, where a sharp one has only black
  // and white.
  static bool has_greys(const picture& p) {
    for (unsigned long pixel : p.pixels) {
      pixel &= 0xFFFFFF;
      if (pixel != 0 && pixel != 0xFFFFFF) return true;
    }
    return false;
  }

  // The rows of a 640 x 480 frame drawn over the rectangle, read back by taking each frame pixel
  // at the centre of its place.
  static std::vector<std::string> frame_rows(const picture& p, int x0, int y0, int width, int height) {
    const double scale_x = width / 640.0, scale_y = height / 480.0;
    return screen_text::decode_grid(640, 480,
                                    [&](int x, int y) {
                                      const int px = x0 + static_cast<int>((x + 0.5) * scale_x);
                                      const int py = y0 + static_cast<int>((y + 0.5) * scale_y);
                                      return p.at(px, py) > 0x808080;
                                    })
        .rows;
  }

  static bool black_rows(const picture& p, int from, int to) {
    for (int y = from; y < to; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (p.at(x, y) != 0) return false;
      }
    }
    return true;
  }

  // Whether a 640 x 480 frame stands over the picture (a full-screen window) with its aspect kept
  // between black strips: above and below on a screen narrower than 4:3, else left and right.
  static bool aspect_kept(const picture& p) {
    if (p.width * 3 < p.height * 4) {
      const int kept_height = static_cast<int>(p.width / (640.0f / 480.0f));
      const int strip = p.height / 2 - kept_height / 2;
      return strip > 0 && black_rows(p, 0, strip) && black_rows(p, strip + kept_height, p.height);
    }
    const int kept_width = static_cast<int>(p.height * (640.0f / 480.0f));
    const int strip = p.width / 2 - kept_width / 2;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if ((x < strip || x >= strip + kept_width) && p.at(x, y) != 0) return false;
      }
    }
    return strip > 0;
  }

  // Waits until the picture passes the check.
  bool wait_for_picture(Window window, const std::function<bool(const picture&)>& check,
                        std::chrono::milliseconds timeout = screen_timeout) {
    const auto end = clock_type::now() + timeout;
    while (clock_type::now() < end) {
      if (check(take_picture(window))) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string diagnostics(Window window) {
    std::string text = "screen:\n";
    for (const std::string& line : rows(window)) text += "  |" + line + "\n";
    return text + "program output:\n" + (program_ ? program_->log() : std::string());
  }

  std::unique_ptr<private_x_server> server_;
  std::optional<std::string> saved_display_;
  Display* display_ = nullptr;
  // Variables of our environment that the program does not get (driver settings among them).
  std::vector<std::string> removed_variables_;
  std::unique_ptr<program_process> program_;
  std::map<Window, std::pair<int, int>> created_sizes_;
};

inline std::string result_line(std::string label, const std::string& number) {
  label.resize(14, ' ');
  return label + " " + number + " samples.";
}

// The first 15 rows of the screen after the sample rate 44100 and the tempo 120.
inline std::vector<std::string> table_rows_for_44100_and_120() {
  return {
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
}

}  // namespace e2e
