// The platform layer: sleeping, waiting and waking, the process's preparation and its ends, the
// working directory and the executable's path, the x87 precision, and message boxes in a real X
// server.
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/key_states.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/waits.h"
#include "platform/x87_precision.h"
#include "support/users.h"
#include "support/x_server.h"

// Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/x11_util.h"
#include "support/x_requests.h"

namespace {

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

uint16_t x87_control_word() {
  uint16_t control = 0;
  asm volatile("fnstcw %0" : "=m"(control));
  return control;
}

void load_x87_control_word(uint16_t control) { asm volatile("fldcw %0" : : "m"(control)); }

}  // namespace

TEST(Platform, ZeroSleepGivesUpTheProcessorForAboutAMillisecond) {
  // The key read gives up the processor with sleep_ms(0): each call must really sleep, not merely yield.
  constexpr int calls = 200;
  double cpu_before = thread_cpu_seconds();
  auto wall_before = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) platform::sleep_ms(0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  double cpu = thread_cpu_seconds() - cpu_before;
  // Bounds loose enough for a loaded machine or a sanitizer build: a mere yield would spend the
  // whole wall time on the processor, and a sleep of 10 ms would take ten times longer.
  EXPECT_GE(wall, calls * 0.0009);
  EXPECT_LT(wall, calls * 0.010);
  EXPECT_LT(cpu, wall * 0.5) << "cpu " << cpu << " s over " << wall << " s";
}

TEST(Platform, InputArrivalEndsTheWaitForInput) {
  // A wait that would outlast the test's time limit: it can only end through the arrival.
  constexpr uint32_t forever_ms = 600000;
  uint64_t generation = platform::input_generation();
  platform::notify_input_arrival();
  platform::sleep_until_input(forever_ms, generation);  // arrived before the wait began

  generation = platform::input_generation();
  std::thread typist([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    platform::notify_input_arrival();
  });
  platform::sleep_until_input(forever_ms, generation);  // arrives during the wait
  typist.join();
  EXPECT_NE(platform::input_generation(), generation);
}

