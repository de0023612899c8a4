// The calendar and local time from the C library, and the monotonic count from steady_clock.
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace platform {

namespace {

// Set during static initialisation, before main runs, so clock_ms counts from near the process's
// start; steady_clock never goes back, so that count never falls below 0.
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();

}  // namespace

int64_t calendar_seconds() {
  time_t now = std::time(nullptr);
  // std::time signals failure with (time_t)-1, which is passed on as -1.
  return now == static_cast<time_t>(-1) ? -1 : static_cast<int64_t>(now);
}

bool local_time_of_day(int64_t seconds, int* hours, int* minutes, int* secs) {
  time_t when = static_cast<time_t>(seconds);
  std::tm local{};
  // localtime_r fills the caller's own tm, so concurrent callers share no buffer; each null output
  // pointer is skipped.
  if (localtime_r(&when, &local) == nullptr) return false;
  if (hours != nullptr) *hours = local.tm_hour;
  if (minutes != nullptr) *minutes = local.tm_min;
  if (secs != nullptr) *secs = local.tm_sec;
  return true;
}

int64_t clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               process_start)
      .count();
}

}  // namespace platform
