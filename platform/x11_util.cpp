// X11 helpers shared by the platform layer, and the process's two Xlib error handlers.
#include "platform/x11_util.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"

// Xlib's hook for the closing of a connection, declared in its internal header, whose min and max
// macros would break the standard library's headers.
extern "C" int (*XESetCloseDisplay(Display* display, int extension,
                                   int (*proc)(Display*, XExtCodes*)))(Display*, XExtCodes*);

namespace platform::x11 {

namespace {

// What the helpers keep about one connection: its atoms once interned, and how many error traps
// are held on it. The record goes when the connection is closed, so that a later connection at the
// same address (perhaps to another server) starts afresh.
struct connection_record {
  Display* display = nullptr;
  int trap_depth = 0;
  bool atoms_interned = false;
  atom_set atoms{};
};

// Never destroyed: the error handlers may run on other threads while the process ends.
struct connection_records {
  std::mutex mutex;
  std::vector<std::unique_ptr<connection_record>> records;

  connection_record* find(Display* display) {
    for (const std::unique_ptr<connection_record>& record : records) {
      if (record->display == display) return record.get();
    }
    return nullptr;
  }
};

connection_records& all_connections() {
  static connection_records* records = new connection_records;
  return *records;
}

// Xlib calls this from XCloseDisplay, before the connection's memory is freed.
int forget_connection(Display* display, XExtCodes*) {
  connection_records& all = all_connections();
  std::lock_guard<std::mutex> guard(all.mutex);
  std::erase_if(all.records, [display](const std::unique_ptr<connection_record>& record) {
    return record->display == display;
  });
  return 0;
}

// The connection's record, made on first use. Xlib is never called with the records' lock held:
// the protocol error handler takes that lock.
connection_record& record_of(Display* display) {
  connection_records& all = all_connections();
  {
    std::lock_guard<std::mutex> guard(all.mutex);
    if (connection_record* record = all.find(display)) return *record;
  }
  // Xlib's own way to keep data per connection: a private extension number whose close hook runs
  // when the connection is closed. Two threads that meet here at once add two hooks; the second
  // finds nothing left to forget.
  if (XExtCodes* codes = XAddExtension(display))
    XESetCloseDisplay(display, codes->extension, forget_connection);
  std::lock_guard<std::mutex> guard(all.mutex);
  if (connection_record* record = all.find(display)) return *record;
  all.records.push_back(std::make_unique<connection_record>());
  all.records.back()->display = display;
  return *all.records.back();
}

// Traps that the thread holds for every connection (thread_error_trap), and the errors that they
// have ignored.
thread_local int thread_trap_depth = 0;
thread_local int thread_ignored_errors = 0;

bool trap_held(Display* display) {
  if (thread_trap_depth > 0) {
    ++thread_ignored_errors;
    return true;
  }
  connection_records& all = all_connections();
  std::lock_guard<std::mutex> guard(all.mutex);
  const connection_record* record = all.find(display);
  return record != nullptr && record->trap_depth > 0;
}

// The atoms' names, in the order of atom_set's members.
struct atom_name {
  Atom atom_set::*member;
  const char* name;
};
constexpr atom_name atom_names[] = {
    {&atom_set::net_wm_state, "_NET_WM_STATE"},
    {&atom_set::net_wm_state_fullscreen, "_NET_WM_STATE_FULLSCREEN"},
    {&atom_set::net_wm_state_above, "_NET_WM_STATE_ABOVE"},
    {&atom_set::net_wm_state_modal, "_NET_WM_STATE_MODAL"},
    {&atom_set::net_active_window, "_NET_ACTIVE_WINDOW"},
    {&atom_set::net_supported, "_NET_SUPPORTED"},
    {&atom_set::net_supporting_wm_check, "_NET_SUPPORTING_WM_CHECK"},
    {&atom_set::net_wm_name, "_NET_WM_NAME"},
    {&atom_set::net_wm_pid, "_NET_WM_PID"},
    {&atom_set::net_wm_window_type, "_NET_WM_WINDOW_TYPE"},
    {&atom_set::net_wm_window_type_dialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
    {&atom_set::utf8_string, "UTF8_STRING"},
    {&atom_set::wm_delete_window, "WM_DELETE_WINDOW"},
    {&atom_set::motif_wm_hints, "_MOTIF_WM_HINTS"},
};
constexpr int atom_count = static_cast<int>(std::size(atom_names));

// Window managers want UTF-8 in _NET_WM_NAME; our texts are Latin-1, whose every character is
// the Unicode code point of the same number.
std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The window named in a _NET_SUPPORTING_WM_CHECK property, None when there is none.
Window check_window_of(Display* display, Window window, Atom check) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  Window named = None;
  if (XGetWindowProperty(display, window, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                         &data) == Success &&
      data != nullptr && type == XA_WINDOW && format == 32 && count == 1) {
    named = static_cast<Window>(*reinterpret_cast<const unsigned long*>(data));
  }
  if (data) XFree(data);
  return named;
}

std::atomic<Window> program_window_id{None};

std::atomic<bool> connection_lost{false};

// The X server could be reached when the process started.
std::atomic<bool> display_at_start{false};

// Xlib calls this on the thread whose request or wait found the connection broken, possibly on
// several threads at once. It must not return: Xlib would then call exit. The first thread writes
// the line and ends the process; the others wait for that, and end it themselves only should the
// first never get there.
int on_lost_connection(Display* display) {
  // The connection's name is a field that stays readable after the loss.
  end_for_lost_server(display ? DisplayString(display) : nullptr);
}

// A protocol error: ignored under a trap, otherwise the end of the process (Xlib's own handler
// would print several lines and call exit, which runs the exit handlers while other threads go on).
int on_protocol_error(Display* display, XErrorEvent* event) {
  if (trap_held(display)) return 0;
  const char* name = display ? DisplayString(display) : nullptr;
  end_with_line("X error %d on request %d.%d (resource 0x%lx) of the connection to the X server %.200s",
                event->error_code, event->request_code, event->minor_code, event->resourceid,
                name ? name : "");
}

}  // namespace

bool first_to_end_for_lost_server() { return !connection_lost.exchange(true); }

void end_for_lost_server(const char* name) {
  if (!first_to_end_for_lost_server()) {
    sleep_ms(2000);
    _exit(1);
  }
  end_with_line("lost the connection to the X server%s%.200s", name && *name ? " " : "", name ? name : "");
}

void note_display_at_start() {
  if (Display* display = XOpenDisplay(nullptr)) {
    display_at_start.store(true);
    XCloseDisplay(display);
  }
}

bool display_reached_at_start() { return display_at_start.load(); }

bool server_went_away() {
  if (!display_at_start.load() || out_of_file_descriptors()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return true;
  XCloseDisplay(display);
  return false;
}

const atom_set& atoms(Display* display) {
  connection_record& record = record_of(display);
  connection_records& all = all_connections();
  {
    std::lock_guard<std::mutex> guard(all.mutex);
    if (record.atoms_interned) return record.atoms;
  }
  char* names[atom_count];
  Atom values[atom_count] = {};
  for (int i = 0; i < atom_count; ++i) names[i] = const_cast<char*>(atom_names[i].name);
  XInternAtoms(display, names, atom_count, False, values);
  std::lock_guard<std::mutex> guard(all.mutex);
  if (!record.atoms_interned) {
    for (int i = 0; i < atom_count; ++i) record.atoms.*atom_names[i].member = values[i];
    record.atoms_interned = true;
  }
  return record.atoms;
}

bool property_holds_atom(Display* display, Window window, Atom property, Atom wanted) {
  if (!display || window == None || wanted == None) return false;
  // Read in parts, so that a long list (a manager may support hundreds of hints) is read whole.
  constexpr long part = 256;
  for (long offset = 0;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, part, False, XA_ATOM, &type, &format, &count,
                           &remaining, &data) != Success) {
      return false;
    }
    const bool atoms_read = data != nullptr && type == XA_ATOM && format == 32;
    bool found = false;
    if (atoms_read) {
      const Atom* list = reinterpret_cast<const Atom*>(data);
      found = std::find(list, list + count, wanted) != list + count;
    }
    if (data) XFree(data);
    if (found) return true;
    if (!atoms_read || remaining == 0 || count == 0) return false;
    offset += static_cast<long>(count);
  }
}

