// Console start-up: the prepared state, the directories, the command-line text, the clock, the
// housekeeping tick and the shutdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/display_frames.h"
#include "console/startup.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;

std::string text_of(const console::text_value* text) {
  if (text == nullptr) return "<none>";
  return std::string(reinterpret_cast<const char*>(text->chars), static_cast<std::size_t>(text->length));
}

std::string current_directory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string own_executable() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "";
}

TEST(Startup, CommandLineTextJoinsTheArgumentsWithSingleBlanks) {
  struct command_line_case {
    std::vector<std::string> arguments;
    std::string text;
  };
  const command_line_case cases[] = {
      {{}, ""}, {{"abc"}, "abc"}, {{"abc", "defgh"}, "abc defgh"}, {{"a", "", "b"}, "a  b"}, {{"", ""}, " "},
  };
  for (const command_line_case& c : cases) {
    harness::start_console({.arguments = c.arguments});
    EXPECT_EQ(text_of(console::command_line_text), c.text);
    EXPECT_EQ(console::stored_argument_count, static_cast<int32_t>(c.arguments.size() + 1));
  }
}

TEST(Startup, ExecutableFolderIsThePathUpToItsLastSlash) {
  struct folder_case {
    const char* path;
    const char* folder;
  };
  const folder_case cases[] = {
      {"/usr/local/bin/ostrovane", "/usr/local/bin"},
      {"/ostrovane", "/"},
      {"/a b/c:d\\e/ostrovane", "/a b/c:d\\e"},
      {"ostrovane", "ostrovane"},
      {"", ""},
  };
  for (const folder_case& c : cases) EXPECT_EQ(console::executable_folder(c.path), c.folder) << c.path;
}

TEST(Startup, WorksInTheExecutablesFolderAndKeepsTheStartDirectory) {
  ASSERT_EQ(chdir("/"), 0);
  harness::start_console();
  const std::string folder = console::executable_folder(own_executable());
  EXPECT_EQ(current_directory(), folder);
  EXPECT_EQ(text_of(console::start_directory_text), "/");
  EXPECT_EQ(text_of(console::working_directory_text), folder);
  EXPECT_EQ(console::pending_error.load(), 0);
}

TEST(Startup, UnreadableStartDirectoryLeavesErrorFiftyOnePending) {
  char name[] = "/tmp/ostrovane-start-XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  ASSERT_EQ(chdir(name), 0);
  ASSERT_EQ(rmdir(name), 0);
  harness::start_console();
  EXPECT_EQ(text_of(console::start_directory_text), "");
  EXPECT_EQ(console::pending_error.load(), 51);
  EXPECT_EQ(console::event_flag.load(), 1);
  // The change to the executable's folder still happens, and its reading succeeds.
  EXPECT_EQ(text_of(console::working_directory_text), console::executable_folder(own_executable()));
}

TEST(Startup, PreparedStateIsTheStartUpScreenWithEmptyKeyboardAndStartValues) {
  harness::start_console();
  console::close_request = 1;
  console::stop_flag = 1;
  console::automatic_display = 0;
  console::exit_acknowledgement = 3;
  console::prepare_console(0, nullptr, false);

  EXPECT_EQ(console::close_request.load(), 0);
  EXPECT_EQ(console::stop_flag.load(), 0);
  EXPECT_EQ(console::automatic_display.load(), 1);
  EXPECT_EQ(console::exit_acknowledgement.load(), 0);
  EXPECT_EQ(console::display_lock_enabled.load(), 0);
  EXPECT_EQ(text_of(console::command_line_text), "");

  const console::screen_page* page = console::display_page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page, console::write_page());
  EXPECT_EQ(page->screen_mode, 0);
  EXPECT_EQ(console::page_text_columns(page), 80);
  EXPECT_EQ(console::page_text_rows(page), 25);
  EXPECT_EQ(console::startup_screen_mark.load(), 1);

  const uint8_t* memory = console::conventional_memory();
  EXPECT_EQ(memory[console::keyboard_head_offset], 0x1E);
  EXPECT_EQ(memory[console::keyboard_tail_offset], 0x1E);
  EXPECT_EQ(console::keys_waiting(), 0);

  ASSERT_EQ(console::input_device_count, 2);
  EXPECT_STREQ(console::input_devices[1].name, "Keyboard");
  EXPECT_STREQ(console::input_devices[1].description, "[KEYBOARD][BUTTON]");
  EXPECT_EQ(console::input_devices[1].buttons, 512);
  EXPECT_STREQ(console::input_devices[2].name, "Mouse");
  EXPECT_STREQ(console::input_devices[2].description, "[MOUSE][BUTTON][AXIS][WHEEL]");
  EXPECT_EQ(console::input_devices[2].buttons, 3);
  EXPECT_EQ(console::input_devices[2].axes, 2);
  EXPECT_EQ(console::input_devices[2].wheels, 3);

  EXPECT_TRUE(console::timed_events[0].in_use);
  EXPECT_FALSE(console::timed_events[0].armed);
  EXPECT_EQ(console::timed_events[0].handler, nullptr);
}

