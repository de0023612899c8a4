// The statement event check that the routine runs between statements (a stop parks the thread, a
// suspension holds it, a pending error opens the error dialog), the end operation with its
// "Press any key to continue" prompt, and the parking of the program thread.
#include "console/statement_events.h"

#include "console/errors.h"
#include "console/keyboard.h"
#include "console/printing.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/threads.h"
#include "platform/waits.h"

namespace console {

namespace {

constexpr char end_prompt[] = "Press any key to continue";

// Takes one key from the buffer and tells whether there was one; the key's text is released at
// once so that a long wait does not grow the text store.
bool take_key() {
  text_value* key = read_key();
  const bool got_key = key->length != 0;
  free_text(key);
  return got_key;
}

}  // namespace

void check_statement_events(uint32_t line, uint32_t include_line, const char* include_file) {
  // Prompted input disables events around its per-key hook; the event flag stays set so that the
  // check runs again after the next statement.
  if (events_disabled.load() != 0) return;
  event_flag.store(0);
  // No display-lock handshake is needed here. The screen-mode switch is what asks for the display
  // lock (take_display_lock in screen_pages.cpp); it waits for the grant itself and frees the lock
  // before it returns, so no statement ends with the lock asked for or held.
  retry_word = 0;

  // A stop parks the thread at once; a suspended program is held here until the key handler
  // clears the suspend flag. Both flags wake the wait when they change.
  for (;;) {
    const uint64_t generation = platform::input_generation();
    if (stop_flag.load() != 0) park_program_thread();
    if (suspend_flag.load() == 0) break;
    platform::sleep_until_input(platform::wait_forever, generation);
  }

  if (pending_error.load() != 0) {
    error_location = error_location_words{line, include_line, include_file};
    show_error_dialog();
    return;
  }
  dispatch_events();
}

void dispatch_events() {
  // Key traps, game-device traps and timed events would run here. This system arms none of
  // them, so there is never one due.
}

void end_program() {
  close_all_files(0, 0);
  // From here on the break keys, Alt+F4 and the close button end the program.
  exit_blocked.store(0);

  set_write_page_slot(display_page_slot());
  const screen_page* page = write_page();
  if (page != nullptr) {
    // The prompt goes on the page's last text row, which becomes the whole print area; the line
    // end on that one-row area scrolls it, which clears the row before the prompt is drawn.
    const int32_t last_row = page_text_rows(page);
    set_print_area(last_row, last_row, 1);
    print_text(empty_text(), 1);
    text_value* prompt = text_from_literal(end_prompt, static_cast<int32_t>(sizeof end_prompt - 1));
    print_text(prompt, 0);
    free_text(prompt);
  }

  // Keys typed before the prompt appeared do not answer it.
  while (take_key()) platform::sleep_ms(0);

  // Each look waits until a key arrives or the stop flag is set.
  automatic_display.store(1);
  for (;;) {
    wait_for_key(platform::wait_forever, false);
    if (stop_flag.load() != 0) park_program_thread();
    if (take_key()) break;
  }
  close_request.store(1);
  park_program_thread();
}

void park_program_thread() {
  // The timer thread may or in its own bit at the same moment; fetch_or keeps both.
  exit_acknowledgement.fetch_or(1);
  for (;;) {
    const uint64_t generation = platform::input_generation();
    if (stop_flag.load() != 0) break;
    platform::sleep_until_input(platform::wait_forever, generation);
  }
  // The shutdown ends the process around the parked thread, which has nothing left to wake for.
  for (;;) platform::sleep_ms(platform::wait_forever);
}

void close_all_files(int32_t, int32_t) {
  // The program opens no files, so there is never one to close; with an error pending the
  // operation would do nothing anyway.
}

}  // namespace console
