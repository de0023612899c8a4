// The program's window: freeglut makes it and its OpenGL context; Xlib completes what freeglut
// leaves out (names, fixed size, full screen, focus, a window destroyed by another program).
//
// Everything that happens to the window reaches the console through one queue. The window
// library's connection shows us its events as it reads them, and they join the queue at once, in
// the server's order (keys, focus, full-screen state, exposures, the window's size, the window's
// end). The library's callbacks add the window's first size, the close button and the mouse when
// the library dispatches them, which comes after every event read in the same batch: a close or a
// mouse event stands behind the key and focus events read with it, even those the server had
// after it. Each of the two keeps its own order; other threads post their own events (a frame
// ready to be drawn) whenever they have them. The initial thread drains the queue in one place,
// and sleeps until the connection, a posted event or a deadline wakes it.
#include "platform/window.h"

// GLEW must come before every other OpenGL header.
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/frame_drawing.h"
#include "platform/lost_server_fault.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/x11_event_hook.h"
#include "platform/x11_keys.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

// What the connection read, as the reader copies it: the key event still to be translated, or
// the kind of notice. Translation waits for the initial thread, since it asks Xlib.
enum class raw_kind { key, focus_in, focus_out, state_changed, destroyed, exposed, configured, posted };
struct raw_event {
  raw_kind kind = raw_kind::posted;
  x11_key_event key{};
  window_event posted{};
  int32_t width = 0, height = 0;  // configured: the window's size
  uint64_t size_time = 0;         // configured: when the server had that size (size_time_of_*)
};

// When the server had a size, as a place among the connection's requests. A notice that the server
// sent after carrying out our request number s (its serial) tells of a moment after that request
// and before the next; a reply to request n tells of the moment that request was carried out. So
// 2s + 1 and 2n order them. The queue's order alone does not: while Xlib waits for a reply it
// converts every notice it reads with it, also those that the server sent after the reply, and
// they join the queue before the size that the reply told.
uint64_t size_time_of_notice(unsigned long serial) { return 2 * static_cast<uint64_t>(serial) + 1; }
uint64_t size_time_of_reply(unsigned long request) { return 2 * static_cast<uint64_t>(request); }

struct event_queue {
  std::mutex mutex;
  std::deque<raw_event> events;
  int wake_fd = -1;  // an eventfd; -1 when none could be had (the loop then looks every 16 ms)
};
event_queue queue;

// The window as the connection's reader needs it: plain values it may read inside Xlib.
std::atomic<Window> watched_window{0};
std::atomic<Atom> watched_state_property{0};
std::atomic<bool> focused{false};

// The last size asked of the window, and the number of the first request that asked it; whether
// the manager answered it with a made-up configure notice of another size. A manager that does
// not honour a request answers so, with the geometry that it keeps (dwm does for a window that it
// tiles). A made-up notice that the manager sent before the server had our request (the notice's
// serial is lower) answers something else.
std::atomic<unsigned long> size_request_serial{0};
std::atomic<int32_t> asked_width{0}, asked_height{0};
std::atomic<bool> size_kept_by_manager{false};

void note_made_up_notice(const XConfigureEvent& notice) {
  const unsigned long request = size_request_serial.load();
  if (request == 0 || notice.serial < request) return;
  if (notice.width != asked_width.load() || notice.height != asked_height.load()) size_kept_by_manager = true;
}

void push(const raw_event& event) {
  {
    std::lock_guard<std::mutex> guard(queue.mutex);
    queue.events.push_back(event);
  }
  if (queue.wake_fd >= 0) {
    const uint64_t one = 1;
    const ssize_t written = write(queue.wake_fd, &one, sizeof one);
    static_cast<void>(written);
  }
}

void push_posted(const window_event& event) {
  raw_event raw;
  raw.posted = event;
  push(raw);
}

