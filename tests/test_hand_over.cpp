// The chain hand-over check: a good file puts the screen back, deletes the file and changes the
// directory; a broken one leaves its error and changes nothing; only a regular file (or a
// symbolic link to one) is read, anything else leaves its file error and is kept as it was, and
// no kind makes the check wait.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console_interface.h"
#include "console/hand_over.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "support/console_fixture.h"

using namespace console;

namespace {

using namespace std::chrono_literals;

// The tag is 25 characters long. As the tests use it, the tag followed by "ab1.tmp" leads the
// check to the file chainab1.tmp in the working directory.
constexpr char tag[] = "(unique-tag:=/@*$+-)chain";
// Used by the kinds test, where file_name + 5 skips "chain" and leaves "hv1.tmp" to follow the
// tag.
constexpr char file_name[] = "chainhv1.tmp";
// The check does nothing that takes long; a call that has not returned by then waits for good.
constexpr auto no_hang_bound = 5s;

// Appends value as four bytes, least significant first, which is the order in which every word of
// the hand-over file is written.
void put_word(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the file to its end into a byte vector; it is used only for names already known to be
// regular files.
std::vector<uint8_t> read_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a name is, without following a link: its kind, a link's target, a regular file's bytes.
struct name_state {
  bool exists = false;
  mode_t kind = 0;
  std::string link_target;
  std::vector<uint8_t> bytes;
  // The defaulted comparison checks all four fields, so a change of kind, link target or contents
  // each counts as a change.
  bool operator==(const name_state&) const = default;
};

// Uses lstat, so a symbolic link is described as itself rather than as its target. A missing name
// keeps the default state with exists false. readlink does not null-terminate its result, so the
// returned length bounds the copy, and a failed read leaves link_target empty.
name_state state_of(const std::string& name) {
  name_state state;
  struct stat status {};
  if (lstat(name.c_str(), &status) != 0) return state;
  state.exists = true;
  state.kind = status.st_mode & S_IFMT;
  if (S_ISLNK(status.st_mode)) {
    char target[4096];
    const ssize_t length = readlink(name.c_str(), target, sizeof target);
    if (length > 0) state.link_target.assign(target, static_cast<std::size_t>(length));
  } else if (S_ISREG(status.st_mode)) {
    state.bytes = read_bytes(name);
  }
  return state;
}

std::string describe(const name_state& state) {
  if (!state.exists) return "nothing";
  return "kind " + std::to_string(state.kind) + ", link to \"" + state.link_target + "\", " +
         std::to_string(state.bytes.size()) + " bytes";
}

std::string working_directory() {
  char name[4096];
  // Returns an empty string when getcwd fails, for example on a path longer than the 4096-byte
  // buffer.
  return getcwd(name, sizeof name) ? name : "";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The hand-over file's contents: the screen put back, the directory changed, the tag taken off;
// and every broken file refused before anything changes.

namespace {

// One page as hand_over_file writes it. The defaults are a 640 × 480 byte page, the cursor at
// column 5, row 3, and the two palette colours that the restore test checks.
struct page_state {
  uint32_t page_number = 0;
  uint32_t column = 5;
  uint32_t row = 3;
  uint32_t colour = 1;
  uint32_t background = 0;
  std::vector<uint8_t> storage = std::vector<uint8_t>(640 * 480, 0);
  std::vector<uint32_t> palette = {0xFF102030, 0xFFE0D0C0};
};

// Builds a file in the layout the check reads: the word 0x1234, the directory's length and bytes,
// the mode, the page count, then for each page five words, its storage length and bytes, and its
// palette length and colours, and finally a zero word. For a directory of n bytes the mode sits at
// 8 + n and the first page's storage length at 8 + n + 28.
std::vector<uint8_t> hand_over_file(const std::string& directory, uint32_t mode,
                                    const std::vector<page_state>& pages) {
  std::vector<uint8_t> bytes;
  put_word(bytes, 0x1234);
  put_word(bytes, static_cast<uint32_t>(directory.size()));
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  put_word(bytes, mode);
  put_word(bytes, static_cast<uint32_t>(pages.size()));
  for (const page_state& page : pages) {
    put_word(bytes, page.page_number);
    put_word(bytes, page.column);
    put_word(bytes, page.row);
    put_word(bytes, page.colour);
    put_word(bytes, page.background);
    put_word(bytes, static_cast<uint32_t>(page.storage.size()));
    bytes.insert(bytes.end(), page.storage.begin(), page.storage.end());
    put_word(bytes, static_cast<uint32_t>(page.palette.size()));
    for (uint32_t colour : page.palette) put_word(bytes, colour);
  }
  put_word(bytes, 0);
  return bytes;
}

// The page of a checkerboard corner and a line: something that a blank page is not.
page_state drawn_page() {
  page_state page;
  for (int y = 0; y < 16; ++y) {
    // Makes a 16 × 16 checkerboard in the top-left corner: pixel (x, y) is 1 when x + y is odd.
    for (int x = 0; x < 16; ++x) page.storage[y * 640 + x] = (x + y) % 2;
  }
  // Sets row 479, the last of 480, across its full width, so the page is never blank.
  for (int x = 0; x < 640; ++x) page.storage[479 * 640 + x] = 1;
  return page;
}

class HandOver : public ::testing::Test {
 protected:
  // Each test gets a fresh console and a new temporary directory holding an empty target
  // subdirectory, and works inside it. The file named on the command line resolves there, and a
  // successful hand-over moves the working directory to target.
  void SetUp() override {
    console_fixture::start_console();
    char pattern[] = "/tmp/ostrovane-handover-XXXXXX";
    // mkdtemp fills in the XXXXXX of the array itself, so pattern then holds the directory's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    target_ = directory_ + "/target";
    ASSERT_EQ(mkdir(target_.c_str(), 0700), 0);
    ASSERT_EQ(chdir(directory_.c_str()), 0);
  }

  void TearDown() override {
    // Only chainab1.tmp is removed; rmdir fails on a directory that still holds anything, and that
    // directory is then left behind.
    std::remove((directory_ + "/chainab1.tmp").c_str());
    rmdir(target_.c_str());
    rmdir(directory_.c_str());
  }

  // An empty vector gives an empty file. A failed ASSERT here returns only from this helper, not
  // from the test.
  static void write_file(const std::vector<uint8_t>& bytes, const char* name = "chainab1.tmp") {
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
  }

  static void set_command_line(const std::string& line) {
    // Replaces command_line_text, which resume_chained_program reads and shortens, with a new text
    // holding the characters of line.
    command_line_text = new_text(static_cast<uint32_t>(line.size()), 0);
    if (!line.empty()) std::memcpy(command_line_text->chars, line.data(), line.size());
  }

  static std::string command_line() {
    return std::string(reinterpret_cast<const char*>(command_line_text->chars),
                       static_cast<std::size_t>(command_line_text->length));
  }

  static bool file_exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

  // Blank means all 640 × 480 storage bytes of the displayed page are zero, as the fresh console
  // leaves them; drawn_page always sets some of them.
  static bool page_is_blank() {
    screen_page* page = display_page();
    for (int i = 0; i < 640 * 480; ++i) {
      if (page->storage[i] != 0) return false;
    }
    return true;
  }

  std::string directory_;
  std::string target_;
};

}  // namespace

TEST_F(HandOver, RestoresTheScreenDeletesTheFileAndChangesDirectory) {
  page_state saved = drawn_page();
  write_file(hand_over_file(target_, 11, {saved}));
  // The line is 7 + 1 + 25 + 7 = 40 characters. After the hand-over only "ab -x12" remains,
  // because the space before the tag goes with the tag.
  set_command_line(std::string("ab -x12") + " " + tag + "ab1.tmp");
  ASSERT_EQ(command_line_text->length, 40);

  resume_chained_program();

  EXPECT_EQ(pending_error.load(), 0);
  screen_page* page = display_page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->screen_mode, 11);
  EXPECT_EQ(std::memcmp(page->storage, saved.storage.data(), saved.storage.size()), 0);
  EXPECT_EQ(page->palette[0], 0xFF102030u);
  EXPECT_EQ(page->palette[1], 0xFFE0D0C0u);
  EXPECT_EQ(page->cursor_column, 5);
  EXPECT_EQ(page->cursor_row, 3);
  EXPECT_FALSE(file_exists(directory_ + "/chainab1.tmp"));
  EXPECT_EQ(working_directory(), target_);
  EXPECT_EQ(command_line(), "ab -x12");
}

TEST_F(HandOver, TheTagAloneLeavesAnEmptyCommandLine) {
  write_file(hand_over_file(target_, 11, {}));
  set_command_line(std::string(tag) + "ab1.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 0);
  // With nothing before the tag, the whole line goes and its length drops to 0.
  EXPECT_EQ(command_line_text->length, 0);
  EXPECT_EQ(working_directory(), target_);
}

TEST_F(HandOver, CommandLinesWithoutTheTagChangeNothing) {
  write_file(hand_over_file(target_, 11, {drawn_page()}));
  const std::string cases[] = {
      "",
      std::string(tag).substr(1) + "ab1.tmp",  // 31 characters
      std::string(tag) + "ab1.TMP",
      std::string("x(unique-tag:=/@*$+-)chaim") + "ab1.tmp",
      "a program started on its own",
  };
  // Each line lacks the exact tag or the exact name, so the check must leave the line, the error,
  // the screen and the file all as they were.
  for (const std::string& line : cases) {
    set_command_line(line);
    resume_chained_program();
    EXPECT_EQ(command_line(), line);
    EXPECT_EQ(pending_error.load(), 0) << line;
    EXPECT_TRUE(page_is_blank()) << line;
    EXPECT_TRUE(file_exists("chainab1.tmp")) << line;
  }
  // A null command line text is also passed over without leaving an error.
  command_line_text = nullptr;
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 0);
}

TEST_F(HandOver, FilesThatCannotBeUsedLeaveTheirErrorAndChangeNothing) {
  std::vector<uint8_t> good = hand_over_file(target_, 11, {drawn_page()});
  // The first word and the directory length word take 4 bytes each, then come the directory's
  // bytes. The mode word starts at this offset, the page count at +4, the first page's number at
  // +8, and its storage length at +28.
  const std::size_t directory_end = 8 + target_.size();
  // Copies the good file with one little-endian word overwritten at offset.
  auto with_word = [&](std::size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
  };
  // Keeps only the first length bytes of the good file.
  auto cut_at = [&](std::size_t length) { return std::vector<uint8_t>(good.begin(), good.begin() + length); };
  std::vector<uint8_t> short_with_length = hand_over_file(target_, 11, {});
  short_with_length[5] = 0x0F;  // 3840 + the real length: more than the file holds
  page_state small_page = drawn_page();
  small_page.storage.resize(100);
  page_state off_page = drawn_page();
  off_page.row = 31;

  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t error;
  } cases[] = {
      {"empty file", {}, 62},
      {"ends in the first word", cut_at(3), 62},
      {"ends in the directory", cut_at(10), 62},
      {"ends in the pixels", cut_at(directory_end + 8 + 24 + 1000), 62},
      {"ends before the last word", cut_at(good.size() - 2), 62},
      {"directory length -1", with_word(4, 0xFFFFFFFF), 59},
      {"directory length 2^31", with_word(4, 0x80000000), 59},
      {"directory length beyond the file", short_with_length, 62},
      {"page count 1000", with_word(directory_end + 4, 1000), 59},
      {"page number 9", with_word(directory_end + 8, 9), 59},
      {"storage of 4 GiB", with_word(directory_end + 8 + 20, 0xFFFFFFF0), 59},
      {"storage of 8 MiB", with_word(directory_end + 8 + 20, 8 << 20), 59},
      {"storage that does not fit the page", hand_over_file(target_, 11, {small_page}), 5},
      {"cursor below the last row", hand_over_file(target_, 11, {off_page}), 5},
      {"mode 99", hand_over_file(target_, 99, {}), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.bytes);
    set_command_line(std::string("run ") + tag + "ab1.tmp");
    // Both flags are cleared before each case, so the 1 found in event_flag afterwards shows that
    // the check raised it along with the error.
    pending_error = 0;
    event_flag = 0;

    resume_chained_program();

    EXPECT_EQ(pending_error.load(), c.error);
    EXPECT_EQ(event_flag.load(), 1);
    // The tag and the space before it go even when the file is refused.
    EXPECT_EQ(command_line(), "run");
    EXPECT_TRUE(page_is_blank());
    EXPECT_TRUE(file_exists("chainab1.tmp")) << "a file that cannot be used is kept";
    EXPECT_EQ(working_directory(), directory_);
  }
}

TEST_F(HandOver, MissingFileIsFileNotFound) {
  set_command_line(std::string(tag) + "zz9.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 53);
  EXPECT_EQ(command_line_text->length, 0);
  EXPECT_EQ(working_directory(), directory_);

  // A name that would reach into another directory is refused before anything is opened.
  pending_error = 0;
  // A name with a slash after the tag is refused with error 64 before any file is opened.
  set_command_line(std::string(tag) + "/ab.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 64);

  // While an error is pending the hand-over is not attempted, and the tag still goes.
  write_file(hand_over_file(target_, 11, {drawn_page()}));
  set_command_line(std::string(tag) + "ab1.tmp");
  // Error 64 is still pending from the step above, so the file is neither read nor deleted, even
  // though it is good.
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 64);
  EXPECT_EQ(command_line_text->length, 0);
  EXPECT_TRUE(file_exists("chainab1.tmp"));
}

// ---------------------------------------------------------------------------------------------
// The name's kinds.

namespace {

class HandOverKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console(false);
    char pattern[] = "/tmp/ostrovane-kinds-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    target_ = directory_ + "/target";
    elsewhere_ = directory_ + "/elsewhere";
    ASSERT_EQ(mkdir(target_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere_.c_str(), 0700), 0);
  }

  void TearDown() override {
    // Leaves the temporary directory before removing it; every name is removed by its full path.
    chdir("/");
    remove_name(directory_ + "/" + file_name);
    std::remove((elsewhere_ + "/file").c_str());
    rmdir(elsewhere_.c_str());
    rmdir(target_.c_str());
    rmdir(directory_.c_str());
  }

  // Removes a name without following links: rmdir for a directory that a case made, unlink for any
  // other kind, including a link, a FIFO or a socket file.
  static void remove_name(const std::string& name) {
    struct stat status {};
    if (lstat(name.c_str(), &status) != 0) return;
    if (S_ISDIR(status.st_mode)) {
      rmdir(name.c_str());
    } else {
      unlink(name.c_str());
    }
  }

  // Runs the check on a thread of its own; false when it has not returned within the bound (it
  // is then left waiting, and the test stops).
  static bool resume_within_bound() {
    // The promise is shared with the detached thread, so it stays alive for that thread even after
    // the test returns on a timeout.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([done] {
      console::resume_chained_program();
      done->set_value();
    }).detach();
    // Waits at most no_hang_bound; a call that hangs leaves its thread running, and the caller's
    // ASSERT stops the test.
    return returned.wait_for(no_hang_bound) == std::future_status::ready;
  }

  std::string directory_;
  std::string target_;
  std::string elsewhere_;
};

}  // namespace

