// Message boxes as X11 dialogs: a small fixed-size window on a connection of its own, centred over
// the program's window (or the screen), with the text and an OK button or Yes and No buttons.
// Only the calling thread waits for the answer. Without an X display the title and text go to
// standard error and the default answer comes back; an X server that was there at the start and
// has gone ends the process as any loss of the server does.
//
// A box belongs to the program's window: it is transient for it, stays above it and keeps the
// keyboard focus while it is open, so that keys and clicks meant for the box never reach the
// program. The program's window may appear only while a box is open (the program thread can raise
// an error before the initial thread has made the window); the box then attaches itself to it,
// moves over it and takes the focus back from it. After the answer the focus goes to the program's
// window. A box takes the focus back only a few times for each program window: a manager that gives
// it back to a window of its own choice each time is left that choice, after it has been shown the
// box once more as a new window. A program window destroyed by another program closes the boxes, as
// the program ends.
//
// While it waits, a box sleeps until its connection brings an event or it is woken: by the closing
// of the boxes, or by the window layer when the program's window has been made.
//
// What the box does about the focus, its stacking and its place is decided by its focus policy
// (platform/dialog_focus.h), which hears the events of both windows; this file is its port to the
// X server.
#include "platform/message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog_focus.h"
#include "platform/files.h"
#include "platform/lost_server_fault.h"
#include "platform/x11_util.h"

namespace platform {

namespace {

std::mutex hook_mutex;
std::function<box_result(const std::string&, const std::string&, box_buttons)> box_hook;
std::atomic<const uint8_t*> fallback_glyphs{nullptr};

constexpr int padding = 16;
constexpr int button_width = 80;
constexpr int button_height = 26;
constexpr int button_gap = 12;
constexpr int minimum_width = 260;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else if (c != '\r') {
      lines.back() += c;
    }
  }
  return lines;
}

unsigned long colour_pixel(Display* display, int screen, unsigned short red, unsigned short green,
                           unsigned short blue, unsigned long fallback) {
  XColor colour{};
  colour.red = red;
  colour.green = green;
  colour.blue = blue;
  colour.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(display, DefaultColormap(display, screen), &colour)) return colour.pixel;
  return fallback;
}

// The box's window, its contents and their drawing.
struct dialog {
  Display* display = nullptr;
  int screen = 0;
  Window window = 0;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  const uint8_t* glyphs = nullptr;
  std::vector<std::string> lines;
  std::vector<std::string> labels;
  std::vector<box_result> results;
  // Escape and the close button answer a box with one button; a Yes/No box has no answer for them
  // and stays open until Yes or No.
  bool can_close = false;
  int width = 0, height = 0;
  int line_height = 16, ascent = 12;
  int focused = 0;   // the button that Enter and Space press
  int pressed = -1;  // the button held down with the mouse
  unsigned long face = 0, shadow = 0, light = 0, ink = 0;

  int text_width(const std::string& text) const {
    if (font) return XTextWidth(font, text.data(), static_cast<int>(text.size()));
    return static_cast<int>(text.size()) * 8;
  }

