// The message box's focus policy without an X server: a fake desktop plays each window manager's
// way with the box and the program's window (when it focuses, refuses, gives the focus back, shows
// and places windows), and the test looks where the focus and the box end up.
#include "platform/dialog_focus.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <ostream>

namespace platform {
void PrintTo(const screen_point& point, std::ostream* out) {
  *out << "(" << point.x << ", " << point.y << ")";
}
}  // namespace platform

namespace {

using namespace platform;

constexpr window_id program = 2;
constexpr int32_t box_width = 260, box_height = 119;
constexpr screen_area whole_screen{0, 0, 1280, 1024};
constexpr screen_area first_place{0, 0, 640, 400};

enum class holder { nothing, box, program };
void PrintTo(holder window, std::ostream* out) {
  *out << (window == holder::box       ? "the box"
           : window == holder::program ? "the program's window"
                                       : "no window");
}

// How a manager treats the windows.
struct manager_way {
  bool running = true;      // follows the extended hints
  bool keeps_above = true;  // keeps a dialog above its window
  // Focuses each window that it takes on, or in place of a new window, a transient that it knew
  // for it when it took that transient on.
  bool focuses_new_windows = true;
  // Whenever another window takes the focus, gives it back to the window that it selected: the
  // last one that it took on (dwm), or always the program's once that is shown.
  bool gives_focus_back = false;
  bool keeps_program_selected = false;
  bool refuses_focus = false;  // refuses every focus that a window takes itself (Weston)
  bool ignores_moves = false;  // moves no window that an X program asks to move (Weston)
  // Shows the box only once the user has placed it (twm without random placement).
  bool user_places = false;
  // The focus follows the pointer: it goes to the root when the box moves away from under the
  // pointer (twm).
  bool pointer_focus = false;
  // Places the program's window somewhere else after it has shown it at its first place (KWin).
  std::optional<screen_area> later_place;
};

// The box's setup under a manager of that way.
dialog_focus::setup box_setup(const manager_way& way) {
  dialog_focus::setup setup;
  setup.box_width = box_width;
  setup.box_height = box_height;
  setup.manager = way.running;
  setup.manager_keeps_above = way.running && way.keeps_above;
  return setup;
}

// The X server with a manager of that way, as the box's port sees it. What the manager and the
// server do in answer is queued as events for the box, delivered by settle().
class fake_desktop : public dialog_port {
 public:
  explicit fake_desktop(const manager_way& way) : way_(way) {}

  // dialog_port
  window_id program_window() override { return program_made ? program : 0; }
  void tie_to(window_id owner) override { tied = owner == program; }
  std::optional<screen_area> viewable_area(window_id owner) override {
    return owner == program ? program_area : std::nullopt;
  }
  bool stands_above_box(window_id) override { return program_above; }
  screen_area screen() override { return whole_screen; }
  void move_box(screen_point place) override {
    if (way_.ignores_moves) return;
    box_at = place;
    if (way_.pointer_focus && focus == holder::box) lose_focus_to(holder::nothing);
  }
  void raise_box() override { program_above = false; }
  void focus_box(bool, window_id) override {
    if (answering_program_focus) ++takes_back;
    if (!box_on_screen) return;  // the server refuses it
    give_focus(holder::box);
    if (way_.refuses_focus) give_focus(chosen);
    if (way_.gives_focus_back && selected == holder::program) give_focus(holder::program);
  }
  void withdraw_box() override {
    ++withdrawals;
    box_on_screen = false;
    if (focus == holder::box) lose_focus_to(holder::nothing);
    queue([](dialog_focus& f) { f.box_unmapped(); });
  }
  void map_box() override {
    if (way_.user_places) return;  // shown once the user places it
    take_on_box();
  }
  bool focus_on_no_window() override { return focus == holder::nothing; }
  void owner_destroyed() override {}

