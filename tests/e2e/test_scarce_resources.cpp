// The real program where the world runs short: a library that gives up and ends the process (the
// OpenGL dispatch library calls exit when an allocation fails in glXSwapBuffers), and too few file
// descriptors for the OpenGL driver. Every end says why, and none is a success that nobody asked
// for.
#include "e2e/program_fixture.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

TEST(ScarceResources, ALibraryThatEndsTheProcessEndsItWithStatus1AndSaysSo) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server to run in";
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
TEST(ScarceResources, WithFewFileDescriptorsEveryEndSaysWhy) {
  if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) GTEST_SKIP() << "no X server to run in";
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

}  // namespace
