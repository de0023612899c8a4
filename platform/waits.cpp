// The wake signal on a mutex and condition variable, the input-arrival signal, and the
// housekeeping thread's wake-ups on an event counter that poll() watches beside the X server's
// key-state reports.
#include "platform/waits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/key_states.h"

namespace platform {

uint64_t wake_signal::generation() {
  std::lock_guard<std::mutex> guard(mutex_);
  return generation_;
}

void wake_signal::notify() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++generation_;
  }
  notified_.notify_all();
}

void wake_signal::wait(uint32_t ms, uint64_t generation) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto notified = [this, generation] { return generation_ != generation; };
  if (ms == wait_forever) {
    notified_.wait(lock, notified);
  } else {
    notified_.wait_for(lock, std::chrono::milliseconds(ms), notified);
  }
}

namespace {

// Never destroyed: threads may still wait on it while the process ends.
wake_signal& input_arrival() {
  static wake_signal* signal = new wake_signal;
  return *signal;
}

// The housekeeping thread's wake-ups: an event counter that poll() watches beside the X server's
// connection. pending is set by the first wake-up after a wait and cleared by the wait, so that a
// burst of wake-ups (a page written byte by byte) writes to the descriptor once.
struct housekeeping_waker {
  int descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::atomic<bool> pending{false};
};

housekeeping_waker& housekeeping_wake() {
  static housekeeping_waker* waker = new housekeeping_waker;
  return *waker;
}

// Without an event counter (the process is out of descriptors) the housekeeping thread looks
// again at least this often, so that nothing it serves is left waiting for long.
constexpr uint32_t waker_missing_wait_ms = 16;

}  // namespace

uint64_t input_generation() { return input_arrival().generation(); }

void notify_input_arrival() { input_arrival().notify(); }

void sleep_until_input(uint32_t ms, uint64_t generation) { input_arrival().wait(ms, generation); }

void wake_housekeeping() {
  housekeeping_waker& waker = housekeeping_wake();
  if (waker.pending.exchange(true) || waker.descriptor < 0) return;
  const uint64_t one = 1;
  // The counter cannot overflow here: only the first wake-up after a wait writes.
  while (write(waker.descriptor, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void wait_for_housekeeping(uint32_t ms) {
  housekeeping_waker& waker = housekeeping_wake();
  if (waker.descriptor < 0 && ms > waker_missing_wait_ms) ms = waker_missing_wait_ms;
  pollfd watched[2] = {{waker.descriptor, POLLIN, 0}, {key_state_change_descriptor(), POLLIN, 0}};
  const int timeout = ms == wait_forever ? -1 : static_cast<int>(std::min<uint32_t>(ms, INT32_MAX));
  // An interrupted wait ends early; the caller looks at everything again and waits again.
  poll(watched, 2, timeout);
  if ((watched[0].revents & POLLIN) != 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = read(waker.descriptor, &count, sizeof count);
  }
  // Cleared after the read: a wake-up that comes from here on writes again and ends the next
  // wait, and one that came before is seen by the caller's look after this return.
  waker.pending.store(false);
}

}  // namespace platform
