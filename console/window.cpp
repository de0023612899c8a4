// The window: freeglut creates it and runs the event loop on the initial thread; present_frame
// draws the newest display frame into it with OpenGL, sizing the window to the frame.
//
// Everything here runs on the initial thread. Key events are taken from the window library's own
// connection as the X server sent them (platform/x11_keys.h) and translated once, in the order
// they came; the window library's key callbacks and the redisplay timer hand them to the key
// handlers, so the handlers run where they always run. Exposures are noted on the same connection
// as it reads them. The window watch (focus, the window manager's full-screen state, the window's
// end) hears its events on a thread of its own and queues them for the initial thread.
#include "console/window.h"

// GLEW must come before every other OpenGL header.
#include <GL/glew.h>

#include <GL/freeglut.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "console/display_frames.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "platform/platform.h"
#include "platform/x11_connection.h"
#include "platform/x11_keys.h"
#include "platform/x11_util.h"
#include "platform/x11_window.h"

namespace console {

bool framebuffer_object_supported = false;

namespace {

constexpr double display_rate = 60.0;
constexpr int32_t start_width = 640;
constexpr int32_t start_height = 400;

// State of present_frame and reshape_handler (initial thread).
struct window_state {
  int32_t reported_width = start_width, reported_height = start_height;
  int32_t previous_width = 0, previous_height = 0;
  int32_t last_frame_width = start_width, last_frame_height = start_height;
  bool resize_pending = true;
  bool reshape_flag = false;
  // A size asked of the window manager that no reshape answered in time was refused: the window
  // is not asked for it again until the frame or the window changes size.
  int64_t resize_deadline_ms = 0;
  int32_t requested_width = 0, requested_height = 0;
  int32_t refused_frame_width = 0, refused_frame_height = 0;
  int32_t refused_window_width = 0, refused_window_height = 0;
  // Something that the picture shows changed outside a frame, a reshape or an exposure (the
  // window manager took the window in or out of full screen, or the renderer has not yet drawn
  // for the window's new size).
  bool redraw_needed = false;
  // The window size of the last swap.
  int32_t swapped_width = 0, swapped_height = 0;
  bool window_follows_frame = true;
  bool presenting = false;
  bool swap_owed = false;
  // The frame's size and the window's size that place_frame works with.
  int32_t frame_width = 0, frame_height = 0;
  int32_t window_width = start_width, window_height = start_height;
  frame_placement placement{};
  // The frame texture; its size may be padded to powers of two.
  GLuint texture = 0;
  int32_t texture_width = 0, texture_height = 0;
  int32_t image_width = 0, image_height = 0;
  // The order of the frame whose pixels the texture holds, and of a frame whose texture could not
  // be made, so that its boxes come only once.
  int64_t texture_order = -1;
  int64_t failed_upload_order = -1;
  GLuint black_texture = 0;
};

window_state state;

// The X11 side of the window; present only in the real window.
struct x11_window {
  Display* display = nullptr;
  unsigned long window = 0;
};
x11_window x11;

// Set by the window watch when the window is gone, whoever destroyed it; from then on nothing is
// drawn and nothing is asked of the window.
std::atomic<bool> window_destroyed{false};

// Full screen through the window manager, where one runs that takes full-screen requests. The
// program asks for a state and follows the state the manager reports, also when the manager
// changes it on its own.
struct manager_full_screen {
  bool used = false;
  int32_t wanted = -1;  // the state asked for and not seen yet: 1 on, 0 off, -1 none
  int64_t deadline_ms = 0;
};
manager_full_screen manager;

// How long a request to the window manager may go unanswered before it counts as refused.
constexpr int64_t window_manager_answer_ms = 500;

mouse_device_record mouse;

// Set when the window lost part of its picture (noted as the window library's connection reads
// the exposure); present_frame then draws it again.
std::atomic<bool> window_exposed{false};

// What the window watch heard about the focus and the window manager's full-screen state, handed
// to the initial thread.
struct window_notice {
  enum kind { focus, full_screen } kind;
  bool on;
};
std::mutex window_notices_mutex;
std::deque<window_notice> window_notices;
// Which key code a held Pause key reported at its press, so that its release matches.
int32_t pause_key_down_code = 0;

const char* program_name = "ostrovane";

bool has_gl() { return x11.window != 0 && !window_destroyed.load(); }

void queue_window_notice(window_notice notice) {
  std::lock_guard<std::mutex> guard(window_notices_mutex);
  window_notices.push_back(notice);
}

// The modifiers that ascii_key_event reads while a character is handed to it: those the character
// was looked up with.
int32_t delivered_modifiers = 0;

// The window library reports Shift, Ctrl and Alt only while the window has the focus. When it
// gets the focus, the held-key table is brought in line with the keys: presses of modifiers held
// down now, then releases of those let go meanwhile. When it loses the focus, only the releases:
// a key pressed elsewhere is not the program's.
void synchronise_modifiers(bool focused) {
  bring_modifiers_in_line(platform::modifiers_down(platform::query_key_states()), focused);
}

// A modifier whose bit is missing from a key event's state has been let go, even when its release
// went to another window: it is released before the key is handled.
void release_modifiers_let_go(void* display, uint32_t state) {
  bring_modifiers_in_line(platform::modifier_keys_possibly_down(display, state), false);
}

void follow_manager_full_screen(bool on);

// Hands what the window watch heard and the key events that arrived so far on.
void deliver_window_events() {
  std::deque<window_notice> notices;
  {
    std::lock_guard<std::mutex> guard(window_notices_mutex);
    notices.swap(window_notices);
  }
  for (const window_notice& notice : notices) {
    if (notice.kind == window_notice::focus) {
      synchronise_modifiers(notice.on);
    } else {
      follow_manager_full_screen(notice.on);
    }
  }
  for (const platform::x11_key_event& event : platform::take_recorded_key_events()) {
    if (event.window == x11.window) handle_window_key(x11.display, event);
  }
}

// The window library's key callbacks tell that key events have come; what they are is taken
// from the events themselves.
void keyboard_down(unsigned char, int, int) { deliver_window_events(); }
void keyboard_up(unsigned char, int, int) { deliver_window_events(); }
void special_down(int, int, int) { deliver_window_events(); }
void special_up(int, int, int) { deliver_window_events(); }

void mouse_button(int button, int button_state, int x, int y) {
  if (button < 0 || button > 2) return;
  const int32_t bit = 1 << button;
  mouse.buttons = button_state == GLUT_DOWN ? (mouse.buttons | bit) : (mouse.buttons & ~bit);
  mouse.x = x;
  mouse.y = y;
  mouse.events += 1;
}

void mouse_motion(int x, int y) {
  const int32_t dx = x - mouse.x;
  const int32_t dy = y - mouse.y;
  mouse.x = x;
  mouse.y = y;
  if (dx != 0 || dy != 0) window_event_hook(3, dx, dy);
}

// The wheel reaches the mouse device as a press and a release of button 4 (forward) or 5 (back).
void mouse_wheel(int, int direction, int x, int y) {
  mouse.x = x;
  mouse.y = y;
  mouse.wheel += direction > 0 ? 1 : -1;
  mouse.events += 2;
}

void window_closed() {
  // freeglut destroys the window after this callback; the shutdown that the exit request starts
  // ends the process.
  platform::x11::set_program_window(0);
  window_event_hook(1, 0, 0);
}

// A library that gives up calls exit: the OpenGL dispatch library does so when an allocation fails
// inside glXSwapBuffers or glXGetProcAddress. Left alone, exit would first run the window library's
// clean-up, which destroys the window and reports that as the close button (the program would end
// with status 0), and then the static destructors, while the other threads still use the console
// state. Registered after the window library's clean-up, this runs before it and ends the process
// at once with status 1.
void end_on_library_exit(int status, void*) {
  char line[128];
  const int length = std::snprintf(
      line, sizeof line, "ostrovane: a library that the program uses ended it (exit status %d)\n", status);
  if (length > 0) {
    const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(length));
    static_cast<void>(written);
  }
  platform::end_process(1);
}

// Why no display mode could be had. The OpenGL dispatch library loads the driver only when the mode
// is asked for, and it cannot when the process has no file descriptor left.
const char* display_mode_failure() {
  const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (probe < 0 && errno == EMFILE) return "no file descriptor is left to load the OpenGL driver";
  if (probe >= 0) close(probe);
  return "the X server offers no double-buffered OpenGL mode with a depth buffer";
}

[[noreturn]] void fatal_window_error(const char* format, va_list arguments) {
  std::fprintf(stderr, "freeglut (%s): ", program_name);
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  platform::end_process(1);
}

void clear_gl_errors() {
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
}

uint32_t next_power_of_two(uint32_t value) {
  uint32_t power = 1;
  while (power < value && power < (1u << 30)) power <<= 1;
  return power;
}

// Makes a texture from the frame's pixels: as they are, padded to powers of two when that fails,
// and through gluBuild2DMipmaps as the last resort. The texture in use is replaced only when the
// new one could be made, so that a failed upload keeps the last picture.
void upload_frame_texture(const display_frame& frame) {
  const int32_t width = frame.frame_width;
  const int32_t height = frame.frame_height;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const auto take = [&](int32_t texture_width, int32_t texture_height) {
    if (state.texture) glDeleteTextures(1, &state.texture);
    state.texture = texture;
    state.image_width = width;
    state.image_height = height;
    state.texture_width = texture_width;
    state.texture_height = texture_height;
  };
  clear_gl_errors();
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, frame.pixels);
  if (glGetError() == GL_NO_ERROR) {
    take(width, height);
    return;
  }

