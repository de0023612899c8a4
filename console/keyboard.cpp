// Placeholder definitions so that every test executable links; the key handlers follow.
#include "console/keyboard.h"

#include "console/text_store.h"

namespace console {

void keyboard_init() {}
void ascii_key_event(uint8_t, int32_t) {}
void special_key_event(int32_t, int32_t) {}
int32_t window_event_hook(int32_t, int32_t, int32_t) { return -1; }
int32_t device_key_hook(int32_t, int32_t) { return 0; }
void set_modifier_source(int32_t (*)()) {}
void key_down(int32_t) {}
void key_up(int32_t) {}
int32_t key_is_held(int32_t) { return 0; }
void hold_key(int32_t) {}
void release_key(int32_t) {}
void refresh_keyboard_status() {}
void lock_key_events() {}
void unlock_key_events() {}
void take_over_keys() {}
void mirror_lock_keys() {}
text_value* read_key() {
  text_value* text = new_text(2, 1);
  text->length = 0;
  return text;
}
int32_t keys_waiting() { return 0; }

}  // namespace console
