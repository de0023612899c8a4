// Xlib converts each event read from the wire into an XEvent with a function per event type;
// ours calls the one that was in place before it and then shows the result to the reader.
#include "platform/x11_event_hook.h"

#include <array>
#include <atomic>

// Xlibint.h holds the hook into Xlib's event conversion (XESetWireToEvent); it defines min and
// max as macros, so it comes after the standard headers and the macros go again.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace platform {

namespace {

using event_converter = Bool (*)(Display*, XEvent*, xEvent*);

constexpr int event_types = 128;
std::array<std::atomic<event_converter>, event_types> previous_converters{};
std::array<std::atomic<event_reader>, event_types> readers{};

Bool convert_and_read(Display* display, XEvent* event, xEvent* wire) {
  const int type = wire->u.u.type & 0x7F;
  const event_converter previous = previous_converters[type].load();
  if (previous == nullptr || !previous(display, event, wire)) return False;
  if (const event_reader reader = readers[type].load()) reader(*event);
  return True;
}

}  // namespace

void read_events_as_they_come(Display* display, std::initializer_list<int> types, event_reader reader) {
  if (display == nullptr || reader == nullptr) return;
  // The connection stays locked until the converters that ours hands on to are known, so that no
  // event is converted in between.
  XLockDisplay(display);
  for (const int type : types) {
    event_reader none = nullptr;
    if (type <= 0 || type >= event_types || !readers[type].compare_exchange_strong(none, reader)) continue;
    previous_converters[type] = XESetWireToEvent(display, type, convert_and_read);
  }
  XUnlockDisplay(display);
}

}  // namespace platform
