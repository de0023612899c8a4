// The keyboard's lock states and held modifier keys as the X server sees them, and the server's
// reports of their changes.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The keyboard's lock states and the modifier keys held down now.
struct key_states {
  bool scroll_lock_on, caps_lock_on, num_lock_on;
  bool scroll_lock_down;
  bool left_shift_down, right_shift_down;
  bool left_ctrl_down, right_ctrl_down;
  bool left_alt_down, right_alt_down;
};
// Which of the six modifier keys are down (or, judged from a key event's state, may be).
struct modifier_keys {
  bool left_shift, right_shift, left_ctrl, right_ctrl, left_alt, right_alt;
};
inline modifier_keys modifiers_down(const key_states& keys) {
  return {keys.left_shift_down, keys.right_shift_down, keys.left_ctrl_down,
          keys.right_ctrl_down, keys.left_alt_down,    keys.right_alt_down};
}
// Reads them from the X server named by DISPLAY (own connection); all false without one.
// Tests can replace the source with set_key_states_hook.
key_states query_key_states();
void set_key_states_hook(std::function<key_states()> hook);

// Key-state changes. The connection of query_key_states asks the X server for its keyboard state
// and indicator events (XKB): a lock turning on or off, a modifier pressed or let go, anywhere on
// the server, whichever window has the focus. So the lock-key mirroring asks about the keys only
// when they changed.
// - key_state_change_descriptor(): the connection's descriptor, readable when a report arrives
//   (wait_for_housekeeping watches it); -1 without a server or while a hook is set.
// - take_key_state_changes(): reads the reports that arrived, without waiting, and tells whether
//   any came (or note_key_state_change() was called) since the last call. Housekeeping thread.
// - note_key_state_change(): for a hook's source, which has no server to report: the next
//   take_key_state_changes() says so, and the housekeeping thread is woken. Any thread.
// - key_state_queries(): how many times query_key_states() has asked the server (two round trips
//   each); tests count them.
int key_state_change_descriptor();
bool take_key_state_changes();
void note_key_state_change();
uint64_t key_state_queries();

}  // namespace platform