  const uint32_t padded_width = next_power_of_two(static_cast<uint32_t>(width));
  const uint32_t padded_height = next_power_of_two(static_cast<uint32_t>(height));
  std::vector<uint32_t> padded;
  try {
    padded.assign(size_t(padded_width) * padded_height, 0);
  } catch (const std::bad_alloc&) {
    padded.clear();
  }
  if (!padded.empty()) {
    for (int32_t row = 0; row < height; ++row) {
      std::copy(frame.pixels + size_t(row) * width, frame.pixels + size_t(row + 1) * width,
                padded.begin() + size_t(row) * padded_width);
    }
    clear_gl_errors();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(padded_width),
                 static_cast<GLsizei>(padded_height), 0, GL_BGRA, GL_UNSIGNED_BYTE, padded.data());
    if (glGetError() == GL_NO_ERROR) {
      take(static_cast<int32_t>(padded_width), static_cast<int32_t>(padded_height));
      return;
    }
  }

  clear_gl_errors();
  if (gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, width, height, GL_BGRA, GL_UNSIGNED_BYTE, frame.pixels) ==
      0) {
    take(width, height);
    return;
  }
  // The number shown is OpenGL's own error, not the GLU result code.
  const GLenum error = glGetError();
  glDeleteTextures(1, &texture);
  platform::message_box("Alert", "gluBuild2DMipmaps failed", platform::box_buttons::ok);
  char number[32];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(error));
  platform::message_box("Alert", number, platform::box_buttons::ok);
  // The texture that failed is gone; the one in use stays bound for the picture drawn with it.
  if (state.texture) glBindTexture(GL_TEXTURE_2D, state.texture);
}

