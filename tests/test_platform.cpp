#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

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
  // The key loops poll with sleep_ms(0): each call must really sleep, not merely yield.
  constexpr int calls = 200;
  double cpu_before = thread_cpu_seconds();
  auto wall_before = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) platform::sleep_ms(0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
  double cpu = thread_cpu_seconds() - cpu_before;
  // Bounds loose enough for a loaded machine or a sanitizer build: a mere yield would spend the
  // whole wall time on the processor, and a sleep of a display tick would take ten times longer.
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

TEST(Platform, ExecutablePathNamesThisTest) {
  std::string path = platform::executable_path();
  EXPECT_NE(path.find("test_platform"), std::string::npos) << path;
  EXPECT_EQ(access(path.c_str(), X_OK), 0);
}
