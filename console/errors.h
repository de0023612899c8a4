// Raising run-time and critical errors, and the error dialog that reports a pending error.
#pragma once

#include <cstdint>

#include "console/error_numbers.h"

namespace console {

// Raises error n. A critical number shows its OK box and ends the process with status 0 (does
// not return). Otherwise the first error raised becomes the pending error (0 and negative
// numbers become 5), the event flag is set, and the pending number is returned.
int32_t post_error(int32_t n);

// Title and text of a critical error; false for a number that is not critical.
bool critical_error_box(int32_t n, const char** title, const char** text);

// Message of the error message table, or "Unprintable error".
const char* error_message(uint32_t n);

// Where the error dialog says the error happened (written by check_statement_events).
struct error_location_words {
  uint32_t line;
  uint32_t include_line;
  const char* include_file;
};
extern error_location_words error_location;

// Reports the pending error in the Yes/No dialog (or the OK box for 300 to 313). Yes clears the
// error and returns; No sets the close request and parks the program thread.
void show_error_dialog();

}  // namespace console
