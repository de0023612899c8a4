// A look at a connection's socket for a server that has closed it.
#include "platform/x11_connection.h"

#include <X11/Xlib.h>
#include <poll.h>

#include "platform/x11_util.h"

namespace platform {

void end_if_x_connection_lost(void* display) {
  if (display == nullptr) return;
  Display* connection = static_cast<Display*>(display);
  pollfd socket{ConnectionNumber(connection), POLLRDHUP, 0};
  if (poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
    x11::end_for_lost_connection(connection);
  }
}

}  // namespace platform
