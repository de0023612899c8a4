// The real window in an X server of the test's own: what another program does to it arrives as one
// queue of window events, in the order the server sent them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "support/x_server.h"

// Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/x11_util.h"
#include "support/x_requests.h"

namespace {

std::vector<std::string> seen;

void record(const platform::window_event& event) {
  using kind = platform::window_event_kind;
  switch (event.kind) {
    case kind::key:
      seen.push_back(std::string(event.key.down ? "down " : "up ") + static_cast<char>(event.key.key.value));
      break;
    case kind::focus:
      seen.push_back(event.on ? "focus in" : "focus out");
      break;
    case kind::close_request:
      seen.push_back("close");
      break;
    default:
      break;
  }
}

// Another program's requests: keys sent to the window and focus moves, from a connection of its
// own, in one stream, so that the server sends their events in this order.
void act_on_window(const std::string& server) {
  Display* display = XOpenDisplay(server.c_str());
  if (display == nullptr) return;
  Window window = 0;
  for (int i = 0; i < 500 && window == 0; ++i) {
    window = platform::x11::program_window();
    if (window == 0 || !platform::x11::window_is_viewable(display, window)) {
      window = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const auto key = [&](KeySym keysym, bool down) {
    XEvent event{};
    event.xkey.type = down ? KeyPress : KeyRelease;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.keycode = XKeysymToKeycode(display, keysym);
    event.xkey.same_screen = True;
    XSendEvent(display, window, False, down ? KeyPressMask : KeyReleaseMask, &event);
  };
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  key(XK_a, true);
  key(XK_a, false);
  XSetInputFocus(display, DefaultRootWindow(display), RevertToParent, CurrentTime);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  key(XK_b, true);
  key(XK_b, false);
  XSync(display, False);
  test_support::send_close_request(display, window);
  XCloseDisplay(display);
}

TEST(WindowEvents, KeysAndFocusChangesArriveInTheServersOrder) {
  test_support::private_x_server server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
  setenv("DISPLAY", server.name().c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  platform::prepare_window_system();
  int32_t argument_count = 1;
  char name[] = "test_window_events";
  char* arguments[] = {name, nullptr};
  platform::open_window(&argument_count, arguments, 640, 400, "Untitled");
  std::thread other_program(act_on_window, server.name());
  platform::window_handlers handlers;
  handlers.event = record;
  platform::run_window_loop(handlers);
  other_program.join();

  // The focus may come before the first key (the window may have had it already): look from there.
  auto first_key = seen.begin();
  while (first_key != seen.end() && *first_key != "down a") ++first_key;
  const std::vector<std::string> from_first_key(first_key, seen.end());
  std::string all;
  for (const std::string& event : seen) all += event + "; ";
  EXPECT_EQ(from_first_key,
            (std::vector<std::string>{"down a", "up a", "focus out", "focus in", "down b", "up b", "close"}))
      << all;
  EXPECT_FALSE(platform::program_window_open()) << "closed";
  // The window treats a normal exit as a library giving up (status 1): this process ends here,
  // without the destructors, so the server is stopped first.
  server.stop(SIGTERM);
  std::fflush(stdout);
  server.stop(SIGTERM);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
