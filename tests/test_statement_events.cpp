// The statement event check, the error dialog as the routine meets it, the end prompt and the
// parking of the program thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/startup.h"
#include "platform/message_box.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

// The check runs on a program thread of its own, as the routine would call it; the test sees
// whether it has returned.
std::atomic<bool> check_returned{false};
std::atomic<uint32_t> check_line{0};

// Runs on the program thread: `check_returned` is set only if the check comes back, so a check
// that holds for a pause or parks leaves it false.
void check_once(void*) {
  console::check_statement_events(check_line.load(), 0, nullptr);
  check_returned.store(true);
  // Idle rather than return, so that a check that came back is never taken for a park.
  for (;;) std::this_thread::sleep_for(1s);
}

// The line and the cleared flag are stored before the routine starts, so the new thread reads this
// call's line and a `true` from an earlier run cannot be mistaken for this one.
void run_check_on_program_thread(uint32_t line) {
  check_line.store(line);
  check_returned.store(false);
  harness::start_routine(check_once);
}

// With the event flag raised but nothing pending, the check returns normally, lowers both words,
// shows no dialog and does not park.
TEST(StatementEvents, CheckWithNothingToDoClearsTheEventFlagAndTheRetryWord) {
  harness::start_console();
  console::event_flag = 1;
  console::retry_word = 1;
  console::check_statement_events(5, 0, nullptr);
  EXPECT_EQ(console::event_flag.load(), 0);
  EXPECT_EQ(console::retry_word, 0);
  EXPECT_TRUE(harness::dialogs().empty());
  EXPECT_FALSE(harness::parked());
}

// Disabled events beat everything else: pause, stop and error 53 are all set, yet the flag stays
// raised, error 53 stays pending and nothing is shown or parked.
TEST(StatementEvents, EventsDisabledMakesTheCheckReturnAtOnceAndKeepsTheFlag) {
  harness::start_console();
  console::events_disabled = 1;
  console::event_flag = 1;
  console::suspend_flag = 1;
  console::stop_flag = 1;
  console::post_error(53);
  console::check_statement_events(8, 0, nullptr);
  EXPECT_EQ(console::event_flag.load(), 1);
  EXPECT_FALSE(harness::parked());
  EXPECT_TRUE(harness::dialogs().empty());
  EXPECT_EQ(console::pending_error.load(), 53);
}

// The pause raises `suspend_flag` and `event_flag`; the 60 ms sleep is the window in which the
// held check must not return, and the typed "x" both releases it and is consumed.
TEST(StatementEvents, PauseHoldsTheProgramUntilTheNextKeyWhichIsSwallowed) {
  harness::start_console();
  harness::press_pause();
  ASSERT_NE(console::suspend_flag.load(), 0);
  ASSERT_EQ(console::event_flag.load(), 1);

  run_check_on_program_thread(26);
  std::this_thread::sleep_for(60ms);
  EXPECT_FALSE(check_returned.load()) << "a suspended program must be held at the check";

  harness::type_keys("x");
  EXPECT_TRUE(harness::wait_until([] { return check_returned.load(); }));
  EXPECT_EQ(console::keys_waiting(), 0) << "the key that ends the pause is swallowed";
}

// The parameter tells whether the program is already held by a pause when the stop flag is raised.
class StopFlag : public testing::TestWithParam<bool> {};

