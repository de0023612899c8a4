// Window managers for end-to-end tests, each started in the X server named by DISPLAY with a
// configuration that suits a test: openbox (stacking, follows the extended window manager hints),
// i3 (tiling, binds no key), awesome (its default configuration: floating layout, focus follows
// the mouse), twm (no extended hints at all, keeps nothing on top) and no manager; dwm (tiling,
// frames nothing, gives the focus back to the window it has selected whenever another takes it)
// and herbstluftwm (tiling with frames of its own).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern char** environ;

namespace e2e {

enum class window_manager_kind {
  none, openbox, i3, awesome, twm,
  dwm, herbstluftwm,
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
    case window_manager_kind::dwm:
      return "dwm";
    case window_manager_kind::herbstluftwm:
      return "herbstluftwm";
    case window_manager_kind::none:
      break;
  }
  return "";
}

inline std::string window_manager_name(window_manager_kind kind) {
  return kind == window_manager_kind::none ? "no_manager" : window_manager_command(kind);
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
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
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
};

// The program fixture in an X server of the test's own with a window manager in it (or none):
// start_manager starts it after the server and waits until it is ready, TearDown ends the
// program before the manager and the manager before the server.
class ManagerServerTest : public OwnServerTest {
 protected:
  // Skips the test when a command it needs is not installed; starts the server and the manager.
  void start_manager(window_manager_kind kind, std::vector<std::string> tools = {}) {
    tools.push_back(window_manager_command(kind));
    for (const std::string& tool : tools) {
      if (!tool.empty() && !on_path(tool)) {
        GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)";
      }
    }
    OwnServerTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/ostrovane-wm-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    manager_ = std::make_unique<window_manager_process>(kind, folder_);
    ASSERT_TRUE(manager_->wait_until_ready(display_, screen_timeout))
        << window_manager_name(kind) << " did not start in " << server_->name();
  }
  void SetUp() override {}
  void TearDown() override {
    program_.reset();
    manager_.reset();
    OwnServerTest::TearDown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  template <typename Condition>
  static bool wait_until(Condition condition, std::chrono::milliseconds timeout = screen_timeout) {
    for (const auto end = clock_type::now() + timeout;; std::this_thread::sleep_for(20ms)) {
      if (condition()) return true;
      if (clock_type::now() >= end) return false;
    }
  }

  std::string folder_;
  std::unique_ptr<window_manager_process> manager_;
};

}  // namespace e2e
