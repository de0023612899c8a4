// Message boxes as X11 dialogs: a small fixed-size window on a connection of its own, centred over
// the program's window (or the screen), with the text and an OK button or Yes and No buttons.
// Only the calling thread waits for the answer. Without an X display the title and text go to
// standard error and the default answer comes back.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/x11_window.h"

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

// Our texts are 8-bit Latin-1 as far as the window manager is concerned; it wants UTF-8 in
// _NET_WM_NAME.
std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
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

// Where the dialog goes: centred over the program's window when it is on screen, else on the
// screen.
void centre_position(Display* display, int screen, int width, int height, int* x, int* y) {
  int area_x = 0, area_y = 0;
  int area_width = DisplayWidth(display, screen), area_height = DisplayHeight(display, screen);
  if (const Window owner = program_window()) {
    XWindowAttributes attributes{};
    Window child = 0;
    int root_x = 0, root_y = 0;
    if (XGetWindowAttributes(display, owner, &attributes) && attributes.map_state == IsViewable &&
        XTranslateCoordinates(display, owner, RootWindow(display, screen), 0, 0, &root_x, &root_y, &child)) {
      area_x = root_x;
      area_y = root_y;
      area_width = attributes.width;
      area_height = attributes.height;
    }
  }
  *x = std::max(0, area_x + (area_width - width) / 2);
  *y = std::max(0, area_y + (area_height - height) / 2);
}

// Set once the process is ending: open boxes close and new ones are not shown.
std::atomic<bool> boxes_closed{false};

// Waits for the box's next event, looking every 50 ms whether the boxes were closed meanwhile;
// false then.
bool next_event(Display* display, XEvent* event) {
  while (XPending(display) == 0) {
    if (boxes_closed.load()) return false;
    pollfd watch{ConnectionNumber(display), POLLIN, 0};
    poll(&watch, 1, 50);
  }
  XNextEvent(display, event);
  return true;
}

