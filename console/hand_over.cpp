// The chain hand-over check: the hand-over file that a chaining program leaves, read and checked
// as a whole before the saved screen is put back and the saved directory made current.
//
// A program of the same console that chains to this one leaves a hand-over file in the current
// directory and appends its tag to the command line. The file holds, all integers unsigned 32-bit
// little-endian:
//
//   word           ignored
//   n              length of the directory text (at most 4095)
//   n bytes        the directory to make current
//   screen-state section:
//     mode         the screen mode to switch to
//     page_count   number of page entries that follow (at most 8)
//     per page:
//       page       page number of that mode (0 to 7)
//       column     cursor column, from 1
//       row        cursor row, from 1
//       colour     foreground colour of printing
//       background background colour
//       bytes      size of the storage that follows; must equal the page's storage size
//                  (width x height x bytes per pixel, two bytes per cell on a text page)
//       storage    the cells or pixels, row after row
//       entries    number of palette entries that follow (at most 256)
//       palette    that many colours 0xAARRGGBB, from entry 0
//   word           ignored
//
// The whole file is read and checked before anything is changed, so a file that ends early or
// holds impossible counts changes nothing: it leaves "Input past end of file" (62) pending, and a
// count beyond its limit above gives "Bad record length" (59). A file that cannot be opened
// leaves "File not found" (53), "Permission denied" (70), "Too many files" (67) or
// "Path/File access error" (75); a name that would reach into another directory, "Bad file
// name" (64). A mode that does not exist, or pages that do not fit the mode, leave "Illegal
// function call" (5) after the mode switch, with the pages as the switch made them. The file is
// deleted only after it has been used; a file that cannot be used stays where it is. In every
// case the tag is taken off the command line.
//
// Only a regular file is a hand-over file, and opening it never waits. The name's kind is looked
// at before it is opened: a directory, a FIFO, a socket or a device is never opened (a FIFO would
// hold the open until some writer came, a device may act on being opened), leaves "Path/File
// access error" (75) and is kept. A symbolic link counts as what it points to: a link to a
// regular file is read, and after use the link is deleted while the file it points to stays; a
// link whose target is missing is "File not found" (53); a link to anything else, or a loop of
// links, is 75.
#include "console/hand_over.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "console/console_interface.h"
#include "console/errors.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/files.h"

namespace console {

namespace {

constexpr char hand_over_tag[] = "(unique-tag:=/@*$+-)chain";
constexpr int32_t tag_length = 32;
constexpr int32_t file_name_length = 12;
constexpr uint32_t directory_room = 4096;
constexpr uint32_t max_pages = 8;
constexpr uint32_t max_palette_entries = 256;
constexpr uint32_t max_page_bytes = 640 * 480 * 4;

// The file error for an errno value, or for platform::not_a_regular_file (75, as for every
// failure without a closer error).
int32_t file_error_of(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return error_file_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
      return error_permission_denied;
    case EMFILE:
    case ENFILE:
      return error_too_many_files;
    default:
      return error_path_file_access;
  }
}

struct saved_page {
  uint32_t page_number;
  uint32_t cursor_column;
  uint32_t cursor_row;
  uint32_t colour;
  uint32_t background;
  std::vector<uint8_t> storage;
  std::vector<uint32_t> palette;
};

struct hand_over {
  std::vector<char> directory;  // zero-terminated
  uint32_t mode = 0;
  std::vector<saved_page> pages;
};

// Reads a file whose size is known, never past its end: every count is checked against the bytes
// that are left before anything is allocated for it.
class bounded_reader {
 public:
  bounded_reader(std::FILE* file, uint64_t size) : file_(file), left_(size) {}

  int32_t error() const { return error_; }

  bool bytes(void* into, uint64_t count) {
    if (error_ != 0) return false;
    if (count > left_) {
      error_ = error_input_past_end;
      return false;
    }
    if (count > 0 && std::fread(into, 1, count, file_) != count) {
      error_ = std::ferror(file_) ? error_device_io : error_input_past_end;
      return false;
    }
    left_ -= count;
    return true;
  }

  // Whether count more bytes are there; the read fails with error 62 when they are not.
  bool left_at_least(uint64_t count) {
    if (error_ == 0 && count > left_) error_ = error_input_past_end;
    return error_ == 0;
  }

  bool word(uint32_t* value) {
    uint8_t raw[4];
    if (!bytes(raw, 4)) return false;
    *value = uint32_t{raw[0]} | uint32_t{raw[1]} << 8 | uint32_t{raw[2]} << 16 | uint32_t{raw[3]} << 24;
    return true;
  }

  // A count that must not pass limit; a larger one is a broken file.
  bool count(uint32_t* value, uint32_t limit, int32_t error_when_larger) {
    if (!word(value)) return false;
    if (*value > limit) {
      error_ = error_when_larger;
      return false;
    }
    return true;
  }