TEST(Startup, KeysHeldAtTheStartAreTakenOver) {
  harness::start_console();
  platform::set_key_states_hook([] {
    platform::key_states states{};
    states.left_shift_down = true;
    states.caps_lock_on = true;
    return states;
  });
  console::prepare_console(0, nullptr, false);
  EXPECT_EQ(console::key_is_held(console::key_left_shift), 1);
  EXPECT_EQ(console::key_is_held(console::key_caps_lock), 1);
  EXPECT_EQ(console::keys_waiting(), 0);
}

TEST(Startup, ClockWaitsForTheNextWallClockSecond) {
  harness::start_console();
  const int64_t before = platform::calendar_seconds();
  console::prepare_console(0, nullptr, true);
  const int64_t after = platform::calendar_seconds();
  EXPECT_GT(after, before);

  // The time-of-day base is that of a second after the one the start-up began in.
  bool matches_a_later_second = false;
  for (int64_t second = before + 1; second <= after; ++second) {
    int hours = 0, minutes = 0, seconds = 0;
    ASSERT_TRUE(platform::local_time_of_day(second, &hours, &minutes, &seconds));
    const int32_t base = (hours * 3600 + minutes * 60 + seconds) * 1000;
    if (console::time_of_day_base == base) matches_a_later_second = true;
  }
  EXPECT_TRUE(matches_a_later_second) << console::time_of_day_base;
  const int64_t since_base = console::tick_ms() - console::clock_base;
  EXPECT_GE(since_base, 0);
  EXPECT_LT(since_base, 1000);
}

TEST(Startup, TickMsFollowsTheClockInMilliseconds) {
  const int64_t first = console::tick_ms();
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(30ms);
  const int64_t second = console::tick_ms();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_GE(second - first, 28);
  EXPECT_LE(second - first, elapsed + 2);
}

std::atomic<int> key_state_queries{0};

TEST(Housekeeping, FirstTickTakesADisplayStepAndTheSecondMirrorsTheLockKeys) {
  harness::start_console();
  platform::set_key_states_hook([] {
    key_state_queries.fetch_add(1);
    return platform::key_states{};
  });
  int32_t parity = 0;

  EXPECT_FALSE(console::housekeeping_tick(parity));
  EXPECT_EQ(parity, 1);
  EXPECT_EQ(console::display_step_counter.load(), 1u);
  EXPECT_EQ(key_state_queries.load(), 0);

  EXPECT_FALSE(console::housekeeping_tick(parity));
  EXPECT_EQ(parity, 0);
  EXPECT_EQ(console::display_step_counter.load(), 1u);
  EXPECT_GT(key_state_queries.load(), 0);

  // Without automatic display the step still counts.
  console::automatic_display = 0;
  EXPECT_FALSE(console::housekeeping_tick(parity));
  EXPECT_EQ(console::display_step_counter.load(), 2u);
}

TEST(Housekeeping, CapsLockTurnedOnElsewhereReachesTheKeyHandlersAtTheMirroringTick) {
  harness::start_console();
  platform::set_key_states_hook([] {
    platform::key_states states{};
    states.caps_lock_on = true;
    return states;
  });
  int32_t parity = 0;
  ASSERT_FALSE(console::housekeeping_tick(parity));
  EXPECT_EQ(console::key_is_held(console::key_caps_lock), 0);
  ASSERT_FALSE(console::housekeeping_tick(parity));
  EXPECT_EQ(console::key_is_held(console::key_caps_lock), 1);
}

