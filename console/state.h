// Process-wide state words shared between the four threads.
//
// Each word is an atomic so that the polling between threads is well defined; the values and
// their meanings are those of the console's design: plain flags and counters polled with short
// sleeps. reset_state_words() puts every word back to its start value (start-up and tests).
#pragma once

#include <atomic>
#include <cstdint>

namespace console {

// Asks the routine to run the statement event check after its current statement.
// Written: post_error, key handler (Pause), shutdown; cleared by check_statement_events.
// Read: the routine after each statement (program thread).
extern std::atomic<int32_t> event_flag;

// Number of the run-time error raised and not yet reported, 0 for none. While it is non-zero
// the console operations return at once. Written: post_error (any thread), the error dialog's
// Yes (program thread). Read: every console operation.
extern std::atomic<int32_t> pending_error;

// Bit 0 set by the Pause rule, cleared by the next key-down (key handlers). Read: statement
// event check (program thread), present_frame (initial thread).
extern std::atomic<uint8_t> suspend_flag;

// Set to 1 by the shutdown (housekeeping thread). Read: program thread and timer thread.
extern std::atomic<uint8_t> stop_flag;

// Set to 1 by end_program, the error dialog's No and the break keys. Read: housekeeping loop.
extern std::atomic<uint8_t> close_request;

// Or-ed with 1 by the close button and, while exit is blocked, by Alt+F4 (1) and the break
// keys (2). Read: housekeeping loop.
extern std::atomic<int32_t> exit_request;

// Cleared by end_program; nothing in this system sets it. Read: key handlers, housekeeping.
extern std::atomic<int32_t> exit_blocked;

// The program thread ors in 1 when it parks, the timer thread 2 when it ends. The shutdown
// waits for 3.
extern std::atomic<int32_t> exit_acknowledgement;

// Set by prompted input around its per-key hook; the statement event check then returns.
extern std::atomic<int32_t> events_disabled;

// 1: a frame is composed at every display step; 0: none; -1: compose once, then 0.
extern std::atomic<int32_t> automatic_display;

// Handshake between set_screen_mode (program thread) and compose_display_frame (housekeeping):
// 0 free, 1 asked for, 2 granted.
extern std::atomic<int32_t> display_lock;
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
extern std::atomic<int32_t> frame_refresh_request;

// Raised by 1 at every display step of the housekeeping loop; bit 8 gives the blink phase.
extern std::atomic<uint32_t> display_step_counter;

// Attribute bit 7 means blink rather than a bright background; never changed here.
extern std::atomic<int32_t> blink_enabled;

// Set to 1 by every key_down as it returns. Nothing reads it back in this system.
extern std::atomic<int32_t> key_press_flag;

// Set to 0 by each statement event check; only an error handler would set it, and this system
// has none. Program thread only.
extern int32_t retry_word;

void reset_state_words();

}  // namespace console