// The housekeeping thread's wait: a wake-up that came while the thread was busy ends the next wait
// at once, a burst of them only that one, and a wake-up from another thread ends a wait without a
// time limit. Key-state changes noted for a hook's source are taken once.
TEST(Platform, HousekeepingWakeUpsEndItsWait) {
  platform::set_key_states_hook([] { return platform::key_states{}; });
  EXPECT_EQ(platform::key_state_change_descriptor(), -1) << "no server to watch with a hook";
  platform::wake_housekeeping();
  platform::wake_housekeeping();
  platform::wait_for_housekeeping(platform::wait_forever);

  std::atomic<bool> woken{false};
  std::thread housekeeping([&woken] {
    platform::wait_for_housekeeping(platform::wait_forever);
    woken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woken.load()) << "the burst ended more than one wait";
  EXPECT_FALSE(platform::take_key_state_changes());
  platform::note_key_state_change();
  housekeeping.join();
  EXPECT_TRUE(platform::take_key_state_changes());
  EXPECT_FALSE(platform::take_key_state_changes());
  platform::set_key_states_hook({});
}

TEST(Platform, CurrentDirectoryIsReadWithTheTwoCallPattern) {
  char pattern[] = "/tmp/ostrovane-platform-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ASSERT_TRUE(platform::change_directory(pattern));
  const uint32_t expected_length = static_cast<uint32_t>(std::strlen(pattern));

  uint32_t needed = platform::read_current_directory(nullptr, 0);
  EXPECT_EQ(needed, expected_length + 1);
  std::vector<char> too_small(needed - 1, 'x');
  EXPECT_EQ(platform::read_current_directory(too_small.data(), needed - 1), needed);
  EXPECT_EQ(too_small[0], 'x') << "a buffer that is too small is left alone";
  std::vector<char> buffer(needed);
  EXPECT_EQ(platform::read_current_directory(buffer.data(), needed), expected_length);
  EXPECT_STREQ(buffer.data(), pattern);

  EXPECT_FALSE(platform::change_directory("/nonexistent/ostrovane"));
  EXPECT_FALSE(platform::change_directory(nullptr));
  ASSERT_TRUE(platform::change_directory("/"));
  rmdir(pattern);
}

TEST(Platform, ExtendedPrecisionSetsOnlyThePrecisionControl) {
  // Start from a 53-bit mantissa with rounding towards zero, so that both fields are visible.
  const uint16_t original = x87_control_word();
  load_x87_control_word(static_cast<uint16_t>((original & ~0x0F00) | 0x0200 | 0x0C00));
  platform::set_extended_precision();
  uint16_t control = x87_control_word();
  load_x87_control_word(original);
  EXPECT_EQ(control & 0x0300, 0x0300);
  EXPECT_EQ(control & 0x0C00, 0x0C00) << "the rounding control is kept";
  EXPECT_EQ(control & 0x003F, original & 0x003F) << "the exception masks are kept";
}

TEST(Platform, EndProcessFlushesAndEndsWithTheStatus) {
  EXPECT_EXIT(
      {
        // With standard error buffered, the text shows only if the end flushes it.
        static char buffer[1024];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("[buffered]", stderr);
        platform::end_process(4);
      },
      ::testing::ExitedWithCode(4), "\\[buffered\\]");
}

// One line on standard error, however long the text, and status 1.
TEST(Platform, EndWithLineWritesOneLineAndEndsWithStatus1) {
  EXPECT_EXIT(platform::end_with_line("lost the connection to the X server %s", ":7"),
              ::testing::ExitedWithCode(1), "^ostrovane: lost the connection to the X server :7\n$");
  const std::string long_text(2000, 'x');
  EXPECT_EXIT(platform::end_with_line("%s", long_text.c_str()), ::testing::ExitedWithCode(1),
              "^ostrovane: x+\n$");
}

// A peer that has gone makes a write fail with EPIPE, on a socket (the X server's connection) as
// on a pipe (standard error read by a program that ended), and the process goes on to handle it.
TEST(Platform, PreparedProcessSurvivesWritesWhosePeerHasGone) {
  EXPECT_EXIT(
      {
        platform::prepare_process();
        int sockets[2];
        int pipe_ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0 || pipe(pipe_ends) != 0) _exit(3);
        close(sockets[1]);
        close(pipe_ends[0]);
        const char byte = 'x';
        const bool socket_failed = write(sockets[0], &byte, 1) == -1 && errno == EPIPE;
        const bool pipe_failed = write(pipe_ends[1], &byte, 1) == -1 && errno == EPIPE;
        _exit(socket_failed && pipe_failed ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// An exception that nothing catches (a library whose memory ran out) ends the process with status 1
// and a line, not by SIGABRT.
TEST(Platform, PreparedProcessEndsOnAnUncaughtExceptionWithALine) {
  EXPECT_EXIT(
      {
        platform::prepare_process();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      ::testing::ExitedWithCode(1), "^ostrovane: an exception that nothing caught ended the program");
}

// The threads this process runs now, from /proc (1 without it).
int threads_of_this_process() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 1;
  int threads = 1;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "Threads:", 8) == 0) threads = std::atoi(line + 8);
  }
  std::fclose(status);
  return threads;
}

// Starts a thread and waits until it has left the process: a sanitizer may start a thread of its
// own with the process's first thread, which counts from then on.
void let_helper_threads_start() {
  pid_t thread_id = 0;
  std::thread([&thread_id] { thread_id = gettid(); }).join();
  // Joined, the thread may still be counted for a moment, until it has left /proc too.
  const std::string path = "/proc/self/task/" + std::to_string(thread_id);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (access(path.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end) platform::sleep_ms(1);
}

constexpr int no_user_of_its_own = 77;

// Runs the body in a child process held to room for that many more tasks beside its own threads
// (none held for a negative room), and returns the body's status. The limit is the process limit
// of a user with no other task: the system's root, whom the kernel never holds to it, becomes a
// user that runs nothing; in a user namespace of the child's own, where it can make one, only the
// child's tasks count for any user. The status is no_user_of_its_own where neither can be.
int run_with_room_for(int room, const std::function<int()>& body) {
  const bool root = getuid() == 0;
  const uid_t user = root ? test_users::unused_user_id() : getuid();
  const pid_t child = fork();
  if (child == 0) {
    if (room >= 0) {
      if (root && (setgroups(0, nullptr) != 0 || setresgid(user, user, user) != 0 ||
                   setresuid(user, user, user) != 0)) {
        _exit(no_user_of_its_own);
      }
      // Not where the process has threads already (a sanitizer's): root's stand-in is alone anyway.
      if (unshare(CLONE_NEWUSER) != 0 && !root) _exit(no_user_of_its_own);
      let_helper_threads_start();
      const rlim_t tasks = static_cast<rlim_t>(threads_of_this_process() + room);
      const rlimit limit{tasks, tasks};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(no_user_of_its_own + 1);
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The room is the kernel's own measure: as many threads as the limit leaves room for start
// together, and one more does not.
TEST(Platform, ThreadsFitNowAsFarAsTheLimitLeavesRoom) {
  for (const int room : {0, 1, 8, platform::threads_tried_for_driver()}) {
    const int status = run_with_room_for(room, [room] {
      if (!platform::threads_fit_now(room)) return 1;
      // The threads just joined may still be counted for a moment: one more fails all the more.
      return platform::threads_fit_now(room + 1) ? 2 : 0;
    });
    if (status == no_user_of_its_own)
      GTEST_SKIP() << "neither a user of its own nor a user namespace can be had here";
    EXPECT_EQ(status, 0) << "room for " << room << " threads (1: they did not fit, 2: one more fit)";
  }
}

// Rooms for the threads the program needs beside its own with the driver's: all of them, one short.
constexpr int all_fit = -2;
constexpr int one_short = -3;

struct steer_case {
  const char* name;
  int room;                    // threads that fit beside the process's own, -1 for no limit
  int address_space_mb;        // -1 for no limit
  const char* user_setting;    // LP_NUM_THREADS as the user set it, or none
  const char* driver_setting;  // LP_NUM_THREADS after prepare_process, or none
};

void PrintTo(const steer_case& c, std::ostream* out) { *out << c.name; }

class SteeredDriver : public ::testing::TestWithParam<steer_case> {};

// The driver is steered to draw on the calling thread only where its threads do not fit beside
// the program's three and two spare ones, and never against the user's choice.
TEST_P(SteeredDriver, PreparedProcessSteersTheDriverOnlyWhereItsThreadsDoNotFit) {
  const steer_case& c = GetParam();
  const int needed = platform::threads_tried_for_driver();
  const int room = c.room == all_fit ? needed : c.room == one_short ? needed - 1 : c.room;
  const int status = run_with_room_for(room, [&c] {
    if (c.user_setting) {
      setenv("LP_NUM_THREADS", c.user_setting, 1);
    } else {
      unsetenv("LP_NUM_THREADS");
    }
    if (c.address_space_mb >= 0) {
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = static_cast<rlim_t>(c.address_space_mb) << 20;
      if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    }
    platform::prepare_process();
    const char* setting = std::getenv("LP_NUM_THREADS");
    if (setting == nullptr || c.driver_setting == nullptr) return setting == c.driver_setting ? 0 : 1;
    return std::string(setting) == c.driver_setting ? 0 : 2;
  });
  if (status == no_user_of_its_own)
    GTEST_SKIP() << "neither a user of its own nor a user namespace can be had here";
  EXPECT_EQ(status, 0) << "LP_NUM_THREADS: " << (c.driver_setting ? c.driver_setting : "unset")
                       << " expected";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SteeredDriver,
    ::testing::Values(steer_case{"no_limits", -1, -1, nullptr, nullptr},
                      steer_case{"room_for_all", all_fit, -1, nullptr, nullptr},
                      steer_case{"one_short", one_short, -1, nullptr, "0"},
                      steer_case{"room_for_eight", 8, -1, nullptr, "0"},
                      steer_case{"users_choice_under_a_process_limit", 8, -1, "3", "3"},
                      // Far too little for the threads' stacks and memory arenas.
                      steer_case{"address_space_of_600_mb", -1, 600, nullptr, "0"},
                      steer_case{"users_choice_under_an_address_space_limit", -1, 600, "3", "3"}),
    [](const ::testing::TestParamInfo<steer_case>& info) { return std::string(info.param.name); });

TEST(Platform, ExecutablePathNamesThisTest) {
  std::string path = platform::executable_path();
  EXPECT_NE(path.find("test_platform"), std::string::npos) << path;
  EXPECT_EQ(access(path.c_str(), X_OK), 0);
}

namespace {

using namespace std::chrono_literals;

// Message boxes in an X server of the test's own, without a window manager: the box is a plain
// top-level window, answered with key events and close requests sent to it.
class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The boxes' connections rely on the process's error handlers, as in the program.
    platform::x11::install_error_handlers();
    server_ = std::make_unique<test_support::private_x_server>();
    if (server_->name().empty()) GTEST_SKIP() << "no Xvfb of the test's own could be started";
    setenv("DISPLAY", server_->name().c_str(), 1);
    display_ = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    // A box that a failed test left open closes, so that its thread ends.
    platform::close_message_boxes();
    if (answer_.valid()) answer_.wait();
    platform::x11::set_program_window(0);
    if (display_) XCloseDisplay(display_);
    server_.reset();
  }

  // Shows the box on a thread of its own; the answer comes through the future.
  std::future<platform::box_result>& show(platform::box_buttons buttons) {
    answer_ = std::async(std::launch::async, [buttons] {
      return platform::message_box("Unhandled Error #53",
                                   "Line: 3 (in main module)\nFile not found\nContinue?", buttons);
    });
    return answer_;
  }

  Window find_top_level(const std::string& title) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned int count = 0;
      Window found = 0;
      if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
          char* name = nullptr;
          XWindowAttributes attributes{};
          if (XFetchName(display_, children[i], &name) && name && title == name &&
              XGetWindowAttributes(display_, children[i], &attributes) &&
              attributes.map_state == IsViewable) {
            found = children[i];
          }
          if (name) XFree(name);
        }
        if (children) XFree(children);
      }
      if (found) return found;
      std::this_thread::sleep_for(10ms);
    }
    return 0;
  }

  void send_key(Window window, KeySym keysym) {
    for (int type : {KeyPress, KeyRelease}) {
      XEvent event{};
      event.xkey.type = type;
      event.xkey.display = display_;
      event.xkey.window = window;
      event.xkey.root = DefaultRootWindow(display_);
      event.xkey.keycode = XKeysymToKeycode(display_, keysym);
      event.xkey.same_screen = True;
      XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XSync(display_, False);
  }

  // What the window manager's close button sends.
  void send_close_request(Window window) { test_support::send_close_request(display_, window); }

  static bool answered_within(std::future<platform::box_result>& answer, std::chrono::milliseconds time) {
    return answer.wait_for(time) == std::future_status::ready;
  }

  std::unique_ptr<test_support::private_x_server> server_;
  Display* display_ = nullptr;
  std::future<platform::box_result> answer_;
};

TEST_F(MessageBoxTest, OkBoxIsAnsweredByEscapeAndByTheCloseRequest) {
  for (const bool escape : {true, false}) {
    std::future<platform::box_result>& answer = show(platform::box_buttons::ok);
    const Window box = find_top_level("Unhandled Error #53");
    ASSERT_NE(box, 0u);
    if (escape) {
      send_key(box, XK_Escape);
    } else {
      send_close_request(box);
    }
    ASSERT_TRUE(answered_within(answer, 5s)) << (escape ? "Escape" : "close request");
    EXPECT_EQ(answer.get(), platform::box_result::ok);
  }
}

// A Yes/No box has no answer for Escape or its close button: it stays until Yes or No.
TEST_F(MessageBoxTest, YesNoBoxStaysOpenOnEscapeAndOnTheCloseRequest) {
  std::future<platform::box_result>& answer = show(platform::box_buttons::yes_no);
  const Window box = find_top_level("Unhandled Error #53");
  ASSERT_NE(box, 0u);
  send_key(box, XK_Escape);
  send_close_request(box);
  EXPECT_FALSE(answered_within(answer, 300ms));
  send_key(box, XK_n);
  ASSERT_TRUE(answered_within(answer, 5s));
  EXPECT_EQ(answer.get(), platform::box_result::no);
}

// The program's window may be made while the box is open: the box becomes transient for it and
// moves over it, and after the answer the program's window has the focus.
TEST_F(MessageBoxTest, BoxTakesTheProgramWindowMadeAfterItAndHandsItTheFocus) {
  std::future<platform::box_result>& answer = show(platform::box_buttons::yes_no);
  const Window box = find_top_level("Unhandled Error #53");
  ASSERT_NE(box, 0u);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  EXPECT_EQ(focus, box) << "the box takes the focus when it appears";

  // Away from the screen's centre, where the box first appears.
  const Window program =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 20, 20, 640, 480, 0, 0, 0);
  XMapWindow(display_, program);
  XSync(display_, False);
  // As the window layer does when it has made the program's window.
  platform::x11::set_program_window(program);
  platform::wake_message_boxes();

  auto transient_for = [&] {
    Window owner = 0;
    return XGetTransientForHint(display_, box, &owner) ? owner : Window(0);
  };
  auto centre_inside = [&] {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, box, &attributes);
    const int x = attributes.x + attributes.width / 2, y = attributes.y + attributes.height / 2;
    return x >= 20 && x < 660 && y >= 20 && y < 500;
  };
  for (const auto end = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < end && !(transient_for() == program && centre_inside());) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(transient_for(), program);
  EXPECT_TRUE(centre_inside()) << "the box moved over the program's window";
  XGetInputFocus(display_, &focus, &revert);
  EXPECT_EQ(focus, box) << "without a window manager the box keeps the focus";

  send_key(box, XK_Return);
  ASSERT_TRUE(answered_within(answer, 5s));
  EXPECT_EQ(answer.get(), platform::box_result::yes);
  XGetInputFocus(display_, &focus, &revert);
  EXPECT_EQ(focus, program) << "the focus goes to the program's window";
}

}  // namespace
