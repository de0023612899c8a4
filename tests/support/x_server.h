// X servers of a test's own: an Xvfb on a display number that it picks itself, for tests that
// need a keyboard layout, a window manager or a server that goes away, without disturbing the
// server that other tests share.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace test_support {

// An Xvfb server of the test's own on a display number that it picks itself, started with the
// screen and the extra arguments given (for instance "-extension", "GLX" for a server without
// GLX). It is stopped when the object goes, unless the test has stopped it before.
class private_x_server {
 public:
  explicit private_x_server(const std::vector<std::string>& extra_arguments = {},
                            const std::string& screen = "1280x1024x24") {
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    std::vector<std::pair<int, int>> descriptors{{pipe_ends[1], 3}};
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) descriptors.insert(descriptors.end(), {{null, 1}, {null, 2}});
    // Without -noreset the server would start afresh, keyboard layout and all, whenever its last
    // client goes, as after every command-line tool.
    std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-noreset", "-nolisten",
                                       "tcp",  "-screen",    "0", screen};
    arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
    // The server dies with the test process, also when that ends without this object's destructor.
    pid_ = start_child(arguments, descriptors);
    if (null >= 0) close(null);
    close(pipe_ends[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         pid_ > 0 && std::chrono::steady_clock::now() < end;) {
      pollfd ready{pipe_ends[0], POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char byte = 0;
      if (read(pipe_ends[0], &byte, 1) != 1 || byte == '\n') break;
      number += byte;
    }
    close(pipe_ends[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~private_x_server() { stop(SIGTERM); }
  private_x_server(const private_x_server&) = delete;
  private_x_server& operator=(const private_x_server&) = delete;

  // The display name, empty when the server did not start.
  const std::string& name() const { return name_; }

  // Sends the server a signal and goes on at once: SIGSTOP freezes it, SIGCONT lets it go on.
  void send(int signal_number) {
    if (pid_ > 0) kill(pid_, signal_number);
  }

  // Ends the server with the signal (SIGKILL: at once, as a crash would) and waits for it. A test
  // that ends its process with _exit stops its server first.
  void stop(int signal_number) {
    if (pid_ <= 0) return;
    kill(pid_, signal_number);
    kill(pid_, SIGCONT);  // a server that a test has stopped takes the signal too
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         std::chrono::steady_clock::now() < end;) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Runs a command and waits for it; its exit status, or -1.
inline int run_command(const std::vector<std::string>& arguments) {
  const pid_t pid = start_child(arguments);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test_support
