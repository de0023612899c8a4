// The process's answer to a lost X server: an Xlib I/O error handler that ends the process.
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

namespace {

std::atomic<bool> connection_lost{false};

// Xlib calls this on the thread whose request or wait found the connection broken, possibly on
// several threads at once. It must not return: Xlib would then call exit. The first thread
// writes the line and ends the process; the others wait for that, and end it themselves only
// should the first never get there.
int end_on_lost_connection(Display* display) {
  if (connection_lost.exchange(true)) {
    sleep_ms(2000);
    end_process(1);
  }
  // One write of the whole line, made in place (memory may be what ran out) and without the
  // standard streams' locks, which another thread may hold. The connection's name is a field
  // that stays readable after the loss.
  const char* name = display ? DisplayString(display) : nullptr;
  char line[256];
  const int length =
      std::snprintf(line, sizeof line, "ostrovane: lost the connection to the X server%s%.200s\n",
                    name && *name ? " " : "", name ? name : "");
  if (length > 0) {
    const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(length));
    static_cast<void>(written);
  }
  end_process(1);
}

}  // namespace

void watch_for_lost_x_connection() { XSetIOErrorHandler(end_on_lost_connection); }

void end_if_x_connection_lost(void* display) {
  if (display == nullptr) return;
  Display* connection = static_cast<Display*>(display);
  pollfd socket{ConnectionNumber(connection), POLLRDHUP, 0};
  if (poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    end_on_lost_connection(connection);
  }
}

}  // namespace platform
