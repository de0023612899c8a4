// The console operations that no other concern owns: round_to_int64 (and the routine's arithmetic
// built on it), the static-variable arena, memory scopes and the arithmetic-fault handler.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "console/console_interface.h"
#include "console/state.h"
#include "note_lengths/note_arithmetic.h"
#include "platform/message_box.h"
#include "support/console_fixture.h"

using namespace console;

namespace {

constexpr int64_t indefinite = std::numeric_limits<int64_t>::min();

// A real integer division by zero, done by the processor so that the compiler and the sanitizers
// leave it alone: the fault that the handler is there for.
void divide_by_zero() {
  int32_t quotient = 7;
  int32_t zero = 0;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(zero) : "edx", "cc");
}

}  // namespace

TEST(RoundToInt64, RoundsToNearestEvenAndMapsTheRestToIndefinite) {
  const long double two_to_63 = 9223372036854775808.0L;
  struct {
    long double x;
    int64_t expected;
  } cases[] = {
      {22050.0L, 22050},
      {5512.5L, 5512},
      {16537.5L, 16538},
      {2.5L, 2},
      {3.5L, 4},
      {-2.5L, -2},
      {-0.5L, 0},
      {2147483648.0L, 2147483648},
      {-9223372036854775808.0L, indefinite},  // fits: it is the lowest value itself
      {two_to_63 - 1.0L, INT64_MAX},
      {two_to_63 - 0.5L, indefinite},  // rounds to 2^63: the unsigned value, bit 63 alone
      {two_to_63, indefinite},
      {two_to_63 * 2.0L - 1.0L, -1},  // 2^64 - 1 as its unsigned value
      {two_to_63 * 2.0L, indefinite},
      {-two_to_63 * 2.0L, indefinite},
      {std::numeric_limits<long double>::infinity(), indefinite},
      {-std::numeric_limits<long double>::infinity(), indefinite},
      {std::numeric_limits<long double>::quiet_NaN(), indefinite},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_int64(c.x), c.expected) << static_cast<double>(c.x);
  EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(round_to_int64(2147483648.0L))), INT32_MIN);
}

TEST(NoteArithmetic, SamplesPerMinuteAndPerBeat) {
  struct {
    int32_t sample_rate;
    int16_t bpm;
    int32_t per_minute;
    int32_t per_beat;
  } cases[] = {
      {44100, 120, 2646000, 22050},
      {48000, 140, 2880000, 20571},
      {11025, 120, 661500, 5512},  // the tie 5512.5
      {11025, 40, 661500, 16538},  // the tie 16537.5
      {1000000, 1, 60000000, 60000000},
      {-44100, 120, -2646000, -22050},
      {44100, -120, 2646000, -22050},
      {2147483647, 1, -60, -60},
      {536870912, -1, INT32_MIN, INT32_MIN},  // the quotient 2^31 wraps
      {44100, 0, 2646000, 0},
      {0, 0, 0, 0},
      {-44100, 0, -2646000, 0},
      {5, 120, 300, 2},  // 2.5
      {7, 120, 420, 4},  // 3.5
      {-5, 120, -300, -2},
  };
  for (const auto& c : cases) {
    int32_t per_minute = samples_per_minute_of(c.sample_rate);
    EXPECT_EQ(per_minute, c.per_minute) << c.sample_rate;
    EXPECT_EQ(samples_per_beat_of(per_minute, c.bpm), c.per_beat) << c.sample_rate << " / " << c.bpm;
  }
}

TEST(StaticArena, RequestsRoundToEightAndANewRegionOpensAtTheEnd) {
  static_arena_init();
  static_arena_figures start = static_arena_now();
  EXPECT_EQ(start.size, 1048576);
  EXPECT_EQ(start.next, start.base);
  EXPECT_EQ(start.end, start.base + 1048576);

  // The routine's four requests: 4, 2, 4 and 4 bytes, 8 bytes apart.
  uint8_t* variables[4];
  int32_t sizes[4] = {4, 2, 4, 4};
  for (int i = 0; i < 4; ++i) variables[i] = static_cast<uint8_t*>(allocate_static_variable(sizes[i]));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(variables[i], start.base + 8 * i);
  EXPECT_EQ(static_arena_now().next, start.base + 32);

  // With 1048568 bytes used, 8 more would end exactly at the end: a new region of
  // 8 + 2 x 1048576 bytes opens and its base is returned.
  set_static_arena_next(start.base + 1048568);
  void* opened = allocate_static_variable(8);
  static_arena_figures after = static_arena_now();
  EXPECT_EQ(after.size, 2097160);
  EXPECT_EQ(opened, after.base);
  EXPECT_EQ(after.next, after.base + 8);
  EXPECT_EQ(after.end, after.base + 2097160);
  std::memset(after.base, 0xAB, 2097160);  // the whole region is there (ASan)
}