 private:
  std::FILE* file_;
  uint64_t left_;
  int32_t error_ = 0;
};

bool read_hand_over(bounded_reader& reader, hand_over& result) {
  uint32_t ignored = 0;
  uint32_t directory_length = 0;
  if (!reader.word(&ignored)) return false;
  if (!reader.count(&directory_length, directory_room - 1, error_bad_record_length)) return false;
  if (!reader.left_at_least(directory_length)) return false;
  result.directory.assign(directory_length + 1, '\0');
  if (!reader.bytes(result.directory.data(), directory_length)) return false;

  uint32_t page_count = 0;
  if (!reader.word(&result.mode)) return false;
  if (!reader.count(&page_count, max_pages, error_bad_record_length)) return false;
  result.pages.resize(page_count);
  for (saved_page& page : result.pages) {
    uint32_t storage_bytes = 0;
    uint32_t palette_entries = 0;
    if (!reader.count(&page.page_number, max_pages - 1, error_bad_record_length)) return false;
    if (!reader.word(&page.cursor_column) || !reader.word(&page.cursor_row)) return false;
    if (!reader.word(&page.colour) || !reader.word(&page.background)) return false;
    if (!reader.count(&storage_bytes, max_page_bytes, error_bad_record_length)) return false;
    if (!reader.left_at_least(storage_bytes)) return false;
    page.storage.resize(storage_bytes);
    if (!reader.bytes(page.storage.data(), storage_bytes)) return false;
    if (!reader.count(&palette_entries, max_palette_entries, error_bad_record_length)) return false;
    page.palette.resize(palette_entries);
    for (uint32_t& colour : page.palette) {
      if (!reader.word(&colour)) return false;
    }
  }
  return reader.word(&ignored);
}

screen_page* page_of_number(uint32_t page_number) {
  if (page_number >= static_cast<uint32_t>(page_count())) return nullptr;
  int32_t slot = page_table_entry(static_cast<int32_t>(page_number));
  return slot == 0 ? nullptr : page_in_slot(slot);
}

uint64_t storage_size_of(const screen_page* page) {
  return uint64_t{page->page_width} * page->page_height * page->bytes_per_pixel;
}

bool fits_page(const saved_page& saved, const screen_page* page) {
  if (page == nullptr || page->storage == nullptr) return false;
  if (saved.storage.size() != storage_size_of(page)) return false;
  if (!saved.palette.empty() && page->palette == nullptr) return false;
  if (saved.cursor_column < 1 || saved.cursor_column > static_cast<uint32_t>(page_text_columns(page)))
    return false;
  if (saved.cursor_row < 1 || saved.cursor_row > static_cast<uint32_t>(page_text_rows(page))) return false;
  bool full_depth = page->bits_per_pixel >= 32;
  return full_depth || (saved.colour <= page->colour_mask && saved.background <= page->colour_mask);
}

// Switches to the saved mode and puts the saved pages back. Raises error 5 and changes no page
// when a saved page does not fit its mode.
bool restore_screen(const hand_over& saved) {
  constexpr uint32_t highest_mode = 13;
  if (saved.mode > highest_mode) {
    post_error(error_illegal_function_call);
    return false;
  }
  set_screen_mode(static_cast<int32_t>(saved.mode), 0, 0, 0, 0, 1);
  if (pending_error != 0) return false;

  for (const saved_page& page : saved.pages) {
    if (!fits_page(page, page_of_number(page.page_number))) {
      post_error(error_illegal_function_call);
      return false;
    }
  }
  {
    page_write_lock hold;
    for (const saved_page& page : saved.pages) {
      screen_page* target = page_of_number(page.page_number);
      if (!page.storage.empty()) std::memcpy(target->storage, page.storage.data(), page.storage.size());
      for (std::size_t entry = 0; entry < page.palette.size(); ++entry)
        target->palette[entry] = page.palette[entry];
      target->cursor_column = static_cast<int16_t>(page.cursor_column);
      target->cursor_row = static_cast<int16_t>(page.cursor_row);
      target->colour = page.colour;
      target->background = page.background;
    }
  }
  display_snapshot_valid = 0;
  return true;
}

void take_over_chained_program(const char* file_name) {
  if (std::memchr(file_name, '/', file_name_length) != nullptr ||
      std::memchr(file_name, '\0', file_name_length) != nullptr) {
    post_error(error_bad_file_name);
    return;
  }
  uint64_t size = 0;
  int open_error = 0;
  std::FILE* file = platform::open_regular_file(file_name, &size, &open_error);
  if (file == nullptr) {
    post_error(file_error_of(open_error));
    return;
  }
  hand_over saved;
  bounded_reader reader(file, size);
  bool complete = false;
  try {
    complete = read_hand_over(reader, saved);
  } catch (const std::bad_alloc&) {
    std::fclose(file);
    post_error(error_out_of_memory);
    return;
  }
  std::fclose(file);
  if (!complete) {
    post_error(reader.error());
    return;
  }

  if (!restore_screen(saved)) return;
  if (std::remove(file_name) != 0) {
    post_error(file_error_of(errno));
    return;
  }
  platform::change_directory(saved.directory.data());
}

}  // namespace

void resume_chained_program() {
  text_value* line = command_line_text;
  if (line == nullptr || line->length < tag_length) return;
  const uint8_t* end = line->chars + line->length;
  if (std::memcmp(end - 4, ".tmp", 4) != 0) return;
  if (std::memcmp(end - tag_length, hand_over_tag, sizeof hand_over_tag - 1) != 0) return;

  char file_name[file_name_length + 1];
  std::memcpy(file_name, end - file_name_length, file_name_length);
  file_name[file_name_length] = '\0';
  // Like every console operation, the hand-over does nothing while an error is pending; the tag
  // is taken off the command line all the same.
  if (pending_error == 0) take_over_chained_program(file_name);

  line->length -= tag_length;
  if (line->length > 0) line->length -= 1;
}

}  // namespace console