// Runs inside Xlib with the connection locked: it copies what it needs, and asks Xlib nothing.
// Initial thread (the only reader of the window library's connection).
void read_window_event(const XEvent& event) {
  const Window window = watched_window.load();
  if (window == 0 || event.xany.window != window) return;
  raw_event raw;
  switch (event.type) {
    case KeyPress:
    case KeyRelease:
      raw.kind = raw_kind::key;
      raw.key = x11_key_event{event.xkey.keycode, event.xkey.state, event.type == KeyPress};
      break;
    case FocusIn:
    case FocusOut:
      // Focus moving between the window's own parts is no change for the program.
      if (event.xfocus.detail == NotifyInferior) return;
      raw.kind = event.type == FocusIn ? raw_kind::focus_in : raw_kind::focus_out;
      break;
    case PropertyNotify:
      if (event.xproperty.atom != watched_state_property.load()) return;
      raw.kind = raw_kind::state_changed;
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window != window) return;
      // The window's requests that the server had not carried out yet fail, and their errors come
      // after this event: they are ignored from here on, before the loop hears of the end. (The
      // connection's record exists since the window was completed, so no Xlib call is made.)
      x11::take_error_trap(event.xany.display);
      raw.kind = raw_kind::destroyed;
      break;
    case Expose:
      if (event.xexpose.count != 0) return;
      raw.kind = raw_kind::exposed;
      break;
    case MapNotify:
      raw.kind = raw_kind::exposed;
      break;
    case ConfigureNotify:
      // Only the server's own notices tell the window's size. A window manager's made-up one
      // (send_event) is meant for the window's place on the screen, and a tiling manager that keeps
      // the window at its tile answers a size request with one that gives the size asked for, not
      // the tile's (spectrwm does): the window library takes that for the window's size. A made-up
      // notice only tells whether the manager kept another size than the one asked.
      if (event.xconfigure.window != window) return;
      if (event.xconfigure.send_event) {
        note_made_up_notice(event.xconfigure);
        return;
      }
      raw.kind = raw_kind::configured;
      raw.width = event.xconfigure.width;
      raw.height = event.xconfigure.height;
      raw.size_time = size_time_of_notice(event.xconfigure.serial);
      break;
    default:
      return;
  }
  push(raw);
}

// The real window.
class x11_window final : public window_port {
 public:
  Display* display = nullptr;
  Window window = 0;
  bool manager_full_screen = false;
  bool framebuffer_objects = false;
  bool gone = false;          // closed or destroyed: nothing is drawn or asked any more
  bool library_work = false;  // a request that the window library carries out in its next pass
  bool state_on = false;      // the manager's full-screen state as last read
  // The window's place before it covered the screen itself, to go back to: the request that puts
  // it there, and where its top-left corner then is on the screen.
  bool own_full_screen = false;
  int32_t windowed_x = 0, windowed_y = 0;
  int32_t windowed_root_x = 0, windowed_root_y = 0;
  // A place asked for and not yet checked: a reparenting window manager may put the window beside
  // it (its frame where the window was asked for); the next reshape moves it by the difference.
  bool place_to_check = false;
  int32_t asked_x = 0, asked_y = 0, target_x = 0, target_y = 0;
  // The window's size as last handed on in a reshaped event (none yet at 0 x 0), and when the
  // server had the newest size seen.
  int32_t reported_width = 0, reported_height = 0;
  uint64_t newest_size_time = 0;

  void request_size(int32_t width, int32_t height) override {
    if (forget_if_gone()) return;
    XLockDisplay(display);
    asked_width = width;
    asked_height = height;
    size_kept_by_manager = false;
    size_request_serial = NextRequest(display);
    XUnlockDisplay(display);
    x11::fix_window_size(display, window, width, height);
    glutReshapeWindow(width, height);
    library_work = true;
  }

  void fix_size(int32_t width, int32_t height) override {
    if (!forget_if_gone()) x11::fix_window_size(display, window, width, height);
  }

  bool size_kept_by_the_manager() override { return size_kept_by_manager.load(); }

  // The manager hears the window withdrawn (the unmap and the notice that asks it to forget the
  // window) and then asked to be mapped, which it handles as a new window's request.
  void map_again() override {
    if (forget_if_gone()) return;
    XWithdrawWindow(display, window, DefaultScreen(display));
    XMapWindow(display, window);
    XFlush(display);
  }

