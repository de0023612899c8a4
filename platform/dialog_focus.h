// A message box's hold on the keyboard focus, its place over the program's window and its tie to
// that window: the decisions, apart from the X server. The box (platform/message_box.cpp) hands
// every event of its own window and of the program's window to a dialog_focus, which answers
// through a dialog_port: the real one works on the box's X connection, tests put a fake in its
// place.
//
// A dialog_focus belongs to one box and is used on the thread that waits for the box's answer.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// A window of the X server (0: none).
using window_id = unsigned long;

// A rectangle on the screen, in pixels from its top left corner.
struct screen_area {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const screen_area&) const = default;
};

struct screen_point {
  int32_t x = 0, y = 0;
  bool operator==(const screen_point&) const = default;
};

// What the box's focus policy asks of the X server, the box's window and the program's window.
class dialog_port {
 public:
  virtual ~dialog_port() = default;
  // The program's window now (0 while it has not been made, or after it is gone).
  virtual window_id program_window() = 0;
  // Makes the box transient for the program's window, and hears the window's events from now on.
  virtual void tie_to(window_id owner) = 0;
  // The program's window (or its frame, for the stacking) on the screen: its rectangle while it is
  // viewable, and whether it stands above the box.
  virtual std::optional<screen_area> viewable_area(window_id owner) = 0;
  virtual bool stands_above_box(window_id owner) = 0;
  virtual screen_area screen() = 0;
  // The box's window: moved, raised, given the keyboard focus (refused by the server while the box
  // is not on screen; through_manager also asks the window manager to activate it), withdrawn from
  // the manager, and mapped on top.
  virtual void move_box(screen_point place) = 0;
  virtual void raise_box() = 0;
  virtual void focus_box(bool through_manager, window_id owner) = 0;
  virtual void withdraw_box() = 0;
  virtual void map_box() = 0;
  // Whether the keyboard focus is on no window: none, or the root (where a manager whose focus
  // follows the pointer parks it).
  virtual bool focus_on_no_window() = 0;
  // Another program destroyed the program's window: it is forgotten and the boxes close.
  virtual void owner_destroyed() = 0;
};

// The box's policy. It keeps the keyboard focus while the box is open, so that keys meant for the
// box never reach the program: it takes the focus back from the program's window a few times for
// each program window, and from a manager that has given it back each time it asks once more by
// showing the box again, then leaves the manager its choice. It keeps the box above the program's
// window where the manager does not, and centred over it: when the window shows, also after the
// box, and whenever the window manager moves or resizes it.
class dialog_focus {
 public:
  struct setup {
    int32_t box_width = 0, box_height = 0;
    bool manager = false;  // a window manager runs that follows the extended hints
    // The manager keeps the box above the program's window (_NET_WM_STATE_ABOVE). Without such a
    // manager (none at all, or one that keeps nothing on top, like twm) the program's window would
    // cover the box whenever it is mapped or raised, so the box raises itself over it each time.
    bool manager_keeps_above = false;
  };
  static constexpr int focus_takes_limit = 4;

  // A box for the program's window that the port names now.
  dialog_focus(dialog_port& port, const setup& setup);

  // Where the box goes: centred over the program's window when that is on screen, else on the
  // screen.
  screen_point place() const;
  // The program's window that the box belongs to now (0: none).
  window_id owner() const { return owner_; }

  // The box's window was made: it is tied to the program's window when there is one.
  void box_made();
  // Between events: the program's window may have been made since the last look.
  void look_for_owner();

  // The box's own window.
  void box_mapped();
  void box_exposed();  // the whole box has been drawn
  void box_unmapped();
  void box_focused();
  void box_focus_lost();  // a real loss: not to a window inside it, nor a pointer's focus
  void box_covered();     // something covers part of the box now

  // The program's window.
  void owner_mapped();
  void owner_unmapped();
  void owner_visibility_changed();
  void owner_configured();  // moved, resized or restacked
  void owner_focused();     // a real focus: not from a window inside it, nor a pointer's focus
  void owner_destroyed();

 private:
  void take_focus();
  void raise_over_owner();
  void raise_if_owner_above();
  void owner_shown();
  void take_focus_back();
  void move_over_owner();
  screen_point centre_over(const screen_area& area) const;

  dialog_port& port_;
  setup setup_;
  window_id owner_ = 0;
  // Where the box was last centred, since the owner was last shown. The owner's own MapNotify may
  // come before its window manager's frame is mapped, while it is not viewable yet; the box then
  // moves when the owner becomes visible. A manager may also place the owner after it was shown
  // (KWin does, after the box has moved over its first place): the box follows it there.
  std::optional<screen_area> centred_on_;
  bool mapped_ = false;
  bool had_focus_ = false;  // the box has had the keyboard focus since it was mapped
  // How often the box has taken the focus back from the program's window. Some managers give the
  // focus back to a window of their own choice whenever another one takes it (dwm gives it to the
  // window it has selected): past the limit the box leaves the focus to the manager, which keeps a
  // transient box on top of its window all the same, rather than swap it back and forth for ever.
  int takes_back_ = 0;
  bool shown_again_ = false;    // the box has been shown to the manager a second time
  bool showing_again_ = false;  // withdrawn, to be mapped again once it is unmapped
  // The program's window that the manager has been seen to focus. A box shown before that window
  // was on screen may be unknown to the manager as its transient: Weston reads WM_TRANSIENT_FOR only
  // when it takes a window on, refuses every focus that a window takes itself, and gives the focus
  // to a new window or, in place of a window, to the transient that it knows for it. Its refusals
  // may use up the takes and the showing again before the program's window exists, and the box then
  // never gets the keys. Once the manager has focused the program's window it knows that window:
  // the takes and the showing again are counted afresh, once for each program window (so the limit
  // still holds), and a box shown again then is taken on as that window's transient.
  window_id focused_owner_ = 0;
};

}  // namespace platform