TEST(MemoryScopes, SerialsBlocksAndReleasedRecords) {
  memory_scopes_init();
  open_memory_scope();
  memory_scope* first = current_memory_scope();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->serial_low, 0x40000000u);
  EXPECT_EQ(first->serial_high, 0u);
  first->kind = memory_scope_of_routine;

  open_memory_scope();
  memory_scope* second = current_memory_scope();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(second->serial_low, 0x40000001u);

  // A released record owning a block frees it, and is the next one handed out.
  second->kind = memory_scope_owns_block;
  second->owned_block = std::malloc(64);
  release_memory_scope(second);
  EXPECT_EQ(second->serial_low, 0u);
  EXPECT_EQ(second->owned_block, nullptr);
  release_memory_scope(second);  // a second release changes nothing (no double free, no duplicate)
  open_memory_scope();
  EXPECT_EQ(current_memory_scope(), second);
  EXPECT_EQ(second->serial_low, 0x40000002u);
  open_memory_scope();
  EXPECT_NE(current_memory_scope(), second);

  // Past 10000 records a new block is taken.
  std::vector<memory_scope*> opened;
  for (int i = 0; i < 10000; ++i) {
    open_memory_scope();
    opened.push_back(current_memory_scope());
  }
  for (memory_scope* scope : opened) scope->kind = 2;  // every record is usable memory (ASan)
  EXPECT_EQ(opened.back()->serial_low, 0x40000003u + 10000u);
}

// Two full blocks of records: each block hands out its records in order, the second block lies
// apart from the first, and a record written in one block leaves every record of the other as it
// was (serials given at opening, kinds written afterwards, all read back at the end).
TEST(MemoryScopes, SecondBlockRecordsAreDistinctFromTheFirst) {
  constexpr int block = 10000;
  memory_scopes_init();
  std::vector<memory_scope*> opened;
  for (int i = 0; i < 2 * block; ++i) {
    open_memory_scope();
    opened.push_back(current_memory_scope());
    ASSERT_NE(opened.back(), nullptr) << "record " << i;
  }
  memory_scope* const first_block = opened[0];
  memory_scope* const second_block = opened[block];
  for (int i = 0; i < block; ++i) {
    ASSERT_EQ(opened[i], first_block + i) << "record " << i;
    ASSERT_EQ(opened[block + i], second_block + i) << "record " << block + i;
  }
  EXPECT_TRUE(second_block + block <= first_block || first_block + block <= second_block)
      << "the blocks overlap";

  for (int i = 0; i < 2 * block; ++i) opened[i]->kind = i;
  int wrong = 0;
  for (int i = 0; i < 2 * block; ++i) {
    const uint64_t serial = uint64_t{opened[i]->serial_high} << 32 | opened[i]->serial_low;
    wrong += serial != 0x40000000u + uint64_t(i) || opened[i]->kind != i;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(ArithmeticFault, ShowsDivisionByZeroAndEndsWithStatusZero) {
#if defined(__SANITIZE_THREAD__)
  // The handler shows its box from the fault's own context, which the thread sanitizer reports
  // as a call that is not async-signal-safe; for a fault raised by an instruction of the program
  // itself no lock of the C library can be held at that point.
  GTEST_SKIP() << "the box is shown from inside the signal handler";
#endif
  EXPECT_EXIT(
      {
        platform::set_message_box_hook(
            [](const std::string& title, const std::string& text, platform::box_buttons buttons) {
              std::fprintf(stderr, "[%s|%s|%d]", title.c_str(), text.c_str(), static_cast<int>(buttons));
              return platform::box_result::ok;
            });
        std::signal(SIGFPE, arithmetic_fault_handler);
        divide_by_zero();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "\\[Critical Error\\|Division by zero\\|0\\]");
}
