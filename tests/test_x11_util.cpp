// The X11 helpers against a real X server of the test's own: atom lists read from window properties,
// the error trap (ignoring, nesting, per connection, and the end of the process without one), the
// window names, the window manager checks, a window's frame and place, the screen's size, and the
// atoms of a connection that replaces a closed one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/x_server.h"

// Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11_util.h"

namespace {

namespace x11 = platform::x11;

// A window id that no client has: the server gives out ids from client bases well below it.
constexpr Window missing_window = 0x7FFFFF0;

class X11UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x11::install_error_handlers();
    server_ = std::make_unique<test_support::private_x_server>();
    if (server_->name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    server_.reset();
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void set_atoms(Window window, const char* property, const std::vector<Atom>& atoms, Atom type = XA_ATOM) {
    XChangeProperty(display_, window, atom(property), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    XSync(display_, False);
  }

  std::string property_bytes(Window window, const char* property, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string bytes;
    if (XGetWindowProperty(display_, window, atom(property), 0, 1024, False, type, &actual, &format, &count,
                           &remaining, &data) == Success &&
        data && format == 8) {
      bytes.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data) XFree(data);
    return bytes;
  }

  std::unique_ptr<test_support::private_x_server> server_;
  Display* display_ = nullptr;
  Window window_ = None;
};

TEST_F(X11UtilTest, PropertyHoldsAtomReadsTheWholeListAndOnlyAtoms) {
  // A list longer than one read, with the wanted atom near its end.
  std::vector<Atom> many;
  for (int i = 0; i < 600; ++i) many.push_back(atom(("_OSTROVANE_TEST_" + std::to_string(i)).c_str()));
  set_atoms(window_, "_NET_SUPPORTED", many);
  const Atom supported = atom("_NET_SUPPORTED");
  EXPECT_TRUE(x11::property_holds_atom(display_, window_, supported, many.front()));
  EXPECT_TRUE(x11::property_holds_atom(display_, window_, supported, many.back()));
  EXPECT_FALSE(x11::property_holds_atom(display_, window_, supported, atom("_NET_WM_STATE_ABOVE")));

  // The same numbers as another type are no atoms; a missing property holds none.
  set_atoms(window_, "_NET_WM_STATE", {atom("_NET_WM_STATE_FULLSCREEN")}, XA_CARDINAL);
  EXPECT_FALSE(x11::full_screen_state(display_, window_));
  set_atoms(window_, "_NET_WM_STATE", {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_FULLSCREEN")});
  EXPECT_TRUE(x11::full_screen_state(display_, window_));
  XDeleteProperty(display_, window_, atom("_NET_WM_STATE"));
  EXPECT_FALSE(x11::full_screen_state(display_, window_));
}

// The trap ignores a failed request, traps nest, and a trap covers only its own connection: once
// the last trap is released, or on another connection, the error ends the process with a line.
TEST_F(X11UtilTest, TrapIgnoresErrorsNestsAndCoversItsConnectionOnly) {
  XWindowAttributes attributes{};
  {
    const x11::error_trap outer(display_);
    {
      const x11::error_trap inner(display_);
      EXPECT_FALSE(XGetWindowAttributes(display_, missing_window, &attributes));
    }
    EXPECT_FALSE(x11::property_holds_atom(display_, missing_window, atom("_NET_WM_STATE"), XA_ATOM));
  }
  EXPECT_TRUE(XGetWindowAttributes(display_, window_, &attributes)) << "the connection still works";

  // The death tests' children make connections of their own: one shared with the parent would
  // leave the parent's Xlib out of step with the server.
  const std::string name = server_->name();
  EXPECT_EXIT(
      {
        Display* trapped = XOpenDisplay(name.c_str());
        Display* other = XOpenDisplay(name.c_str());
        const x11::error_trap trap(trapped);
        XGetWindowAttributes(other, missing_window, &attributes);
      },
      ::testing::ExitedWithCode(1), "^ostrovane: X error 3 on request 3\\.0 .*\n$");
  EXPECT_EXIT(
      {
        Display* display = XOpenDisplay(name.c_str());
        x11::release_error_trap(display);  // releasing a trap that is not held changes nothing
        XGetWindowAttributes(display, missing_window, &attributes);
      },
      ::testing::ExitedWithCode(1),
      "^ostrovane: X error 3 on request 3\\.0 \\(resource 0x7fffff0\\) of the connection to the X server "
      ":[0-9]+\n$");
}

TEST_F(X11UtilTest, NameWindowGivesTheLatin1TitleAsUtf8AndTheProcessNames) {
  x11::name_window(display_, window_, "Fehler \xE4\xDF\xFF");
  EXPECT_EQ(property_bytes(window_, "_NET_WM_NAME", atom("UTF8_STRING")), "Fehler \xC3\xA4\xC3\x9F\xC3\xBF");
  EXPECT_EQ(property_bytes(window_, "WM_NAME", XA_STRING), "Fehler \xE4\xDF\xFF");
  EXPECT_EQ(property_bytes(window_, "WM_CLASS", XA_STRING), std::string("ostrovane\0Ostrovane\0", 20));
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(display_, window_, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type,
                               &format, &count, &remaining, &data),
            Success);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*reinterpret_cast<const long*>(data), static_cast<long>(getpid()));
  XFree(data);
}

// A manager is running when the root's check window names itself; one that has gone may have left
// the name of a window that no longer exists, which is no manager and no error.
TEST_F(X11UtilTest, WindowManagerChecksFollowTheCheckWindow) {
  EXPECT_FALSE(x11::window_manager_running(display_));
  set_atoms(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", {missing_window}, XA_WINDOW);
  EXPECT_FALSE(x11::window_manager_running(display_));

  set_atoms(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", {window_}, XA_WINDOW);
  EXPECT_FALSE(x11::window_manager_running(display_)) << "the check window does not name itself yet";
  set_atoms(window_, "_NET_SUPPORTING_WM_CHECK", {window_}, XA_WINDOW);
  EXPECT_TRUE(x11::window_manager_running(display_));

  set_atoms(DefaultRootWindow(display_), "_NET_SUPPORTED",
            {atom("_NET_WM_STATE"), atom("_NET_WM_STATE_ABOVE")});
  const x11::atom_set& atoms = x11::atoms(display_);
  EXPECT_TRUE(x11::window_manager_supports(display_, atoms.net_wm_state_above));
  EXPECT_FALSE(x11::window_manager_supports(display_, atoms.net_wm_state_fullscreen));
}

// The frame around a window, its place on the screen and the screen's size, as the server has them
// now: a screen resized since the connection opened is seen at its new size.
TEST_F(X11UtilTest, TopLevelPlaceAndScreenSizeAreTheServers) {
  const Window frame = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 30, 40, 200, 200, 0, 0, 0);
  const Window inner = XCreateSimpleWindow(display_, frame, 5, 7, 50, 50, 0, 0, 0);
  const Window innermost = XCreateSimpleWindow(display_, inner, 1, 2, 10, 10, 0, 0, 0);
  XSync(display_, False);
  EXPECT_EQ(x11::top_level_window(display_, innermost), frame);
  EXPECT_EQ(x11::top_level_window(display_, frame), frame);
  {
    const x11::error_trap trap(display_);
    EXPECT_EQ(x11::top_level_window(display_, missing_window), static_cast<Window>(None));
    int32_t x = -1, y = -1;
    EXPECT_FALSE(x11::root_position(display_, missing_window, &x, &y));
  }
  int32_t x = -1, y = -1;
  ASSERT_TRUE(x11::root_position(display_, innermost, &x, &y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(36, 49));

  int32_t width = 0, height = 0;
  x11::screen_size(display_, DefaultScreen(display_), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(1280, 1024));
  // Xvfb resizes its screen and answers BadValue for its one fixed output mode, so xrandr's status
  // says nothing: the root window's size does.
  const std::string resize = "xrandr -display " + server_->name() + " --fb 800x600 >/dev/null 2>&1";
  if (std::system(resize.c_str()) == -1) GTEST_SKIP() << "no shell to run xrandr";
  int32_t root_width = 0, root_height = 0;
  x11::current_window_size(display_, DefaultRootWindow(display_), &root_width, &root_height);
  if (root_width != 800) GTEST_SKIP() << "xrandr could not resize the screen";
  x11::screen_size(display_, DefaultScreen(display_), &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(800, 600)) << "the size now, not at the start";
}

// A connection's atoms are forgotten when it closes: a later connection, perhaps at the same address
// and to a server that numbers its atoms differently, gets its own.
TEST_F(X11UtilTest, AtomsBelongToTheirConnection) {
  test_support::private_x_server second;
  ASSERT_FALSE(second.name().empty());
  for (const std::string& name : {server_->name(), second.name()}) {
    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    // Atoms of the test's own first, so that the two servers number the program's atoms apart.
    if (name == second.name()) XInternAtom(display, "_OSTROVANE_SHIFTS_THE_NUMBERS", False);
    const x11::atom_set& atoms = x11::atoms(display);
    EXPECT_EQ(atoms.net_wm_state, XInternAtom(display, "_NET_WM_STATE", True)) << name;
    EXPECT_EQ(atoms.motif_wm_hints, XInternAtom(display, "_MOTIF_WM_HINTS", True)) << name;
    EXPECT_EQ(atoms.wm_delete_window, XInternAtom(display, "WM_DELETE_WINDOW", True)) << name;
    XCloseDisplay(display);
  }
}

}  // namespace