  void draw_text(int x, int baseline, const std::string& text) const {
    if (font) {
      XDrawString(display, window, gc, x, baseline, text.data(), static_cast<int>(text.size()));
      return;
    }
    if (!glyphs) return;
    std::vector<XPoint> points;
    const int top = baseline - ascent;
    for (size_t i = 0; i < text.size(); ++i) {
      const uint8_t* glyph = glyphs + static_cast<unsigned char>(text[i]) * 16;
      for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 8; ++column) {
          if (glyph[row] & (0x80 >> column)) {
            points.push_back(
                XPoint{static_cast<short>(x + int(i) * 8 + column), static_cast<short>(top + row)});
          }
        }
      }
    }
    if (!points.empty()) {
      XDrawPoints(display, window, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
    }
  }

  int button_x(int index) const {
    const int count = static_cast<int>(labels.size());
    const int total = count * button_width + (count - 1) * button_gap;
    return (width - total) / 2 + index * (button_width + button_gap);
  }
  int button_y() const { return height - padding - button_height; }

  int button_at(int x, int y) const {
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
      if (x >= button_x(i) && x < button_x(i) + button_width && y >= button_y() &&
          y < button_y() + button_height) {
        return i;
      }
    }
    return -1;
  }

  void draw() const {
    XSetForeground(display, gc, face);
    XFillRectangle(display, window, gc, 0, 0, width, height);
    XSetForeground(display, gc, ink);
    int baseline = padding + ascent;
    for (const std::string& line : lines) {
      draw_text(padding, baseline, line);
      baseline += line_height;
    }
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
      const int x = button_x(i);
      const int y = button_y();
      const bool down = i == pressed;
      XSetForeground(display, gc, down ? shadow : light);
      XFillRectangle(display, window, gc, x, y, button_width, button_height);
      XSetForeground(display, gc, ink);
      XDrawRectangle(display, window, gc, x, y, button_width - 1, button_height - 1);
      if (i == focused) {
        // The focused button has a heavier frame and a dotted focus mark inside.
        XDrawRectangle(display, window, gc, x + 1, y + 1, button_width - 3, button_height - 3);
        XSetLineAttributes(display, gc, 1, LineOnOffDash, CapButt, JoinMiter);
        XDrawRectangle(display, window, gc, x + 4, y + 4, button_width - 9, button_height - 9);
        XSetLineAttributes(display, gc, 1, LineSolid, CapButt, JoinMiter);
      }
      const int label_x = x + (button_width - text_width(labels[i])) / 2 + (down ? 1 : 0);
      const int label_y = y + (button_height - line_height) / 2 + ascent + (down ? 1 : 0);
      draw_text(label_x, label_y, labels[i]);
    }
    XFlush(display);
  }
};

// The box's text, buttons, size and colours; the font is the server's "fixed" where it has one,
// else our own glyphs.
void lay_out(dialog& box, const std::string& text, box_buttons buttons) {
  Display* display = box.display;
  box.screen = DefaultScreen(display);
  box.font = XLoadQueryFont(display, "fixed");
  box.glyphs = fallback_glyphs.load();
  if (box.font) {
    box.ascent = box.font->ascent;
    box.line_height = box.font->ascent + box.font->descent + 2;
  }
  box.lines = split_lines(text);
  if (buttons == box_buttons::ok) {
    box.labels = {"OK"};
    box.results = {box_result::ok};
  } else {
    box.labels = {"Yes", "No"};
    box.results = {box_result::yes, box_result::no};
  }
  box.can_close = buttons == box_buttons::ok;

  int text_width = 0;
  for (const std::string& line : box.lines) text_width = std::max(text_width, box.text_width(line));
  const int buttons_width = static_cast<int>(box.labels.size()) * (button_width + button_gap) - button_gap;
  box.width = std::max({minimum_width, text_width + 2 * padding, buttons_width + 2 * padding});
  box.height =
      padding + static_cast<int>(box.lines.size()) * box.line_height + padding + button_height + padding;
  int32_t screen_width = 0, screen_height = 0;
  x11::screen_size(display, box.screen, &screen_width, &screen_height);
  box.width = std::min(box.width, static_cast<int>(screen_width));

  const unsigned long white = WhitePixel(display, box.screen);
  box.face = colour_pixel(display, box.screen, 0xE0E0, 0xE0E0, 0xE0E0, white);
  box.light = colour_pixel(display, box.screen, 0xF4F4, 0xF4F4, 0xF4F4, white);
  box.shadow = colour_pixel(display, box.screen, 0xB0B0, 0xB0B0, 0xB0B0, white);
  box.ink = BlackPixel(display, box.screen);
}

// Set once the process is ending: open boxes close and new ones are not shown.
std::atomic<bool> boxes_closed{false};

// The wake-ups of the open boxes: each box waits on its X connection and on an eventfd of its own,
// which is written when the boxes are closed or the program's window was made. A box that could get
// no eventfd looks every fallback_look_ms instead.
struct box_wake_list {
  std::mutex mutex;
  std::vector<int> descriptors;
};
box_wake_list& wake_list() {
  // Never destroyed: a thread may close the boxes while the process ends.
  static box_wake_list* list = new box_wake_list;
  return *list;
}
constexpr int fallback_look_ms = 50;

void wake_all_boxes() {
  box_wake_list& list = wake_list();
  std::lock_guard<std::mutex> guard(list.mutex);
  for (const int descriptor : list.descriptors) {
    const uint64_t one = 1;
    const ssize_t written = write(descriptor, &one, sizeof one);
    static_cast<void>(written);
  }
}

