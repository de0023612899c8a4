// What the fuzz targets share: the console set up without a window, and loud failures.
#pragma once

#include <cstdint>

namespace fuzz {

// Brings the console to the state the program has right after its screen switch: text store,
// fonts and palettes, the 640 x 480 two-colour page as write, read and display page, an empty
// keyboard buffer and every state word at its start value. A critical error or an attempt to end
// the process becomes an abort with the box's title and text, so that the fuzzer reports it.
void prepare_console();

// Reports a broken invariant and aborts.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The keyboard buffer's head and tail as the emulated BIOS data area holds them (16-bit words).
uint16_t keyboard_head_word();
uint16_t keyboard_tail_word();

}  // namespace fuzz
