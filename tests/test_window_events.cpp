// The real window in an X server of the test's own: what another program does to it arrives as one
// queue of window events, in the order the server sent them; the window's size as the server had
// it last.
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
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/x11_util.h"
#include "support/x_requests.h"

namespace {

// Opens the window in the test's own server; the window library's exit ends the process.
void open_test_window(const test_support::private_x_server& server) {
  setenv("DISPLAY", server.name().c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  platform::prepare_window_system();
  int32_t argument_count = 1;
  char name[] = "test_window_events";
  char* arguments[] = {name, nullptr};
  platform::open_window(&argument_count, arguments, 640, 400, "Untitled");
}

// The window treats a normal exit as a library giving up (status 1): the test's process ends
// without the destructors, so the server is stopped first.
[[noreturn]] void end_test(test_support::private_x_server& server) {
  server.stop(SIGTERM);
  std::fflush(stdout);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The program's window once the server shows it, or 0.
Window viewable_program_window(Display* display) {
  for (int i = 0; i < 500; ++i) {
    const Window window = platform::x11::program_window();
    if (window != 0 && platform::x11::window_is_viewable(display, window)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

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
  const Window window = viewable_program_window(display);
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
  open_test_window(server);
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
  end_test(server);
}

// A window manager that announces a size with a made-up notice before it resizes the window (as
// openbox does when it takes a window out of full screen): the window library reports the
// announced size, and the loop asks the server, which still has the old one. The manager's resize
// comes right after the answer, and Xlib reads its notice together with the answer. The hook
// stands in for that moment: it has the resize made and read while the answer waits to join the
// queue. The window must end at the size the server has last, not the older one answered.
Display* manager_connection = nullptr;
std::vector<std::string> sizes_seen;

void resize_as_announced(int32_t width, int32_t height) {
  if (width != 800 || height != 600 || manager_connection == nullptr) return;
  XResizeWindow(manager_connection, platform::x11::program_window(), 800, 600);
  XSync(manager_connection, False);
  XSync(glXGetCurrentDisplay(), False);
}

void record_size(const platform::window_event& event) {
  if (event.kind == platform::window_event_kind::reshaped) {
    sizes_seen.push_back(std::to_string(event.x) + " x " + std::to_string(event.y));
  }
}

void announce_size_then_close(const std::string& server) {
  Display* display = XOpenDisplay(server.c_str());
  if (display == nullptr) return;
  const Window window = viewable_program_window(display);
  XEvent notice{};
  notice.xconfigure.type = ConfigureNotify;
  notice.xconfigure.event = window;
  notice.xconfigure.window = window;
  notice.xconfigure.width = 800;
  notice.xconfigure.height = 600;
  XSendEvent(display, window, False, StructureNotifyMask, &notice);
  XSync(display, False);
  int32_t width = 0, height = 0;
  for (int i = 0; i < 500 && !(width == 800 && height == 600); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    platform::x11::current_window_size(display, window, &width, &height);
  }
  test_support::send_close_request(display, window);
  XCloseDisplay(display);
}

TEST(WindowEvents, SizeReadWithAnOlderAnswerIsTheLastSize) {
  test_support::private_x_server server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
  open_test_window(server);
  manager_connection = XOpenDisplay(server.name().c_str());
  ASSERT_NE(manager_connection, nullptr);
  platform::set_size_query_hook(resize_as_announced);
  std::thread manager(announce_size_then_close, server.name());
  platform::window_handlers handlers;
  handlers.event = record_size;
  platform::run_window_loop(handlers);
  manager.join();

  std::string all;
  for (const std::string& size : sizes_seen) all += size + "; ";
  ASSERT_FALSE(sizes_seen.empty());
  EXPECT_EQ(sizes_seen.back(), "800 x 600") << all;
  end_test(server);
}

}  // namespace