TEST(Housekeeping, EndRequestsLeadToTheShutdown) {
  struct request_case {
    const char* name;
    uint8_t close_request;
    int32_t exit_request;
    int32_t exit_blocked;
    bool shuts_down;
  };
  const request_case cases[] = {
      {"nothing", 0, 0, 0, false},
      {"close request", 1, 0, 0, true},
      {"close button", 0, 1, 0, true},
      {"break keys while exit is blocked", 0, 2, 1, false},
      {"close request while exit is blocked", 1, 2, 1, true},
  };
  for (const request_case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::start_console();
    console::close_request = c.close_request;
    console::exit_request = c.exit_request;
    console::exit_blocked = c.exit_blocked;
    int32_t parity = 0;
    EXPECT_EQ(console::housekeeping_tick(parity), c.shuts_down);
    EXPECT_EQ(console::display_step_counter.load(), c.shuts_down ? 0u : 1u)
        << "no display step once the end is due";
  }
}

void run_shutdown(void*) { console::shutdown_process(); }
void run_timer(void*) { console::timer_loop(); }
void park_at_once(void*) { console::park_program_thread(); }

TEST(Shutdown, WaitsForTheProgramAndTimerThreadsThenEndsWithStatusZero) {
  harness::start_console();
  ASSERT_TRUE(platform::start_thread(run_shutdown, nullptr));
  ASSERT_TRUE(harness::wait_until([] { return console::stop_flag.load() == 1; }));
  // The shutdown sets the event flag right after the stop flag.
  EXPECT_TRUE(harness::wait_until([] { return console::event_flag.load() == 1; }));

  ASSERT_TRUE(platform::start_thread(run_timer, nullptr));
  ASSERT_TRUE(harness::wait_until([] { return console::exit_acknowledgement.load() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(harness::exit_status().has_value()) << "the program thread has not parked yet";

  harness::start_routine(park_at_once);
  ASSERT_TRUE(harness::wait_for_exit());
  EXPECT_EQ(harness::exit_status(), 0);
  EXPECT_EQ(console::exit_acknowledgement.load(), 3);
}

std::atomic<bool> routine_ran{false};

TEST(Shutdown, StartedThreadsEndTheProcessOnACloseRequest) {
  harness::start_console();
  harness::start_all_threads([](void*) {
    routine_ran.store(true);
    console::park_program_thread();
  });
  EXPECT_EQ(console::display_lock_enabled.load(), 1);
  ASSERT_TRUE(harness::wait_until([] { return routine_ran.load(); }));
  ASSERT_TRUE(harness::wait_until([] { return console::display_step_counter.load() >= 2; }))
      << "the housekeeping thread ticks";
  EXPECT_FALSE(harness::exit_status().has_value());

  console::close_request = 1;
  ASSERT_TRUE(harness::wait_for_exit());
  EXPECT_EQ(harness::exit_status(), 0);
}

// A program thread blocked in a system call (here a read of a pipe that nobody writes to) never
// parks. The shutdown waits for it a bounded time and then ends the process with status 0 all the
// same: no way out leaves a process behind whose window is gone.
int never_written[2] = {-1, -1};

TEST(Shutdown, AProgramThreadThatNeverParksStillLetsTheProcessEndWithStatusZero) {
  ASSERT_EQ(pipe(never_written), 0);
  harness::start_console();
  harness::start_all_threads([](void*) {
    routine_ran.store(true);
    char byte = 0;
    while (read(never_written[0], &byte, 1) != 0) {
    }
  });
  ASSERT_TRUE(harness::wait_until([] { return routine_ran.load(); }));

  const auto asked = std::chrono::steady_clock::now();
  console::close_request = 1;
  ASSERT_TRUE(harness::wait_for_exit(5s)) << "the shutdown waits for good";
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(harness::exit_status(), 0);
  EXPECT_EQ(console::exit_acknowledgement.load(), 2) << "only the timer thread answered";
  EXPECT_GE(took, std::chrono::milliseconds(console::shutdown_wait_limit_ms)) << "the thread had its time";
  // About a second; the rest is room for a loaded machine.
  EXPECT_LT(took, 2s);
}

}  // namespace
