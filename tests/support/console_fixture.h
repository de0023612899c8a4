// A console set up for unit tests on the calling thread: the start-up's init functions in order,
// the start-up text screen, and (unless asked otherwise) the program's 640 x 480 page as the write,
// read and display page. No thread is started and no window is made.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace console {
struct text_value;
}

namespace console_fixture {

// Puts the console back to its start: conventional memory, text store and start-up texts, fonts
// and palettes, screen pages, static arena, memory scopes, keyboard and state words, then the
// start-up text screen (mode 0). With program_screen, then switches to mode 11 as the routine does.
void start_console(bool program_screen = true);

// Puts only the text store back to its start: the state words, conventional memory, the store and
// the start-up texts.
void start_text_store();

// A temporary text over the bytes (text_from_literal), for printing in tests.
console::text_value* text(std::string_view bytes);

// Prints the bytes without a line end, as print_text does for the routine's items.
void print(std::string_view bytes);
// Prints the bytes and then the line end, as a one-item print statement does.
void print_line(std::string_view bytes);

}  // namespace console_fixture

// The fixture for tests that start from the program's page.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { console_fixture::start_console(); }
};
