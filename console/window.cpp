// The window's policy: present_frame draws the newest display frame, sizing the window to the
// frame and stepping it through full screen; the window's events go to the key handlers, the
// held-key table and the mouse device. The window itself is platform/window.h.
//
// Everything here runs on the initial thread, inside the window's event loop: events arrive in
// the order of the window's queue (platform/window.cpp says which order holds), and after each
// batch present_frame looks whether there is anything to draw (a frame made ready, a reshape, an
// exposure, a full-screen step, the end of a suspension).
#include "console/window_steps.h"

#include <algorithm>
#include <string>

#include "console/display_frames.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "platform/clock.h"
#include "platform/key_states.h"
#include "platform/message_box.h"
#include "platform/threads.h"

namespace console {

bool framebuffer_object_supported = false;

namespace {

constexpr int32_t start_width = 640;
constexpr int32_t start_height = 400;

// Full-screen modes and the request's "nothing pending".
constexpr int32_t windowed = 0;
constexpr int32_t stretched = 1;
constexpr int32_t aspect_kept = 2;
constexpr int32_t no_request = -1;

// How long a request to the window manager may go unanswered before it counts as refused.
constexpr int64_t window_manager_answer_ms = 500;

// The window's size as reported, and the size asked of it. A size that no reshape answered in
// time was refused: the window is not asked for it again until the frame or the window changes.
struct size_state {
  int32_t reported_width = start_width, reported_height = start_height;
  bool resize_pending = true;
  bool reshape_flag = false;
  int64_t resize_deadline_ms = 0;
  // The window opens with the start size fixed.
  int32_t requested_width = start_width, requested_height = start_height;
  // The size asked before the one asked now (the window's fixed size until then).
  int32_t earlier_width = 0, earlier_height = 0;
  int32_t refused_frame_width = 0, refused_frame_height = 0;
  int32_t refused_window_width = 0, refused_window_height = 0;
  // The size for which the window was mapped again, so that it is mapped again once for a size.
  int32_t mapped_again_width = 0, mapped_again_height = 0;
};

// What the picture in the window shows and what it owes.
struct picture_state {
  // Something that the picture shows changed outside a frame or a reshape: an exposure, the
  // window manager's full-screen change, a renderer not yet drawn at the window's new size.
  bool redraw_needed = false;
  // The program was suspended at a draw: the picture is drawn once the suspension ends.
  bool swap_owed = false;
  bool presenting = false;
  // The window size of the last swap.
  int32_t swapped_width = 0, swapped_height = 0;
  // The frame's size and the window's size that the placement was worked out for, and the placement.
  int32_t frame_width = 0, frame_height = 0;
  int32_t window_width = start_width, window_height = start_height;
  frame_placement placement{};
};

// Full screen through the window manager, where one takes full-screen requests. The program asks
// for a state and follows the state the manager reports, also when the manager changes it on its
// own.
struct manager_full_screen {
  int32_t wanted = -1;  // the state asked for and not seen yet: 1 on, 0 off, -1 none
  int64_t deadline_ms = 0;
};

size_state sizes;
picture_state picture;
manager_full_screen manager;
mouse_device_record mouse;
platform::window_port* port = nullptr;

// The clock that the manager's time to answer runs on (a test's own clock in tests).
int64_t (*window_clock)() = platform::clock_ms;

// Which key code a held Pause key reported at its press, so that its release matches.
int32_t pause_key_down_code = 0;

bool manager_takes_full_screen() { return port != nullptr && port->manager_takes_full_screen(); }

// Asks for a window of the frame's size. The resize is pending until a reshape answers it, or
// until the manager's time to answer has passed.
void request_window_size(int32_t width, int32_t height) {
  if (width != sizes.requested_width || height != sizes.requested_height) {
    sizes.earlier_width = sizes.requested_width;
    sizes.earlier_height = sizes.requested_height;
  }
  sizes.resize_pending = true;
  sizes.requested_width = width;
  sizes.requested_height = height;
  sizes.resize_deadline_ms = window_clock() + window_manager_answer_ms;
  if (port) port->request_size(width, height);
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
  if (!on && mode != windowed) {
    full_screen_mode = windowed;
    full_screen_request = no_request;
    if (port && picture.frame_width > 0) port->fix_size(picture.frame_width, picture.frame_height);
    picture.redraw_needed = true;
  } else if (on && mode == windowed) {
    full_screen_mode = stretched;
    smoothing_flag = 0;
    full_screen_request = no_request;
    if (port) port->fix_size(0, 0);
    picture.redraw_needed = true;
  }
}

// Whether a size that the manager refused is refused only until the manager takes the window on
// again: the manager answered the request by keeping the window at the size fixed before, which is
// smaller than the one asked now, so that part of the picture is cut off. Such a manager sizes the
// window by its fixed size, but only when it takes the window on or lays its windows out anew (dwm:
// a window that it tiles gets the fixed size that it had at the last layout, and keeps it while
// the program asks for another). Once for each size.
bool window_kept_at_its_earlier_fixed_size() {
  const bool cut_off =
      sizes.reported_width < sizes.requested_width || sizes.reported_height < sizes.requested_height;
  const bool earlier_size =
      sizes.reported_width == sizes.earlier_width && sizes.reported_height == sizes.earlier_height;
  const bool mapped_again_before = sizes.mapped_again_width == sizes.requested_width &&
                                   sizes.mapped_again_height == sizes.requested_height;
  return port != nullptr && full_screen_mode.load() == windowed && cut_off && earlier_size &&
         !mapped_again_before && port->size_kept_by_the_manager();
}

// Requests that the window manager did not answer in time count as refused: a resize no longer
// holds up the full-screen steps, and a full-screen state that did not come is given up, the mode
// following the state the window has. A window that the manager keeps at its earlier fixed size is
// mapped again and asked once more as soon as the manager's answer says so, not after the time to
// answer: the manager takes it on anew with the fixed size it has now, and the moment in which the
// window is not mapped (a key typed then reaches no window) comes right after the program changed
// its screen, rather than while the program may be waiting for keys.
void give_up_unanswered_requests() {
  const int64_t now = window_clock();
  const bool resize_waiting = sizes.resize_pending && sizes.resize_deadline_ms != 0;
  if (resize_waiting && window_kept_at_its_earlier_fixed_size()) {
    sizes.mapped_again_width = sizes.requested_width;
    sizes.mapped_again_height = sizes.requested_height;
    port->map_again();
    request_window_size(sizes.requested_width, sizes.requested_height);
  } else if (resize_waiting && now >= sizes.resize_deadline_ms) {
    sizes.resize_pending = false;
    sizes.resize_deadline_ms = 0;
    sizes.refused_frame_width = sizes.requested_width;
    sizes.refused_frame_height = sizes.requested_height;
    sizes.refused_window_width = sizes.reported_width;
    sizes.refused_window_height = sizes.reported_height;
  }
  if (manager.wanted != -1 && now >= manager.deadline_ms) {
    manager.wanted = -1;
    follow_manager_full_screen(port != nullptr && port->full_screen_state());
  }
}

// Windowed, the window is asked for the frame's size whenever the reported size differs (for
// instance after the user maximised it), unless that size was refused for this window size.
bool follow_frame_size() {
  if (full_screen_mode.load() != windowed || full_screen_request.load() != no_request) return false;
  const bool window_differs =
      picture.frame_width != sizes.reported_width || picture.frame_height != sizes.reported_height;
  const bool refused_before = picture.frame_width == sizes.refused_frame_width &&
                              picture.frame_height == sizes.refused_frame_height &&
                              sizes.reported_width == sizes.refused_window_width &&
                              sizes.reported_height == sizes.refused_window_height;
  if (!window_differs || refused_before) return false;
  request_window_size(picture.frame_width, picture.frame_height);
  return true;
}

void ask_manager_for_full_screen(bool on) {
  port->set_full_screen(on);
  if (!manager_takes_full_screen()) return;
  manager.wanted = on ? 1 : 0;
  manager.deadline_ms = window_clock() + window_manager_answer_ms;
}

// Applies a waiting full-screen request once no resize is pending. Returns whether one was applied.
bool apply_full_screen_request(present_step& step) {
  const int32_t request = full_screen_request.load();
  if (sizes.resize_pending || request == no_request) return false;
  const int32_t mode = full_screen_mode.load();
  if (request == windowed) {
    if (mode != windowed) {
      if (port) ask_manager_for_full_screen(false);
      request_window_size(picture.frame_width, picture.frame_height);
      step.left_full_screen = true;
    }
  } else if (mode == windowed) {
    if (port) {
      // The fixed size would keep the window from taking the screen's size.
      port->fix_size(0, 0);
      ask_manager_for_full_screen(true);
    }
    step.entered_full_screen = true;
  }
  full_screen_mode = request;
  full_screen_request = no_request;
  return true;
}

// Shows the boxes of a frame that could not be drawn.
void report_draw_outcome(const platform::draw_outcome& outcome) {
  if (outcome.upload_failed) {
    platform::message_box("Alert", "gluBuild2DMipmaps failed", platform::box_buttons::ok);
    platform::message_box("Alert", std::to_string(outcome.gl_error), platform::box_buttons::ok);
    platform::message_box("Alert", "Invalid software_screen_hardware_frame!!", platform::box_buttons::ok);
  }
}

// Draws the frame and swaps, unless the program is suspended: the window then keeps the picture
// of the last swap, and the software renderer, which learns a new window size only from a draw,
// never takes two sizes without a swap between them.
void draw_and_swap(const display_frame& frame, present_step& step) {
  picture.window_width = sizes.reported_width;
  picture.window_height = sizes.reported_height;
  picture.placement =
      compute_frame_placement(picture.frame_width, picture.frame_height, picture.window_width,
                              picture.window_height, full_screen_mode.load(), smoothing_flag.load());
  picture.swap_owed = suspend_flag.load() != 0;
  if (picture.swap_owed) return;
  if (port) {
    const platform::frame_image image{frame.pixels, frame.frame_width, frame.frame_height, frame.order()};
    report_draw_outcome(port->draw(image, picture.placement, picture.window_width, picture.window_height));
    port->swap();
  }
  step.swapped = true;
  // The software renderer takes a new window size for its buffer only at a swap, so the first
  // picture drawn after the window changed size may have been drawn into a buffer of the old size.
  // It is drawn once more at the next pass.
  if (picture.window_width != picture.swapped_width || picture.window_height != picture.swapped_height) {
    picture.swapped_width = picture.window_width;
    picture.swapped_height = picture.window_height;
    picture.redraw_needed = true;
  }
}

void handle_mouse_event(const platform::window_event& event) {
  using kind = platform::window_event_kind;
  // Buttons beyond the three of the mouse device are not its own.
  if (event.kind == kind::mouse_button && (event.button < 0 || event.button > 2)) return;
  const int32_t dx = event.x - mouse.x;
  const int32_t dy = event.y - mouse.y;
  mouse.x = event.x;
  mouse.y = event.y;
  if (event.kind == kind::mouse_motion) {
    if (dx != 0 || dy != 0) window_event_hook(window_event_mouse_motion, dx, dy);
  } else if (event.kind == kind::mouse_wheel) {
    // The wheel reaches the mouse device as a press and a release of button 4 (forward) or 5.
    mouse.wheel += event.button;
    mouse.events += 2;
  } else {
    const int32_t bit = 1 << event.button;
    mouse.buttons = event.on ? (mouse.buttons | bit) : (mouse.buttons & ~bit);
    mouse.events += 1;
  }
}

void notify_frame_ready() {
  platform::window_event event;
  event.kind = platform::window_event_kind::frame_ready;
  platform::post_window_event(event);
}

}  // namespace

void handle_window_key(const platform::key_event& event) {
  bring_modifiers_in_line(event.possibly_down, false);
  const int32_t down = event.down ? 1 : 0;
  switch (event.key.kind) {
    case platform::window_key_kind::character:
      ascii_key_event(static_cast<uint8_t>(event.key.value), down);
      break;
    case platform::window_key_kind::special:
      special_key_event(event.key.value, down);
      break;
    case platform::window_key_kind::pause:
    case platform::window_key_kind::break_key:
      // The release matches the press even when Ctrl went up in between.
      if (event.down) {
        pause_key_down_code = event.key.kind == platform::window_key_kind::break_key ? key_break : key_pause;
        window_event_hook(window_event_pause_or_break, pause_key_down_code, 1);
      } else {
        window_event_hook(window_event_pause_or_break,
                          pause_key_down_code != 0 ? pause_key_down_code : key_pause, -1);
        pause_key_down_code = 0;
      }
      break;
    case platform::window_key_kind::none:
      break;
  }
  // The keyboard input device takes every plain key message, not the system keys.
  if (event.scan_code >= 0 && !event.key.system_key) device_key_hook(event.scan_code, down);
}

// The window reports Shift, Ctrl and Alt only while it has the focus. When it gets the focus, the
// held-key table is brought in line with the keys: presses of modifiers held down now, then
// releases of those let go meanwhile. When it loses the focus, only the releases: a key pressed
// elsewhere is not the program's.
void handle_focus_change(bool focused) {
  bring_modifiers_in_line(platform::modifiers_down(platform::query_key_states()), focused);
}

void handle_window_event(const platform::window_event& event) {
  using kind = platform::window_event_kind;
  switch (event.kind) {
    case kind::key:
      handle_window_key(event.key);
      break;
    case kind::focus:
      handle_focus_change(event.on);
      break;
    case kind::full_screen:
      follow_manager_full_screen(event.on);
      break;
    case kind::exposed:
      picture.redraw_needed = true;
      break;
    case kind::reshaped:
      reshape_handler(event.x, event.y);
      break;
    case kind::close_request:
    case kind::destroyed:
      // Either way the program ends as for the close button; the window is gone.
      port = nullptr;
      window_event_hook(window_event_close_button, 0, 0);
      break;
    case kind::frame_ready:
      break;
    case kind::mouse_button:
    case kind::mouse_motion:
    case kind::mouse_wheel:
      handle_mouse_event(event);
      break;
  }
}

int64_t next_window_deadline_ms() {
  // A picture owed for a frame already taken (the second draw after the window changed size, or an
  // exposure that came while the pass ran) is drawn at once, not when another event happens to
  // come: the window may have nothing else to say.
  if ((picture.redraw_needed || sizes.reshape_flag) && picture.frame_width > 0) {
    return std::max<int64_t>(1, window_clock());
  }
  int64_t deadline = 0;
  if (sizes.resize_pending && sizes.resize_deadline_ms != 0) deadline = sizes.resize_deadline_ms;
  if (manager.wanted != -1 && (deadline == 0 || manager.deadline_ms < deadline))
    deadline = manager.deadline_ms;
  return deadline;
}

const mouse_device_record& mouse_device() { return mouse; }

void use_window_port(platform::window_port* window) { port = window; }

void reset_window_state() {
  sizes = size_state{};
  picture = picture_state{};
  manager = manager_full_screen{};
  mouse = mouse_device_record{};
  pause_key_down_code = 0;
  port = nullptr;
}

frame_placement compute_frame_placement(int32_t frame_width, int32_t frame_height, int32_t window_width,
                                        int32_t window_height, int32_t full_screen, int32_t smoothing) {
  // Windowed resize modes that stretch a windowed frame are not used here, so windowed frames are
  // never scaled.
  const bool scaling = full_screen == stretched || full_screen == aspect_kept;
  const bool keep_aspect = full_screen == aspect_kept;
  frame_placement p{};
  p.smoothing = scaling && smoothing != 0;
  if (frame_width == window_width && frame_height == window_height) {
    return frame_placement{
        0, 0, frame_width - 1, frame_height - 1, frame_width, frame_height, 1.0f, 1.0f, false, false};
  }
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

present_step present_frame_step() {
  present_step step{};
  give_up_unanswered_requests();
  step.frame = take_newest_frame(&step.already_shown);
  if (step.frame < 0) return step;

  // The picture changes only with another frame, a new window size or full-screen step, or when
  // the window lost it; an unchanged page is not drawn again, so that a software renderer stays
  // idle while the program waits. A picture owed since the program was suspended is drawn once the
  // suspension ends.
  const bool swap_owed = picture.swap_owed && suspend_flag.load() == 0;
  bool redraw = !step.already_shown || swap_owed || sizes.reshape_flag || picture.redraw_needed;
  if (!redraw && full_screen_request.load() == no_request) return step;
  sizes.reshape_flag = false;
  picture.redraw_needed = false;
  const display_frame& frame = display_frames[step.frame];
  picture.frame_width = frame.frame_width;
  picture.frame_height = frame.frame_height;

  step.resize_requested = follow_frame_size();
  redraw = apply_full_screen_request(step) || redraw;
  if (!redraw) return step;
  step.draw = true;
  draw_and_swap(frame, step);
  return step;
}

namespace {

// The pass that the window's loop runs after each batch of events.
void present_frame() {
  if (picture.presenting) return;
  picture.presenting = true;
  present_frame_step();
  picture.presenting = false;
}

}  // namespace

void use_window_clock(int64_t (*clock)()) { window_clock = clock != nullptr ? clock : platform::clock_ms; }

void reshape_handler(int32_t width, int32_t height) {
  sizes.reported_width = width;
  sizes.reported_height = height;
  sizes.resize_pending = false;
  sizes.resize_deadline_ms = 0;
  sizes.reshape_flag = true;
}

window_sizes current_window_sizes() {
  return window_sizes{sizes.reported_width, sizes.reported_height, sizes.resize_pending, sizes.reshape_flag};
}

void run_window(int32_t argument_count, char** argument_vector) {
  // The program thread already runs and may show an error box while the window is being made; the
  // box needs our glyphs when the X server has no font of its own.
  platform::set_message_box_glyphs(glyph_data_8x16);
  const platform::window_opening opening =
      platform::open_window(&argument_count, argument_vector, start_width, start_height, "Untitled");
  if (!opening.extension_error.empty()) {
    platform::message_box("Alert", opening.extension_error, platform::box_buttons::ok);
  }
  framebuffer_object_supported = opening.framebuffer_objects;
  use_window_port(&platform::program_window_port());
  set_frame_ready_listener(notify_frame_ready);
  platform::window_handlers handlers;
  handlers.event = handle_window_event;
  handlers.after_events = present_frame;
  handlers.next_deadline_ms = next_window_deadline_ms;
  platform::run_window_loop(handlers);
  // The window is gone: the exit request raised for it makes the housekeeping thread end the
  // process, and this thread must not end it first.
  for (;;) platform::sleep_ms(1000);
}

}  // namespace console