TEST_F(HandOverKinds, OnlyARegularFileIsUsedAndEveryOtherKindIsKeptWithItsError) {
  const std::vector<uint8_t> good = hand_over_file(target_, 11, {});
  const std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  const std::string name = directory_ + "/" + file_name;
  const std::string linked_file = elsewhere_ + "/file";
  // Set by the socket case so that the loop can close the descriptor once that case is done.
  int socket_descriptor = -1;

  struct kind_case {
    const char* what;
    std::function<void()> make;
    int32_t error;  // 0: the file is used
  };
  const kind_case cases[] = {
      {"regular file", [&] { write_bytes(name, good); }, 0},
      {"truncated regular file", [&] { write_bytes(name, truncated); }, 62},
      {"missing file", [] {}, 53},
      {"directory", [&] { ASSERT_EQ(mkdir(name.c_str(), 0700), 0); }, 75},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0600), 0); }, 75},
      {"socket",
       [&] {
         socket_descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(socket_descriptor, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The path and its terminating null must fit in sun_path before strcpy copies it.
         ASSERT_LT(name.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, name.c_str());
         ASSERT_EQ(bind(socket_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       },
       75},
      {"symbolic link to a missing file", [&] { ASSERT_EQ(symlink("no-such-file", name.c_str()), 0); }, 53},
      {"symbolic link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", name.c_str()), 0); }, 75},
      {"symbolic link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo(linked_file.c_str(), 0600), 0);
         ASSERT_EQ(symlink(linked_file.c_str(), name.c_str()), 0);
       },
       75},
      {"symbolic link to itself", [&] { ASSERT_EQ(symlink(file_name, name.c_str()), 0); }, 75},
      {"symbolic link to a regular file",
       [&] {
         write_bytes(linked_file, good);
         ASSERT_EQ(symlink(linked_file.c_str(), name.c_str()), 0);
       },
       0},
  };

  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chdir(directory_.c_str()), 0);
    c.make();
    // An ASSERT inside make returns only from the lambda, so a failed setup is caught here and the
    // test stops.
    if (HasFatalFailure()) return;
    // Both states are taken before the check, so that a refused case can be compared against them.
    const name_state before = state_of(name);
    const name_state linked_before = state_of(linked_file);
    // Builds "run " + tag + "hv1.tmp", which names chainhv1.tmp in the temporary directory.
    const std::string line = "run " + std::string(tag) + (file_name + 5);
    console::command_line_text = console::new_text(static_cast<uint32_t>(line.size()), 0);
    std::memcpy(console::command_line_text->chars, line.data(), line.size());
    console::pending_error = 0;
    console::event_flag = 0;
    // Mode 0 is set first, so a mode of 11 afterwards can only come from the restored file.
    console::set_screen_mode(0, 0, 0, 0, 0, 1);

    ASSERT_TRUE(resume_within_bound()) << "the hand-over check waits";

    EXPECT_EQ(console::pending_error.load(), c.error);
    // Length 3 is "run": the space, the tag and the name all go.
    EXPECT_EQ(console::command_line_text->length, 3) << "the tag goes in every case";
    // Whatever a link points to must be unchanged, whether the check used the link or refused it.
    EXPECT_EQ(state_of(linked_file), linked_before)
        << "what a link points to is never changed: " << describe(state_of(linked_file));
    if (c.error == 0) {
      EXPECT_FALSE(state_of(name).exists) << "a used file is deleted";
      EXPECT_EQ(working_directory(), target_);
      EXPECT_EQ(console::display_page()->screen_mode, 11) << "the saved screen is restored";
    } else {
      EXPECT_EQ(state_of(name), before) << "an unusable file is kept as it was: " << describe(state_of(name));
      EXPECT_EQ(working_directory(), directory_);
      EXPECT_EQ(console::display_page()->screen_mode, 0) << "nothing is restored";
    }

    // Each case is undone before the next: the socket is closed, the working directory goes back
    // to /, and the name and any linked file are removed, so every make starts with neither
    // present.
    if (socket_descriptor >= 0) close(socket_descriptor);
    socket_descriptor = -1;
    chdir("/");
    remove_name(name);
    std::remove(linked_file.c_str());
  }
}
