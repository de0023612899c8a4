// The hand-over file's kinds: only a regular file (or a symbolic link to one) is read, anything
// else leaves its file error and is kept as it was, and no kind makes the check wait.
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
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "support/console_fixture.h"

namespace {

using namespace std::chrono_literals;

constexpr char tag[] = "(unique-tag:=/@*$+-)chain";
constexpr char file_name[] = "chainhv1.tmp";
// The check does nothing that takes long; a call that has not returned by then waits for good.
constexpr auto no_hang_bound = 5s;

void put_word(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A hand-over file that switches to mode 11 and restores nothing else: the directory, the mode,
// no pages, the last word.
std::vector<uint8_t> good_file(const std::string& directory) {
  std::vector<uint8_t> bytes;
  put_word(bytes, 0);
  put_word(bytes, static_cast<uint32_t>(directory.size()));
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  put_word(bytes, 11);
  put_word(bytes, 0);
  put_word(bytes, 0);
  return bytes;
}

void write_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
  bool operator==(const name_state&) const = default;
};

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
  return getcwd(name, sizeof name) ? name : "";
}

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
    chdir("/");
    remove_name(directory_ + "/" + file_name);
    std::remove((elsewhere_ + "/file").c_str());
    rmdir(elsewhere_.c_str());
    rmdir(target_.c_str());
    rmdir(directory_.c_str());
  }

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
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([done] {
      console::resume_chained_program();
      done->set_value();
    }).detach();
    return returned.wait_for(no_hang_bound) == std::future_status::ready;
  }

  std::string directory_;
  std::string target_;
  std::string elsewhere_;
};

}  // namespace

TEST_F(HandOverKinds, OnlyARegularFileIsUsedAndEveryOtherKindIsKeptWithItsError) {
  const std::vector<uint8_t> good = good_file(target_);
  const std::vector<uint8_t> truncated(good.begin(), good.end() - 2);
  const std::string name = directory_ + "/" + file_name;
  const std::string linked_file = elsewhere_ + "/file";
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
    if (HasFatalFailure()) return;
    const name_state before = state_of(name);
    const name_state linked_before = state_of(linked_file);
    const std::string line = "run " + std::string(tag) + (file_name + 5);
    console::command_line_text = console::new_text(static_cast<uint32_t>(line.size()), 0);
    std::memcpy(console::command_line_text->chars, line.data(), line.size());
    console::pending_error = 0;
    console::event_flag = 0;
    console::set_screen_mode(0, 0, 0, 0, 0, 1);

    ASSERT_TRUE(resume_within_bound()) << "the hand-over check waits";

    EXPECT_EQ(console::pending_error.load(), c.error);
    EXPECT_EQ(console::command_line_text->length, 3) << "the tag goes in every case";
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

    if (socket_descriptor >= 0) close(socket_descriptor);
    socket_descriptor = -1;
    chdir("/");
    remove_name(name);
    std::remove(linked_file.c_str());
  }
}
