// The platform layer: sleeping, waiting and waking, the process's preparation and its ends, the
// working directory and the executable's path, the x87 precision, and message boxes in a real X
// server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

struct room_case {
  const char* name;
  platform::driver_room room;
  bool fit;
};

void PrintTo(const room_case& c, std::ostream* out) { *out << c.name; }

class DriverRoom : public ::testing::TestWithParam<room_case> {};

// The software driver starts two threads per processor and a cache thread; the program needs three
// of its own beside the initial one, and keeps room for two more.
TEST_P(DriverRoom, DriverThreadsFitOnlyWhereTheLimitsLeaveThemRoom) {
  EXPECT_EQ(platform::driver_threads_fit(GetParam().room), GetParam().fit);
}

constexpr int64_t megabytes = int64_t{1} << 20;
platform::driver_room room(int64_t process_limit, bool applies, int64_t tasks, int64_t address_space,
                           int64_t processors) {
  platform::driver_room r;
  r.process_limit = process_limit;
  r.process_limit_applies = applies;
  r.user_tasks = tasks;
  r.address_space_limit = address_space;
  r.processors = processors;
  r.thread_stack_bytes = 8 * megabytes;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DriverRoom,
    ::testing::Values(
        room_case{"no_limits", room(-1, true, 500, -1, 64), true},
        // 1 task now + 3 + 2 spare + 17 driver threads = 23 on 8 processors.
        room_case{"process_limit_with_room", room(23, true, 1, -1, 8), true},
        room_case{"process_limit_one_short", room(22, true, 1, -1, 8), false},
        room_case{"process_limit_of_eight", room(8, true, 1, -1, 8), false},
        room_case{"other_tasks_of_the_user_count", room(100, true, 80, -1, 8), false},
        room_case{"root_is_exempt", room(8, false, 300, -1, 8), true},
        room_case{"one_processor", room(12, true, 1, -1, 1), true},
        // 1 GiB + 17 threads x (8 MiB stack + 64 MiB arena) = 2248 MiB on 8 processors.
        room_case{"address_space_with_room", room(-1, true, 1, 2248 * megabytes, 8), true},
        room_case{"address_space_of_1200_mb", room(-1, true, 1, 1200 * megabytes, 8), false},
        room_case{"address_space_of_500_mb", room(-1, true, 1, 500 * megabytes, 8), false}),
    [](const ::testing::TestParamInfo<room_case>& info) { return std::string(info.param.name); });

// The driver is steered only where its threads would not fit, and never against the user's choice.
TEST(Platform, PreparedProcessSteersTheDriverOnlyWhenItsThreadsDoNotFit) {
  EXPECT_EXIT(
      {
        unsetenv("LP_NUM_THREADS");
        const bool fit = platform::driver_threads_fit(platform::current_driver_room());
        platform::prepare_process();
        const char* setting = std::getenv("LP_NUM_THREADS");
        _exit(fit == (setting == nullptr) && (setting == nullptr || std::string(setting) == "0") ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        setenv("LP_NUM_THREADS", "3", 1);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = 600 * megabytes;  // far too little for the driver's threads
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
        if (platform::driver_threads_fit(platform::current_driver_room())) _exit(4);
        platform::prepare_process();
        _exit(std::string(std::getenv("LP_NUM_THREADS")) == "3" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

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
