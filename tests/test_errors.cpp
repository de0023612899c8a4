// Run-time errors: post_error, the error message table, the Yes/No error dialog and the critical
// error boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "console/errors.h"
#include "console/state.h"
#include "platform/message_box.h"
#include "platform/threads.h"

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
  // Each test starts with no pending error and a zeroed location. The hook keeps the box in shown_
  // and also prints it as "[title|text|ok or yes_no]" to standard error, because in an EXPECT_EXIT
  // child only that output reaches the parent's regex. The lambda captures this, so a later change
  // to answer_ changes what the next Yes/No box returns.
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
          // OK boxes always answer ok; only Yes/No boxes take the test's chosen answer, so a test
          // can steer the dialog by setting answer_ beforehand.
          return buttons == platform::box_buttons::ok ? platform::box_result::ok : answer_;
        });
  }
  // The hook refers to this fixture, so it is removed before the fixture goes away and later tests
  // do not call into it.
  void TearDown() override { platform::set_message_box_hook(nullptr); }

  platform::box_result answer_ = platform::box_result::yes;
  std::vector<shown_box> shown_;
};

}  // namespace

TEST_F(ErrorBoxes, OrdinaryErrorsBecomePendingAndTheFirstWins) {
  // Each case lists the numbers raised in order, what each post_error call returns, and what stays
  // pending. For example, {53, 62} returns 53 both times, because the first pending error is kept
  // and returned. Raising 0 or -1 returns and leaves 5 instead.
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
    // The state is reset for each case, so one case's pending error cannot win over the next
    // case's first number.
    reset_state_words();
    for (std::size_t i = 0; i < c.raised.size(); ++i) EXPECT_EQ(post_error(c.raised[i]), c.returned[i]);
    EXPECT_EQ(pending_error.load(), c.pending);
    EXPECT_EQ(event_flag.load(), 1);
  }
  // None of these numbers opens a box, including 258, 300, 501 and 519, which lie next to or
  // inside the critical ranges.
  EXPECT_TRUE(shown_.empty());
}

// Every critical number with its box title and text; the texts of the facilities that this
// program does not have (null here) only have to say something. No other number is critical.
TEST(CriticalErrorTable, TitlesAndTexts) {
  // A null text means only that some non-empty text must be given, not a particular one.
  struct critical_entry {
    int32_t number;
    const char* title;
    const char* text;
  };
  static constexpr critical_entry table[] = {
      {11, "Critical Error", "Division by zero"},
      {256, "Critical Error", nullptr},
      {257, "Critical Error #1", "Out of memory"},
      {259, "Critical Error", nullptr},
      {260, "Critical Error", nullptr},
      {261, "Critical Error", nullptr},
      {262, "Critical Error", nullptr},
      {263, "Critical Error", nullptr},
      {270, "Critical Error", nullptr},
      {271, "Critical Error", nullptr},
      {502, "Critical Error #2", "Out of memory"},
      {503, "Critical Error #3", "Out of memory"},
      {504, "Critical Error #4", "Out of memory"},
      {505, "Critical Error #5", "Out of memory"},
      {506, "Critical Error #6", "Out of memory"},
      {507, "Critical Error #7", "Out of memory"},
      {508, "Critical Error #8", "Out of memory"},
      {509, "Critical Error #9", "Out of memory"},
      {510, "Critical Error #10", "Out of memory"},
      {511, "Critical Error #11", "Out of memory"},
      {512, "Critical Error #12", "Out of memory"},
      {513, "Critical Error #13", "Out of memory"},
      {514, "Critical Error #14", "Out of memory"},
      {515, "Critical Error #15", "Out of memory"},
      {516, "Critical Error #16", "Out of memory"},
      {517, "Critical Error #17", "Out of memory"},
      {518, "Critical Error #18", "Out of memory"},
  };
  // Every critical number must be reported as critical with its title. For 257 and 502 to 518 the
  // "#n" in the title runs from 1 to 18, so 510 gives "#10".
  for (const critical_entry& entry : table) {
    const char* title = nullptr;
    const char* text = nullptr;
    ASSERT_TRUE(critical_error_box(entry.number, &title, &text)) << entry.number;
    EXPECT_STREQ(title, entry.title) << entry.number;
    if (entry.text != nullptr) {
      EXPECT_STREQ(text, entry.text) << entry.number;
    } else {
      EXPECT_GT(std::string(text).size(), 0u) << entry.number;
    }
  }
  auto in_table = [&](int32_t number) {
    return std::any_of(std::begin(table), std::end(table),
                       [&](const critical_entry& e) { return e.number == number; });
  };
  // The checked numbers are the int32_t extremes, -1, and every number from 0 to 1000 that is not
  // in the table. The out pointers are null here because nothing is expected to be written.
  std::vector<int32_t> others = {INT32_MIN, -1, 0x7FFFFFFF};
  for (int32_t number = 0; number <= 1000; ++number) {
    if (!in_table(number)) others.push_back(number);
  }
  for (int32_t number : others) EXPECT_FALSE(critical_error_box(number, nullptr, nullptr)) << number;
}

