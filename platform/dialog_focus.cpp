// The message box's focus policy: what the box does with each event of its own window and of the
// program's window. Only the port touches the X server.
#include "platform/dialog_focus.h"

#include <algorithm>

namespace platform {

dialog_focus::dialog_focus(dialog_port& port, const setup& setup)
    : port_(port), setup_(setup), owner_(port.program_window()) {}

screen_point dialog_focus::centre_over(const screen_area& area) const {
  return {std::max(0, area.x + (area.width - setup_.box_width) / 2),
          std::max(0, area.y + (area.height - setup_.box_height) / 2)};
}

screen_point dialog_focus::place() const {
  std::optional<screen_area> area;
  if (owner_ != 0) area = port_.viewable_area(owner_);
  return centre_over(area ? *area : port_.screen());
}

void dialog_focus::box_made() {
  if (owner_ != 0) port_.tie_to(owner_);
}

// Gives the box the focus and raises it. The focus is refused while the box is not on screen yet;
// the box asks again when it is exposed.
void dialog_focus::take_focus() {
  if (!mapped_) return;
  port_.raise_box();
  port_.focus_box(setup_.manager, owner_);
}

void dialog_focus::raise_over_owner() {
  if (!mapped_ || setup_.manager_keeps_above) return;
  port_.raise_box();
}

// Something now covers the box, or the program's window moved in the stacking order: the box raises
// itself when the program's window is what stands above it (other programs' windows may).
void dialog_focus::raise_if_owner_above() {
  if (!mapped_ || setup_.manager_keeps_above || owner_ == 0) return;
  if (port_.stands_above_box(owner_)) raise_over_owner();
}

// The box becomes transient for a program's window made since the last look, hears when it is
// mapped, raised or focused, and moves over it once it is on screen.
void dialog_focus::look_for_owner() {
  const window_id current = port_.program_window();
  if (current == owner_) return;
  owner_ = current;
  centred_on_.reset();
  if (owner_ == 0) return;
  port_.tie_to(owner_);
  if (port_.viewable_area(owner_)) owner_shown();
}

// The program's window is on screen: the box moves over it and, as a window manager gives a newly
// shown window the focus, takes the focus back. Without a manager the focus stays where it is.
void dialog_focus::owner_shown() {
  move_over_owner();
  if (setup_.manager) take_focus_back();
  raise_over_owner();
}

// Takes the focus from the program's window, at most focus_takes_limit times. A manager that has
// given it back each time keeps a window of its own choice focused, and such a manager focuses a
// window that it takes on: the box is shown to it once more as a new window (withdrawn, and mapped
// again when the manager has let it go), and the manager's choice is left alone after that.
void dialog_focus::take_focus_back() {
  if (!mapped_) return;
  if (takes_back_ < focus_takes_limit) {
    ++takes_back_;
    take_focus();
  } else if (setup_.manager && !shown_again_) {
    shown_again_ = true;
    takes_back_ = 0;
    showing_again_ = true;
    port_.withdraw_box();
  }
}

// Centres the box over the program's window when that is on screen.
void dialog_focus::move_over_owner() {
  if (owner_ == 0) return;
  const std::optional<screen_area> area = port_.viewable_area(owner_);
  if (!area) return;
  port_.move_box(centre_over(*area));
  centred_on_ = area;
}

void dialog_focus::box_mapped() {
  mapped_ = true;
  look_for_owner();
  // A manager may have placed the box by its own rules when it took it on, after the box had asked
  // to move over the program's window.
  move_over_owner();
  take_focus();
}

// A manager shows the box some time after it is mapped, and a focus asked for before that was
// refused: it is asked for again until the box has had it.
void dialog_focus::box_exposed() {
  if (!had_focus_) take_focus();
}

// When the box was withdrawn to be shown again, it is mapped again.
void dialog_focus::box_unmapped() {
  mapped_ = false;
  if (!showing_again_) return;
  showing_again_ = false;
  port_.map_box();
}

void dialog_focus::box_focused() { had_focus_ = true; }

// A manager whose focus follows the pointer (twm) parks the focus on the root when the pointer
// leaves the box, as it does when the box moves over the program's window: keys would then reach
// whatever the pointer rests on, so the box takes the focus back (within the same limit). A focus
// that another window took stays there.
void dialog_focus::box_focus_lost() {
  if (port_.focus_on_no_window()) take_focus_back();
}

void dialog_focus::box_covered() { raise_if_owner_above(); }

void dialog_focus::owner_mapped() { owner_shown(); }

void dialog_focus::owner_unmapped() { centred_on_.reset(); }

void dialog_focus::owner_visibility_changed() {
  if (!centred_on_) {
    owner_shown();
  } else {
    raise_if_owner_above();
  }
}

// The owner moved, was resized or restacked. A box that was centred over it follows it to its new
// place; one that waits for the owner to show stays for that (owner_shown). A restacking alone
// leaves the box where it is, also where the user has moved it since.
void dialog_focus::owner_configured() {
  if (centred_on_) {
    const std::optional<screen_area> area = port_.viewable_area(owner_);
    if (area && *area != *centred_on_) move_over_owner();
  }
  raise_if_owner_above();
}

// The window manager gave the program's window the focus (it does so for a new window, or when the
// user clicks on it): the box keeps it while it is open. Without a manager only the user's own
// tools move the focus, and the box leaves their choice alone.
void dialog_focus::owner_focused() {
  if (!setup_.manager) return;
  if (focused_owner_ != owner_) {
    focused_owner_ = owner_;
    takes_back_ = 0;
    shown_again_ = false;
  }
  take_focus_back();
}

// Another program destroyed the program's window, which ends the program as the close button does.
// The window's own loop hears it too; the boxes close at once, also one that holds up that loop on
// the initial thread, and no box is shown from now on.
void dialog_focus::owner_destroyed() {
  owner_ = 0;
  port_.owner_destroyed();
}

}  // namespace platform