// A box's own wake-up, listed while the box is open.
class box_wake {
 public:
  box_wake() : descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (descriptor_ < 0) return;
    box_wake_list& list = wake_list();
    std::lock_guard<std::mutex> guard(list.mutex);
    list.descriptors.push_back(descriptor_);
  }
  ~box_wake() {
    if (descriptor_ < 0) return;
    {
      box_wake_list& list = wake_list();
      std::lock_guard<std::mutex> guard(list.mutex);
      std::erase(list.descriptors, descriptor_);
    }
    close(descriptor_);
  }
  box_wake(const box_wake&) = delete;
  box_wake& operator=(const box_wake&) = delete;

  int descriptor() const { return descriptor_; }

  void take() const {
    uint64_t count = 0;
    const ssize_t read_bytes = read(descriptor_, &count, sizeof count);
    static_cast<void>(read_bytes);
  }

 private:
  int descriptor_;
};

// Waits for the box's next event. Between events it calls idle, which looks whether the program's
// window has been made; it sleeps until the connection has data or the box is woken. False when
// the boxes were closed meanwhile.
template <typename Idle>
bool next_event(Display* display, const box_wake& wake, XEvent* event, Idle idle) {
  while (XPending(display) == 0) {
    if (boxes_closed.load()) return false;
    idle();
    if (XPending(display) != 0) break;
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake.descriptor(), POLLIN, 0}};
    const bool woken = wake.descriptor() >= 0;
    poll(watched, woken ? 2 : 1, woken ? -1 : fallback_look_ms);
    if (woken && (watched[1].revents & POLLIN) != 0) wake.take();
  }
  XNextEvent(display, event);
  return true;
}

// The program's window was destroyed: it is forgotten, so that nothing is asked of it any more
// (the window's loop does not draw into a forgotten window), and the boxes close.
void forget_destroyed_owner() {
  x11::set_program_window(None);
  boxes_closed.store(true);
  wake_all_boxes();
}

// Whether the upper window (or its frame) stands above the lower one in the stacking order.
bool stacked_above(Display* display, Window upper, Window lower) {
  const Window upper_top = x11::top_level_window(display, upper);
  const Window lower_top = x11::top_level_window(display, lower);
  if (upper_top == None || lower_top == None || upper_top == lower_top) return false;
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
  // The children come bottom first.
  int upper_place = -1, lower_place = -1;
  for (unsigned int i = 0; i < count; ++i) {
    if (children[i] == upper_top) upper_place = static_cast<int>(i);
    if (children[i] == lower_top) lower_place = static_cast<int>(i);
  }
  if (children) XFree(children);
  return upper_place > lower_place && lower_place >= 0;
}

// The focus policy's port on the box's own connection.
class x11_dialog_port final : public dialog_port {
 public:
  x11_dialog_port(Display* display, int screen) : display_(display), screen_(screen) {}

  void set_box(Window box) { box_ = box; }

  window_id program_window() override { return x11::program_window(); }

  void tie_to(window_id owner) override {
    XSetTransientForHint(display_, box_, owner);
    XSelectInput(display_, owner, StructureNotifyMask | FocusChangeMask | VisibilityChangeMask);
    XFlush(display_);
  }

  std::optional<screen_area> viewable_area(window_id owner) override {
    XWindowAttributes attributes{};
    screen_area area;
    if (!XGetWindowAttributes(display_, owner, &attributes) || attributes.map_state != IsViewable ||
        !x11::root_position(display_, owner, &area.x, &area.y)) {
      return std::nullopt;
    }
    area.width = attributes.width;
    area.height = attributes.height;
    return area;
  }

  bool stands_above_box(window_id owner) override { return stacked_above(display_, owner, box_); }

  screen_area screen() override {
    screen_area area;
    x11::screen_size(display_, screen_, &area.width, &area.height);
    return area;
  }

  void move_box(screen_point place) override { XMoveWindow(display_, box_, place.x, place.y); }

  void raise_box() override {
    XRaiseWindow(display_, box_);
    XFlush(display_);
  }

  void focus_box(bool through_manager, window_id owner) override {
    XSetInputFocus(display_, box_, RevertToParent, CurrentTime);
    if (through_manager) x11::request_activation(display_, box_, owner);
    XFlush(display_);
  }

  void withdraw_box() override {
    XWithdrawWindow(display_, box_, screen_);
    XFlush(display_);
  }

  void map_box() override {
    XMapRaised(display_, box_);
    XFlush(display_);
  }

