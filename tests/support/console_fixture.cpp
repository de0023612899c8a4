// The unit tests' console: the start-up's init functions run in order on the calling thread.
#include "support/console_fixture.h"

#include "console/conventional_memory.h"
#include "console/printing.h"
#include "console/screen_pages.h"
#include "console/startup.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/key_states.h"

namespace console_fixture {

void start_console(bool program_screen) {
  // The console's own start-up without threads or window; no key is held or locked.
  platform::set_key_states_hook([] { return platform::key_states{}; });
  console::prepare_console(0, nullptr, false);
  if (program_screen) console::set_screen_mode(11, 0, 0, 0, 0, 1);
}

void start_text_store() {
  console::reset_state_words();
  console::clear_conventional_memory();
  console::text_store_init();
  console::make_startup_texts();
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
