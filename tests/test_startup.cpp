// Console start-up: the prepared state, the directories, the command-line text, the clock, the
// housekeeping thread's wake-ups and the shutdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/display_frames.h"
#include "console/startup.h"
#include "platform/special_keys.h"
#include "support/console_fixture.h"
#include "support/harness.h"
#include "support/screen_text.h"
#include "support/x_server.h"

// Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xlib.h>

#include "platform/clock.h"
#include "platform/key_states.h"
#include "platform/threads.h"
#include "platform/x11_util.h"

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

// The display-step count runs on the clock once the housekeeping thread begins: nothing wakes to
// raise it, and it is right whenever it is read. Held, it stays where it was put.
TEST(Housekeeping, DisplayStepsAreCountedFromTheClock) {
  harness::start_console();
  EXPECT_EQ(console::display_step_counter.load(), 0u);
  EXPECT_EQ(console::display_step_counter.time_of_step(8), -1) << "held: no step is due";

  console::display_step_counter.start();
  ASSERT_TRUE(harness::wait_until([] { return console::display_step_counter.load() >= 2; }));
  const uint32_t step = console::display_step_counter.load();
  const int64_t next = console::display_step_counter.time_of_step(step + 1);
  EXPECT_GT(next, console::tick_ms() - 32);
  EXPECT_EQ(console::display_step_counter.time_of_step(step + 9) - next, 8 * 32) << "a step every 32 ms";

  console::display_step_counter = 5;
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(console::display_step_counter.load(), 5u);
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
    EXPECT_EQ(console::shutdown_due(), c.shuts_down);
    if (c.shuts_down) {
      console::housekeeping_state state;
      EXPECT_TRUE(console::housekeeping_pass(state));
      EXPECT_EQ(console::latest_compose_number.load(), 0) << "no display step once the end is due";
    }
  }
}

// What the frames show, read on the housekeeping thread as each becomes ready (no other thread
// writes a frame there): the first row of the picture.
std::mutex shown_mutex;
std::vector<std::string> shown_first_rows;
std::atomic<bool> print_now{false};

void note_ready_frame() {
  const console::display_frame* newest = nullptr;
  for (const console::display_frame& frame : console::display_frames) {
    if (frame.frame_state() == console::frame_ready &&
        (newest == nullptr || frame.order() > newest->order())) {
      newest = &frame;
    }
  }
  if (newest == nullptr || newest->frame_width != 640 || newest->frame_height != 480) return;
  const std::vector<std::string> rows = screen_text::decode_grid(640, 480, [newest](int x, int y) {
                                          return newest->pixels[y * 640 + x] != 0;
                                        }).rows;
  std::lock_guard<std::mutex> lock(shown_mutex);
  shown_first_rows.push_back(rows[0]);
}

std::vector<std::string> first_rows_shown() {
  std::lock_guard<std::mutex> lock(shown_mutex);
  return shown_first_rows;
}

// On the program's pixel page nothing changes by itself, so nothing but the page's writers can
// wake the housekeeping thread to compose: a print that reaches a frame has woken it. Until then
// the thread sleeps: no compose is even attempted.
TEST(Housekeeping, APrintWakesTheComposeAndAnUnchangedPageWakesNothing) {
  harness::start_console();
  console::set_frame_ready_listener(note_ready_frame);
  harness::start_all_threads([](void*) {
    console::set_screen_mode(11, 0, 0, 0, 0, 1);
    while (!print_now.load()) std::this_thread::sleep_for(1ms);
    console::print_text(console_fixture::text("Woken"), 0);
    for (;;) std::this_thread::sleep_for(1s);
  });
  ASSERT_TRUE(harness::wait_until([] { return !first_rows_shown().empty(); })) << "the mode switch's frame";
  EXPECT_EQ(first_rows_shown().back(), "");

  std::this_thread::sleep_for(100ms);
  const int64_t attempts = console::latest_compose_number.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(console::latest_compose_number.load(), attempts) << "a compose without a change";

  print_now = true;
  EXPECT_TRUE(harness::wait_until([] { return first_rows_shown().back() == "Woken"; }));
}

// A lock key changed while nothing else happens: the report wakes the housekeeping thread, which
// mirrors it, and nothing asks about the keys before it.
std::atomic<int> key_state_queries{0};
std::atomic<bool> caps_lock_on{false};

