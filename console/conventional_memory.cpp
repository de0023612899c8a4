// The conventional memory block itself: static storage that the keyboard buffer, the text area
// and the start-up text pages share.
#include "console/conventional_memory.h"

#include <cstring>

namespace console {

uint8_t* conventional_memory() {
  // Static storage: zero at load, never moved, shared by the keyboard buffer (initial and
  // program threads), the text area and the start-up text pages.
  alignas(64) static uint8_t block[conventional_memory_size];
  return block;
}

void clear_conventional_memory() { std::memset(conventional_memory(), 0, conventional_memory_size); }

}  // namespace console