  bool focus_on_no_window() override {
    Window focus = None;
    int revert = RevertToParent;
    XGetInputFocus(display_, &focus, &revert);
    return focus == PointerRoot || focus == None;
  }

  void owner_destroyed() override { forget_destroyed_owner(); }

 private:
  Display* display_;
  int screen_;
  Window box_ = None;
};

// An event of the program's window, heard on the box's connection.
void owner_event(dialog_focus& focus, const XEvent& event) {
  switch (event.type) {
    case MapNotify:
      focus.owner_mapped();
      break;
    case UnmapNotify:
      focus.owner_unmapped();
      break;
    case VisibilityNotify:
      focus.owner_visibility_changed();
      break;
    case ConfigureNotify:
      focus.owner_configured();
      break;
    case FocusIn:
      if (event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer)
        focus.owner_focused();
      break;
    case DestroyNotify:
      focus.owner_destroyed();
      break;
    default:
      break;
  }
}

// The box's window manager functions: a Yes/No box has no answer for its close button, so it asks
// for none (managers that follow the Motif hints then show no close button).
void set_window_functions(Display* display, Window window, bool can_close) {
  constexpr long functions_flag = 1;
  constexpr long move_function = 4, close_function = 32;
  const long hints[5] = {functions_flag, move_function | (can_close ? close_function : 0), 0, 0, 0};
  const Atom motif_hints = x11::atoms(display).motif_wm_hints;
  XChangeProperty(display, window, motif_hints, motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), 5);
}

// What the window manager is told about the box: its fixed place and size, that it takes keys, its
// names, that it is a modal dialog to be kept above, which functions it has, and that its close
// button asks rather than ends the connection.
void describe_box(const dialog& box, const std::string& title, int x, int y) {
  Display* display = box.display;
  const x11::atom_set& atom = x11::atoms(display);
  if (XSizeHints* size = XAllocSizeHints()) {
    size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
    size->x = x;
    size->y = y;
    size->width = size->min_width = size->max_width = box.width;
    size->height = size->min_height = size->max_height = box.height;
    XSetWMNormalHints(display, box.window, size);
    XFree(size);
  }
  if (XWMHints* wm_hints = XAllocWMHints()) {
    wm_hints->flags = InputHint | StateHint;
    wm_hints->input = True;
    wm_hints->initial_state = NormalState;
    XSetWMHints(display, box.window, wm_hints);
    XFree(wm_hints);
  }
  x11::name_window(display, box.window, title);
  XChangeProperty(display, box.window, atom.net_wm_window_type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atom.net_wm_window_type_dialog), 1);
  const Atom states[] = {atom.net_wm_state_above, atom.net_wm_state_modal};
  XChangeProperty(display, box.window, atom.net_wm_state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 2);
  set_window_functions(display, box.window, box.can_close);
  Atom delete_window = atom.wm_delete_window;
  XSetWMProtocols(display, box.window, &delete_window, 1);
}

// Makes the box's window over the program's window (or the screen's centre), tied to the program's
// window when there is one, and maps it on top.
void show_box(dialog& box, x11_dialog_port& port, dialog_focus& focus, const std::string& title) {
  Display* display = box.display;
  const screen_point place = focus.place();
  box.window = XCreateSimpleWindow(display, RootWindow(display, box.screen), place.x, place.y, box.width,
                                   box.height, 1, box.ink, box.face);
  port.set_box(box.window);
  XSelectInput(display, box.window,
               ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask |
                   FocusChangeMask | VisibilityChangeMask);
  describe_box(box, title, place.x, place.y);
  focus.box_made();
  box.gc = XCreateGC(display, box.window, 0, nullptr);
  if (box.font) XSetFont(display, box.gc, box.font->fid);
  XMapRaised(display, box.window);
}

// The answer that a key gives, or none.
std::optional<box_result> key_answer(dialog& box, XKeyEvent& key) {
  char typed[8];
  KeySym keysym = NoSymbol;
  XLookupString(&key, typed, sizeof typed, &keysym, nullptr);
  const int count = static_cast<int>(box.labels.size());
  const bool yes_no = count == 2;
  if (keysym == XK_Return || keysym == XK_KP_Enter || keysym == XK_space) return box.results[box.focused];
  if (keysym == XK_Escape && box.can_close) return box_result::ok;
  if (yes_no && (keysym == XK_y || keysym == XK_Y)) return box_result::yes;
  if (yes_no && (keysym == XK_n || keysym == XK_N)) return box_result::no;
  if (keysym == XK_Tab || keysym == XK_Right || keysym == XK_Down) {
    box.focused = (box.focused + 1) % count;
    box.draw();
  } else if (keysym == XK_ISO_Left_Tab || keysym == XK_Left || keysym == XK_Up) {
    box.focused = (box.focused + count - 1) % count;
    box.draw();
  }
  return std::nullopt;
}