box_result answer_on_display(Display* display, const std::string& title, const std::string& text,
                             box_buttons buttons) {
  dialog box;
  box.display = display;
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
  const box_result escape_result = buttons == box_buttons::ok ? box_result::ok : box_result::no;

  int text_width = 0;
  for (const std::string& line : box.lines) text_width = std::max(text_width, box.text_width(line));
  const int buttons_width = static_cast<int>(box.labels.size()) * (button_width + button_gap) - button_gap;
  box.width = std::max({minimum_width, text_width + 2 * padding, buttons_width + 2 * padding});
  box.height =
      padding + static_cast<int>(box.lines.size()) * box.line_height + padding + button_height + padding;
  box.width = std::min(box.width, DisplayWidth(display, box.screen));

  const unsigned long black = BlackPixel(display, box.screen);
  const unsigned long white = WhitePixel(display, box.screen);
  box.face = colour_pixel(display, box.screen, 0xE0E0, 0xE0E0, 0xE0E0, white);
  box.light = colour_pixel(display, box.screen, 0xF4F4, 0xF4F4, 0xF4F4, white);
  box.shadow = colour_pixel(display, box.screen, 0xB0B0, 0xB0B0, 0xB0B0, white);
  box.ink = black;

  int x = 0, y = 0;
  centre_position(display, box.screen, box.width, box.height, &x, &y);
  const Window root = RootWindow(display, box.screen);
  box.window = XCreateSimpleWindow(display, root, x, y, box.width, box.height, 1, black, box.face);
  XSelectInput(display, box.window,
               ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);

  XSizeHints* size = XAllocSizeHints();
  if (size) {
    size->flags = USPosition | PPosition | PSize | PMinSize | PMaxSize;
    size->x = x;
    size->y = y;
    size->width = size->min_width = size->max_width = box.width;
    size->height = size->min_height = size->max_height = box.height;
    XSetWMNormalHints(display, box.window, size);
    XFree(size);
  }
  XStoreName(display, box.window, title.c_str());
  const std::string utf8_title = latin1_to_utf8(title);
  XChangeProperty(display, box.window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.data()),
                  static_cast<int>(utf8_title.size()));
  XClassHint class_hint{const_cast<char*>("ostrovane"), const_cast<char*>("Ostrovane")};
  XSetClassHint(display, box.window, &class_hint);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, box.window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  const Atom dialog_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(display, box.window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog_type), 1);
  const Atom above[] = {XInternAtom(display, "_NET_WM_STATE_ABOVE", False),
                        XInternAtom(display, "_NET_WM_STATE_MODAL", False)};
  XChangeProperty(display, box.window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(above), 2);
  if (const Window owner = program_window()) XSetTransientForHint(display, box.window, owner);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, box.window, &delete_window, 1);

  // Without a window manager nobody gives the focus back after the box: remember whose it was.
  Window previous_focus = 0;
  int previous_revert = RevertToParent;
  XGetInputFocus(display, &previous_focus, &previous_revert);

  box.gc = XCreateGC(display, box.window, 0, nullptr);
  if (box.font) XSetFont(display, box.gc, box.font->fid);
  XMapRaised(display, box.window);

  box_result result = box_result::failed;
  bool answered = false;
  while (!answered) {
    XEvent event;
    if (!next_event(display, &event)) break;
    switch (event.type) {
      case MapNotify:
        XSetInputFocus(display, box.window, RevertToParent, CurrentTime);
        break;
      case Expose:
        if (event.xexpose.count == 0) box.draw();
        break;
      case KeyPress: {
        char typed[8];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, typed, sizeof typed, &keysym, nullptr);
        const int count = static_cast<int>(box.labels.size());
        if (keysym == XK_Return || keysym == XK_KP_Enter || keysym == XK_space) {
          result = box.results[box.focused];
          answered = true;
        } else if (keysym == XK_Escape) {
          result = escape_result;
          answered = true;
        } else if (buttons == box_buttons::yes_no && (keysym == XK_y || keysym == XK_Y)) {
          result = box_result::yes;
          answered = true;
        } else if (buttons == box_buttons::yes_no && (keysym == XK_n || keysym == XK_N)) {
          result = box_result::no;
          answered = true;
        } else if (keysym == XK_Tab || keysym == XK_Right || keysym == XK_Down) {
          box.focused = (box.focused + 1) % count;
          box.draw();
        } else if (keysym == XK_ISO_Left_Tab || keysym == XK_Left || keysym == XK_Up) {
          box.focused = (box.focused + count - 1) % count;
          box.draw();
        }
        break;
      }
      case ButtonPress:
        if (event.xbutton.button == Button1) {
          box.pressed = box.button_at(event.xbutton.x, event.xbutton.y);
          if (box.pressed >= 0) box.focused = box.pressed;
          box.draw();
        }
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1 && box.pressed >= 0) {
          // A click counts only when the pointer is still over the button it went down on.
          if (box.button_at(event.xbutton.x, event.xbutton.y) == box.pressed) {
            result = box.results[box.pressed];
            answered = true;
          }
          box.pressed = -1;
          if (!answered) box.draw();
        }
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
          result = escape_result;
          answered = true;
        }
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == box.window) answered = true;
        break;
      default:
        break;
    }
  }
  XFreeGC(display, box.gc);
  XDestroyWindow(display, box.window);
  if (previous_focus != None && previous_focus != PointerRoot) {
    XSetInputFocus(display, previous_focus, previous_revert, CurrentTime);
  }
  if (box.font) XFreeFont(display, box.font);
  XSync(display, False);
  return result;
}

box_result answer_without_display(const std::string& title, const std::string& text, box_buttons buttons) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  return buttons == box_buttons::ok ? box_result::ok : box_result::yes;
}

}  // namespace

void set_message_box_glyphs(const uint8_t* rows_8x16) { fallback_glyphs = rows_8x16; }

void close_message_boxes() { boxes_closed.store(true); }

void set_message_box_hook(
    std::function<box_result(const std::string&, const std::string&, box_buttons)> hook) {
  std::lock_guard<std::mutex> guard(hook_mutex);
  box_hook = std::move(hook);
}

box_result message_box(const std::string& title, const std::string& text, box_buttons buttons) {
  std::function<box_result(const std::string&, const std::string&, box_buttons)> hook;
  {
    std::lock_guard<std::mutex> guard(hook_mutex);
    hook = box_hook;
  }
  if (hook) return hook(title, text, buttons);
  if (boxes_closed.load()) return box_result::failed;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return answer_without_display(title, text, buttons);
  mark_connection_quiet(display, true);
  const box_result result = answer_on_display(display, title, text, buttons);
  mark_connection_quiet(display, false);
  XCloseDisplay(display);
  return result;
}

}  // namespace platform
