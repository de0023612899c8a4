// A fault after the X server went away ends the process with status 1 and the lost-connection
// line. A fault while the server is there, however it looks from outside (stopped, its socket file
// gone), is the crash it was, and a SIGSEGV or SIGBUS that was sent is no fault at all: both end as
// they would have without the handler, which stays installed.
//
// Every case runs in a child process that installs the handler and faults there. The handler from
// before is set by the child itself (the default, or one of the test's), so the sanitizers' own
// handlers do not change what the cases expect.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/lost_server_fault.h"
#include "support/x_server.h"

namespace {

using namespace std::chrono_literals;

struct child_end {
  bool hung = false;  // still running at the deadline, then killed
  int status = 0;
  std::string error_output;
};

// Runs body in a child process whose standard error is read back, and waits for it until the
// deadline.
template <typename Body>
child_end run_in_child(Body body, std::chrono::milliseconds deadline = 10s) {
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
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd readable{ends[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      end.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    char buffer[512];
    const ssize_t got = read(ends[0], buffer, sizeof buffer);
    if (got <= 0) break;
    end.error_output.append(buffer, size_t(got));
  }
  close(ends[0]);
  waitpid(pid, &end.status, 0);
  return end;
}

bool ended_by(const child_end& end, int signal_number) {
  return !end.hung && WIFSIGNALED(end.status) && WTERMSIG(end.status) == signal_number;
}
bool exited_with(const child_end& end, int status) {
  return !end.hung && WIFEXITED(end.status) && WEXITSTATUS(end.status) == status;
}

// A write to a page that may not be touched: a real SIGSEGV, which comes again when the
// instruction runs again after a handler returns.
void segv_fault() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// A write to a mapped page beyond the end of its file: a real SIGBUS.
void bus_fault() {
  char name[] = "/tmp/ostrovane-fault-XXXXXX";
  const int file = mkstemp(name);
  unlink(name);
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  *static_cast<volatile int*>(page) = 1;
}

// The handler from before, as the child sets it before installing the guard.
enum class before { default_action, ignored, own_handler };

// The test's own handler: ends the child with a status that names the signal.
constexpr int own_status_base = 100;
void own_handler(int signal_number) { _exit(own_status_base + signal_number); }

void set_previous(before previous) {
  struct sigaction action {};
  action.sa_handler = previous == before::default_action ? SIG_DFL
                      : previous == before::ignored      ? SIG_IGN
                                                         : own_handler;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}

constexpr const char* lost_line = "ostrovane: lost the connection to the X server";

TEST(LostServerFault, AConnectionTheServerClosedCountsAsGoneUntilForgotten) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  platform::note_server_connection(pair[0]);
  EXPECT_FALSE(platform::server_gone_now()) << "an open connection with nothing to read";
  ASSERT_EQ(write(pair[1], "x", 1), 1);
  EXPECT_FALSE(platform::server_gone_now()) << "an open connection with data to read";
  close(pair[1]);
  EXPECT_TRUE(platform::server_gone_now()) << "the other end closed, data still unread";
  platform::forget_server_connection(pair[0]);
  EXPECT_FALSE(platform::server_gone_now()) << "a forgotten connection is not looked at";
  close(pair[0]);
}

// How the signal comes: from the processor (a real fault) or sent by a process or a thread.
enum class arrival { segv_fault, bus_fault, kill_segv, kill_bus, sigqueue_segv, tgkill_segv };

void bring(arrival how) {
  union sigval nothing {};
  switch (how) {
    case arrival::segv_fault:
      segv_fault();
      break;
    case arrival::bus_fault:
      bus_fault();
      break;
    case arrival::kill_segv:
      kill(getpid(), SIGSEGV);
      break;
    case arrival::kill_bus:
      kill(getpid(), SIGBUS);
      break;
    case arrival::sigqueue_segv:
      sigqueue(getpid(), SIGSEGV, nothing);
      break;
    case arrival::tgkill_segv:
      syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGSEGV);
      break;
  }
}

// A socket pair stands in for the program's connection to the X server: the server hangs up when
// the other end is closed.
TEST(LostServerFault, OnlyARealFaultAfterTheServerHungUpEndsWithTheLine) {
  struct fault_case {
    const char* name;
    arrival how;
    bool hung_up;
    before previous;
    int signal_number;  // the signal that the child is to end by, or 0
    int status;         // otherwise its exit status
  };
  constexpr int own = own_status_base;
  const fault_case cases[] = {
      {"SIGSEGV after the hang-up", arrival::segv_fault, true, before::default_action, 0, 1},
      {"SIGBUS after the hang-up", arrival::bus_fault, true, before::default_action, 0, 1},
      {"SIGSEGV, the server there", arrival::segv_fault, false, before::default_action, SIGSEGV, 0},
      {"SIGBUS, the server there", arrival::bus_fault, false, before::default_action, SIGBUS, 0},
      {"SIGSEGV, the server there, a handler before", arrival::segv_fault, false, before::own_handler, 0,
       own + SIGSEGV},
      {"kill -SEGV", arrival::kill_segv, false, before::default_action, SIGSEGV, 0},
      {"kill -BUS", arrival::kill_bus, false, before::default_action, SIGBUS, 0},
      {"kill -SEGV after the hang-up", arrival::kill_segv, true, before::default_action, SIGSEGV, 0},
      {"sigqueue SIGSEGV", arrival::sigqueue_segv, false, before::default_action, SIGSEGV, 0},
      {"tgkill SIGSEGV", arrival::tgkill_segv, true, before::default_action, SIGSEGV, 0},
      {"kill -SEGV, a handler before", arrival::kill_segv, true, before::own_handler, 0, own + SIGSEGV},
      {"kill -BUS, a handler before", arrival::kill_bus, false, before::own_handler, 0, own + SIGBUS},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    const child_end end = run_in_child([&c] {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(90);
      set_previous(c.previous);
      platform::guard_faults_after_server_loss();
      platform::note_server_connection(pair[0]);
      if (c.hung_up) close(pair[1]);
      bring(c.how);
      _exit(91);  // the signal was swallowed
    });
    if (c.signal_number != 0) {
      EXPECT_TRUE(ended_by(end, c.signal_number)) << "status " << end.status << ": " << end.error_output;
    } else {
      EXPECT_TRUE(exited_with(end, c.status)) << "status " << end.status << ": " << end.error_output;
    }
    const bool line_due = c.signal_number == 0 && c.status == 1;
    EXPECT_EQ(end.error_output.find(lost_line) != std::string::npos, line_due) << end.error_output;
  }
}

