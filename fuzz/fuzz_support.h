// What the fuzz targets share: setting up the console without a window and failing loudly.
#pragma once

namespace fuzz {

// Brings the console to the state the program has after its screen switch: text store, fonts,
// pages (the 640 x 480 two-colour page as write, read and display page), keyboard and state words.
// Critical errors and the end of the process become aborts, so that the fuzzer reports them.
void prepare_console();

// Reports a broken invariant and aborts.
[[noreturn]] void fail(const char* what);

}  // namespace fuzz
