// The real program where the world runs short: a library that gives up and ends the process (the
// OpenGL dispatch library calls exit when an allocation fails in glXSwapBuffers), too few file
// descriptors for the OpenGL driver, limits on tasks (a user's process limit, also as root of a
// user namespace, a control group's task limit) and on address space that the driver's own
// threads would not fit in, and a driver with no memory for the frame's texture. Every end says
// why, none is a success that nobody asked for, none is a signal and none a hang.

#include <sys/stat.h>

#include <cerrno>

#include "e2e/program_fixture.h"
#include "e2e/window_manager.h"
#include "platform/process.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// The threads the software OpenGL driver (llvmpipe) runs in the process: its rasterisers are
// named "llvmpipe-N".
int driver_threads_of(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream name(task.path() / "comm");
    std::string text;
    if (std::getline(name, text) && starts_with(text, "llvmpipe-")) ++count;
  }
  return count;
}

// The tasks that leave the driver its threads: the program's initial thread and the threads it
// tries before the driver loads (the driver's, its own and two spare ones).
int tasks_for_all_threads() { return 1 + platform::threads_tried_for_driver(); }

using ScarceResources = ProgramTest;

TEST_F(ScarceResources, ALibraryThatEndsTheProcessEndsItWithStatus1AndSaysSo) {
  // The sanitizers' runtime comes first in the process; the preloaded library after it is fine.
  program_process program(
      {}, {}, {"LD_PRELOAD=" OSTROVANE_SWAP_EXIT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"});
  EXPECT_EQ(program.wait_exit(start_timeout), std::optional<int>(1)) << program.log();
  EXPECT_NE(program.log().find("ostrovane: a library that the program uses ended it"), std::string::npos)
      << program.log();
}

// With only a few file descriptors the OpenGL driver cannot be loaded and there is no display mode
// for the window (or the display cannot even be opened). Whatever the limit, an end is status 1
// with a line that names the descriptors; with enough descriptors the program runs.
TEST_F(ScarceResources, WithFewFileDescriptorsEveryEndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs descriptors of its own";
#endif
  int ended = 0;
  for (int limit = 4; limit <= 12; ++limit) {
    const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
    program_process program({}, {}, {}, {"prlimit", nofile, "--"});
    const std::optional<int> status = program.wait_exit(3s);
    if (!status) break;  // it runs, and would with any higher limit
    const std::string log = program.log();
    // Below some limit the system cannot even load the program's libraries; it never ran.
    if (log.find("error while loading shared libraries") != std::string::npos) continue;
    ++ended;
    EXPECT_EQ(*status, 1) << "limit " << limit << "\n" << log;
    EXPECT_TRUE(starts_with(log, "ostrovane: ")) << "limit " << limit << ": " << log;
    EXPECT_NE(log.find("file descriptor"), std::string::npos) << "the line names the cause: " << log;
  }
  EXPECT_GT(ended, 0) << "the smallest limits leave no room for the display";
}

// The program with the OpenGL driver as users get it (its threads at their default) under a limit:
// it either runs normally, through the table to an end with status 0, or ends at once with status 1
// and a line that says why. Never a window that hangs, never a signal.
class DriverUnderLimits : public ProgramTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // The driver's own threads are not instrumented, and the thread sanitizer reports what they
    // share with the program's.
    GTEST_SKIP() << "the driver's threads are invisible to the thread sanitizer";
#endif
    removed_variables_ = {"LP_NUM_THREADS", "MESA_SHADER_CACHE_DISABLE"};
    ProgramTest::SetUp();
  }

  void start_with(const std::vector<std::string>& launcher) {
    program_ = std::make_unique<program_process>(std::vector<std::string>{}, removed_variables_,
                                                 std::vector<std::string>{}, launcher);
  }

  // The program's viewable window of the title; 0 when the program ended first or none came.
  Window window_or_end(const std::string& title) {
    const auto end = clock_type::now() + start_timeout;
    for (; clock_type::now() < end; std::this_thread::sleep_for(20ms)) {
      if (program_->wait_exit(0ms)) return 0;
      if (Window window = search(DefaultRootWindow(display_), title, 2)) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable)
          return window;
      }
    }
    return 0;
  }

  // Runs the started program through the table and Alt+F4, or sees it end with status 1 and a line.
  // Returns whether it ran.
  bool runs_or_ends_with_a_line(const std::string& limit) {
    driver_threads_ = -1;
    const Window window = window_or_end("Untitled");
    if (!window) {
      const std::optional<int> status = program_->wait_exit(screen_timeout);
      const std::string log = program_->log();
      EXPECT_EQ(status, std::optional<int>(1)) << limit << "\n" << log;
      // The driver may say something of its own before; the last line is the program's reason.
      const size_t last = log.find_last_of('\n', log.size() >= 2 ? log.size() - 2 : 0);
      const std::string last_line = log.substr(last == std::string::npos ? 0 : last + 1);
      EXPECT_TRUE(last_line.rfind("ostrovane: ", 0) == 0 || last_line.rfind("freeglut (ostrovane): ", 0) == 0)
          << limit << "\n"
          << log;
      return false;
    }
    focus(window);
    if (!wait_for_row(window, 3, "Sample rate:", start_timeout)) {
      ADD_FAILURE() << limit << ": the window shows no prompt\n" << diagnostics(window);
      return false;
    }
    type_text("44100\r");
    EXPECT_TRUE(wait_for_row(window, 4, "BPM:")) << limit << "\n" << diagnostics(window);
    type_text("120\r");
    EXPECT_TRUE(wait_for_row(window, 15, "Press any key to quit.")) << limit << "\n" << diagnostics(window);
    const std::vector<std::string> expected = table_rows_for_44100_and_120();
    const std::vector<std::string> shown = rows(window);
    for (size_t row = 4; row < 13; ++row) {
      EXPECT_EQ(row < shown.size() ? shown[row] : std::string(), expected[row])
          << limit << ", row " << row + 1;
    }
    // The driver has started whatever threads it starts with the window's first frame.
    driver_threads_ = driver_threads_of(program_->pid());
    press_keys("alt+F4");
    EXPECT_EQ(program_->wait_exit(screen_timeout), std::optional<int>(0)) << limit << "\n" << program_->log();
    return true;
  }

  // Runs the program under the launcher: it runs through the table, and its driver has threads of
  // its own only when all_fit.
  void runs_with_driver_threads_only_where_they_fit(const std::vector<std::string>& launcher,
                                                    const std::string& limit, bool all_fit) {
    start_with(launcher);
    EXPECT_TRUE(runs_or_ends_with_a_line(limit)) << "the program's own threads fit: " << limit;
    if (all_fit) {
      // With one processor the driver draws on the calling thread anyway.
      if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
        EXPECT_GT(driver_threads_, 0) << limit;
      }
    } else {
      EXPECT_EQ(driver_threads_, 0) << "the driver draws on the calling thread: " << limit;
    }
  }

  // The driver's rasteriser threads at the end prompt of the last run, -1 if it got no further.
  int driver_threads_ = -1;
};