// In both cases the check ends in a park rather than a return, and `close_request` stays 0: a stop
// parks without asking for a close.
TEST_P(StopFlag, ParksTheProgramThreadAtTheCheck) {
  const bool suspended_first = GetParam();
  harness::start_console();
  console::event_flag = 1;
  if (suspended_first) {
    harness::press_pause();
    run_check_on_program_thread(25);
    // Gives the check time to reach the pause before stop is raised, so the park comes from a held
    // check.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(harness::parked());
    console::stop_flag = 1;
  } else {
    console::stop_flag = 1;
    run_check_on_program_thread(25);
  }
  EXPECT_TRUE(harness::wait_for_park());
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(check_returned.load()) << "a parked thread never comes back";
  EXPECT_EQ(console::close_request.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(StatementEvents, StopFlag, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "WhileHeldByAPause" : "WhileRunning";
                         });

// Parking moves `exit_acknowledgement` from 2 to 3; the test waits for that value rather than for
// a return.
TEST(StatementEvents, ParkingKeepsTheTimerThreadsAcknowledgement) {
  harness::start_console();
  console::exit_acknowledgement = 2;
  harness::start_routine([](void*) { console::park_program_thread(); });
  EXPECT_TRUE(harness::wait_until([] { return console::exit_acknowledgement.load() == 3; }));
}

TEST(StatementEvents, PendingErrorIsReportedWithTheStatementsLine) {
  struct answer_case {
    platform::box_result answer;
    bool goes_on;
  };
  for (const answer_case& c :
       {answer_case{platform::box_result::yes, true}, answer_case{platform::box_result::failed, true},
        answer_case{platform::box_result::no, false}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    harness::start_console();
    harness::answer_dialogs_with(c.answer);
    // The count is taken before posting, so the wait targets the one dialog this iteration adds.
    const std::size_t shown_before = harness::dialogs().size();
    console::post_error(53);
    ASSERT_EQ(console::event_flag.load(), 1);

    run_check_on_program_thread(17);
    ASSERT_TRUE(harness::wait_for_dialogs(shown_before + 1));
    const harness::dialog shown = harness::dialogs().back();
    EXPECT_EQ(shown.title, "Unhandled Error #53");
    EXPECT_EQ(shown.text, "Line: 17 (in main module)\nFile not found\nContinue?");
    EXPECT_EQ(shown.buttons, platform::box_buttons::yes_no);

    if (c.goes_on) {
      EXPECT_TRUE(harness::wait_until([] { return check_returned.load(); }));
      EXPECT_EQ(console::pending_error.load(), 0);
      EXPECT_EQ(console::error_location.line, 17u);
      EXPECT_EQ(console::error_location.include_line, 0u);
      EXPECT_EQ(console::close_request.load(), 0);
    } else {
      EXPECT_TRUE(harness::wait_for_close_request());
      EXPECT_TRUE(harness::wait_for_park());
      EXPECT_FALSE(check_returned.load());
    }
  }
}

// Errors left pending by the start-up reach the routine's first check, at line 3.
struct early_error_case {
  // `name` gives the instance its test-name suffix; `message` is the expected second line of the
  // dialog text.
  const char* name;
  int32_t number;
  const char* message;
};

// Prints only the error number, so gtest shows it for a failing instance instead of the struct's
// raw bytes.
void PrintTo(const early_error_case& c, std::ostream* out) { *out << c.number; }

class ErrorBeforeFirstStatement : public testing::TestWithParam<early_error_case> {};

TEST_P(ErrorBeforeFirstStatement, YesRunsTheProgramOnToItsNormalEnd) {
  const early_error_case& c = GetParam();
  harness::start_console();
  console::post_error(c.number);
  harness::start_routine();

  ASSERT_TRUE(harness::wait_for_dialogs(1));
  const harness::dialog shown = harness::dialogs().front();
  EXPECT_EQ(shown.title, "Unhandled Error #" + std::to_string(c.number));
  EXPECT_EQ(shown.text, std::string("Line: 3 (in main module)\n") + c.message + "\nContinue?");
  EXPECT_EQ(shown.buttons, platform::box_buttons::yes_no);

  harness::type_line("44100");
  harness::type_line("120");
  ASSERT_TRUE(harness::wait_for_row(15, "Press any key to quit.")) << harness::rows_text(1, 30);
  EXPECT_EQ(harness::rows_text(1, 5),
            "Ostrovane v1.0\nBy Quarnel\nSample rate: 44100\nBPM: 120\n"
            "4 measures =   1411200 samples.");
  // After the result screen, the "y" key leads to the close request and park; the dialog count
  // stays at 1, so the error is shown once.
  ASSERT_TRUE(harness::leave_result_screen('x'));
  harness::type_keys("y");
  EXPECT_TRUE(harness::wait_for_close_request());
  EXPECT_TRUE(harness::wait_for_park());
  EXPECT_EQ(harness::dialogs().size(), 1u);
}

// Error 15 and error 400 both expect "Unprintable error" as their message.
INSTANTIATE_TEST_SUITE_P(Errors, ErrorBeforeFirstStatement,
                         testing::Values(early_error_case{"InternalError", 51, "Internal error"},
                                         early_error_case{"OutOfMemory", 7, "Out of memory"},
                                         early_error_case{"WithoutMessage", 15, "Unprintable error"},
                                         early_error_case{"AboveTheTable", 400, "Unprintable error"}),
                         [](const testing::TestParamInfo<early_error_case>& info) {
                           return info.param.name;
                         });

// Answering No to an early error closes and parks before anything is drawn, and the end prompt
// never appears.
TEST(StatementEvents, NoToAnEarlyErrorEndsWithoutTheEndPrompt) {
  harness::start_console();
  harness::answer_dialogs_with(platform::box_result::no);
  console::post_error(51);
  harness::start_routine();

  ASSERT_TRUE(harness::wait_for_dialogs(1));
  EXPECT_TRUE(harness::wait_for_close_request());
  EXPECT_TRUE(harness::wait_for_park());
  // The clear-screen of line 3 did nothing and the program never reached its own page.
  EXPECT_EQ(harness::rows_text(1, 30), std::string(29, '\n'));
  // The write page still exists and keeps screen mode 0.
  EXPECT_NE(console::write_page(), nullptr);
  EXPECT_EQ(console::write_page()->screen_mode, 0);
}

// Error 300 is reported as a critical error and the process exits with status 0.
// `hook_process_end` is false so the real exit happens, and the threadsafe style runs the child
// with the routine's threads started inside it.
TEST(StatementEventsDeathTest, CriticalErrorNumberEndsTheProcessWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        harness::start_console({.arguments = {}, .hook_process_end = false});
        console::post_error(300);
        harness::start_routine();
        for (;;) std::this_thread::sleep_for(1s);
      },
      testing::ExitedWithCode(0),
      "\\[message box\\] Critical Error #300: Line: 3 \\(in main module\\)\nMemory region out of range\n");
}