// Raising 504 ends the process at once with status 0, so std::exit(3) is never reached. The
// anchored regex shows that the earlier pending 53 produced no box and that only the critical box
// was printed.
TEST_F(ErrorBoxes, CriticalErrorShowsItsBoxAndEndsWithStatusZeroEvenWithAnErrorPending) {
  EXPECT_EXIT(
      {
        post_error(53);
        post_error(504);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "^\\[Critical Error #4\\|Out of memory\\|ok\\]$");
}

// The whole message table; every other number, from 0 up and far beyond 313, has no message.
TEST(ErrorMessages, TableAndUnprintableNumbers) {
  // Numbers are unsigned here, so error_message is also checked for values that would be negative
  // as int32_t.
  struct message_entry {
    uint32_t number;
    const char* message;
  };
  static constexpr message_entry table[] = {
      {1, "NEXT without FOR"},
      {2, "Syntax error"},
      {3, "RETURN without GOSUB"},
      {4, "Out of DATA"},
      {5, "Illegal function call"},
      {6, "Overflow"},
      {7, "Out of memory"},
      {8, "Label not defined"},
      {9, "Subscript out of range"},
      {10, "Duplicate definition"},
      {12, "Illegal in direct mode"},
      {13, "Type mismatch"},
      {14, "Out of string space"},
      {16, "String formula too complex"},
      {17, "Cannot continue"},
      {18, "Function not defined"},
      {19, "No RESUME"},
      {20, "RESUME without error"},
      {24, "Device timeout"},
      {25, "Device fault"},
      {26, "FOR without NEXT"},
      {27, "Out of paper"},
      {29, "WHILE without WEND"},
      {30, "WEND without WHILE"},
      {33, "Duplicate label"},
      {35, "Subprogram not defined"},
      {37, "Argument-count mismatch"},
      {38, "Array not defined"},
      {40, "Variable required"},
      {50, "FIELD overflow"},
      {51, "Internal error"},
      {52, "Bad file name or number"},
      {53, "File not found"},
      {54, "Bad file mode"},
      {55, "File already open"},
      {56, "FIELD statement active"},
      {57, "Device I/O error"},
      {58, "File already exists"},
      {59, "Bad record length"},
      {61, "Disk full"},
      {62, "Input past end of file"},
      {63, "Bad record number"},
      {64, "Bad file name"},
      {67, "Too many files"},
      {68, "Device unavailable"},
      {69, "Communication-buffer overflow"},
      {70, "Permission denied"},
      {71, "Disk not ready"},
      {72, "Disk-media error"},
      {73, "Feature unavailable"},
      {74, "Rename across disks"},
      {75, "Path/File access error"},
      {76, "Path not found"},
      {258, "Invalid handle"},
      {300, "Memory region out of range"},
      {301, "Invalid size"},
      {302, "Source memory region out of range"},
      {303, "Destination memory region out of range"},
      {304, "Source and destination memory regions out of range"},
      {305, "Source memory has been freed"},
      {306, "Destination memory has been freed"},
      {307, "Memory already freed"},
      {308, "Memory has been freed"},
      {309, "Memory not initialized"},
      {310, "Source memory not initialized"},
      {311, "Destination memory not initialized"},
      {312, "Source and destination memory not initialized"},
      {313, "Source and destination memory have been freed"},
  };
  // The count is fixed at compile time, so adding or dropping an entry from the table without
  // meaning to breaks the build.
  static_assert(std::size(table) == 68);
  for (const message_entry& entry : table)
    EXPECT_STREQ(error_message(entry.number), entry.message) << entry.number;
  auto in_table = [&](uint32_t number) {
    return std::any_of(std::begin(table), std::end(table),
                       [&](const message_entry& e) { return e.number == number; });
  };
  // 0x80000000 and 0xFFFFFFFF check that large unsigned values still fall back to "Unprintable
  // error".
  std::vector<uint32_t> others = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (uint32_t number = 0; number <= 1000; ++number) {
    if (!in_table(number)) others.push_back(number);
  }
  for (uint32_t number : others) EXPECT_STREQ(error_message(number), "Unprintable error") << number;
}

TEST_F(ErrorBoxes, DialogTextsAndYesGoesOn) {
  // Location words are {line, line, file}. With a null file the first word is shown as the line
  // "in main module". With a file the second word and the file name are shown, so {3, 12,
  // "lib.bi"} gives "Line: 12 (in lib.bi)". Numbers 15 and 400 have no message and show
  // "Unprintable error".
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
  // Box, pending error and location are set anew for each case, so each show_error_dialog call is
  // checked on its own single box.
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
    // Yes and failed both clear the error and return without asking to close.
    EXPECT_EQ(pending_error.load(), 0) << "any answer but No clears the error";
    EXPECT_EQ(close_request.load(), 0);
  }
}

// In the dialog, 300 counts as critical: an OK box titled "Critical Error #300" carries the
// location and message but no "Continue?", and the process ends with status 0 instead of 3.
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
  // Answering No must leave close_request at 1 and set the low bit of exit_acknowledgement, with
  // the error still pending. Exit code 7 can only come from the watcher, which proves
  // show_error_dialog never returned to reach std::exit(3).
  auto answer_no = [this] {
    answer_ = platform::box_result::no;
    pending_error = 53;
    error_location = error_location_words{3, 0, nullptr};
    // The dialog never returns on No; a watcher sees the close request and the park.
    std::thread([] {
      while (close_request.load() != 1 || (exit_acknowledgement.load() & 1) == 0) platform::sleep_ms(1);
      // Printing the pending error shows that No, unlike Yes, leaves 53 in place.
      std::fprintf(stderr, "[parked with error %d]", pending_error.load());
      // std::_Exit ends the process immediately without exit handlers, so status 7 reaches the
      // matcher while the dialog's thread is still parked.
      std::_Exit(7);
    }).detach();
    show_error_dialog();
    std::exit(3);
  };
  EXPECT_EXIT(answer_no(), ::testing::ExitedWithCode(7), "Unhandled Error #53.*\\[parked with error 53\\]");
}
