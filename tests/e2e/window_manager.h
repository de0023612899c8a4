// Window managers for end-to-end tests, each started in the X server named by DISPLAY with a
// configuration that suits a test: openbox (stacking, follows the extended window manager hints),
// i3 (tiling, binds no key), awesome (its default configuration: floating layout, focus follows
// the mouse), twm (no extended hints at all, keeps nothing on top) and no manager; dwm (tiling,
// frames nothing, gives the focus back to the window it has selected whenever another takes it)
// and herbstluftwm (tiling with frames of its own); spectrwm (tiling, answers a tiled window's
// size request with a made-up configure notice of the size asked for) and Weston, a Wayland
// compositor drawn in the X server, whose Xwayland server is where the test and the program then
// run; KWin (stacking, places a new window by its own rules after it is shown).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "e2e/program_fixture.h"
#include "support/child_process.h"

extern char** environ;

namespace e2e {

enum class window_manager_kind {
  none,
  openbox,
  i3,
  awesome,
  twm,
  spectrwm,
  weston,
  dwm,
  herbstluftwm,
  kwin,
};

inline std::string window_manager_command(window_manager_kind kind) {
  switch (kind) {
    case window_manager_kind::openbox:
      return "openbox";
    case window_manager_kind::i3:
      return "i3";
    case window_manager_kind::awesome:
      return "awesome";
    case window_manager_kind::twm:
      return "twm";
    case window_manager_kind::spectrwm:
      return "spectrwm";
    case window_manager_kind::weston:
      return "weston";
    case window_manager_kind::dwm:
      return "dwm";
    case window_manager_kind::herbstluftwm:
      return "herbstluftwm";
    case window_manager_kind::kwin:
      return "kwin_x11";
    case window_manager_kind::none:
      break;
  }
  return "";
}

inline std::string window_manager_name(window_manager_kind kind) {
  if (kind == window_manager_kind::none) return "no_manager";
  if (kind == window_manager_kind::kwin) return "kwin";
  return window_manager_command(kind);
}

// How a test names the manager in its output.
inline void PrintTo(window_manager_kind kind, std::ostream* out) { *out << window_manager_name(kind); }

inline bool on_path(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + command).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A plain window of another program, mapped, that takes the focus when the manager gives it.
inline Window make_plain_window(Display* display, const char* title) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(display, window, title);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(display, window, &hints);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// Whether a manager has set the window's WM_STATE, as it does for each window it takes on.
inline bool has_window_state(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom state = XInternAtom(display, "WM_STATE", False);
  const bool found = XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &count,
                                        &remaining, &data) == Success &&
                     type == state && count > 0;
  if (data) XFree(data);
  return found;
}