// Draws a texture over a rectangle of window pixels, with texture coordinates from (s1, t1) to
// (s2, t2).
void draw_textured_rectangle(GLuint texture, float x1, float y1, float x2, float y2, float s1, float t1,
                             float s2, float t2, bool smoothing) {
  glBindTexture(GL_TEXTURE_2D, texture);
  const GLint filter = smoothing ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  const GLfloat vertices[] = {x1, y1, x2, y1, x2, y2, x1, y1, x2, y2, x1, y2};
  const GLfloat coordinates[] = {s1, t1, s2, t1, s2, t2, s1, t1, s2, t2, s1, t2};
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

void draw_black_strips() {
  const frame_placement& p = state.placement;
  if (!state.black_texture) {
    const uint32_t black = 0xFF000000u;
    glGenTextures(1, &state.black_texture);
    glBindTexture(GL_TEXTURE_2D, state.black_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_BYTE, &black);
  }
  const float ww = static_cast<float>(state.window_width);
  const float wh = static_cast<float>(state.window_height);
  if (p.x1 > 0) {
    draw_textured_rectangle(state.black_texture, 0, 0, static_cast<float>(p.x1), wh, 0, 0, 1, 1, false);
    draw_textured_rectangle(state.black_texture, static_cast<float>(p.x2 + 1), 0, ww, wh, 0, 0, 1, 1, false);
  }
  if (p.y1 > 0) {
    draw_textured_rectangle(state.black_texture, 0, 0, ww, static_cast<float>(p.y1), 0, 0, 1, 1, false);
    draw_textured_rectangle(state.black_texture, 0, static_cast<float>(p.y2 + 1), ww, wh, 0, 0, 1, 1, false);
  }
}

void draw_frame(const display_frame& frame) {
  if (framebuffer_object_supported && glBindFramebufferEXT) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glViewport(0, 0, state.window_width, state.window_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, state.window_width, state.window_height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  // The texture is made when another frame is drawn. A frame whose texture could not be made is
  // tried once: its boxes are not shown again at every redraw, and the next frame is tried afresh.
  // When it cannot be made, the frame before it is drawn again, so the window keeps its last
  // picture.
  const int64_t order = frame.order.load();
  if (order != state.texture_order && order != state.failed_upload_order) {
    const GLuint before = state.texture;
    upload_frame_texture(frame);
    if (state.texture != before) {
      state.texture_order = order;
    } else {
      state.failed_upload_order = order;
      platform::message_box("Alert", "Invalid software_screen_hardware_frame!!", platform::box_buttons::ok);
    }
  }
  if (!state.texture) return;

  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_ALWAYS, 0.0f);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

  const frame_placement& p = state.placement;
  const float left = std::nearbyint(0.0f * p.scale_x) + static_cast<float>(p.x1);
  const float top = std::nearbyint(0.0f * p.scale_y) + static_cast<float>(p.y1);
  // The texture holds the frame drawn; after a failed upload, the one before it.
  const float width = std::trunc(static_cast<float>(state.image_width) * p.scale_x + 0.99f);
  const float height = std::trunc(static_cast<float>(state.image_height) * p.scale_y + 0.99f);
  const float s1 = 0.01f / static_cast<float>(state.texture_width);
  const float t1 = 0.01f / static_cast<float>(state.texture_height);
  const float s2 =
      (static_cast<float>(state.image_width) - 1 + 0.99f) / static_cast<float>(state.texture_width);
  const float t2 =
      (static_cast<float>(state.image_height) - 1 + 0.99f) / static_cast<float>(state.texture_height);
  draw_textured_rectangle(state.texture, left, top, left + width, top + height, s1, t1, s2, t2, p.smoothing);
  if (full_screen_mode.load() == 2 && p.strips) draw_black_strips();
  glDisable(GL_TEXTURE_2D);
}

// Asks the window library for a window of the frame's size and tells the window manager that
// this is the only size the window has. The resize is pending until a reshape answers it, or
// until the manager's time to answer has passed.
void request_window_size(int32_t width, int32_t height) {
  state.resize_pending = true;
  state.requested_width = width;
  state.requested_height = height;
  state.resize_deadline_ms = platform::clock_ms() + window_manager_answer_ms;
  if (!has_gl()) return;
  platform::x11::fix_window_size(x11.display, x11.window, width, height);
  glutReshapeWindow(width, height);
  glutPostRedisplay();
}

// The full-screen mode follows the state that the window manager reports. A report that answers
// the program's own request only ends the wait for it; one that comes unasked (the manager's own
// key or menu) changes the mode: out of full screen the window is windowed again with its fixed
// size, into full screen it shows the frame stretched.
void follow_manager_full_screen(bool on) {
  if (manager.wanted != -1) {
    if (static_cast<int32_t>(on) == manager.wanted) manager.wanted = -1;
    return;
  }
  const int32_t mode = full_screen_mode.load();
  if (!on && mode != 0) {
    full_screen_mode = 0;
    full_screen_request = -1;
    if (has_gl() && state.frame_width > 0) {
      platform::x11::fix_window_size(x11.display, x11.window, state.frame_width, state.frame_height);
    }
    state.redraw_needed = true;
  } else if (on && mode == 0) {
    full_screen_mode = 1;
    smoothing_flag = 0;
    full_screen_request = -1;
    if (has_gl()) platform::x11::fix_window_size(x11.display, x11.window, 0, 0);
    state.redraw_needed = true;
  }
}

// Requests that the window manager did not answer in time count as refused: a resize no longer
// holds up the full-screen steps, and a full-screen state that did not come is given up, the mode
// following the state the window has.
void give_up_unanswered_requests() {
  const int64_t now = platform::clock_ms();
  if (state.resize_pending && state.resize_deadline_ms != 0 && now >= state.resize_deadline_ms) {
    state.resize_pending = false;
    state.resize_deadline_ms = 0;
    state.refused_frame_width = state.requested_width;
    state.refused_frame_height = state.requested_height;
    state.refused_window_width = state.reported_width;
    state.refused_window_height = state.reported_height;
  }
  if (manager.wanted != -1 && now >= manager.deadline_ms) {
    manager.wanted = -1;
    follow_manager_full_screen(has_gl() && platform::x11::full_screen_state(x11.display, x11.window) == 1);
  }
}

}  // namespace