// A sent signal that was ignored before stays ignored, and the handler is still there for a fault
// after the server has gone.
TEST(LostServerFault, AnIgnoredSentSignalLeavesTheHandlerInstalled) {
  const child_end end = run_in_child([] {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) _exit(90);
    set_previous(before::ignored);
    platform::guard_faults_after_server_loss();
    platform::note_server_connection(pair[0]);
    kill(getpid(), SIGSEGV);
    kill(getpid(), SIGBUS);
    close(pair[1]);
    segv_fault();
    _exit(91);
  });
  EXPECT_TRUE(exited_with(end, 1)) << "status " << end.status << ": " << end.error_output;
  EXPECT_NE(end.error_output.find(lost_line), std::string::npos) << end.error_output;
}

// A connection of the test's own to the X server, as the program's are: the local socket, the
// abstract one first, as Xlib takes it. -1 when neither takes it.
int connect_to(const std::string& display_name) {
  const std::string number = display_name.substr(1);
  for (const bool abstract : {true, false}) {
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), length) == 0) return descriptor;
    close(descriptor);
  }
  return -1;
}

// Connections to the server's socket file, made until its queue of connections that the server
// has not yet taken is full: a client that connects to it then waits until the server takes one.
// Empty when the test has too few descriptors to fill the queue.
std::vector<int> fill_listen_queue(const std::string& display_name) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> queued;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + display_name.substr(1);
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  for (;;) {
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) break;
    if (connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      queued.push_back(descriptor);
      continue;
    }
    const bool full = errno == EAGAIN;
    close(descriptor);
    if (full) return queued;
    break;
  }
  for (const int descriptor : queued) close(descriptor);
  return {};
}

// A real X server and a real connection to it, noted for the handler: the handler judges the
// connection only, never what else it could find out about the server.
TEST(LostServerFault, ARealServerIsGoneOnlyWhenItHungUpTheConnection) {
  enum class state { killed, running, socket_file_removed, stopped_with_full_queue };
  struct server_case {
    const char* name;
    state server;
  };
  for (const server_case c :
       {server_case{"server killed", state::killed}, server_case{"server running", state::running},
        server_case{"socket file removed", state::socket_file_removed},
        server_case{"server stopped, its queue full", state::stopped_with_full_queue}}) {
    SCOPED_TRACE(c.name);
    test_support::private_x_server server;
    ASSERT_FALSE(server.name().empty());
    setenv("DISPLAY", server.name().c_str(), 1);
    const int connection = connect_to(server.name());
    ASSERT_GE(connection, 0);
    std::vector<int> queued;
    switch (c.server) {
      case state::killed:
        server.stop(SIGKILL);
        break;
      case state::running:
        break;
      case state::socket_file_removed:
        ASSERT_EQ(unlink(("/tmp/.X11-unix/X" + server.name().substr(1)).c_str()), 0);
        break;
      case state::stopped_with_full_queue:
        server.send(SIGSTOP);
        queued = fill_listen_queue(server.name());
        if (queued.empty()) {
          server.send(SIGCONT);
          GTEST_SKIP() << "too few file descriptors to fill the server's queue of connections";
        }
        break;
    }
    const child_end end = run_in_child(
        [connection] {
          set_previous(before::default_action);
          platform::guard_faults_after_server_loss();
          platform::note_server_connection(connection);
          segv_fault();
        },
        10s);
    for (const int descriptor : queued) close(descriptor);
    if (c.server == state::stopped_with_full_queue) server.send(SIGCONT);
    close(connection);
    if (c.server == state::killed) {
      EXPECT_TRUE(exited_with(end, 1)) << end.status;
      EXPECT_EQ(end.error_output, std::string(lost_line) + " " + server.name() + "\n");
    } else {
      EXPECT_FALSE(end.hung) << "the handler waited";
      EXPECT_TRUE(ended_by(end, SIGSEGV)) << "status " << end.status << ": " << end.error_output;
      EXPECT_EQ(end.error_output.find(lost_line), std::string::npos) << end.error_output;
    }
  }
}

}  // namespace
