#include "support/screen_text.h"

namespace screen_text {

decoded_screen decode_grid(int, int, const std::function<bool(int, int)>&, const decode_options&) { return {}; }
decoded_screen decode_bytes(const uint8_t*, int, int, int, const decode_options&) { return {}; }
decoded_screen decode_page(const console::screen_page&, const decode_options&) { return {}; }
std::vector<std::string> screen_rows() { return {}; }
std::optional<cell_position> cursor_cell() { return std::nullopt; }
std::string to_string(const decoded_screen&) { return {}; }

}  // namespace screen_text
