// Process-wide state words shared between the four threads: the initial thread (the window's
// loop and the key handlers), the program thread, the housekeeping thread and the timer thread.
// CODE-MAP.md's threads table says which thread writes what, and under which lock.
//
// Each word is an atomic, so that reading it on another thread is well defined. A word that a
// thread waits for is a state_word: its every change wakes that thread, so no thread looks at it
// on a period. reset_state_words() puts every word back to its start value (start-up and tests).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/waits.h"

namespace console {

// The threads that wait for a state word to change: the program thread (its waits for keys, the
// suspension, the display lock), the timer thread (the stop flag) and the housekeeping thread
// (the end requests and the display's work).
enum waiter : uint8_t { program_waits = 1, timer_waits = 2, housekeeping_waits = 4 };

// Wakes the waiters named by the bits (state.cpp).
void wake_waiters(uint8_t waiters);
// The timer thread's signal: notified when the stop flag changes.
platform::wake_signal& timer_wake_signal();

// A state word whose every change wakes the threads that wait for it, so that none of them has
// to look at it on a period. Loads and stores are those of std::atomic; a store that leaves the
// value as it was wakes nobody, since nothing changed for the waiters.
template <typename T, uint8_t waiters>
class state_word {
 public:
  constexpr explicit state_word(T initial) : value_(initial) {}
  state_word(const state_word&) = delete;
  state_word& operator=(const state_word&) = delete;

  T load() const { return value_.load(); }
  void store(T value) { exchange(value); }
  state_word& operator=(T value) {
    exchange(value);
    return *this;
  }
  T exchange(T value) {
    const T old = value_.exchange(value);
    if (old != value) wake_waiters(waiters);
    return old;
  }
  T fetch_or(T bits) {
    const T old = value_.fetch_or(bits);
    if (static_cast<T>(old | bits) != old) wake_waiters(waiters);
    return old;
  }
  T fetch_and(T bits) {
    const T old = value_.fetch_and(bits);
    if (static_cast<T>(old & bits) != old) wake_waiters(waiters);
    return old;
  }
  bool compare_exchange_strong(T& expected, T desired) {
    if (!value_.compare_exchange_strong(expected, desired)) return false;
    if (expected != desired) wake_waiters(waiters);
    return true;
  }

 private:
  std::atomic<T> value_;
};

// Asks the routine to run the statement event check after its current statement.
// Written: post_error, key handler (Pause), shutdown; cleared by check_statement_events.
// Read: the routine after each statement (program thread), whose key read also waits for it.
extern state_word<int32_t, program_waits> event_flag;

// Number of the run-time error raised and not yet reported, 0 for none. While it is non-zero
// the console operations return at once. Written: post_error (any thread), the error dialog's
// Yes (program thread). Read: every console operation.
extern std::atomic<int32_t> pending_error;

// Bit 0 set by the Pause rule, cleared by the next key-down (key handlers). Read: statement
// event check (program thread), present_frame (initial thread).
extern state_word<uint8_t, program_waits> suspend_flag;

// Set to 1 by the shutdown (housekeeping thread). Read: program thread and timer thread.
extern state_word<uint8_t, program_waits | timer_waits> stop_flag;

// Set to 1 by end_program, the error dialog's No and the break keys. Read: housekeeping loop.
extern state_word<uint8_t, housekeeping_waits> close_request;

// Or-ed with 1 by the close button and, while exit is blocked, by Alt+F4 (1) and the break
// keys (2). Read: housekeeping loop.
extern state_word<int32_t, housekeeping_waits> exit_request;

// Cleared by end_program; nothing in this system sets it. Read: key handlers, housekeeping.
extern state_word<int32_t, housekeeping_waits> exit_blocked;

// The program thread ors in 1 when it parks, the timer thread 2 when it ends. The shutdown
// waits for 3.
extern state_word<int32_t, housekeeping_waits> exit_acknowledgement;

// Set by prompted input around its per-key hook; the statement event check then returns.
extern std::atomic<int32_t> events_disabled;

// 1: the display page is composed whenever it changes; 0: never; -1: compose once, then 0.
// Written: prompted input, end_program, compose_display_frame. Read: housekeeping loop, and
// prompted input, which waits for the one-time compose.
extern state_word<int32_t, housekeeping_waits | program_waits> automatic_display;

// Handshake between set_screen_mode (program thread) and compose_display_frame (housekeeping):
// 0 free, 1 asked for, 2 granted.
extern state_word<int32_t, housekeeping_waits | program_waits> display_lock;
// Set by runtime_main once the program and timer threads run, before the housekeeping thread.
extern std::atomic<int32_t> display_lock_enabled;
// Set by compose_display_frame after a frame; cleared by set_screen_mode when pages change.
extern std::atomic<int32_t> display_snapshot_valid;

// Stepped by the Alt+Enter rule (initial thread), applied by present_frame (initial thread).
// Request: -1 nothing pending, 0 windowed, 1 or 2 a full-screen mode.
extern std::atomic<int32_t> full_screen_request;
extern std::atomic<int32_t> full_screen_mode;
extern std::atomic<int32_t> smoothing_flag;
// Set by the Alt+Enter rule; makes the next compose of a one-byte page produce a frame.
extern state_word<int32_t, housekeeping_waits> frame_refresh_request;

// The display steps taken since the housekeeping thread began: the first 16 ms after it began,
// then one every 32 ms. The count is read from the clock, so that it is right on any thread at any
// moment without a thread waking to raise it. Its bit of value 8 gives the blink and cursor
// phases of a text page, which therefore turn every 8 steps.
class display_step_clock {
 public:
  uint32_t load() const;
  // Holds the count at the value: 0 at the start-up; tests choose a step.
  display_step_clock& operator=(uint32_t count);
  // The housekeeping thread, as it begins: the count runs on from where it is held.
  void start();
  // The clock time (platform::clock_ms) at which the count reaches the value; -1 while it is held.
  int64_t time_of_step(uint32_t count) const;

 private:
  static constexpr int64_t held = -1;
  std::atomic<int64_t> origin_ms_{held};
  std::atomic<uint32_t> base_{0};
};
extern display_step_clock display_step_counter;

// Attribute bit 7 means blink rather than a bright background; never changed here.
extern std::atomic<int32_t> blink_enabled;

// Set to 1 by every key_down as it returns. Nothing reads it back in this system.
extern std::atomic<int32_t> key_press_flag;

// Set to 0 by each statement event check; only an error handler would set it, and this system
// has none. Program thread only.
extern int32_t retry_word;

void reset_state_words();

}  // namespace console