void handle_window_key(void* display, const platform::x11_key_event& event) {
  release_modifiers_let_go(display, event.state);
  const platform::window_key key = platform::translate_key_event(display, event);
  const int32_t down = event.down ? 1 : 0;
  switch (key.kind) {
    case platform::window_key_kind::character:
      delivered_modifiers = key.modifiers;
      ascii_key_event(static_cast<uint8_t>(key.value), down);
      delivered_modifiers = 0;
      break;
    case platform::window_key_kind::special:
      special_key_event(key.value, down);
      break;
    case platform::window_key_kind::pause:
    case platform::window_key_kind::break_key:
      // The release matches the press even when Ctrl went up in between.
      if (event.down) {
        pause_key_down_code = key.kind == platform::window_key_kind::break_key ? key_break : key_pause;
        window_event_hook(2, pause_key_down_code, 1);
      } else {
        window_event_hook(2, pause_key_down_code != 0 ? pause_key_down_code : key_pause, -1);
        pause_key_down_code = 0;
      }
      break;
    case platform::window_key_kind::none:
      break;
  }
  // The keyboard input device takes every plain key message, not the system keys.
  const int32_t scan_code = platform::scan_code_for_keycode(event.keycode);
  if (scan_code >= 0 && !key.system_key) device_key_hook(scan_code, down);
}

