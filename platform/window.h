// The program's window: made and run through the window library (freeglut) with its OpenGL
// context, completed with the X11 pieces the library leaves out, and everything that happens to it
// handed over as one ordered queue of window events.
//
// The window library, Xlib, GLX and OpenGL stay behind this header: its users see window events,
// a frame to present and a few requests (a size, full screen on or off).
#pragma once

#include <cstdint>
#include <string>

#include "platform/key_states.h"

namespace platform {

// What a key event means for the key handlers.
enum class window_key_kind {
  none,       // no key the handlers take (lock keys, AltGr, dead keys, keys without a character)
  character,  // value: the character, 0 to 255 (Latin-1)
  special,    // value: the window library's special key number (special_keys.h)
  pause,      // the Pause key
  break_key,  // Ctrl+Pause, which the keyboard calls Break
};

struct window_key {
  window_key_kind kind = window_key_kind::none;
  int32_t value = 0;
  // Whether the window system treats the key as a system key (typed with Alt held, Alt itself or
  // F10), which the keyboard input device does not take.
  bool system_key = false;
};

// One key press or release of the program's window, translated with the keyboard layout of the
// moment.
struct key_event {
  window_key key;
  bool down = false;
  // PC scan code (0x100 added for the extended keys), -1 for a key that has none.
  int32_t scan_code = -1;
  // The modifier keys that the event's state leaves possibly down: one whose modifier is missing
  // from the state has been let go, even where its release went to another window.
  modifier_keys possibly_down{true, true, true, true, true, true};
};

enum class window_event_kind {
  key,            // key
  focus,          // on: the window got the keyboard focus, or lost it
  full_screen,    // on: the window manager's full-screen state of the window
  exposed,        // the window lost part of its picture, or was mapped without one
  reshaped,       // x, y: the window's new width and height
  close_request,  // the close button: the window library destroys the window after it
  destroyed,      // another program destroyed the window
  frame_ready,    // a display frame is ready to be drawn (posted by the console)
  mouse_button,   // button 0 left, 1 middle, 2 right; on: pressed; x, y: position
  mouse_motion,   // x, y: position
  mouse_wheel,    // button: +1 forward, -1 back; x, y: position
};

struct window_event {
  window_event_kind kind = window_event_kind::exposed;
  key_event key{};
  bool on = false;
  int32_t x = 0, y = 0;
  int32_t button = 0;
};

// Where a frame goes in the window: a rectangle of window pixels, its size, the scale factors
// from frame to window, linear filtering, and black strips beside it (aspect kept).
struct frame_placement {
  int32_t x1, y1, x2, y2;
  int32_t width, height;
  float scale_x, scale_y;
  bool smoothing;
  bool strips;
};

// One frame to draw: 32-bit pixels 0xAARRGGBB, rows top to bottom. The order names the frame: a
// frame drawn again with the same order reuses what was uploaded for it.
struct frame_image {
  const uint32_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  int64_t order = 0;
};

// What became of a draw. A frame whose pixels could not be made into a texture is drawn with the
// texture of the frame before it, so the window keeps its last picture.
struct draw_outcome {
  bool upload_failed = false;  // the texture could not be made, even padded or as mipmaps
  int32_t gl_error = 0;        // OpenGL's error number of the last attempt
  bool no_texture = false;     // there is no texture at all to draw
};

// What the window's policy (console/window.cpp) asks of the window. The real window implements it;
// tests put a fake in its place.
class window_port {
 public:
  virtual ~window_port() = default;
  // Asks for a window of this size; the window manager is told it is the only size (no sizing
  // frame). A reshaped event answers, unless the manager refuses.
  virtual void request_size(int32_t width, int32_t height) = 0;
  // Tells the window manager that the window has exactly this size, without asking for it; a
  // width and height of 0 lift the limits, so that full screen can take the screen's size.
  virtual void fix_size(int32_t width, int32_t height) = 0;
  // Whether the window manager answered the last size request by keeping another size: it told the
  // window so with a made-up configure notice, as a manager does for a request that it does not
  // honour. A manager that has not answered yet has not kept any.
  virtual bool size_kept_by_the_manager() = 0;
  // Withdraws the window and maps it again, so that the window manager takes it on anew with the
  // fixed size it has now (dwm reads whether a window has a fixed size only then). The window is
  // drawn again when it is mapped; where the manager gives new windows the focus it gets the focus
  // back, and a key typed in the moment between reaches no window.
  virtual void map_again() = 0;
  // Whether a window manager takes full-screen requests; its answers then come as full_screen
  // events. Without one the window covers the screen itself.
  virtual bool manager_takes_full_screen() = 0;
  // Full screen on or off: asked of the manager as a state (never a toggle), or done by the window
  // itself, which then also returns to its earlier place.
  virtual void set_full_screen(bool on) = 0;
  // The manager's full-screen state of the window now.
  virtual bool full_screen_state() = 0;
  // Draws the frame at the placement over a window of the given size, in black elsewhere.
  virtual draw_outcome draw(const frame_image& frame, const frame_placement& placement, int32_t window_width,
                            int32_t window_height) = 0;
  virtual void swap() = 0;
};

// The real window, for the console's policy; valid once open_window has made it.
window_port& program_window_port();

// Lets X11 be used from several threads, and makes the loss of the X server end the process with
// status 1 and a line, whichever thread notices; looks once whether the server can be reached, so
// that a server that cannot be reached later counts as lost. Once, on the initial thread, before
// any thread or connection exists.
void prepare_window_system();

// Initialises the window library with the command line and makes the window: double-buffered with
// a depth buffer, of the size and title given, with its names and fixed size for the window
// manager. Ends the process with status 1 and a line when no such display mode exists or the
// library fails. Initial thread.
struct window_opening {
  // Empty when the OpenGL extensions loaded; otherwise the extension loader's text.
  std::string extension_error;
  bool framebuffer_objects = false;
};
window_opening open_window(int32_t* argument_count, char** argument_vector, int32_t width, int32_t height,
                           const char* title);

// Runs the window's event loop on the initial thread while the window lasts: every window event
// goes to the handler in the order of the window's queue (the connection's events in the server's
// order, the window library's callbacks after the events read in the same batch), then
// after_events runs once the queue is empty; the loop sleeps until the next event, a posted event,
// or the deadline that next_deadline_ms returns (a clock_ms value, 0 for none). Returns when the
// window is gone (close button or destroyed); the caller then waits for the end of the process.
struct window_handlers {
  void (*event)(const window_event& event) = nullptr;
  void (*after_events)() = nullptr;
  int64_t (*next_deadline_ms)() = nullptr;
};
void run_window_loop(const window_handlers& handlers);

// Queues an event for the window's loop and wakes it. Any thread.
void post_window_event(const window_event& event);

// Whether the program's window is open (made, and neither closed nor destroyed). Any thread.
bool program_window_open();

// Whether the program's window has the keyboard focus (it has it, too, while it receives keys),
// as its loop last heard. Any thread.
bool window_has_focus();

// For tests: called on the initial thread each time the window library has reported a size and
// the loop has asked the server for the window's size, before that answer joins the queue; with
// the size the library reported. Null removes it.
void set_size_query_hook(void (*hook)(int32_t width, int32_t height));

}  // namespace platform