// As a user of its own held to a few processes, the driver's threads do not fit beside the
// program's four: it runs, and the driver draws on the calling thread.
TEST_F(DriverUnderLimits, UnderAProcessLimitTheProgramRunsOrSaysWhy) {
  if (getuid() != 0) GTEST_SKIP() << "only root can run the program as another user";
  if (!on_path("setpriv") || !on_path("prlimit")) GTEST_SKIP() << "setpriv and prlimit are needed";
  for (const int room : {4, 8, 12}) {
    runs_with_driver_threads_only_where_they_fit(limited_user_launcher(room),
                                                 "room for " + std::to_string(room) + " tasks", false);
  }
}

// Root of a user namespace is held to the process limit as any user is (only the system's root is
// not): the same limits as above, met there.
TEST_F(DriverUnderLimits, AsRootOfAUserNamespaceUnderAProcessLimitTheDriverDrawsOnTheCallingThread) {
  if (!on_path("unshare") || !on_path("prlimit")) GTEST_SKIP() << "unshare and prlimit are needed";
  if (getuid() == 0 && !on_path("setpriv")) GTEST_SKIP() << "setpriv is needed to leave the system's root";
  for (const int room : {5, 8, 11}) {
    std::vector<std::string> launcher;
    if (getuid() == 0) launcher = own_user_launcher();
    launcher.insert(launcher.end(), {"unshare", "--user", "--map-root-user", "--", "prlimit",
                                     "--nproc=" + std::to_string(room), "--"});
    std::vector<std::string> probe = launcher;
    probe.push_back("true");
    if (run_command(probe) != 0) GTEST_SKIP() << "no user namespace can be made here";
    runs_with_driver_threads_only_where_they_fit(
        launcher, "root of a user namespace, room for " + std::to_string(room) + " tasks", false);
  }
}