void handle_focus_change(bool focused) { synchronise_modifiers(focused); }

int32_t window_key_modifiers() { return delivered_modifiers; }

void note_window_exposed() { window_exposed = true; }

const mouse_device_record& mouse_device() { return mouse; }

void reset_window_state() {
  state = window_state{};
  x11 = x11_window{};
  mouse = mouse_device_record{};
  pause_key_down_code = 0;
  window_exposed = false;
  window_destroyed = false;
  manager = manager_full_screen{};
  std::lock_guard<std::mutex> guard(window_notices_mutex);
  window_notices.clear();
}

frame_placement compute_frame_placement(int32_t frame_width, int32_t frame_height, int32_t window_width,
                                        int32_t window_height, int32_t full_screen, int32_t smoothing) {
  // Windowed resize modes that stretch a windowed frame are not used here, so windowed frames are
  // never scaled.
  const bool scaling = full_screen == 1 || full_screen == 2;
  const bool keep_aspect = full_screen == 2;
  frame_placement p{};
  p.smoothing = scaling && smoothing != 0;
  if (frame_width == window_width && frame_height == window_height) {
    p = frame_placement{0,     0,    frame_width - 1, frame_height - 1, frame_width, frame_height, 1.0f, 1.0f,
                        false, false};
    return p;
  }
  p.x1 = 0;
  p.y1 = 0;
  p.x2 = frame_width - 1;
  p.y2 = frame_height - 1;
  if (scaling && frame_width > 0 && frame_height > 0 && window_width > 0 && window_height > 0) {
    const float window_aspect = static_cast<float>(window_width) / static_cast<float>(window_height);
    const float frame_aspect = static_cast<float>(frame_width) / static_cast<float>(frame_height);
    if (!keep_aspect || window_aspect == frame_aspect) {
      p.x2 = window_width - 1;
      p.y2 = window_height - 1;
    } else if (window_aspect > frame_aspect) {
      const int32_t width = static_cast<int32_t>(static_cast<float>(window_height) * frame_aspect);
      p.x1 = window_width / 2 - width / 2;
      p.x2 = p.x1 + width - 1;
      p.y2 = window_height - 1;
      p.strips = true;
    } else {
      const int32_t height = static_cast<int32_t>(static_cast<float>(window_width) / frame_aspect);
      p.y1 = window_height / 2 - height / 2;
      p.x2 = window_width - 1;
      p.y2 = p.y1 + height - 1;
      p.strips = true;
    }
  }
  p.width = p.x2 - p.x1 + 1;
  p.height = p.y2 - p.y1 + 1;
  p.scale_x = frame_width > 0 ? static_cast<float>(p.width) / static_cast<float>(frame_width) : 1.0f;
  p.scale_y = frame_height > 0 ? static_cast<float>(p.height) / static_cast<float>(frame_height) : 1.0f;
  return p;
}