  bool manager_takes_full_screen() override { return manager_full_screen; }

  void set_full_screen(bool on) override {
    if (forget_if_gone()) return;
    if (manager_full_screen) {
      x11::request_full_screen_state(display, window, on);
    } else if (on) {
      cover_screen();
    } else {
      go_back_to_windowed_place();
    }
  }

  bool full_screen_state() override { return !forget_if_gone() && x11::full_screen_state(display, window); }

  draw_outcome draw(const frame_image& frame, const frame_placement& placement, int32_t window_width,
                    int32_t window_height) override {
    if (forget_if_gone()) return {};
    return draw_frame(frame, placement, window_width, window_height, framebuffer_objects);
  }

  void swap() override {
    if (!forget_if_gone()) glutSwapBuffers();
  }

  // Whether the window was closed or destroyed: nothing is drawn or asked any more. A window that
  // a message box heard was destroyed is forgotten here, and its end queued for the loop.
  bool forget_if_gone();

 private:
  void move_to(int32_t x, int32_t y, int32_t root_x, int32_t root_y) {
    XMoveWindow(display, window, x, y);
    asked_x = x;
    asked_y = y;
    target_x = root_x;
    target_y = root_y;
    place_to_check = true;
  }

  // Without a window manager that takes full-screen requests, the window covers the screen itself,
  // exactly: from (0, 0) at the screen's size. Its earlier place is kept for the way back.
  void cover_screen() {
    x11::error_trap trap(display);
    XWindowAttributes attributes{};
    const Window top_level = x11::top_level_window(display, window);
    if (top_level != None && XGetWindowAttributes(display, top_level, &attributes)) {
      windowed_x = attributes.x;
      windowed_y = attributes.y;
    }
    x11::root_position(display, window, &windowed_root_x, &windowed_root_y);
    own_full_screen = true;
    // The screen's size now: it may have changed since the connection was opened.
    int32_t width = 0, height = 0;
    x11::screen_size(display, DefaultScreen(display), &width, &height);
    move_to(0, 0, 0, 0);
    XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XRaiseWindow(display, window);
    XFlush(display);
  }

  // Back to the place the window had before it covered the screen; the size is asked separately.
  void go_back_to_windowed_place() {
    if (!own_full_screen) return;
    own_full_screen = false;
    move_to(windowed_x, windowed_y, windowed_root_x, windowed_root_y);
    XFlush(display);
  }

 public:
  // Called at a reshape, which comes after the manager has carried out the move asked before the
  // resize: a window that is not where it was asked to be is moved by the difference, once.
  void check_place() {
    if (!place_to_check || gone) return;
    place_to_check = false;
    x11::error_trap trap(display);
    int32_t x = 0, y = 0;
    if (!x11::root_position(display, window, &x, &y) || (x == target_x && y == target_y)) return;
    XMoveWindow(display, window, asked_x + target_x - x, asked_y + target_y - y);
    XFlush(display);
  }

  // The reshaped event of a size that the server reported, or false when the console knows that
  // size already or a newer one. The window library's reshapes and the server's notices both come
  // here, so each size is handed on once, in the order the server had them.
  bool reshaped(int32_t width, int32_t height, uint64_t time, window_event* event) {
    if (time < newest_size_time) return false;
    newest_size_time = time;
    if (width == reported_width && height == reported_height) return false;
    reported_width = width;
    reported_height = height;
    check_place();
    event->kind = window_event_kind::reshaped;
    event->x = width;
    event->y = height;
    return true;
  }

  // The size the server has for the window now and when it had it, or the size given at time 0
  // when the window is gone.
  void server_size(int32_t* width, int32_t* height, uint64_t* time) const {
    if (gone) return;
    x11::error_trap trap(display);
    // The lock keeps the request's number ours until it is sent.
    XLockDisplay(display);
    *time = size_time_of_reply(NextRequest(display));
    x11::current_window_size(display, window, width, height);
    XUnlockDisplay(display);
  }
};

