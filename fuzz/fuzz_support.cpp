// What the fuzz targets share: the console set up without a window or threads, and failures that
// stop the fuzzer loudly.
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "console/console_interface.h"
#include "console/conventional_memory.h"
#include "console/keyboard.h"
#include "console/screen_pages.h"
#include "console/startup.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/key_states.h"
#include "platform/message_box.h"
#include "platform/process.h"

// The console keeps its tables in globals whose destructors run when the fuzzer exits, before the
// sanitizer's leak check at exit; everything those tables held would then look lost. Leaks within
// an input are still caught: libFuzzer checks every input that allocates more than it frees.
extern "C" const char* __asan_default_options() { return "leak_check_at_exit=0"; }

// Every target links with platform::sleep_ms and platform::sleep_until_input wrapped (see
// fuzz/CMakeLists.txt): the console's waits (0 ms in every key read, which the platform makes
// about 1 ms, the wait of a key poll and of the key read after an empty read, which would wait
// for a key that no other thread types, 250 ms for the bell) become yields, so that an input takes
// microseconds and never waits for good.
extern "C" void __wrap__ZN8platform8sleep_msEj(uint32_t) { std::this_thread::yield(); }
extern "C" void __wrap__ZN8platform17sleep_until_inputEjm(uint32_t, uint64_t) { std::this_thread::yield(); }

namespace fuzz {

void fail(const char* format, ...) {
  std::fputs("fuzz invariant broken: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::abort();
}

void prepare_console() {
  // The console ends the process only after a critical error (or at the orderly end, which no
  // target reaches); inside a fuzzer either means the input found a fault.
  platform::set_end_process_hook(
      [](int status) { fail("the console ended the process with status %d", status); });
  platform::set_message_box_hook(
      [](const std::string& title, const std::string& text, platform::box_buttons) -> platform::box_result {
        fail("message box \"%s\": %s", title.c_str(), text.c_str());
      });
  platform::set_key_states_hook([] { return platform::key_states{}; });

  console::prepare_console(0, nullptr, false);
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  const console::screen_page* page = console::write_page();
  if (page == nullptr || page->page_width != 640 || page->page_height != 480 || page->storage == nullptr) {
    fail("the screen switch did not give the 640 x 480 page");
  }
}

uint16_t keyboard_head_word() {
  const uint8_t* memory = console::conventional_memory();
  return static_cast<uint16_t>(memory[console::keyboard_head_offset] |
                               memory[console::keyboard_head_offset + 1] << 8);
}

uint16_t keyboard_tail_word() {
  const uint8_t* memory = console::conventional_memory();
  return static_cast<uint16_t>(memory[console::keyboard_tail_offset] |
                               memory[console::keyboard_tail_offset + 1] << 8);
}

}  // namespace fuzz
