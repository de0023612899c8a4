// A fault after the X server went away ends the process as a lost connection. The handler decides
// only from what it can read at once, without waiting: whether the server has hung up one of the
// program's own connections to it. It asks the server nothing and opens no connection (a server
// that is stopped, or whose socket file has gone, would make that wait or lie). Every other fault
// is a crash and goes to the handler that was there before; a signal that was sent gets the
// action it would have had without this handler. Only async-signal-safe calls run in the handler.
#include "platform/lost_server_fault.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

// The window library's connection, the key state reader's and the dialogs' that are open.
constexpr int connection_slots = 8;
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the descriptors");
std::atomic<int> connections[connection_slots] = {-1, -1, -1, -1, -1, -1, -1, -1};

// The line that a fault after the loss writes, made before any fault can come; the same as the
// lost connection's line from Xlib's handler.
char lost_line[320] = {};
size_t lost_line_length = 0;

struct sigaction previous_segv {};
struct sigaction previous_bus {};

// The initial thread's alternate signal stack, so that a fault from its stack running out still
// reaches a handler (the one from before, such as a sanitizer's, which reports it).
alignas(16) char initial_thread_stack[64 * 1024];

void append(const char* text, size_t most) {
  for (size_t i = 0; text[i] != '\0' && i < most && lost_line_length < sizeof lost_line - 2; ++i) {
    lost_line[lost_line_length++] = text[i];
  }
}

void make_lost_line(const char* name) {
  lost_line_length = 0;
  append(program_name, sizeof program_name);
  append(": lost the connection to the X server", sizeof lost_line);
  if (name && *name) {
    append(" ", 1);
    append(name, 200);
  }
  lost_line[lost_line_length++] = '\n';
}

// A connection that the server has closed reports the hang-up, or reads as its end, at once.
// A descriptor that is not open (POLLNVAL) says nothing.
bool connection_closed(int descriptor) {
  pollfd look{descriptor, POLLIN | POLLRDHUP, 0};
  if (poll(&look, 1, 0) <= 0) return false;
  if (look.revents & (POLLHUP | POLLRDHUP | POLLERR)) return true;
  if (!(look.revents & POLLIN)) return false;
  char byte;
  const ssize_t got = recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && (errno == ECONNRESET || errno == EPIPE));
}

[[noreturn]] void end_with_lost_line() {
  if (x11::first_to_end_for_lost_server()) {
    const ssize_t written = write(STDERR_FILENO, lost_line, lost_line_length);
    static_cast<void>(written);
    _exit(1);
  }
  // Another thread is writing the line and ending the process; should it never get there, this
  // one ends it after a while.
  const timespec pause{2, 0};
  nanosleep(&pause, nullptr);
  _exit(1);
}

// A signal that was sent gets what it would have met without this handler: nothing when it was
// ignored, the handler from before, or the default action (the end of the process, with a core
// dump). That last comes from the signal sent again to this thread, which stays blocked until the
// handler returns.
void pass_on_sent(int signal_number, siginfo_t* info, void* context, const struct sigaction& previous) {
  if (previous.sa_handler == SIG_IGN) return;
  if (previous.sa_handler == SIG_DFL) {
    sigaction(signal_number, &previous, nullptr);
    raise(signal_number);
  } else if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal_number, info, context);
  } else {
    previous.sa_handler(signal_number);
  }
}

void on_fault(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const struct sigaction& previous = signal_number == SIGBUS ? previous_bus : previous_segv;
  // si_code: above 0 a fault of the processor's or the kernel's, 0 or below a signal sent by
  // kill, tgkill or sigqueue (SI_USER, SI_TKILL, SI_QUEUE and the like).
  if (info == nullptr || info->si_code <= 0) {
    pass_on_sent(signal_number, info, context, previous);
  } else if (server_gone_now()) {
    end_with_lost_line();
  } else {
    // A crash: the handler from before takes the fault when the instruction runs again.
    sigaction(signal_number, &previous, nullptr);
  }
  errno = saved_errno;
}

}  // namespace

bool server_gone_now() {
  for (const std::atomic<int>& connection : connections) {
    const int descriptor = connection.load();
    if (descriptor >= 0 && connection_closed(descriptor)) return true;
  }
  return false;
}

void note_server_connection(int descriptor) {
  if (descriptor < 0) return;
  for (std::atomic<int>& connection : connections) {
    if (connection.load() == descriptor) return;
  }
  for (std::atomic<int>& connection : connections) {
    int expected = -1;
    if (connection.compare_exchange_strong(expected, descriptor)) return;
  }
}

void forget_server_connection(int descriptor) {
  if (descriptor < 0) return;
  for (std::atomic<int>& connection : connections) {
    int expected = descriptor;
    connection.compare_exchange_strong(expected, -1);
  }
}

void guard_faults_after_server_loss() {
  // Once: a second install would take its own handler for the one from before.
  static bool installed = false;
  if (installed) return;
  installed = true;
  make_lost_line(XDisplayName(nullptr));
  // The handler runs on the thread's alternate stack where it has one: a sanitizer's runtime
  // gives its threads one, and the initial thread gets one here when it has none.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
    stack_t own{};
    own.ss_sp = initial_thread_stack;
    own.ss_size = sizeof initial_thread_stack;
    sigaltstack(&own, nullptr);
  }
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previous_segv);
  sigaction(SIGBUS, &action, &previous_bus);
}

}  // namespace platform