x11_window the_window;

// The window library's callbacks. Keys come from the connection's events themselves; the key
// callbacks only have to exist.
void display_callback() {}
void key_callback(unsigned char, int, int) {}
void special_callback(int, int, int) {}

// The window library reports the window's first size, and a size from every notice of the window's
// configuration whose size differs from the last, made-up notices included; the size is therefore
// asked of the server, with the time of its answer: a notice of a newer size that Xlib read with
// the answer joins the queue first, and keeps its place.
void (*size_query_hook)(int32_t, int32_t) = nullptr;

void reshape_callback(int width, int height) {
  raw_event raw;
  raw.kind = raw_kind::configured;
  raw.width = width;
  raw.height = height;
  the_window.server_size(&raw.width, &raw.height, &raw.size_time);
  if (size_query_hook) size_query_hook(width, height);
  push(raw);
}

void close_callback() {
  // The window library destroys the window after this callback.
  the_window.gone = true;
  x11::set_program_window(0);
  watched_window = 0;
  window_event event;
  event.kind = window_event_kind::close_request;
  push_posted(event);
}

void mouse_button_callback(int button, int state, int x, int y) {
  window_event event;
  event.kind = window_event_kind::mouse_button;
  event.button = button;
  event.on = state == GLUT_DOWN;
  event.x = x;
  event.y = y;
  push_posted(event);
}

void mouse_motion_callback(int x, int y) {
  window_event event;
  event.kind = window_event_kind::mouse_motion;
  event.x = x;
  event.y = y;
  push_posted(event);
}

void mouse_wheel_callback(int, int direction, int x, int y) {
  window_event event;
  event.kind = window_event_kind::mouse_wheel;
  event.button = direction > 0 ? 1 : -1;
  event.x = x;
  event.y = y;
  push_posted(event);
}

// The trap around the window library's start while it runs, and how many of the errors it ignored
// have been excused.
const x11::thread_error_trap* library_start_trap = nullptr;
int excused_start_errors = 0;

// The window library's fatal errors end the process with status 1 and its message, or the true
// cause when no file descriptor was left or the server went away. One exception: as it starts, the
// library reports a property read that failed as a fatal error, and the read fails when a window
// manager that has gone left the name of its check window; the library goes on without the
// property (as without a manager) when the report returns, so the report of a request that failed
// under the start's trap returns.
void fatal_window_error(const char* format, va_list arguments) {
  if (library_start_trap != nullptr && library_start_trap->ignored() > excused_start_errors) {
    ++excused_start_errors;
    return;
  }
  if (out_of_file_descriptors()) end_with_line("no file descriptor is left to open the display");
  // The library gives up when the server goes away under it (it cannot open the display, or the
  // driver cannot make what it asked for): that ends the process as a lost connection.
  if (x11::server_went_away()) x11::end_for_lost_server(XDisplayName(nullptr));
  char text[384];
  std::vsnprintf(text, sizeof text, format, arguments);
  char line[512];
  const int length = std::snprintf(line, sizeof line, "freeglut (%s): %s\n", program_name, text);
  if (length > 0) {
    const ssize_t written =
        write(STDERR_FILENO, line, std::min<size_t>(static_cast<size_t>(length), sizeof line - 1));
    static_cast<void>(written);
  }
  end_process(1);
}

// A library that gives up calls exit: the OpenGL dispatch library does so when an allocation fails
// inside glXSwapBuffers or glXGetProcAddress. Left alone, exit would first run the window library's
// clean-up, which destroys the window and reports that as the close button (the program would end
// with status 0), and then the static destructors, while the other threads still use the console
// state. Registered after the window library's clean-up, this runs before it.
void end_on_library_exit(int status, void*) {
  end_with_line("a library that the program uses ended it (exit status %d)", status);
}

