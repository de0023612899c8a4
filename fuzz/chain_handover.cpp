// Fuzzes the reader of the chain hand-over file: the input becomes the hand-over file in a
// private temporary directory, the command-line text ends with the hand-over tag that names it,
// and resume_chained_program reads it.
//
// Whatever the file holds, the reader must stay inside its buffers (ASan), must not allocate
// without limit (the fuzzer's malloc limit), must not end the process (a critical error aborts
// here), must leave no file descriptor open, and must leave the command-line text either whole
// (after an error it left pending) or shortened by the tag and the blank before it.
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/console_interface.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "fuzz_support.h"

namespace {

constexpr char tag[] = "(unique-tag:=/@*$+-)chain";
constexpr char file_name[] = "chainfz0.tmp";
char directory[] = "/tmp/ostrovane-fuzz-XXXXXX";

int open_descriptors() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) fuzz::fail("cannot list /proc/self/fd");
  int count = 0;
  while (readdir(listing) != nullptr) ++count;
  closedir(listing);
  return count;
}

void remove_directory() {
  if (chdir("/") == 0) {
    std::string file = std::string(directory) + "/" + file_name;
    unlink(file.c_str());
    rmdir(directory);
  }
}

void enter_directory() {
  if (chdir(directory) != 0) fuzz::fail("cannot enter %s", directory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::prepare_console();
  if (mkdtemp(directory) == nullptr) fuzz::fail("cannot make a temporary directory");
  std::atexit(remove_directory);
  enter_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const leading_arguments[] = {"", "x", "-f two"};
  const std::string leading = leading_arguments[data[0] % 3];
  const std::string command_line = leading + (leading.empty() ? "" : " ") + tag + (file_name + 5);

  FILE* file = std::fopen(file_name, "wb");
  if (file == nullptr) fuzz::fail("cannot write the hand-over file");
  if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1)
    fuzz::fail("short write of the hand-over file");
  std::fclose(file);

  const uint32_t mark = console::temporary_text_top();
  console::text_value* text = console::new_text(static_cast<uint32_t>(command_line.size()), 0);
  std::memcpy(text->chars, command_line.data(), command_line.size());
  console::command_line_text = text;
  console::pending_error.store(0);
  const int descriptors = open_descriptors();

  console::resume_chained_program();

  enter_directory();
  if (open_descriptors() != descriptors) fuzz::fail("the hand-over reader left a file descriptor open");
  const console::text_value* after = console::command_line_text;
  if (after == nullptr) fuzz::fail("the command-line text is gone");
  const int32_t shortened = leading.empty() ? 0 : static_cast<int32_t>(leading.size());
  const bool whole = after->length == static_cast<int32_t>(command_line.size()) &&
                     std::memcmp(after->chars, command_line.data(), command_line.size()) == 0;
  const bool cut =
      after->length == shortened && std::memcmp(after->chars, leading.data(), leading.size()) == 0;
  if (console::pending_error.load() == 0 ? !cut : !(cut || whole)) {
    fuzz::fail("command-line text of %d bytes after the hand-over (error %d)", after->length,
               console::pending_error.load());
  }

  // Put back what the hand-over may have changed: the error, the screen, the texts, the file.
  console::pending_error.store(0);
  console::event_flag.store(0);
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  console::release_statement_temporaries(mark, 0);
  console::free_text(console::command_line_text);
  console::command_line_text = nullptr;
  unlink(file_name);
  return 0;
}
