// Hand-over files that are not regular files, in the real program: started with the hand-over tag
// naming a FIFO in its folder, the program does not wait for a writer. It reports the file error
// in its error dialog, keeps the FIFO, and every way out ends it with status 0 within a second.
#include <sys/stat.h>

#include "e2e/program_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

// The hand-over file is looked for in the program's folder, under the tag's last 12 characters.
constexpr const char* fifo_hand_over = "(unique-tag:=/@*$+-)chainFIF.tmp";
constexpr const char* error_title = "Unhandled Error #75";

std::string fifo_path() {
  const std::string program = OSTROVANE_PROGRAM;
  return program.substr(0, program.rfind('/') + 1) + "chainFIF.tmp";
}

bool is_fifo(const std::string& name) {
  struct stat status {};
  return lstat(name.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

class FifoHandOverTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    unlink(fifo_path().c_str());
    ASSERT_EQ(mkfifo(fifo_path().c_str(), 0600), 0) << fifo_path();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    unlink(fifo_path().c_str());
  }

  // Starts the program on the FIFO and waits for its error dialog beside its window.
  Window start_at_error_dialog() {
    start({fifo_hand_over});
    if (!find_window(error_title)) return 0;
    return find_window("Untitled");
  }
};

TEST_F(FifoHandOverTest, ReportsTheFileErrorKeepsTheFifoAndRunsOnAfterYes) {
  const Window window = start_at_error_dialog();
  ASSERT_NE(window, 0u) << program_->log();
  EXPECT_TRUE(is_fifo(fifo_path())) << "the FIFO is kept";

  const Window dialog = find_window(error_title);
  ASSERT_NE(dialog, 0u);
  focus(dialog);
  press_keys("Return");
  bring_into_view(window);
  EXPECT_TRUE(wait_for_row(window, 3, "Sample rate:")) << diagnostics(window);
  EXPECT_TRUE(is_fifo(fifo_path()));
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
  EXPECT_TRUE(is_fifo(fifo_path())) << "the FIFO is kept";
}

INSTANTIATE_TEST_SUITE_P(Ways, FifoWayOutTest, ::testing::Values(nullptr, "ctrl+Pause", "alt+F4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           if (!info.param) return std::string("close_button");
                           return std::string(info.param[0] == 'c' ? "ctrl_break" : "alt_f4");
                         });

}  // namespace