// Why no display mode could be had. The OpenGL dispatch library loads the driver only when the mode
// is asked for, and it cannot when the process has no file descriptor left.
[[noreturn]] void end_without_display_mode() {
  if (out_of_file_descriptors()) {
    end_with_line("no display mode for the window: no file descriptor is left to load the OpenGL driver");
  }
  end_with_line(
      "no display mode for the window: the X server offers no double-buffered OpenGL mode with a depth "
      "buffer");
}

void register_callbacks() {
  glutDisplayFunc(display_callback);
  glutKeyboardFunc(key_callback);
  glutKeyboardUpFunc(key_callback);
  glutSpecialFunc(special_callback);
  glutSpecialUpFunc(special_callback);
  glutMouseFunc(mouse_button_callback);
  glutMotionFunc(mouse_motion_callback);
  glutPassiveMotionFunc(mouse_motion_callback);
  glutReshapeFunc(reshape_callback);
  glutMouseWheelFunc(mouse_wheel_callback);
  glutCloseFunc(close_callback);
}

// The X11 side of the new window: its names and fixed size for the window manager, held keys that
// repeat as presses, and the events of it that the window library does not select (focus and the
// manager's state) read in order with the others.
void complete_window(int32_t width, int32_t height, const char* title) {
  Display* display = the_window.display;
  const Window window = the_window.window;
  x11::set_program_window(window);
  wake_message_boxes();
  x11::name_window(display, window, title);
  x11::fix_window_size(display, window, width, height);
  x11::set_detectable_auto_repeat(display);
  const x11::atom_set& names = x11::atoms(display);
  watched_state_property = names.net_wm_state;
  watched_window = window;
  read_events_as_they_come(display,
                           {KeyPress, KeyRelease, FocusIn, FocusOut, PropertyNotify, DestroyNotify, Expose,
                            MapNotify, ConfigureNotify},
                           read_window_event);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  XSelectInput(display, window, attributes.your_event_mask | FocusChangeMask | PropertyChangeMask);
  // The window may have had the focus before its focus changes were selected.
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  focused = focus == window;
  the_window.manager_full_screen = x11::window_manager_supports(display, names.net_wm_state_fullscreen);
  the_window.state_on = the_window.full_screen_state();
  XFlush(display);
}

// The event of a raw one, translated on the initial thread; false when it means nothing.
bool translate(const raw_event& raw, window_event* event) {
  switch (raw.kind) {
    case raw_kind::key:
      // A window that receives keys has the keyboard focus, whatever the focus mode.
      focused = true;
      event->kind = window_event_kind::key;
      event->key = make_key_event(the_window.display, raw.key);
      return true;
    case raw_kind::focus_in:
    case raw_kind::focus_out:
      focused = raw.kind == raw_kind::focus_in;
      event->kind = window_event_kind::focus;
      event->on = focused;
      return true;
    case raw_kind::state_changed: {
      const bool on = the_window.full_screen_state();
      if (on == the_window.state_on) return false;
      the_window.state_on = on;
      event->kind = window_event_kind::full_screen;
      event->on = on;
      return true;
    }
    case raw_kind::destroyed:
      event->kind = window_event_kind::destroyed;
      return true;
    case raw_kind::exposed:
      event->kind = window_event_kind::exposed;
      return true;
    case raw_kind::configured:
      return the_window.reshaped(raw.width, raw.height, raw.size_time, event);
    case raw_kind::posted:
      *event = raw.posted;
      return true;
  }
  return false;
}

// The window destroyed by another program: requests that the window library still makes for it
// fail from now on, and are ignored.
void forget_destroyed_window() {
  the_window.gone = true;
  watched_window = 0;
  focused = false;
  x11::set_program_window(0);
  x11::take_error_trap(the_window.display);
}

// A message box shown on this thread may hear first that another program destroyed the window
// (x11::program_window is then none). The window is forgotten at once, before anything else is
// asked of it, and since the window's own notice of the end is then ignored, its end is queued
// here: the loop takes the end from there as if it had heard it itself.
bool x11_window::forget_if_gone() {
  if (gone) return true;
  if (x11::program_window() == window) return false;
  raw_event raw;
  raw.kind = raw_kind::destroyed;
  push(raw);
  forget_destroyed_window();
  return true;
}