  // What the desktop does.
  void focus_program() { give_focus(holder::program); }
  void make_program() { program_made = true; }
  void show_program(screen_area area) {
    program_area = area;
    if (!way_.keeps_above) program_above = true;
    queue([](dialog_focus& f) { f.owner_mapped(); });
    queue([](dialog_focus& f) { f.owner_visibility_changed(); });
    if (!way_.running || !way_.focuses_new_windows) return;
    selected = holder::program;
    chosen = way_.refuses_focus && box_known_as_transient ? holder::box : holder::program;
    give_focus(chosen);
  }
  void move_program(screen_area area) {
    program_area = area;
    queue([](dialog_focus& f) { f.owner_configured(); });
  }
  // The manager takes the box on: it is mapped at once, and on screen once its frame is, when it
  // is first exposed.
  void take_on_box() {
    box_known_as_transient = tied;
    queue([](dialog_focus& f) { f.box_mapped(); });
    queue([this](dialog_focus& f) {
      box_on_screen = true;
      f.box_exposed();
    });
    if (!way_.running || !way_.focuses_new_windows) return;
    if (way_.keeps_program_selected && selected == holder::program) return;
    if (!way_.keeps_program_selected) selected = holder::box;
    if (!way_.refuses_focus) {
      give_focus(holder::box);
      return;
    }
    // Weston focuses a new window when Xwayland has shown it, after the window's own requests.
    queue([this](dialog_focus&) {
      chosen = holder::box;
      give_focus(holder::box);
    });
  }

  // Hands the queued events to the box until none is left; false when they never stop.
  bool settle(dialog_focus& box) {
    for (int delivered = 0; !events_.empty(); ++delivered) {
      if (delivered == 1000) return false;
      const auto event = events_.front();
      events_.pop_front();
      event(box);
    }
    return true;
  }

  bool program_made = false;
  std::optional<screen_area> program_area;
  bool program_above = false;
  bool tied = false;
  bool box_on_screen = false;
  bool box_known_as_transient = false;
  std::optional<screen_point> box_at;
  holder focus = holder::nothing;
  holder chosen = holder::nothing;    // the window that a manager refusing focus gives it to
  holder selected = holder::nothing;  // the window that a manager giving the focus back selected
  int takes_back = 0;                 // the box asked for the focus when the manager had focused the program
  int withdrawals = 0;

 private:
  void queue(std::function<void(dialog_focus&)> event) { events_.push_back(std::move(event)); }

  void queue_program_focused() {
    queue([this](dialog_focus& f) {
      answering_program_focus = true;
      f.owner_focused();
      answering_program_focus = false;
    });
  }
  void lose_focus_to(holder next) {
    const holder before = focus;
    focus = next;
    if (before == holder::box) queue([](dialog_focus& f) { f.box_focus_lost(); });
  }
  void give_focus(holder next) {
    if (focus == next) return;
    lose_focus_to(next);
    if (next == holder::box) queue([](dialog_focus& f) { f.box_focused(); });
    if (next == holder::program) queue_program_focused();
  }