// A control group of the test's own whose task limit (pids.max) holds every task of the program
// started through its launcher, as Docker's --pids-limit and systemd's TasksMax do: under the
// pids controller's hierarchy, cgroup v1's or v2's. Removed with the object, once its tasks ended.
class task_limited_group {
 public:
  task_limited_group() {
    if (geteuid() != 0) {
      reason_ = "only root can make a control group here";
      return;
    }
    std::string root;
    std::ifstream mounts("/proc/self/mounts");
    for (std::string device, folder, type, options, rest; mounts >> device >> folder >> type >> options;) {
      std::getline(mounts, rest);
      if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos) {
        root = folder;  // cgroup v1: a hierarchy of the controller's own
        break;
      }
      if (type == "cgroup2") {
        std::ifstream controllers(folder + "/cgroup.controllers");
        std::string names((std::istreambuf_iterator<char>(controllers)), std::istreambuf_iterator<char>());
        if ((" " + names).find(" pids") == std::string::npos) continue;
        // cgroup v2: the controller must be on for the root's children.
        if (!write_file(folder + "/cgroup.subtree_control", "+pids")) {
          reason_ = "the pids controller cannot be enabled in " + folder;
          continue;
        }
        root = folder;
        break;
      }
    }
    if (root.empty()) {
      if (reason_.empty()) reason_ = "no control group hierarchy with the pids controller is mounted";
      return;
    }
    static int made = 0;
    const std::string path =
        root + "/ostrovane-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++made);
    if (mkdir(path.c_str(), 0755) != 0) {
      reason_ = "no control group can be made in " + root + ": " + std::strerror(errno);
      return;
    }
    path_ = path;
  }
  ~task_limited_group() {
    if (path_.empty()) return;
    // Its last task may still be on its way out of the group.
    const auto end = clock_type::now() + screen_timeout;
    while (rmdir(path_.c_str()) != 0 && errno == EBUSY && clock_type::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
  }
  task_limited_group(const task_limited_group&) = delete;
  task_limited_group& operator=(const task_limited_group&) = delete;

  // Why no group could be made; empty when it was.
  const std::string& reason() const { return reason_; }

  bool set_limit(int tasks) { return write_file(path_ + "/pids.max", std::to_string(tasks)); }

  // The launcher that moves the program into the group before it starts.
  std::vector<std::string> launcher() const {
    return {"sh", "-c", "echo $$ > '" + path_ + "/cgroup.procs' && exec \"$0\" \"$@\""};
  }

 private:
  static bool write_file(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text << std::flush;
    return static_cast<bool>(file);
  }

  std::string path_;
  std::string reason_;
};

class DriverInAControlGroup : public DriverUnderLimits {
 protected:
  void SetUp() override {
    DriverUnderLimits::SetUp();
    if (IsSkipped()) return;
    group_ = std::make_unique<task_limited_group>();
    if (!group_->reason().empty()) GTEST_SKIP() << group_->reason();
  }
  void TearDown() override {
    // The program ends first; then its group can go.
    DriverUnderLimits::TearDown();
    group_.reset();
  }

  std::unique_ptr<task_limited_group> group_;
};

// A task limit of a few tasks, which the process limit does not show: the program runs and the
// driver draws on the calling thread; with room for all threads, the driver keeps its own.
TEST_F(DriverInAControlGroup, UnderATaskLimitTheDriverKeepsItsThreadsOnlyWhereTheyFit) {
  for (const int tasks : {5, 8, 11, tasks_for_all_threads()}) {
    ASSERT_TRUE(group_->set_limit(tasks));
    runs_with_driver_threads_only_where_they_fit(group_->launcher(),
                                                 "a group of " + std::to_string(tasks) + " tasks",
                                                 tasks >= tasks_for_all_threads());
  }
}

// With the address space limited, the driver's threads (each with its stack and memory arena) do not
// fit; with very little, the driver cannot even be loaded.
TEST_F(DriverUnderLimits, UnderAnAddressSpaceLimitTheProgramRunsOrSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any of these limits";
#endif
  if (!on_path("prlimit")) GTEST_SKIP() << "prlimit is needed";
  for (const int megabytes : {300, 500, 800, 1000, 1200}) {
    const std::string limit = "--as=" + std::to_string(int64_t{megabytes} << 20);
    start_with({"prlimit", limit, "--"});
    const bool ran = runs_or_ends_with_a_line(limit);
    if (megabytes >= 500) {
      EXPECT_TRUE(ran) << "the program fits in " << megabytes << " MB";
    }
  }
}

// A driver with no memory for the frame's texture: every upload of a new frame fails, and each
// failure shows its boxes (the error number in them is checked by the unit tests of the drawing).
// The answers leave the program running, and it ends normally: no X error, no signal.
class UploadFailure : public ProgramTest {};

TEST_F(UploadFailure, BoxesOfFailedUploadsLeaveTheProgramRunning) {
  program_ = std::make_unique<program_process>(
      std::vector<std::string>{}, std::vector<std::string>{},
      std::vector<std::string>{"LD_PRELOAD=" OSTROVANE_UPLOAD_FAILURE_LIBRARY,
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
  int answered = 0;
  // A box comes for every frame that became ready meanwhile; the prompt then waits, and none comes.
  for (Window alert = find_window("Alert"); alert != 0; alert = find_window("Alert", 2s)) {
    ++answered;
    focus(alert);
    press_keys("Return");
    const auto end = clock_type::now() + screen_timeout;
    while (clock_type::now() < end && window_title(alert) == "Alert") std::this_thread::sleep_for(20ms);
    ASSERT_LT(answered, 30) << program_->log();
  }
  EXPECT_GE(answered, 3) << program_->log();
  const Window window = find_window("Untitled");
  ASSERT_NE(window, 0u) << program_->log();
  close_button(window);
  EXPECT_EQ(program_->wait_exit(screen_timeout), std::optional<int>(0)) << program_->log();
}

}  // namespace
