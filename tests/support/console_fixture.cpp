#include "support/console_fixture.h"

#include "console/console_interface.h"
#include "console/conventional_memory.h"
#include "console/keyboard.h"
#include "console/printing.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"

namespace console_fixture {

void start_console(bool program_screen) {
  console::reset_state_words();
  console::clear_conventional_memory();
  console::text_store_init();
  console::make_startup_texts();
  console::set_font_metrics();
  console::copy_fonts_and_palettes();
  console::screen_pages_init();
  console::static_arena_init();
  console::memory_scopes_init();
  console::keyboard_init();
  console::set_screen_mode(0, 0, 0, 0, 0, 1);
  console::startup_screen_mark = 1;
  if (program_screen) console::set_screen_mode(11, 0, 0, 0, 0, 1);
}

console::text_value* text(std::string_view bytes) {
  return console::text_from_literal(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void print(std::string_view bytes) { console::print_text(text(bytes), 0); }

void print_line(std::string_view bytes) {
  console::print_text(text(bytes), 0);
  console::print_text(console::empty_text(), 1);
}

}  // namespace console_fixture