  manager_way way_;
  bool answering_program_focus = false;
  std::deque<std::function<void(dialog_focus&)>> events_;
};

screen_point centre_of(const screen_area& area) {
  return {area.x + (area.width - box_width) / 2, area.y + (area.height - box_height) / 2};
}

struct desktop_case {
  const char* name;
  manager_way way;
  holder focus_at_last;
  int withdrawals;
  bool box_over_program;  // false: the manager places the box itself
};

// The start-up box: shown before the program's window exists, which the window layer then makes
// and the manager shows (placed by the user under twm), and places again under KWin. The events
// must settle with the keys at the box, unless the manager insists on its own choice, and the box
// over the program's window where the manager lets it move.
TEST(DialogFocus, EachManagersWayWithTheStartUpBox) {
  manager_way none;
  none.running = false;
  none.keeps_above = false;
  manager_way twm = none;
  twm.pointer_focus = true;
  manager_way twm_placed_by_user = twm;
  twm_placed_by_user.user_places = true;
  manager_way dwm;
  dwm.keeps_above = false;
  dwm.gives_focus_back = true;
  manager_way stubborn = dwm;
  stubborn.keeps_program_selected = true;
  manager_way weston;
  weston.refuses_focus = true;
  weston.ignores_moves = true;
  manager_way kwin;
  kwin.later_place = screen_area{536, 473, 640, 400};
  manager_way openbox;

  const desktop_case cases[] = {
      {"no manager: nobody moves the focus", none, holder::box, 0, true},
      {"twm: the focus follows the pointer, which the box leaves as it moves", twm, holder::box, 0, true},
      {"twm: the user places the box after the window", twm_placed_by_user, holder::box, 0, true},
      {"openbox: focuses the new window once", openbox, holder::box, 0, true},
      {"dwm: the box shown again becomes the selected window", dwm, holder::box, 1, true},
      {"a manager that never lets go is left its choice", stubborn, holder::program, 1, true},
      {"Weston: focuses the box itself once it knows it as the window's transient", weston, holder::box, 1,
       false},
      {"KWin: places the window after the box moved over its first place", kwin, holder::box, 0, true},
  };
  for (const desktop_case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_desktop desktop(c.way);
    dialog_focus box(desktop, box_setup(c.way));

    // The box comes first, in the middle of the screen.
    const screen_point place = box.place();
    EXPECT_EQ(place, centre_of(whole_screen));
    box.box_made();
    desktop.map_box();
    ASSERT_TRUE(desktop.settle(box));
    // The window layer makes the program's window, and the manager shows it.
    desktop.make_program();
    box.look_for_owner();
    desktop.show_program(first_place);
    ASSERT_TRUE(desktop.settle(box));
    if (c.way.user_places) {
      desktop.take_on_box();
      ASSERT_TRUE(desktop.settle(box));
    }
    if (c.way.later_place) {
      desktop.move_program(*c.way.later_place);
      ASSERT_TRUE(desktop.settle(box));
    }

    EXPECT_TRUE(desktop.tied);
    EXPECT_EQ(desktop.focus, c.focus_at_last);
    EXPECT_EQ(desktop.withdrawals, c.withdrawals);
    EXPECT_FALSE(desktop.program_above);
    if (c.box_over_program) {
      ASSERT_TRUE(desktop.box_at);
      EXPECT_EQ(*desktop.box_at, centre_of(*desktop.program_area));
    } else {
      EXPECT_FALSE(desktop.box_at);
    }
  }
}

// A manager (or a user) that focuses the program's window whenever the box has taken the focus:
// the box takes it back a few times, shows itself to the manager once more as a new window, takes
// it back a few times again, and then leaves the focus where the manager puts it.
TEST(DialogFocus, TakesTheFocusBackAFewTimesAndShowsItselfOnceMore) {
  manager_way openbox;
  fake_desktop desktop(openbox);
  desktop.make_program();
  dialog_focus box(desktop, box_setup(openbox));
  box.box_made();
  desktop.take_on_box();
  desktop.show_program(first_place);
  ASSERT_TRUE(desktop.settle(box));
  // The manager focused the new program window once, and the box took the focus back.
  ASSERT_EQ(desktop.focus, holder::box);
  ASSERT_EQ(desktop.takes_back, 1);

  const int limit = dialog_focus::focus_takes_limit;
  for (int focused = 2; focused <= 3 * limit; ++focused) {
    desktop.focus_program();
    ASSERT_TRUE(desktop.settle(box));
    SCOPED_TRACE(focused);
    if (focused <= limit) {
      EXPECT_EQ(desktop.takes_back, focused);
      EXPECT_EQ(desktop.withdrawals, 0);
    } else if (focused <= 2 * limit + 1) {
      // Shown again in place of one take: the manager focuses the box as a new window.
      EXPECT_EQ(desktop.withdrawals, 1);
      EXPECT_EQ(desktop.takes_back, focused - 1);
      EXPECT_EQ(desktop.focus, holder::box);
    } else {
      EXPECT_EQ(desktop.takes_back, 2 * limit);
      EXPECT_EQ(desktop.focus, holder::program);
    }
  }
  EXPECT_EQ(desktop.withdrawals, 1);
}

// A configure notice of the program's window that leaves it where it was (a restacking) leaves the
// box where it is, also where the user has moved it; a new place or size centres the box again.
TEST(DialogFocus, FollowsTheWindowOnlyToANewPlace) {
  manager_way openbox;
  fake_desktop desktop(openbox);
  desktop.make_program();
  dialog_focus box(desktop, box_setup(openbox));
  box.box_made();
  desktop.take_on_box();
  desktop.show_program(first_place);
  ASSERT_TRUE(desktop.settle(box));
  ASSERT_EQ(desktop.box_at, centre_of(first_place));

  const screen_point moved_by_user{20, 30};
  desktop.box_at = moved_by_user;
  desktop.move_program(first_place);
  ASSERT_TRUE(desktop.settle(box));
  EXPECT_EQ(desktop.box_at, moved_by_user);

  const screen_area tile{0, 18, 1280, 1006};
  desktop.move_program(tile);
  ASSERT_TRUE(desktop.settle(box));
  EXPECT_EQ(desktop.box_at, centre_of(tile));
}

}  // namespace
