// Waiting and waking between threads: the signal any thread may wait on, the program thread's
// wait for input, and the housekeeping thread's wake-ups.
//
// Every function may be called from any thread unless its comment says otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Waiting and waking. A thread that waits for what another thread does reads the generation of
// its signal first, then looks at what it waits for, and waits only when it found nothing; the
// other thread makes its change and then notifies. A change made after the look thus comes with a
// notify after the generation was read, which ends the wait at once, so nothing is slept through.
// A wait ends once per notify; the waiter looks again and may wait again. wait_forever as the
// time limit waits for the notify alone: a thread with nothing to do does not wake.
inline constexpr uint32_t wait_forever = UINT32_MAX;

// A signal that any thread may notify and any thread may wait on. Objects that a thread may still
// wait on while the process ends must never be destroyed (make them with new and keep them).
class wake_signal {
 public:
  uint64_t generation();
  void notify();
  // Waits until notify() has been called since generation was read, or ms milliseconds pass.
  void wait(uint32_t ms, uint64_t generation);

 private:
  std::mutex mutex_;
  std::condition_variable notified_;
  uint64_t generation_ = 0;
};

// Input arrival: the signal of the program thread's waits. The key handlers notify it after every
// key-down, and so does every change of a state word that the program thread waits for (the stop
// flag, the event flag, the suspend flag, the display lock); a reader that found nothing waits with
// sleep_until_input(ms, generation), where generation is input_generation() read before it looked.
uint64_t input_generation();
void notify_input_arrival();
void sleep_until_input(uint32_t ms, uint64_t generation);

// The housekeeping thread's wake-ups. Any thread calls wake_housekeeping() after it changed
// something that the housekeeping thread serves (a page written, an end request, the display
// lock asked for); it costs a write to a descriptor only when no wake-up is pending already.
// wait_for_housekeeping(ms) waits until a wake-up came since the last wait ended, the X server
// reported a key-state change (key_state_change_descriptor() in platform/key_states.h), or ms
// milliseconds pass. A wake-up that came while the thread was busy ends the next wait at once.
// Housekeeping thread only.
void wake_housekeeping();
void wait_for_housekeeping(uint32_t ms);

}  // namespace platform