TEST(Housekeeping, AReportedLockKeyChangeIsMirroredAndNothingIsAskedWithoutOne) {
  harness::start_console();
  platform::set_key_states_hook([] {
    key_state_queries.fetch_add(1);
    platform::key_states states{};
    states.caps_lock_on = caps_lock_on.load();
    return states;
  });
  harness::start_all_threads([](void*) {
    console::set_screen_mode(11, 0, 0, 0, 0, 1);
    for (;;) std::this_thread::sleep_for(1s);
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(key_state_queries.load(), 0);

  caps_lock_on = true;
  platform::note_key_state_change();
  EXPECT_TRUE(harness::wait_until([] { return console::key_is_held(console::key_caps_lock) == 1; }));
  EXPECT_EQ(key_state_queries.load(), 1);
}

// Against a real X server, with the program's window out of the focus: the server reports each
// change of the keyboard's state on the mirroring's connection, so a lock key turned on and a
// modifier let go elsewhere are mirrored as they happen, while at rest nothing is asked of the
// server at all.
TEST(Housekeeping, KeyChangesOutOfTheFocusAreMirroredFromTheServersReportsAlone) {
  test_support::private_x_server server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
  setenv("DISPLAY", server.name().c_str(), 1);
  harness::start_console();
  platform::set_key_states_hook({});
  console::prepare_console(0, nullptr, false);
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  // Never mapped, so it never has the focus.
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
  XFlush(display);
  platform::x11::set_program_window(window);
  harness::start_all_threads([](void*) {
    console::set_screen_mode(11, 0, 0, 0, 0, 1);
    for (;;) std::this_thread::sleep_for(1s);
  });
  ASSERT_TRUE(harness::wait_until([] { return console::latest_compose_number.load() > 0; }));

  const uint64_t queries_before = platform::key_state_queries();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(platform::key_state_queries(), queries_before) << "the server was asked at rest";

  ASSERT_EQ(test_support::run_command({"xdotool", "key", "Caps_Lock"}), 0);
  EXPECT_TRUE(harness::wait_until([] { return console::key_is_held(console::key_caps_lock) == 1; }));

  // Ctrl goes down elsewhere, as the window saw it before it lost the focus, and is let go there.
  const uint64_t queries_at_press = platform::key_state_queries();
  ASSERT_EQ(test_support::run_command({"xdotool", "keydown", "Control_L"}), 0);
  ASSERT_TRUE(harness::wait_until([&] { return platform::key_state_queries() > queries_at_press; }));
  console::key_down(console::key_left_ctrl);
  ASSERT_EQ(test_support::run_command({"xdotool", "keyup", "Control_L"}), 0);
  EXPECT_TRUE(harness::wait_until([] { return console::key_is_held(console::key_left_ctrl) == 0; }));

  // The program ends before the server does, so that no thread reads a connection that is gone.
  platform::x11::set_program_window(0);
  XCloseDisplay(display);
  console::close_request = 1;
  EXPECT_TRUE(harness::wait_for_exit());
}

// Every way out wakes the housekeeping thread, which then shuts down at once: on the program's
// pixel page nothing else would ever wake it.
struct way_out {
  const char* name;
  void (*take)();
};

void PrintTo(const way_out& way, std::ostream* out) { *out << way.name; }

class WayOut : public testing::TestWithParam<way_out> {};

TEST_P(WayOut, WakesTheShutdown) {
  harness::start_console();
  // The end operation sets automatic display once it has discarded the keys typed before its
  // prompt; from then on a key answers the prompt.
  console::automatic_display = 0;
  harness::start_all_threads([](void*) {
    console::set_screen_mode(11, 0, 0, 0, 0, 1);
    console::end_program();
  });
  ASSERT_TRUE(harness::wait_until([] { return console::automatic_display.load() == 1; }));
  GetParam().take();
  ASSERT_TRUE(harness::wait_for_exit());
  EXPECT_EQ(harness::exit_status(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Housekeeping, WayOut,
    testing::Values(way_out{"CloseButton",
                            [] { console::window_event_hook(console::window_event_close_button, 0, 0); }},
                    way_out{"CtrlBreak",
                            [] {
                              console::window_event_hook(console::window_event_pause_or_break,
                                                         console::key_break, 1);
                            }},
                    way_out{"AltF4",
                            [] {
                              console::special_key_event(platform::special_left_alt, 1);
                              console::special_key_event(platform::special_f4, 1);
                            }},
                    way_out{"KeyAtTheEndPrompt", [] { harness::type_keys("k"); }}),
    [](const testing::TestParamInfo<way_out>& info) { return std::string(info.param.name); });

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
  ASSERT_TRUE(harness::wait_until([] { return console::latest_compose_number.load() > 0; }))
      << "the housekeeping thread composes the start-up page";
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
