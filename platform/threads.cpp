// Threads started detached, and sleeps on the monotonic clock that give up the processor even
// for zero milliseconds.
#include "platform/threads.h"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <thread>

namespace platform {

namespace {

// Sleeps until now + nanoseconds on the monotonic clock, going on after signals.
void sleep_nanoseconds(int64_t nanoseconds) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  int64_t total = deadline.tv_nsec + nanoseconds;
  deadline.tv_sec += static_cast<time_t>(total / 1000000000);
  deadline.tv_nsec = static_cast<long>(total % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

void sleep_ms(uint32_t ms) {
  // A zero sleep must still leave the processor to others: the key read takes one before it looks
  // at the buffer after a key, and a mere yield would let a stream of keys keep a core busy
  // whenever nothing else wants to run.
  constexpr int64_t zero_sleep_ns = 1000000;
  sleep_nanoseconds(ms == 0 ? zero_sleep_ns : int64_t{ms} * 1000000);
}

bool start_thread(void (*entry)(void*), void* argument) {
  try {
    std::thread(entry, argument).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace platform