void place_frame() {
  state.placement =
      compute_frame_placement(state.frame_width, state.frame_height, state.window_width, state.window_height,
                              full_screen_mode.load(), smoothing_flag.load());
}

present_step present_frame_step() {
  present_step step{};
  // Choose the candidate: the newest ready frame above the shown one, else the shown one.
  for (;;) {
    int shown = -1;
    for (int i = 0; i < 3; ++i) {
      if (display_frames[i].frame_state.load(std::memory_order_acquire) == frame_shown) shown = i;
    }
    int64_t newest = shown >= 0 ? display_frames[shown].order.load() : 0;
    int candidate = -1;
    for (int i = 0; i < 3; ++i) {
      if (display_frames[i].frame_state.load(std::memory_order_acquire) == frame_ready &&
          display_frames[i].order.load() > newest) {
        newest = display_frames[i].order.load();
        candidate = i;
      }
    }
    if (candidate < 0) {
      if (shown < 0) return step;
      step.frame = shown;
      step.already_shown = true;
      break;
    }
    int32_t ready = frame_ready;
    // compose_display_frame may claim the frame between the look and this move; then look again.
    if (!display_frames[candidate].frame_state.compare_exchange_strong(ready, frame_shown,
                                                                       std::memory_order_acq_rel)) {
      continue;
    }
    const int64_t order = display_frames[candidate].order.load();
    for (int i = 0; i < 3; ++i) {
      if (i == candidate || display_frames[i].order.load() >= order) continue;
      int32_t old_state = display_frames[i].frame_state.load(std::memory_order_acquire);
      if (old_state == frame_ready || old_state == frame_shown) {
        display_frames[i].frame_state.compare_exchange_strong(old_state, frame_empty,
                                                              std::memory_order_acq_rel);
      }
    }
    step.frame = candidate;
    break;
  }

  // The picture in the window changes only with another frame, a new window size or full-screen
  // step, or when the window system lost it. A compose attempt that found the page unchanged
  // leaves the same picture, so it is not drawn again: redrawing it about 31 times a second would
  // keep a software renderer busy while the program only waits. A full-screen request that waits
  // for a resize is looked at on every pass, but draws nothing until it is applied.
  // A picture owed since the program was suspended is drawn once the suspension ends.
  give_up_unanswered_requests();
  const bool exposed = window_exposed.exchange(false);
  const bool swap_owed = state.swap_owed && suspend_flag.load() == 0;
  bool redraw = !step.already_shown || exposed || swap_owed || state.reshape_flag || state.redraw_needed;
  if (!redraw && full_screen_request.load() == -1) return step;
  state.reshape_flag = false;
  state.redraw_needed = false;
  const display_frame& frame = display_frames[step.frame];
  state.frame_width = frame.frame_width;
  state.frame_height = frame.frame_height;

  if (full_screen_mode.load() == 0 && full_screen_request.load() == -1) {
    const bool size_changed =
        state.frame_width != state.last_frame_width || state.frame_height != state.last_frame_height;
    state.last_frame_width = state.frame_width;
    state.last_frame_height = state.frame_height;
    const bool window_differs =
        state.frame_width != state.reported_width || state.frame_height != state.reported_height;
    const bool refused_before = state.frame_width == state.refused_frame_width &&
                                state.frame_height == state.refused_frame_height &&
                                state.reported_width == state.refused_window_width &&
                                state.reported_height == state.refused_window_height;
    if (window_differs && (state.window_follows_frame || size_changed) && !refused_before) {
      request_window_size(state.frame_width, state.frame_height);
      step.resize_requested = true;
    }
  }

  const int32_t request = full_screen_request.load();
  if (!state.resize_pending && request != -1) {
    const int32_t mode = full_screen_mode.load();
    if (request == 0) {
      if (mode != 0) {
        if (manager.used && has_gl()) {
          platform::x11::request_full_screen_state(x11.display, x11.window, false);
          manager.wanted = 0;
          manager.deadline_ms = platform::clock_ms() + window_manager_answer_ms;
        } else if (has_gl() && glutGet(GLUT_FULL_SCREEN)) {
          glutLeaveFullScreen();
        }
        request_window_size(state.frame_width, state.frame_height);
        step.left_full_screen = true;
      }
      full_screen_mode = 0;
    } else {
      if (mode == 0) {
        if (has_gl()) {
          // The fixed size would keep the window manager from making the window full screen.
          platform::x11::fix_window_size(x11.display, x11.window, 0, 0);
          if (manager.used) {
            platform::x11::request_full_screen_state(x11.display, x11.window, true);
            manager.wanted = 1;
            manager.deadline_ms = platform::clock_ms() + window_manager_answer_ms;
          } else {
            glutFullScreen();
          }
        }
        step.entered_full_screen = true;
      }
      full_screen_mode = request;
    }
    full_screen_request = -1;
    redraw = true;
  }
  if (!redraw) return step;
  step.draw = true;

  state.window_width = state.reported_width;
  state.window_height = state.reported_height;
  place_frame();
  // While the program is suspended the window keeps the picture of the last swap, so nothing is
  // drawn: the software renderer learns a new window size only from a draw, and a second size
  // taken without a swap in between would leave its buffer at the first one. The picture is drawn
  // for the window's size of the moment once the suspension ends.
  state.swap_owed = suspend_flag.load() != 0;
  if (!state.swap_owed) {
    if (has_gl()) draw_frame(frame);
    step.swapped = true;
    if (has_gl()) glutSwapBuffers();
    // The software renderer takes a new window size for its buffer only at a swap, so the first
    // picture drawn after the window changed size may have been drawn into a buffer of the old
    // size. It is drawn once more at the next pass.
    if (state.window_width != state.swapped_width || state.window_height != state.swapped_height) {
      state.swapped_width = state.window_width;
      state.swapped_height = state.window_height;
      state.redraw_needed = true;
    }
  }
  return step;
}

