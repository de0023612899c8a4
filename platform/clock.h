// The clock: calendar time, the local time of day, and a monotonic millisecond count from the
// process's start.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

namespace platform {

// Calendar time in whole seconds, -1 when unavailable.
int64_t calendar_seconds();
// Local hours, minutes and seconds of a calendar time; false when the conversion fails.
bool local_time_of_day(int64_t seconds, int* hours, int* minutes, int* secs);
// Milliseconds of a monotonic clock that starts near 0 with the process.
int64_t clock_ms();

}  // namespace platform
