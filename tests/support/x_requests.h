// Requests that tests send to windows as other programs would. Include after Xlib's headers.
#pragma once

#include <X11/Xlib.h>

namespace test_support {

// What a window manager's close button sends: WM_DELETE_WINDOW through WM_PROTOCOLS.
inline void send_close_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

}  // namespace test_support