void present_frame() {
  if (state.presenting) return;
  state.presenting = true;
  present_frame_step();
  state.presenting = false;
}

void redisplay_timer(int32_t) {
  // The close button destroys the window while this timer may still be armed, and another
  // program may destroy it too; without a window there is nothing to redisplay, and freeglut
  // would treat the request as a fatal error.
  if (window_destroyed.load() || (has_gl() && glutGetWindow() == 0)) return;
  // Keys for which the window library calls no callback (Shift+Tab, Pause) are handed on here.
  deliver_window_events();
  glutPostRedisplay();
  // One cycle lasts one display period (16 ms at 60 per second). The whole period is left to the
  // timer rather than split into a blocking sleep and a shorter timer: the event loop then wakes
  // once a cycle, and keys and exposures are not held up by the sleep.
  int delay = static_cast<int>(1000.0 / display_rate);
  if (delay <= 0) delay = 1;
  glutTimerFunc(
      static_cast<unsigned int>(delay), [](int value) { redisplay_timer(value); }, 0);
}

void reshape_handler(int32_t width, int32_t height) {
  state.previous_width = state.reported_width;
  state.previous_height = state.reported_height;
  state.reported_width = width;
  state.reported_height = height;
  state.resize_pending = false;
  state.resize_deadline_ms = 0;
  state.reshape_flag = true;
}

