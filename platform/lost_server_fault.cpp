// A fault after the X server went away ends the process as a lost connection: the handler looks,
// with async-signal-safe calls only, whether the server is gone, and otherwise hands the fault
// back to the handler that was there before.
#include "platform/lost_server_fault.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/x11_util.h"

namespace platform {

namespace {

constexpr int connection_slots = 4;
std::atomic<int> connections[connection_slots] = {-1, -1, -1, -1};

// The display's local socket (":N" or "unix:N" names), made before any fault can come.
sockaddr_un local_socket{};
bool local_socket_known = false;
char display_name[256] = {};

struct sigaction previous_segv {};
struct sigaction previous_bus {};

// ":N", ":N.S" and "unix:N" name the server's socket /tmp/.X11-unix/XN.
void find_local_socket(const char* name) {
  if (!name) return;
  if (std::strncmp(name, "unix:", 5) == 0) name += 4;
  if (name[0] != ':') return;
  const char* digits = name + 1;
  size_t count = 0;
  while (digits[count] >= '0' && digits[count] <= '9') ++count;
  if (count == 0 || count > 9) return;
  local_socket.sun_family = AF_UNIX;
  std::strcpy(local_socket.sun_path, "/tmp/.X11-unix/X");
  std::strncat(local_socket.sun_path, digits, count);
  local_socket_known = true;
}

// A connection that the server has closed reads as its end (or fails) at once.
bool connection_closed(int descriptor) {
  pollfd look{descriptor, POLLIN, 0};
  if (poll(&look, 1, 0) <= 0) return false;
  if (look.revents & (POLLHUP | POLLERR)) return true;
  if (!(look.revents & POLLIN)) return false;
  char byte;
  const ssize_t got = recv(descriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool local_socket_refuses() {
  if (!local_socket_known) return false;
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&local_socket), sizeof local_socket) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  close(probe);
  return refused;
}

void on_fault(int signal_number, siginfo_t*, void*) {
  const int saved_errno = errno;
  if (server_gone_now()) x11::end_for_lost_server(display_name);
  // Not ours: the handler from before takes the fault when the instruction runs again.
  sigaction(signal_number, signal_number == SIGBUS ? &previous_bus : &previous_segv, nullptr);
  errno = saved_errno;
}

}  // namespace

bool server_gone_now() {
  for (const std::atomic<int>& connection : connections) {
    const int descriptor = connection.load();
    if (descriptor >= 0 && connection_closed(descriptor)) return true;
  }
  return local_socket_refuses();
}

void note_server_connection(int descriptor) {
  if (descriptor < 0) return;
  for (std::atomic<int>& connection : connections) {
    int expected = -1;
    if (connection.load() == descriptor || connection.compare_exchange_strong(expected, descriptor)) return;
  }
}

void guard_faults_after_server_loss() {
  const char* name = XDisplayName(nullptr);
  if (name) std::strncpy(display_name, name, sizeof display_name - 1);
  find_local_socket(name);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &previous_segv);
  sigaction(SIGBUS, &action, &previous_bus);
}

}  // namespace platform