// The answer that the first mouse button gives, or none: a click counts only when the pointer is
// still over the button it went down on.
std::optional<box_result> button_answer(dialog& box, const XButtonEvent& button) {
  if (button.button != Button1) return std::nullopt;
  if (button.type == ButtonPress) {
    box.pressed = box.button_at(button.x, button.y);
    if (box.pressed >= 0) box.focused = box.pressed;
    box.draw();
    return std::nullopt;
  }
  if (box.pressed < 0) return std::nullopt;
  const int pressed = box.pressed;
  box.pressed = -1;
  if (box.button_at(button.x, button.y) == pressed) return box.results[pressed];
  box.draw();
  return std::nullopt;
}

// One event of the box's own window; the answer when it gives one (failed when the box's window
// was destroyed by someone else).
std::optional<box_result> box_event(dialog& box, dialog_focus& focus, XEvent& event) {
  switch (event.type) {
    case MapNotify:
      focus.box_mapped();
      return std::nullopt;
    case Expose:
      if (event.xexpose.count == 0) {
        box.draw();
        focus.box_exposed();
      }
      return std::nullopt;
    case UnmapNotify:
      focus.box_unmapped();
      return std::nullopt;
    case FocusIn:
      focus.box_focused();
      return std::nullopt;
    case FocusOut:
      if (event.xfocus.mode == NotifyNormal && event.xfocus.detail != NotifyInferior &&
          event.xfocus.detail != NotifyPointer) {
        focus.box_focus_lost();
      }
      return std::nullopt;
    case VisibilityNotify:
      if (event.xvisibility.state != VisibilityUnobscured) focus.box_covered();
      return std::nullopt;
    case KeyPress:
      return key_answer(box, event.xkey);
    case ButtonPress:
    case ButtonRelease:
      return button_answer(box, event.xbutton);
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == x11::atoms(box.display).wm_delete_window &&
          box.can_close) {
        return box_result::ok;
      }
      return std::nullopt;
    case DestroyNotify:
      return box_result::failed;
    default:
      return std::nullopt;
  }
}

// Handles the box's events until it is answered, or until the boxes are closed (failed).
box_result wait_for_answer(dialog& box, dialog_focus& focus) {
  const box_wake wake;
  for (;;) {
    XEvent event;
    if (!next_event(box.display, wake, &event, [&focus] { focus.look_for_owner(); })) {
      return box_result::failed;
    }
    if (event.xany.window == box.window) {
      if (const std::optional<box_result> answer = box_event(box, focus, event)) return *answer;
    } else if (focus.owner() != None && event.xany.window == focus.owner()) {
      owner_event(focus, event);
    }
  }
}

// How long the answered box waits for the program's window to get the focus before it goes.
constexpr auto hand_over_limit = std::chrono::milliseconds(500);