void send_to_window_manager(Display* display, Window window, Atom message_type, long d0, long d1, long d2,
                            long d3) {
  if (!display || window == None) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = message_type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = d0;
  event.xclient.data.l[1] = d1;
  event.xclient.data.l[2] = d2;
  event.xclient.data.l[3] = d3;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(display);
}

void name_window(Display* display, Window window, const std::string& title) {
  if (!display || window == None) return;
  const atom_set& atom = atoms(display);
  XStoreName(display, window, title.c_str());
  const std::string utf8_title = latin1_to_utf8(title);
  XChangeProperty(display, window, atom.net_wm_name, atom.utf8_string, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8_title.data()),
                  static_cast<int>(utf8_title.size()));
  XClassHint class_hint{const_cast<char*>(program_name), const_cast<char*>("Ostrovane")};
  XSetClassHint(display, window, &class_hint);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, window, atom.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XFlush(display);
}

void fix_window_size(Display* display, Window window, int32_t width, int32_t height) {
  if (!display || window == None) return;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  XGetWMNormalHints(display, window, hints, &supplied);
  if (width > 0 && height > 0) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
  } else {
    hints->flags &= ~(PMinSize | PMaxSize);
  }
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

bool set_detectable_auto_repeat(Display* display) {
  if (!display) return false;
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  return supported == True;
}