// The end operation on its own: a routine that prints a line and ends.
void print_and_end(void*) {
  console::set_screen_mode(11, 0, 0, 0, 0, 1);
  console::print_text(console::text_from_literal("done", 4), 1);
  // Ends the program, which shows the end prompt on row 30.
  console::end_program();
}

// Keys typed before the end prompt are discarded. The prompt lowers `exit_blocked`, raises
// `automatic_display` and waits for a fresh key before the close.
TEST(EndProgram, PromptOnTheLastRowDiscardsEarlierKeysAndWaitsForANewOne) {
  harness::start_console();
  console::exit_blocked = 1;
  harness::type_keys("ab");
  harness::start_routine(print_and_end);

  ASSERT_TRUE(harness::wait_for_row(30, "Press any key to continue"));
  EXPECT_EQ(harness::rows_text(1, 3), "done\n\n");
  // The keys typed before the prompt are gone, and none of them answered it (a prompt that took
  // one would end the program within the moment given here).
  ASSERT_TRUE(harness::wait_until([] { return console::keys_waiting() == 0; }));
  // This 250 ms window would let a prompt that had taken one of the discarded keys reach its close
  // request.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(console::close_request.load(), 0);
  EXPECT_FALSE(harness::parked());
  EXPECT_EQ(console::exit_blocked.load(), 0);
  EXPECT_EQ(console::automatic_display.load(), 1);

  harness::type_keys("c");
  EXPECT_TRUE(harness::wait_for_close_request());
  EXPECT_TRUE(harness::wait_for_park());
  // The prompt text stays on row 30 after the program has closed and parked.
  EXPECT_EQ(harness::row(30), "Press any key to continue");
}

// A stop while the end prompt waits parks the thread, and no close request is made.
TEST(EndProgram, StopAtTheEndPromptParksWithoutACloseRequest) {
  harness::start_console();
  harness::start_routine(print_and_end);
  ASSERT_TRUE(harness::wait_for_row(30, "Press any key to continue"));
  console::stop_flag = 1;
  EXPECT_TRUE(harness::wait_for_park());
  EXPECT_EQ(console::close_request.load(), 0);
}

}  // namespace