// Hands every queued event to the handler, oldest first, including those that handling adds.
void drain_events(const window_handlers& handlers) {
  for (;;) {
    raw_event raw;
    {
      std::lock_guard<std::mutex> guard(queue.mutex);
      if (queue.events.empty()) return;
      raw = queue.events.front();
      queue.events.pop_front();
    }
    window_event event;
    if (!translate(raw, &event)) continue;
    if (event.kind == window_event_kind::destroyed) forget_destroyed_window();
    if (handlers.event) handlers.event(event);
  }
}

bool queue_empty() {
  std::lock_guard<std::mutex> guard(queue.mutex);
  return queue.events.empty();
}

// Sleeps until the connection has an event, an event is posted, or the deadline comes.
void wait_for_events(int64_t deadline_ms) {
  int timeout = -1;
  if (deadline_ms > 0) timeout = static_cast<int>(std::max<int64_t>(0, deadline_ms - clock_ms()));
  if (queue.wake_fd < 0 && (timeout < 0 || timeout > 16)) timeout = 16;
  pollfd watched[2] = {{ConnectionNumber(the_window.display), POLLIN, 0}, {queue.wake_fd, POLLIN, 0}};
  poll(watched, queue.wake_fd >= 0 ? 2 : 1, timeout);
  if (queue.wake_fd >= 0 && (watched[1].revents & POLLIN) != 0) {
    uint64_t count = 0;
    const ssize_t read_bytes = read(queue.wake_fd, &count, sizeof count);
    static_cast<void>(read_bytes);
  }
}

}  // namespace

window_port& program_window_port() { return the_window; }

void prepare_window_system() {
  XInitThreads();
  x11::install_error_handlers();
  x11::note_display_at_start();
  if (x11::display_reached_at_start()) guard_faults_after_server_loss();
}

window_opening open_window(int32_t* argument_count, char** argument_vector, int32_t width, int32_t height,
                           const char* title) {
  int glut_argument_count = *argument_count;
  glutInitErrorFunc(fatal_window_error);
  {
    // The window library looks for a window manager's check window as it starts; one that a gone
    // manager named would otherwise end the process with an X error.
    const x11::thread_error_trap trap;
    library_start_trap = &trap;
    glutInit(&glut_argument_count, argument_vector);
    library_start_trap = nullptr;
  }
  on_exit(end_on_library_exit, nullptr);
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(width, height);
  if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0) end_without_display_mode();
  glutCreateWindow(title);
  queue.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  the_window.display = glXGetCurrentDisplay();
  the_window.window = glXGetCurrentDrawable();
  if (the_window.display) note_server_connection(ConnectionNumber(the_window.display));
  complete_window(width, height, title);

  window_opening opening;
  const GLenum glew_result = glewInit();
  if (glew_result != GLEW_OK)
    opening.extension_error = reinterpret_cast<const char*>(glewGetErrorString(glew_result));
  opening.framebuffer_objects = glewIsSupported("GL_EXT_framebuffer_object");
  the_window.framebuffer_objects = opening.framebuffer_objects;
  register_callbacks();
  return opening;
}

void run_window_loop(const window_handlers& handlers) {
  while (!the_window.gone) {
    the_window.library_work = false;
    glutMainLoopEvent();
    drain_events(handlers);
    if (the_window.gone) break;
    if (handlers.after_events) handlers.after_events();
    // A request the window library carries out in its next pass, events that Xlib read meanwhile
    // (XPending also sends what was asked), or events that handling posted: no sleep.
    if (the_window.library_work || XPending(the_window.display) > 0 || !queue_empty()) continue;
    wait_for_events(handlers.next_deadline_ms ? handlers.next_deadline_ms() : 0);
  }
  drain_events(handlers);
}

void post_window_event(const window_event& event) { push_posted(event); }

void set_size_query_hook(void (*hook)(int32_t width, int32_t height)) { size_query_hook = hook; }

bool program_window_open() { return x11::program_window() != 0; }

bool window_has_focus() { return focused.load(); }

}  // namespace platform