// Hands the keyboard focus to the program's window while the box is still there, and waits until
// the window has it (or for at most hand_over_limit). A window manager that sees its focused window
// go would otherwise pick the next focus itself, after our request or in place of it: some park the
// focus on a window of their own while still reporting the program's window active, and keys are
// then lost until a click. False when the program's window is not on screen.
bool hand_focus_to_owner(Display* display, Window owner, Window box, bool manager) {
  if (owner == None || !x11::window_is_viewable(display, owner)) return false;
  Window focus = None;
  int revert = RevertToParent;
  XGetInputFocus(display, &focus, &revert);
  if (focus == owner) return true;
  XSelectInput(display, owner, FocusChangeMask);
  if (manager) x11::request_activation(display, owner, box);
  XSetInputFocus(display, owner, RevertToParent, CurrentTime);
  XFlush(display);
  const auto give_up_at = std::chrono::steady_clock::now() + hand_over_limit;
  for (;;) {
    XEvent event;
    while (XCheckTypedWindowEvent(display, owner, FocusIn, &event)) {
      if (event.xfocus.detail != NotifyInferior && event.xfocus.detail != NotifyPointer) return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up_at - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Sleeps until the server sends something (the check above has read all that came).
    pollfd watch{ConnectionNumber(display), POLLIN, 0};
    poll(&watch, 1, static_cast<int>(left.count()) + 1);
  }
}

// Takes the box down. The focus goes to the program's window when it is on screen; else, without a
// window manager that would pick the next focus, back to whatever had it before the box.
void close_box(dialog& box, bool manager, Window previous_focus, int previous_revert) {
  Display* display = box.display;
  // A process that is ending wants no focus and no wait.
  const bool handed =
      !boxes_closed.load() && hand_focus_to_owner(display, x11::program_window(), box.window, manager);
  XFreeGC(display, box.gc);
  XDestroyWindow(display, box.window);
  if (!handed && !manager && previous_focus != None && previous_focus != PointerRoot) {
    XSetInputFocus(display, previous_focus, previous_revert, CurrentTime);
  }
  if (box.font) XFreeFont(display, box.font);
  XSync(display, False);
}

box_result answer_on_display(Display* display, const std::string& title, const std::string& text,
                             box_buttons buttons) {
  dialog box;
  box.display = display;
  lay_out(box, text, buttons);

  dialog_focus::setup setup;
  setup.box_width = box.width;
  setup.box_height = box.height;
  setup.manager = x11::window_manager_running(display);
  setup.manager_keeps_above =
      setup.manager && x11::window_manager_supports(display, x11::atoms(display).net_wm_state_above);
  x11_dialog_port port(display, box.screen);
  dialog_focus focus(port, setup);

  // Without a program window and without a window manager nobody gives the focus back after the
  // box: remember whose it was.
  Window previous_focus = None;
  int previous_revert = RevertToParent;
  XGetInputFocus(display, &previous_focus, &previous_revert);

  show_box(box, port, focus, title);
  const box_result result = wait_for_answer(box, focus);
  close_box(box, setup.manager, previous_focus, previous_revert);
  return result;
}

box_result answer_without_display(const std::string& title, const std::string& text, box_buttons buttons) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return buttons == box_buttons::ok ? box_result::ok : box_result::yes;
}

}  // namespace

void set_message_box_glyphs(const uint8_t* rows_8x16) { fallback_glyphs = rows_8x16; }

void close_message_boxes() {
  boxes_closed.store(true);
  wake_all_boxes();
}

void wake_message_boxes() { wake_all_boxes(); }

void set_message_box_hook(
    std::function<box_result(const std::string&, const std::string&, box_buttons)> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex);
  box_hook = std::move(hook);
}

box_result message_box(const std::string& title, const std::string& text, box_buttons buttons) {
  // Memory may be what ran out when a box is wanted: a box that cannot be made says its title and
  // text on standard error instead, as without a display, and gives the same answer.
  Display* display = nullptr;
  try {
    std::function<box_result(const std::string&, const std::string&, box_buttons)> hook;
    {
      std::lock_guard<std::mutex> guard(hook_mutex);
      hook = box_hook;
    }
    if (hook) return hook(title, text, buttons);
    if (boxes_closed.load()) return box_result::failed;
    display = XOpenDisplay(nullptr);
    if (!display) {
      // A server that was there at the start has gone: that ends the program as any loss of the
      // server does. Only a program that never had a display, or that has no file descriptor left
      // for the connection, says the box on standard error.
      if (x11::server_went_away()) x11::end_for_lost_server(XDisplayName(nullptr));
      return answer_without_display(title, text, buttons);
    }
    // The box asks about the program's window and the window manager's, either of which may go at
    // any moment. The trap goes with the connection.
    x11::take_error_trap(display);
    // A fault while the server has hung up this connection is the server's loss too.
    note_server_connection(ConnectionNumber(display));
    const box_result result = answer_on_display(display, title, text, buttons);
    forget_server_connection(ConnectionNumber(display));
    XCloseDisplay(display);
    return result;
  } catch (const std::bad_alloc&) {
    if (display) {
      forget_server_connection(ConnectionNumber(display));
      XCloseDisplay(display);
    }
    return answer_without_display(title, text, buttons);
  }
}

box_result message_box(const char* title, const char* text, box_buttons buttons) noexcept {
  try {
    return message_box(std::string(title), std::string(text), buttons);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: %s\n", title, text);
    std::fflush(stderr);
    return buttons == box_buttons::ok ? box_result::ok : box_result::yes;
  }
}

}  // namespace platform