// A window manager running in the X server named by DISPLAY, its files in the folder given;
// stopped when the object goes. No manager at all for window_manager_kind::none.
class window_manager_process {
 public:
  window_manager_process(window_manager_kind kind, const std::string& folder) : kind_(kind) {
    std::vector<std::string> arguments;
    std::vector<std::string> variables;  // NAME=value, in place of ours
    switch (kind) {
      case window_manager_kind::none:
        return;
      case window_manager_kind::openbox:
        arguments = {"openbox", "--sm-disable"};
        break;
      case window_manager_kind::i3: {
        // No key is bound: every key goes to the focused window. The IPC socket stays in the
        // test's folder.
        const std::string config = folder + "/i3-config";
        std::ofstream(config) << "# i3 config file (v4)\n"
                              << "font fixed\n"
                              << "focus_follows_mouse no\n"
                              << "ipc-socket " << folder << "/i3-ipc\n";
        arguments = {"i3", "-c", config};
        break;
      }
      case window_manager_kind::awesome:
        arguments = {"awesome"};
        break;
      case window_manager_kind::twm: {
        // Without RandomPlacement twm waits for the user to place each new window with the mouse.
        const std::string config = folder + "/twmrc";
        std::ofstream(config) << "RandomPlacement\n";
        arguments = {"twm", "-f", config};
        break;
      }
      case window_manager_kind::spectrwm: {
        // A configuration of the test's own that moves spectrwm's keys to Mod4, so that Alt+Enter
        // and Alt+F4 reach the program, and an empty home for the rest of what it reads.
        const std::string config = folder + "/spectrwm.conf";
        std::ofstream(config) << "modkey = Mod4\n";
        variables.push_back("HOME=" + folder);
        arguments = {"spectrwm", "-c", config};
        break;
      }
      case window_manager_kind::weston: {
        // Weston with its X11 back end draws its desktop in a window of this server, as large as
        // the screen, and starts an Xwayland server for X programs; it says which one in its log.
        // Its sockets go in a private runtime folder.
        const std::string runtime = folder + "/weston-runtime";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        variables.push_back("XDG_RUNTIME_DIR=" + runtime);
        log_ = folder + "/weston.log";
        Display* display = XOpenDisplay(nullptr);
        const int width = display ? DisplayWidth(display, DefaultScreen(display)) : 1280;
        const int height = display ? DisplayHeight(display, DefaultScreen(display)) : 1024;
        if (display) XCloseDisplay(display);
        arguments = {"weston",      "--backend=x11-backend.so",         "--xwayland",
                     "--no-config", "--width=" + std::to_string(width), "--height=" + std::to_string(height)};
        break;
      }
      case window_manager_kind::dwm:
        arguments = {"dwm"};
        break;
      case window_manager_kind::herbstluftwm: {
        // An empty autostart: no key bound, one frame.
        const std::string autostart = folder + "/herbstluftwm-autostart";
        std::ofstream(autostart) << "#!/bin/sh\n";
        std::filesystem::permissions(autostart, std::filesystem::perms::owner_all);
        arguments = {"herbstluftwm", "--autostart", autostart};
        break;
      }
      case window_manager_kind::kwin: {
        // Without compositing (which would draw every window with OpenGL), its settings and
        // runtime files in the test's folder.
        const std::string runtime = folder + "/kwin-runtime";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        variables.push_back("HOME=" + folder);
        variables.push_back("XDG_CONFIG_HOME=" + folder + "/config");
        variables.push_back("XDG_RUNTIME_DIR=" + runtime);
        variables.push_back("KWIN_COMPOSE=N");
        arguments = {"kwin_x11", "--replace"};
        break;
      }
    }
    // The variables given replace those of the test's own environment of the same name.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
      const std::string entry(*variable);
      const std::string name = entry.substr(0, entry.find('='));
      if (std::none_of(variables.begin(), variables.end(),
                       [&](const std::string& added) { return added.rfind(name + "=", 0) == 0; })) {
        environment.push_back(entry);
      }
    }
    environment.insert(environment.end(), variables.begin(), variables.end());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The manager dies with the test process, also when that ends without this object's destructor.
    const std::string output = log_.empty() ? "/dev/null" : log_;
    const int sink = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = test_support::start_child(arguments,
                                     sink >= 0 ? std::vector<std::pair<int, int>>{{sink, 1}, {sink, 2}}
                                               : std::vector<std::pair<int, int>>{},
                                     envp.data());
    if (sink >= 0) close(sink);
  }
  ~window_manager_process() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  window_manager_process(const window_manager_process&) = delete;
  window_manager_process& operator=(const window_manager_process&) = delete;

  bool running() const {
    return kind_ == window_manager_kind::none || (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0);
  }

  // The X server in which programs meet the manager: Weston's Xwayland (":N" from its log line
  // "xserver listening on display :N", waited for until the timeout), or empty for the server that
  // the manager itself runs in.
  std::string own_display(std::chrono::milliseconds timeout) const {
    if (kind_ != window_manager_kind::weston) return "";
    const std::string said = "xserver listening on display ";
    for (const auto end = std::chrono::steady_clock::now() + timeout;
         running() && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::ifstream log(log_);
      for (std::string line; std::getline(log, line);) {
        const size_t at = line.find(said);
        if (at != std::string::npos) return line.substr(at + said.size());
      }
    }
    return "";
  }

  // What the manager wrote, where it was kept.
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether the manager has started: it frames a new window of ours (and gives it the focus,
  // where the manager focuses new windows). A manager names itself and takes the root window
  // before it has finished starting, and the windows that it finds while it starts are treated
  // differently, so only a window made now tells. Probes until the timeout.
  bool wait_until_ready(Display* display, std::chrono::milliseconds timeout) const {
    if (kind_ == window_manager_kind::none) return true;
    const bool focuses_new_windows = kind_ != window_manager_kind::twm;
    for (const auto end = std::chrono::steady_clock::now() + timeout;
         std::chrono::steady_clock::now() < end;) {
      if (!running()) return false;
      const Window probe = make_plain_window(display, "Probe");
      bool ready = false;
      for (const auto probe_end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
           !ready && std::chrono::steady_clock::now() < probe_end;
           std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        bool framed = XQueryTree(display, probe, &root, &parent, &children, &count) && parent != root;
        if (children) XFree(children);
        // dwm frames nothing: the window state that it sets tells that it took the window on.
        if (kind_ == window_manager_kind::dwm) framed = has_window_state(display, probe);
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        ready = framed && (!focuses_new_windows || focus == probe);
      }
      XDestroyWindow(display, probe);
      XSync(display, False);
      if (ready) return true;
    }
    return false;
  }

 private:
  window_manager_kind kind_;
  pid_t pid_ = -1;
  std::string log_;  // where the manager's output goes, when it is kept
};

