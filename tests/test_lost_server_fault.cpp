// A fault after the X server went away ends the process with status 1 and the lost-connection
// line; a fault while the server is there stays the fault it was.
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/lost_server_fault.h"
#include "support/x_server.h"

namespace {

struct child_end {
  int status = 0;
  std::string error_output;
};

// Runs body in a child process whose standard error is read back, and waits for it.
template <typename Body>
child_end run_in_child(Body body) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    body();
    _exit(0);
  }
  close(ends[1]);
  child_end end;
  char buffer[512];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) end.error_output.append(buffer, size_t(got));
  close(ends[0]);
  waitpid(pid, &end.status, 0);
  return end;
}

// A write to a page that may not be touched: a real SIGSEGV, which runs again after a handler
// returns.
void fault() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

constexpr const char* lost_line = "ostrovane: lost the connection to the X server";

TEST(LostServerFault, AConnectionTheServerClosedCountsAsGone) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  platform::note_server_connection(pair[0]);
  EXPECT_FALSE(platform::server_gone_now()) << "an open connection with nothing to read";
  close(pair[1]);
  EXPECT_TRUE(platform::server_gone_now()) << "the other end closed";
  close(pair[0]);
}

// Each case forks a child that installs the guard for the test's own X server and faults, after
// the server has been killed or while it still runs.
TEST(LostServerFault, AFaultEndsWithTheLineOnlyWhenTheServerIsGone) {
  struct fault_case {
    const char* name;
    bool server_killed;
  };
  for (const fault_case c : {fault_case{"server killed", true}, fault_case{"server running", false}}) {
    SCOPED_TRACE(c.name);
    test_support::private_x_server server;
    ASSERT_FALSE(server.name().empty());
    setenv("DISPLAY", server.name().c_str(), 1);
    if (c.server_killed) server.stop(SIGKILL);
    const child_end end = run_in_child([] {
      platform::guard_faults_after_server_loss();
      fault();
    });
    if (c.server_killed) {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 1) << end.status;
      EXPECT_EQ(end.error_output, std::string(lost_line) + " " + server.name() + "\n");
    } else {
      EXPECT_FALSE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "the fault still ends the child";
      EXPECT_EQ(end.error_output.find(lost_line), std::string::npos) << end.error_output;
    }
  }
}

}  // namespace
