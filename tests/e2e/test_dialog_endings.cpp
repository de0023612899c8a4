// How the program ends while a message box is due or open: the X server going away around the
// start-up error dialog (one line and status 1, never the box's text as for a program without a
// display), and the program's window destroyed by another program while a box holds up the
// window's own thread (status 0, as for the close button).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "e2e/program_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr const char* lost_connection_line = "ostrovane: lost the connection to the X server";

// The sockets that the process has open: its connections to the X server.
int open_sockets(pid_t pid) {
  int count = 0;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* listing = opendir(folder.c_str())) {
    while (dirent* entry = readdir(listing)) {
      char target[64] = {};
      const std::string link = folder + "/" + entry->d_name;
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
        ++count;
    }
    closedir(listing);
  }
  return count;
}

// The threads that the process starts before its own: the thread sanitizer's runtime has one.
#if defined(__SANITIZE_THREAD__)
constexpr int runtime_threads = 1;
#else
constexpr int runtime_threads = 0;
#endif

// The threads of the process.
int thread_count(pid_t pid) {
  int count = 0;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* listing = opendir(folder.c_str())) {
    while (dirent* entry = readdir(listing)) count += entry->d_name[0] != '.';
    closedir(listing);
  }
  return count;
}

enum class server_end {
  box_shown,           // the error dialog's window is on screen
  before_box_connects  // the program has reached the server, but neither the box nor the window has
};

struct server_end_case {
  const char* name;
  server_end when;
};

void PrintTo(const server_end_case& c, std::ostream* out) { *out << c.name; }

class ServerGoesAroundTheDialog : public ProgramTest, public ::testing::WithParamInterface<server_end_case> {
 protected:
  // Starts the program and holds it (SIGSTOP) once it has a connection that lasts, the one it
  // follows the keys on, and before it has another: the box and the window have not connected.
  // The program's first connection of all only looks whether the server is there, and is closed
  // before the program starts its threads; so a socket seen while the process has more than one
  // thread is a lasting one. (The sockets alone cannot tell: Xlib may try one transport after
  // another inside that first look.)
  bool start_and_hold_before_the_box() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      program_process& program = start({missing_hand_over});
      bool held = false;
      for (const auto end = clock_type::now() + start_timeout; clock_type::now() < end && !held;) {
        if (thread_count(program.pid()) > 1 + runtime_threads && open_sockets(program.pid()) > 0) {
          kill(program.pid(), SIGSTOP);
          held = true;
        }
        if (!held && program.wait_exit(0ms)) break;
      }
      if (held && open_sockets(program.pid()) == 1) return true;
      // Held too late (or never): the box or the window had connected meanwhile.
      if (held) kill(program.pid(), SIGCONT);
      program_.reset();
    }
    return false;
  }

  void kill_server() {
    XCloseDisplay(display_);
    display_ = nullptr;
    server_->stop(SIGKILL);
  }

};

TEST_P(ServerGoesAroundTheDialog, ProgramEndsWithStatus1AndOneLine) {
  if (GetParam().when == server_end::box_shown) {
    start({missing_hand_over});
    ASSERT_NE(find_window("Unhandled Error #53"), 0u) << program_->log();
    kill_server();
  } else {
    ASSERT_TRUE(start_and_hold_before_the_box()) << "the program was never held before the box connected";
    kill_server();
    kill(program_->pid(), SIGCONT);
  }
  const std::optional<int> status = program_->wait_exit(screen_timeout);
  const std::string log = program_->log();
  EXPECT_EQ(status, std::optional<int>(1)) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_EQ(log.rfind(lost_connection_line, 0), 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ServerGoesAroundTheDialog,
    ::testing::Values(server_end_case{"once_the_box_is_shown", server_end::box_shown},
                      server_end_case{"before_the_box_connects", server_end::before_box_connects}),
    [](const ::testing::TestParamInfo<server_end_case>& info) { return std::string(info.param.name); });

// Every texture upload fails, so the window's thread shows its alerts about the frame it could not
// draw. Another program destroys the window while the first alert is open: the program ends as
// for the close button, with status 0.
TEST_F(ProgramTest, WindowDestroyedWhileItsThreadShowsABoxEndsTheProgram) {
  program_ = std::make_unique<program_process>(
      std::vector<std::string>{}, std::vector<std::string>{},
      std::vector<std::string>{"LD_PRELOAD=" OSTROVANE_UPLOAD_FAILURE_LIBRARY,
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
  const Window alert = find_window("Alert");
  ASSERT_NE(alert, 0u) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  XDestroyWindow(display_, window);
  XSync(display_, False);
  EXPECT_EQ(program_->wait_exit(screen_timeout), std::optional<int>(0)) << program_->log();
}

}  // namespace
