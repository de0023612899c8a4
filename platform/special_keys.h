// The window library's numbers of the special keys: what a special-key event carries from the
// window layer (platform/x11_keys.cpp) to the key handlers (console/keyboard.cpp).
#pragma once

#include <cstdint>

namespace platform {

enum special_key_number : int32_t {
  special_f1 = 1,
  special_f2 = 2,
  special_f3 = 3,
  special_f4 = 4,
  special_f5 = 5,
  special_f6 = 6,
  special_f7 = 7,
  special_f8 = 8,
  special_f9 = 9,
  special_f10 = 10,
  special_f11 = 11,
  special_f12 = 12,
  special_left = 100,
  special_up = 101,
  special_right = 102,
  special_down = 103,
  special_page_up = 104,
  special_page_down = 105,
  special_home = 106,
  special_end = 107,
  special_insert = 108,
  special_num_lock = 109,
  special_begin = 110,
  special_delete = 111,
  special_left_shift = 112,
  special_right_shift = 113,
  special_left_ctrl = 114,
  special_right_ctrl = 115,
  special_left_alt = 116,
  special_right_alt = 117,
};

}  // namespace platform
