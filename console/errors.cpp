#include "console/errors.h"

namespace console {

error_location_words error_location{};

int32_t post_error(int32_t n) { return n; }
bool critical_error_box(int32_t, const char**, const char**) { return false; }
const char* error_message(uint32_t) { return "Unprintable error"; }
void show_error_dialog() {}

}  // namespace console
