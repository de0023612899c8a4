#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/errors.h"
#include "console/state.h"
#include "platform/platform.h"

using namespace console;

namespace {

struct shown_box {
  std::string title;
  std::string text;
  platform::box_buttons buttons;
};

// Records every box and answers it; writes it to standard error for the death tests' matchers.
class ErrorBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state_words();
    error_location = error_location_words{0, 0, nullptr};
    answer_ = platform::box_result::yes;
    shown_.clear();
    platform::set_message_box_hook(
        [this](const std::string& title, const std::string& text, platform::box_buttons buttons) {
          shown_.push_back({title, text, buttons});
          std::fprintf(stderr, "[%s|%s|%s]", title.c_str(), text.c_str(),
                       buttons == platform::box_buttons::ok ? "ok" : "yes_no");
          return buttons == platform::box_buttons::ok ? platform::box_result::ok : answer_;
        });
  }
  void TearDown() override { platform::set_message_box_hook(nullptr); }

  platform::box_result answer_ = platform::box_result::yes;
  std::vector<shown_box> shown_;
};

}  // namespace

TEST_F(ErrorBoxes, OrdinaryErrorsBecomePendingAndTheFirstWins) {
  struct {
    std::vector<int32_t> raised;
    std::vector<int32_t> returned;
    int32_t pending;
  } cases[] = {
      {{53}, {53}, 53},
      {{0}, {5}, 5},
      {{-1}, {5}, 5},
      {{53, 62}, {53, 53}, 53},
      {{7, 0}, {7, 7}, 7},
      {{300}, {300}, 300},  // critical only in the dialog, an ordinary number when raised
      {{258, 501, 519}, {258, 258, 258}, 258},
  };
  for (const auto& c : cases) {
    reset_state_words();
    for (std::size_t i = 0; i < c.raised.size(); ++i) EXPECT_EQ(post_error(c.raised[i]), c.returned[i]);
    EXPECT_EQ(pending_error.load(), c.pending);
    EXPECT_EQ(event_flag.load(), 1);
  }
  EXPECT_TRUE(shown_.empty());
}

TEST(CriticalErrorTable, TitlesAndTexts) {
  struct {
    int32_t number;
    const char* title;
    const char* text;
  } cases[] = {
      {11, "Critical Error", "Division by zero"},   {257, "Critical Error #1", "Out of memory"},
      {502, "Critical Error #2", "Out of memory"},  {504, "Critical Error #4", "Out of memory"},
      {512, "Critical Error #12", "Out of memory"}, {518, "Critical Error #18", "Out of memory"},
  };
  for (const auto& c : cases) {
    const char* title = nullptr;
    const char* text = nullptr;
    ASSERT_TRUE(critical_error_box(c.number, &title, &text)) << c.number;
    EXPECT_STREQ(title, c.title);
    EXPECT_STREQ(text, c.text);
  }
  for (int32_t number : {256, 259, 260, 261, 262, 263, 270, 271}) {
    const char* title = nullptr;
    const char* text = nullptr;
    ASSERT_TRUE(critical_error_box(number, &title, &text)) << number;
    EXPECT_STREQ(title, "Critical Error");
    EXPECT_GT(std::string(text).size(), 0u);
  }
  for (int32_t number : {0, 5, 12, 53, 258, 264, 300, 501, 519}) {
    EXPECT_FALSE(critical_error_box(number, nullptr, nullptr)) << number;
  }
}

TEST_F(ErrorBoxes, CriticalErrorShowsItsBoxAndEndsWithStatusZeroEvenWithAnErrorPending) {
  EXPECT_EXIT(
      {
        post_error(53);
        post_error(504);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^\\[Critical Error #4\\|Out of memory\\|ok\\]$");
}

TEST(ErrorMessages, TableAndUnprintableNumbers) {
  struct {
    uint32_t number;
    const char* message;
  } cases[] = {
      {1, "NEXT without FOR"},
      {5, "Illegal function call"},
      {53, "File not found"},
      {62, "Input past end of file"},
      {76, "Path not found"},
      {258, "Invalid handle"},
      {300, "Memory region out of range"},
      {313, "Source and destination memory have been freed"},
      {0, "Unprintable error"},
      {11, "Unprintable error"},
      {15, "Unprintable error"},
      {77, "Unprintable error"},
      {314, "Unprintable error"},
      {400, "Unprintable error"},
      {0xFFFFFFFF, "Unprintable error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(error_message(c.number), c.message) << c.number;
}

TEST_F(ErrorBoxes, DialogTextsAndYesGoesOn) {
  struct {
    int32_t pending;
    error_location_words location;
    platform::box_result answer;
    const char* title;
    const char* text;
  } cases[] = {
      {53,
       {3, 0, nullptr},
       platform::box_result::yes,
       "Unhandled Error #53",
       "Line: 3 (in main module)\nFile not found\nContinue?"},
      {15,
       {26, 0, nullptr},
       platform::box_result::yes,
       "Unhandled Error #15",
       "Line: 26 (in main module)\nUnprintable error\nContinue?"},
      {400,
       {4, 0, nullptr},
       platform::box_result::yes,
       "Unhandled Error #400",
       "Line: 4 (in main module)\nUnprintable error\nContinue?"},
      {7,
       {3, 12, "lib.bi"},
       platform::box_result::yes,
       "Unhandled Error #7",
       "Line: 12 (in lib.bi)\nOut of memory\nContinue?"},
      {51,
       {3, 0, nullptr},
       platform::box_result::failed,
       "Unhandled Error #51",
       "Line: 3 (in main module)\nInternal error\nContinue?"},
  };
  for (const auto& c : cases) {
    shown_.clear();
    pending_error = c.pending;
    error_location = c.location;
    answer_ = c.answer;
    show_error_dialog();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0].title, c.title);
    EXPECT_EQ(shown_[0].text, c.text);
    EXPECT_EQ(shown_[0].buttons, platform::box_buttons::yes_no);
    EXPECT_EQ(pending_error.load(), 0) << "any answer but No clears the error";
    EXPECT_EQ(close_request.load(), 0);
  }
}

TEST_F(ErrorBoxes, CriticalDialogErrorShowsAnOkBoxAndEnds) {
  auto report = [] {
    pending_error = 300;
    error_location = error_location_words{3, 0, nullptr};
    show_error_dialog();
    std::exit(3);
  };
  EXPECT_EXIT(report(), ::testing::ExitedWithCode(0),
              "^\\[Critical Error #300\\|Line: 3 \\(in main module\\)\nMemory region out of range\\|ok\\]$");
}

TEST_F(ErrorBoxes, NoSetsTheCloseRequestAndParks) {
  auto answer_no = [this] {
    answer_ = platform::box_result::no;
    pending_error = 53;
    error_location = error_location_words{3, 0, nullptr};
    // The dialog never returns on No; a watcher sees the close request and the park.
    std::thread([] {
      while (close_request.load() != 1 || (exit_acknowledgement.load() & 1) == 0) platform::sleep_ms(1);
      std::fprintf(stderr, "[parked with error %d]", pending_error.load());
      std::_Exit(7);
    }).detach();
    show_error_dialog();
    std::exit(3);
  };
  EXPECT_EXIT(answer_no(), ::testing::ExitedWithCode(7), "Unhandled Error #53.*\\[parked with error 53\\]");
}
