// The program losing its X server: the server killed outright, or one of the program's connections
// cut by the server, at each wait of the program and while the error dialog is open. The process
// must end at once with status 1 and one line on standard error, never by a signal, never hang,
// and no thread may meet memory that the end has freed (the sanitizer builds run the same test).
// Also when a library faults on the dead connection first. A SIGSEGV or SIGBUS sent to the program
// while the server is there is no loss: the program ends by that signal.
//
// Each test runs the program in an Xvfb of its own, which it may kill.
#include <sys/resource.h>

#include <cstdlib>

#include "e2e/program_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr const char* lost_connection_line = "ostrovane: lost the connection to the X server";

enum class loss {
  server_killed,          // the X server ends with SIGKILL, as in a crash
  window_connection_cut,  // the server cuts the window library's connection (XKillClient)
  dialog_connection_cut,  // the server cuts the error dialog's connection
};

struct loss_case {
  const char* name;
  wait_stage stage;
  loss how;
};

void PrintTo(const loss_case& c, std::ostream* out) { *out << c.name; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class XServerLossTest : public ProgramTest, public ::testing::WithParamInterface<loss_case> {
 protected:
  // The test's own connection goes first: Xlib would end the test process when it found the
  // server gone.
  void kill_server() {
    XCloseDisplay(display_);
    display_ = nullptr;
    server_->stop(SIGKILL);
  }

  // The server closes the connection of the client that made the window, and only that one.
  void cut_connection_of(Window window) {
    XKillClient(display_, window);
    XSync(display_, False);
  }
};

TEST_P(XServerLossTest, EndsWithStatus1AndSaysWhy) {
  const loss_case& c = GetParam();
  const program_windows reached = start_at(c.stage);
  ASSERT_NE(reached.window, 0u) << diagnostics(reached.window);
  const Window window = reached.window;
  const Window dialog = reached.dialog;
  const auto lost = clock_type::now();
  switch (c.how) {
    case loss::server_killed:
      kill_server();
      break;
    case loss::window_connection_cut:
      cut_connection_of(window);
      break;
    case loss::dialog_connection_cut:
      cut_connection_of(dialog);
      break;
  }
  // 128 + the signal number when a signal ended it; nothing while it still runs.
  const std::optional<int> status = program_->wait_exit(5s);
  const std::string log = program_->log();
  EXPECT_EQ(status, std::optional<int>(1)) << log;
  EXPECT_LT(clock_type::now() - lost, 3s) << log;
  EXPECT_EQ(count_of(log, lost_connection_line), 1u) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, XServerLossTest,
    ::testing::Values(
        loss_case{"server_killed_at_the_first_prompt", wait_stage::first_prompt, loss::server_killed},
        loss_case{"server_killed_at_the_second_prompt", wait_stage::second_prompt, loss::server_killed},
        loss_case{"server_killed_at_the_quit_prompt", wait_stage::quit_prompt, loss::server_killed},
        loss_case{"server_killed_beside_the_error_dialog", wait_stage::error_dialog, loss::server_killed},
        loss_case{"window_connection_cut_at_the_first_prompt", wait_stage::first_prompt,
                  loss::window_connection_cut},
        loss_case{"window_connection_cut_beside_the_error_dialog", wait_stage::error_dialog,
                  loss::window_connection_cut},
        loss_case{"dialog_connection_cut", wait_stage::error_dialog, loss::dialog_connection_cut}),
    [](const ::testing::TestParamInfo<loss_case>& info) { return std::string(info.param.name); });

// A library that meets the dead connection before Xlib has noticed the loss faults there, as the
// OpenGL driver's GLX code does (the preloaded library makes XPending and glXSwapBuffers fault on
// a connection that the server has hung up). The program, stopped while its server is killed,
// resumes with that fault due and still ends with status 1 and the one line, not by the signal.
class FaultAfterServerLoss : public XServerLossTest {};

TEST_F(FaultAfterServerLoss, EndsWithStatus1AndSaysWhy) {
  // The sanitizers' runtime comes first in the process; the preloaded library after it is fine.
  program_ = std::make_unique<program_process>(
      std::vector<std::string>{}, removed_variables_,
      std::vector<std::string>{"LD_PRELOAD=" OSTROVANE_DEAD_CONNECTION_FAULT_LIBRARY,
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << diagnostics(window);
  focus(window);
  ASSERT_TRUE(wait_for_row(window, 3, "Sample rate:", start_timeout)) << diagnostics(window);
  kill(program_->pid(), SIGSTOP);
  kill_server();
  kill(program_->pid(), SIGCONT);
  const std::optional<int> status = program_->wait_exit(5s);
  const std::string log = program_->log();
  EXPECT_EQ(status, std::optional<int>(1)) << log;
  EXPECT_EQ(count_of(log, lost_connection_line), 1u) << log;
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

// A SIGSEGV or SIGBUS sent to the program (kill -SEGV) while its server is there is no fault of the
// program's and says nothing about the server: the process ends by the signal, as it would without
// the fault handler. Under a sanitizer, whose handler came before, that one reports it.
class SentFaultSignal : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(SentFaultSignal, EndsTheProgramByTheSignal) {
  // The end by the signal would leave a core dump.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  const Window window = start_at_first_prompt();
  ASSERT_NE(window, 0u) << diagnostics(window);
  ASSERT_EQ(kill(program_->pid(), GetParam()), 0);
  const std::optional<int> status = program_->wait_exit(start_timeout);
  const std::string log = program_->log();
  EXPECT_EQ(log.find(lost_connection_line), std::string::npos) << log;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's handler was there first: it reports the signal and ends the process.
  EXPECT_TRUE(status && *status != 0) << log;
  EXPECT_NE(log.find("Sanitizer:DEADLYSIGNAL"), std::string::npos) << log;
#else
  EXPECT_EQ(status, std::optional<int>(128 + GetParam())) << log;
#endif
}

INSTANTIATE_TEST_SUITE_P(Signals, SentFaultSignal, ::testing::Values(SIGSEGV, SIGBUS),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGSEGV ? "SIGSEGV" : "SIGBUS");
                         });

// Standard error a pipe whose reader has gone (the program started as "ostrovane 2>&1 | head -0",
// say): the line about the lost server cannot be written, and the process still ends with status
// 1, not by SIGPIPE.
class XServerLossWithoutReader : public XServerLossTest {};

TEST_F(XServerLossWithoutReader, EndsWithStatus1AndNotBySigpipe) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  // The driver settings of the fixture's program (see program_process).
  setenv("LP_NUM_THREADS", "0", 1);
  setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
  const pid_t pid = test_support::start_child({OSTROVANE_PROGRAM}, {{null, 1}, {ends[1], 2}});
  close(null);
  close(ends[1]);
  ASSERT_GT(pid, 0);
  // The program's window in the test's own server, once it is on screen.
  bool shown = false;
  for (const auto end = clock_type::now() + start_timeout; !shown && clock_type::now() < end;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i < count && !shown; ++i) {
        XWindowAttributes attributes{};
        shown = window_title(children[i]) == "Untitled" &&
                XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable;
      }
      if (children) XFree(children);
    }
    if (!shown) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(shown);
  kill_server();
  int status = 0;
  std::optional<int> ended;
  for (const auto end = clock_type::now() + 5s; !ended && clock_type::now() < end;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(ended, std::optional<int>(1)) << "128 + 13 is SIGPIPE";
}

}  // namespace
