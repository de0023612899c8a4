// Hand-over files that are not regular files, in the real program: started with the hand-over tag
// naming a FIFO in its folder, the program does not wait for a writer. It reports the file error
// in its error dialog, keeps the FIFO, and every way out ends it with status 0 within a second.
#include <sys/stat.h>

#include <cerrno>

#include "e2e/program_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr const char* error_title = "Unhandled Error #75";

// The hand-over file is looked for in the program's folder, under the tag's last 12 characters:
// "chain", three characters of the test's choice and ".tmp".
std::string hand_over_path(const std::string& name) {
  const std::string program = OSTROVANE_PROGRAM;
  return program.substr(0, program.rfind('/') + 1) + name;
}

bool is_fifo(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

class FifoHandOverTest : public ProgramTest {
 protected:
  // A FIFO under a name that no other test running beside this one holds: the first of the names
  // from the process id on that can be made.
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0, code = getpid(); i < 36 * 36 * 36; ++i, ++code) {
      const int n = code % (36 * 36 * 36);
      const std::string name = std::string("chain") + digits[n / 1296] + digits[n / 36 % 36] + digits[n % 36] + ".tmp";
      if (mkfifo(hand_over_path(name).c_str(), 0600) == 0) {
        fifo_path_ = hand_over_path(name);
        tag_ = std::string("(unique-tag:=/@*$+-)") + name;
        return;
      }
      ASSERT_EQ(errno, EEXIST) << hand_over_path(name);
    }
    FAIL() << "no free name for the FIFO";
  }
  void TearDown() override {
    ProgramTest::TearDown();
    if (!fifo_path_.empty()) unlink(fifo_path_.c_str());
  }

  // Starts the program on the FIFO and waits for its error dialog beside its window.
  Window start_at_error_dialog() {
    start({tag_});
    if (!find_window(error_title)) return 0;
    return find_window("Untitled");
  }

  std::string fifo_path_;
  std::string tag_;  // the command line's hand-over tag that names the FIFO
};

TEST_F(FifoHandOverTest, ReportsTheFileErrorKeepsTheFifoAndRunsOnAfterYes) {
  const Window window = start_at_error_dialog();
  ASSERT_NE(window, 0u) << program_->log();
  EXPECT_TRUE(is_fifo(fifo_path_)) << "the FIFO is kept";

  const Window dialog = find_window(error_title);
  ASSERT_NE(dialog, 0u);
  focus(dialog);
  press_keys("Return");
  bring_into_view(window);
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << diagnostics(window);
  EXPECT_TRUE(is_fifo(fifo_path_));
}

// The ways out beside the error dialog: xdotool keys, or null for the window's close button.
class FifoWayOutTest : public FifoHandOverTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FifoWayOutTest, EndsWithStatus0WithinASecond) {
  const Window window = start_at_error_dialog();
  ASSERT_NE(window, 0u) << program_->log();
  focus(window);
  const auto asked = clock_type::now();
  if (GetParam()) {
    press_keys(GetParam());
  } else {
    close_button(window);
  }
  EXPECT_EQ(program_->wait_exit(3s), std::optional<int>(0)) << program_->log();
  EXPECT_LT(clock_type::now() - asked, 1s);
  EXPECT_TRUE(is_fifo(fifo_path_)) << "the FIFO is kept";
}

INSTANTIATE_TEST_SUITE_P(Ways, FifoWayOutTest, ::testing::Values(nullptr, "ctrl+Pause", "alt+F4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           if (!info.param) return std::string("close_button");
                           return std::string(info.param[0] == 'c' ? "ctrl_break" : "alt_f4");
                         });

}  // namespace