bool window_manager_running(Display* display) {
  if (!display) return false;
  const Atom check = atoms(display).net_supporting_wm_check;
  const error_trap trap(display);
  const Window manager = check_window_of(display, DefaultRootWindow(display), check);
  return manager != None && check_window_of(display, manager, check) == manager;
}

bool window_manager_supports(Display* display, Atom hint) {
  return window_manager_running(display) &&
         property_holds_atom(display, DefaultRootWindow(display), atoms(display).net_supported, hint);
}

bool window_is_viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return display && window != None && XGetWindowAttributes(display, window, &attributes) &&
         attributes.map_state == IsViewable;
}

bool current_window_size(Display* display, Window window, int32_t* width, int32_t* height) {
  if (!display || window == None) return false;
  Window root = None;
  int x = 0, y = 0;
  unsigned int window_width = 0, window_height = 0, border = 0, depth = 0;
  if (!XGetGeometry(display, window, &root, &x, &y, &window_width, &window_height, &border, &depth))
    return false;
  *width = static_cast<int32_t>(window_width);
  *height = static_cast<int32_t>(window_height);
  return true;
}

void screen_size(Display* display, int screen, int32_t* width, int32_t* height) {
  *width = DisplayWidth(display, screen);
  *height = DisplayHeight(display, screen);
  current_window_size(display, RootWindow(display, screen), width, height);
}

Window top_level_window(Display* display, Window window) {
  if (!display || window == None) return None;
  for (;;) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
}

bool root_position(Display* display, Window window, int32_t* x, int32_t* y) {
  if (!display || window == None) return false;
  int at_x = 0, at_y = 0;
  Window child = None;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &at_x, &at_y, &child))
    return false;
  *x = at_x;
  *y = at_y;
  return true;
}

void request_activation(Display* display, Window window, Window currently_active) {
  if (!display) return;
  constexpr long from_application = 1;
  send_to_window_manager(display, window, atoms(display).net_active_window, from_application, CurrentTime,
                         static_cast<long>(currently_active));
}

void request_full_screen_state(Display* display, Window window, bool on) {
  if (!display) return;
  constexpr long remove = 0, add = 1, from_application = 1;
  const atom_set& atom = atoms(display);
  send_to_window_manager(display, window, atom.net_wm_state, on ? add : remove,
                         static_cast<long>(atom.net_wm_state_fullscreen), 0, from_application);
}

bool full_screen_state(Display* display, Window window) {
  if (!display) return false;
  const atom_set& atom = atoms(display);
  return property_holds_atom(display, window, atom.net_wm_state, atom.net_wm_state_fullscreen);
}

void set_program_window(Window window) { program_window_id = window; }
Window program_window() { return program_window_id.load(); }

void take_error_trap(Display* display) {
  if (!display) return;
  connection_record& record = record_of(display);
  std::lock_guard<std::mutex> guard(all_connections().mutex);
  ++record.trap_depth;
}

void release_error_trap(Display* display) {
  if (!display) return;
  connection_records& all = all_connections();
  std::lock_guard<std::mutex> guard(all.mutex);
  if (connection_record* record = all.find(display); record != nullptr && record->trap_depth > 0) {
    --record->trap_depth;
  }
}

error_trap::error_trap(Display* display) : display_(display) { take_error_trap(display_); }

error_trap::~error_trap() {
  if (!display_) return;
  XSync(display_, False);
  release_error_trap(display_);
}

thread_error_trap::thread_error_trap() : ignored_before_(thread_ignored_errors) { ++thread_trap_depth; }
thread_error_trap::~thread_error_trap() { --thread_trap_depth; }
int thread_error_trap::ignored() const { return thread_ignored_errors - ignored_before_; }

void install_error_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    XSetErrorHandler(on_protocol_error);
    XSetIOErrorHandler(on_lost_connection);
  });
}

}  // namespace platform::x11