// The program fixture in an X server of the test's own with a window manager in it (or none):
// start_manager starts it after the server and waits until it is ready, TearDown ends the
// program before the manager and the manager before the server.
class ManagerServerTest : public ProgramTest {
 protected:
  // Skips the test when a command it needs is not installed; starts the server and the manager.
  void start_manager(window_manager_kind kind, std::vector<std::string> tools = {}) {
    tools.push_back(window_manager_command(kind));
    for (const std::string& tool : tools) {
      if (!tool.empty() && !on_path(tool)) {
        GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh --tests installs it)";
      }
    }
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    char folder[] = "/tmp/ostrovane-wm-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    manager_ = std::make_unique<window_manager_process>(kind, folder_);
    if (kind == window_manager_kind::weston) {
      // The test and the program meet Weston in its Xwayland server.
      const std::string own = manager_->own_display(start_timeout);
      ASSERT_FALSE(own.empty()) << "weston named no Xwayland server\n" << manager_->log();
      XCloseDisplay(display_);
      setenv("DISPLAY", own.c_str(), 1);
      manager_display_ = true;
      open_display();
      ASSERT_NE(display_, nullptr) << own << " cannot be reached\n" << manager_->log();
    }
    ASSERT_TRUE(manager_->wait_until_ready(display_, screen_timeout))
        << window_manager_name(kind) << " did not start in " << server_->name() << "\n"
        << manager_->log();
  }
  void SetUp() override {}
  void TearDown() override {
    program_.reset();
    if (manager_display_ && display_) {
      // The manager's server ends with the manager.
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    manager_.reset();
    ProgramTest::TearDown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  template <typename Condition>
  static bool wait_until(Condition condition, std::chrono::milliseconds timeout = screen_timeout) {
    for (const auto end = clock_type::now() + timeout;; std::this_thread::sleep_for(20ms)) {
      if (condition()) return true;
      if (clock_type::now() >= end) return false;
    }
  }

  // Waits until the condition has held all through the period: a state that a manager and the
  // program may still change back and forth while they settle.
  template <typename Condition>
  static bool wait_until_steady(Condition condition, std::chrono::milliseconds period = 500ms,
                                std::chrono::milliseconds timeout = screen_timeout) {
    const auto end = clock_type::now() + timeout;
    for (auto held_since = clock_type::now();; std::this_thread::sleep_for(20ms)) {
      const auto now = clock_type::now();
      if (!condition()) {
        held_since = now;
      } else if (now - held_since >= period) {
        return true;
      }
      if (now >= end) return false;
    }
  }

  std::string folder_;
  std::unique_ptr<window_manager_process> manager_;
  bool manager_display_ = false;  // display_ is the manager's own server
};

}  // namespace e2e