window_sizes current_window_sizes() {
  return window_sizes{state.reported_width, state.reported_height, state.resize_pending, state.reshape_flag};
}

int32_t run_window(int32_t argument_count, char** argument_vector) {
  // The program thread already runs and may show an error box while the window is being made; the
  // box needs our glyphs when the X server has no font of its own.
  platform::set_message_box_glyphs(glyph_data_8x16);
  if (argument_count > 0 && argument_vector && argument_vector[0]) program_name = argument_vector[0];
  int glut_argument_count = argument_count;
  glutInitErrorFunc(fatal_window_error);
  glutInit(&glut_argument_count, argument_vector);
  on_exit(end_on_library_exit, nullptr);
  glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
  glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
  glutInitWindowSize(start_width, start_height);
  if (glutGet(GLUT_DISPLAY_MODE_POSSIBLE) == 0) {
    std::fprintf(stderr, "ostrovane: no display mode for the window: %s\n", display_mode_failure());
    platform::end_process(1);
  }
  glutCreateWindow("Untitled");

  x11.display = glXGetCurrentDisplay();
  x11.window = glXGetCurrentDrawable();
  platform::x11::set_program_window(x11.window);
  platform::x11::name_window(x11.display, x11.window, "Untitled");
  platform::x11::fix_window_size(x11.display, x11.window, start_width, start_height);
  platform::x11::set_detectable_auto_repeat(x11.display);
  platform::record_key_events(x11.display);
  platform::watch_exposures(x11.display, note_window_exposed);
  manager.used = platform::x11::window_manager_supports(
      x11.display, platform::x11::atoms(x11.display).net_wm_state_fullscreen);
  Display* const window_library_display = x11.display;
  platform::window_watch_handlers watch;
  watch.focus = [](bool focused) { queue_window_notice({window_notice::focus, focused}); };
  watch.full_screen = [](bool on) { queue_window_notice({window_notice::full_screen, on}); };
  // The close button's window is destroyed by the window library, any other by another program:
  // either way the program ends as for the close button. Requests that the window library still
  // makes for the window fail from now on; they are ignored instead of ending the process.
  watch.destroyed = [window_library_display] {
    // The server closes a client's connection before it destroys the client's windows: the window
    // gone together with the window library's connection is a lost connection, not a close.
    platform::end_if_x_connection_lost(window_library_display);
    window_destroyed = true;
    platform::x11::take_error_trap(window_library_display);
    platform::x11::set_program_window(0);
    window_event_hook(1, 0, 0);
  };
  platform::start_window_watch(x11.window, std::move(watch));

  const GLenum glew_result = glewInit();
  if (glew_result != GLEW_OK) {
    platform::message_box("Alert", reinterpret_cast<const char*>(glewGetErrorString(glew_result)),
                          platform::box_buttons::ok);
  }
  framebuffer_object_supported = glewIsSupported("GL_EXT_framebuffer_object");

  set_modifier_source(window_key_modifiers);
  glutDisplayFunc(present_frame);
  glutTimerFunc(
      8, [](int value) { redisplay_timer(value); }, 0);
  glutKeyboardFunc(keyboard_down);
  glutKeyboardUpFunc(keyboard_up);
  glutSpecialFunc(special_down);
  glutSpecialUpFunc(special_up);
  glutMouseFunc(mouse_button);
  glutMotionFunc(mouse_motion);
  glutPassiveMotionFunc(mouse_motion);
  glutReshapeFunc([](int width, int height) { reshape_handler(width, height); });
  glutMouseWheelFunc(mouse_wheel);
  glutCloseFunc(window_closed);
  glutMainLoop();

  // The loop returns once the close button has destroyed the window. The exit request raised by
  // the close callback makes the housekeeping thread end the process; this thread must not end
  // it first.
  x11 = x11_window{};
  for (;;) platform::sleep_ms(16);
  return 0;
}

}  // namespace console
