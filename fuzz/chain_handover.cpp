// Fuzzes the reader of the chain hand-over file: the input becomes the hand-over file in a
// private temporary directory, the command-line text ends with the hand-over tag that names it,
// and resume_chained_program reads it.
//
// The first byte also picks what the name is: mostly a regular file holding the rest of the
// input, sometimes a symbolic link to such a file elsewhere, a FIFO, a directory or a link whose
// target is missing.
//
// Whatever the file holds, the reader must stay inside its buffers (ASan), must not allocate
// without limit (the fuzzer's malloc limit), must not end the process (a critical error aborts
// here), must not wait (the fuzzer's timeout), must leave no file descriptor open, and must leave
// the command-line text either whole (after an error it left pending) or shortened by the tag and
// the blank before it. A name that could not be used is still there exactly as it was (a file's
// bytes unchanged), a used one is gone (a link only, never what it points to), and nothing else
// has appeared in its directory.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_interface.h"
#include "console/hand_over.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "fuzz_support.h"

namespace {

constexpr char tag[] = "(unique-tag:=/@*$+-)chain";
constexpr char file_name[] = "chainfz0.tmp";
char directory[] = "/tmp/ostrovane-fuzz-XXXXXX";
// Where a symbolic link's target lives: beside the hand-over directory, not in it.
char elsewhere[] = "/tmp/ostrovane-fuzz-target-XXXXXX";

// An input takes microseconds; a check that takes this long has waited for something.
constexpr auto max_check_time = std::chrono::seconds(2);

enum class name_kind { regular_file, link_to_regular_file, fifo, directory, link_to_nothing };

name_kind kind_of(uint8_t first_byte) {
  // The seeds start with 0, 1 or 2 (the leading arguments) and stay regular files.
  switch (first_byte >> 5) {
    case 4:
      return name_kind::link_to_regular_file;
    case 5:
      return name_kind::fifo;
    case 6:
      return name_kind::directory;
    case 7:
      return name_kind::link_to_nothing;
    default:
      return name_kind::regular_file;
  }
}

std::string linked_file() { return std::string(elsewhere) + "/file"; }

void write_file(const char* name, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) fuzz::fail("cannot write %s", name);
  if (size > 0 && std::fwrite(data, 1, size, file) != size) fuzz::fail("short write of %s", name);
  std::fclose(file);
}

std::vector<uint8_t> read_file(const char* name) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) return bytes;
  uint8_t buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  return bytes;
}

// What a name is, without following a link: 0 when it does not exist.
mode_t kind_on_disk(const char* name) {
  struct stat status {};
  return lstat(name, &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

// The names in the hand-over directory, less "." and "..".
std::vector<std::string> directory_listing() {
  std::vector<std::string> names;
  DIR* listing = opendir(directory);
  if (listing == nullptr) fuzz::fail("cannot list %s", directory);
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  return names;
}

// Takes away whatever the name is.
void remove_name(const char* name) {
  if (kind_on_disk(name) == S_IFDIR) {
    rmdir(name);
  } else {
    unlink(name);
  }
}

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
    remove_name((std::string(directory) + "/" + file_name).c_str());
    rmdir(directory);
    unlink(linked_file().c_str());
    rmdir(elsewhere);
  }
}

void enter_directory() {
  if (chdir(directory) != 0) fuzz::fail("cannot enter %s", directory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::prepare_console();
  if (mkdtemp(directory) == nullptr || mkdtemp(elsewhere) == nullptr)
    fuzz::fail("cannot make the temporary directories");
  std::atexit(remove_directory);
  enter_directory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const leading_arguments[] = {"", "x", "-f two"};
  const std::string leading = leading_arguments[data[0] % 3];
  const std::string command_line = leading + (leading.empty() ? "" : " ") + tag + (file_name + 5);

  const name_kind kind = kind_of(data[0]);
  const std::string target = linked_file();
  bool made = true;
  switch (kind) {
    case name_kind::regular_file:
      write_file(file_name, data + 1, size - 1);
      break;
    case name_kind::link_to_regular_file:
      write_file(target.c_str(), data + 1, size - 1);
      made = symlink(target.c_str(), file_name) == 0;
      break;
    case name_kind::fifo:
      made = mkfifo(file_name, 0600) == 0;
      break;
    case name_kind::directory:
      made = mkdir(file_name, 0700) == 0;
      break;
    case name_kind::link_to_nothing:
      made = symlink(target.c_str(), file_name) == 0;
      break;
  }
  if (!made) fuzz::fail("cannot make the hand-over name");
  const mode_t kind_before = kind_on_disk(file_name);
  const std::vector<uint8_t> bytes_before(data + 1, data + size);

  const uint32_t mark = console::temporary_text_top();
  console::text_value* text = console::new_text(static_cast<uint32_t>(command_line.size()), 0);
  std::memcpy(text->chars, command_line.data(), command_line.size());
  console::command_line_text = text;
  console::pending_error.store(0);
  const int descriptors = open_descriptors();

  const auto started = std::chrono::steady_clock::now();
  console::resume_chained_program();
  const auto took = std::chrono::steady_clock::now() - started;

  // Nothing in the check may wait (a FIFO's open would wait for a writer; the fuzzer's alarm
  // signal may cut such a wait short, so the time is looked at here rather than left to the
  // fuzzer's timeout).
  if (took > max_check_time)
    fuzz::fail("the hand-over check took %lld ms",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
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

  // A name that could not be used is kept as it was; a used one is gone, and only the name (a
  // link's target stays as it was). Nothing else appears beside it.
  const bool used = console::pending_error.load() == 0;
  const std::vector<std::string> names = directory_listing();
  if (used) {
    if (kind_on_disk(file_name) != 0) fuzz::fail("a used hand-over file is still there");
    if (!names.empty()) fuzz::fail("%s appeared beside a used hand-over file", names[0].c_str());
  } else {
    if (kind_on_disk(file_name) != kind_before)
      fuzz::fail("an unusable hand-over name changed its kind (error %d)", console::pending_error.load());
    if (names.size() != 1 || names[0] != file_name)
      fuzz::fail("%zu names beside an unusable hand-over file", names.size() - 1);
    if (kind == name_kind::regular_file && read_file(file_name) != bytes_before)
      fuzz::fail("the bytes of an unusable hand-over file changed (error %d)", console::pending_error.load());
  }
  const mode_t target_kind = kind_on_disk(target.c_str());
  if (kind == name_kind::link_to_regular_file &&
      (target_kind != S_IFREG || read_file(target.c_str()) != bytes_before))
    fuzz::fail("the file a hand-over link points to changed");
  if (kind != name_kind::link_to_regular_file && target_kind != 0)
    fuzz::fail("the hand-over made the missing target of a link");

  // Put back what the hand-over may have changed: the error, the screen, the texts, the names.
  console::pending_error.store(0);
  console::event_flag.store(0);
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  console::release_statement_temporaries(mark, 0);
  console::free_text(console::command_line_text);
  console::command_line_text = nullptr;
  remove_name(file_name);
  unlink(target.c_str());
  return 0;
}
