#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "console/console_interface.h"
#include "console/screen_pages.h"
#include "console/state.h"
#include "console/text_store.h"
#include "note_lengths/note_arithmetic.h"
#include "platform/platform.h"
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
  first->kind = 3;

  open_memory_scope();
  memory_scope* second = current_memory_scope();
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(second->serial_low, 0x40000001u);

  // A released record owning a block frees it, and is the next one handed out.
  second->kind = 1;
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

// ---------------------------------------------------------------------------------------------
// The chain hand-over.

namespace {

constexpr char tag[] = "(unique-tag:=/@*$+-)chain";

void put_word(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

struct page_state {
  uint32_t page_number = 0;
  uint32_t column = 5;
  uint32_t row = 3;
  uint32_t colour = 1;
  uint32_t background = 0;
  std::vector<uint8_t> storage = std::vector<uint8_t>(640 * 480, 0);
  std::vector<uint32_t> palette = {0xFF102030, 0xFFE0D0C0};
};

std::vector<uint8_t> hand_over_file(const std::string& directory, uint32_t mode,
                                    const std::vector<page_state>& pages) {
  std::vector<uint8_t> bytes;
  put_word(bytes, 0x1234);
  put_word(bytes, static_cast<uint32_t>(directory.size()));
  bytes.insert(bytes.end(), directory.begin(), directory.end());
  put_word(bytes, mode);
  put_word(bytes, static_cast<uint32_t>(pages.size()));
  for (const page_state& page : pages) {
    put_word(bytes, page.page_number);
    put_word(bytes, page.column);
    put_word(bytes, page.row);
    put_word(bytes, page.colour);
    put_word(bytes, page.background);
    put_word(bytes, static_cast<uint32_t>(page.storage.size()));
    bytes.insert(bytes.end(), page.storage.begin(), page.storage.end());
    put_word(bytes, static_cast<uint32_t>(page.palette.size()));
    for (uint32_t colour : page.palette) put_word(bytes, colour);
  }
  put_word(bytes, 0);
  return bytes;
}

// The page of a checkerboard corner and a line: something that a blank page is not.
page_state drawn_page() {
  page_state page;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) page.storage[y * 640 + x] = (x + y) % 2;
  }
  for (int x = 0; x < 640; ++x) page.storage[479 * 640 + x] = 1;
  return page;
}

class HandOver : public ::testing::Test {
 protected:
  void SetUp() override {
    console_fixture::start_console();
    char pattern[] = "/tmp/ostrovane-handover-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    target_ = directory_ + "/target";
    ASSERT_EQ(mkdir(target_.c_str(), 0700), 0);
    ASSERT_EQ(chdir(directory_.c_str()), 0);
  }

  void TearDown() override {
    std::remove((directory_ + "/chainab1.tmp").c_str());
    rmdir(target_.c_str());
    rmdir(directory_.c_str());
  }

  static void write_file(const std::vector<uint8_t>& bytes, const char* name = "chainab1.tmp") {
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
  }

  static void set_command_line(const std::string& line) {
    command_line_text = new_text(static_cast<uint32_t>(line.size()), 0);
    if (!line.empty()) std::memcpy(command_line_text->chars, line.data(), line.size());
  }

  static std::string command_line() {
    return std::string(reinterpret_cast<const char*>(command_line_text->chars),
                       static_cast<std::size_t>(command_line_text->length));
  }

  static std::string working_directory() {
    char name[4096];
    return getcwd(name, sizeof name) ? name : "";
  }

  static bool file_exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

  static bool page_is_blank() {
    screen_page* page = display_page();
    for (int i = 0; i < 640 * 480; ++i) {
      if (page->storage[i] != 0) return false;
    }
    return true;
  }

  std::string directory_;
  std::string target_;
};

}  // namespace

TEST_F(HandOver, RestoresTheScreenDeletesTheFileAndChangesDirectory) {
  page_state saved = drawn_page();
  write_file(hand_over_file(target_, 11, {saved}));
  set_command_line(std::string("ab -x12") + " " + tag + "ab1.tmp");
  ASSERT_EQ(command_line_text->length, 40);

  resume_chained_program();

  EXPECT_EQ(pending_error.load(), 0);
  screen_page* page = display_page();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->screen_mode, 11);
  EXPECT_EQ(std::memcmp(page->storage, saved.storage.data(), saved.storage.size()), 0);
  EXPECT_EQ(page->palette[0], 0xFF102030u);
  EXPECT_EQ(page->palette[1], 0xFFE0D0C0u);
  EXPECT_EQ(page->cursor_column, 5);
  EXPECT_EQ(page->cursor_row, 3);
  EXPECT_FALSE(file_exists(directory_ + "/chainab1.tmp"));
  EXPECT_EQ(working_directory(), target_);
  EXPECT_EQ(command_line(), "ab -x12");
}

TEST_F(HandOver, TheTagAloneLeavesAnEmptyCommandLine) {
  write_file(hand_over_file(target_, 11, {}));
  set_command_line(std::string(tag) + "ab1.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 0);
  EXPECT_EQ(command_line_text->length, 0);
  EXPECT_EQ(working_directory(), target_);
}

TEST_F(HandOver, CommandLinesWithoutTheTagChangeNothing) {
  write_file(hand_over_file(target_, 11, {drawn_page()}));
  const std::string cases[] = {
      "",
      std::string(tag).substr(1) + "ab1.tmp",  // 31 characters
      std::string(tag) + "ab1.TMP",
      std::string("x(unique-tag:=/@*$+-)chaim") + "ab1.tmp",
      "a program started on its own",
  };
  for (const std::string& line : cases) {
    set_command_line(line);
    resume_chained_program();
    EXPECT_EQ(command_line(), line);
    EXPECT_EQ(pending_error.load(), 0) << line;
    EXPECT_TRUE(page_is_blank()) << line;
    EXPECT_TRUE(file_exists("chainab1.tmp")) << line;
  }
  command_line_text = nullptr;
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 0);
}

TEST_F(HandOver, FilesThatCannotBeUsedLeaveTheirErrorAndChangeNothing) {
  std::vector<uint8_t> good = hand_over_file(target_, 11, {drawn_page()});
  const std::size_t directory_end = 8 + target_.size();
  auto with_word = [&](std::size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
  };
  auto cut_at = [&](std::size_t length) { return std::vector<uint8_t>(good.begin(), good.begin() + length); };
  std::vector<uint8_t> short_with_length = hand_over_file(target_, 11, {});
  short_with_length[5] = 0x0F;  // 3840 + the real length: more than the file holds
  page_state small_page = drawn_page();
  small_page.storage.resize(100);
  page_state off_page = drawn_page();
  off_page.row = 31;

  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t error;
  } cases[] = {
      {"empty file", {}, 62},
      {"ends in the first word", cut_at(3), 62},
      {"ends in the directory", cut_at(10), 62},
      {"ends in the pixels", cut_at(directory_end + 8 + 24 + 1000), 62},
      {"ends before the last word", cut_at(good.size() - 2), 62},
      {"directory length -1", with_word(4, 0xFFFFFFFF), 59},
      {"directory length 2^31", with_word(4, 0x80000000), 59},
      {"directory length beyond the file", short_with_length, 62},
      {"page count 1000", with_word(directory_end + 4, 1000), 59},
      {"page number 9", with_word(directory_end + 8, 9), 59},
      {"storage of 4 GiB", with_word(directory_end + 8 + 20, 0xFFFFFFF0), 59},
      {"storage of 8 MiB", with_word(directory_end + 8 + 20, 8 << 20), 59},
      {"storage that does not fit the page", hand_over_file(target_, 11, {small_page}), 5},
      {"cursor below the last row", hand_over_file(target_, 11, {off_page}), 5},
      {"mode 99", hand_over_file(target_, 99, {}), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.bytes);
    set_command_line(std::string("run ") + tag + "ab1.tmp");
    pending_error = 0;
    event_flag = 0;

    resume_chained_program();

    EXPECT_EQ(pending_error.load(), c.error);
    EXPECT_EQ(event_flag.load(), 1);
    EXPECT_EQ(command_line(), "run");
    EXPECT_TRUE(page_is_blank());
    EXPECT_TRUE(file_exists("chainab1.tmp")) << "a file that cannot be used is kept";
    EXPECT_EQ(working_directory(), directory_);
  }
}

TEST_F(HandOver, MissingFileIsFileNotFound) {
  set_command_line(std::string(tag) + "zz9.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 53);
  EXPECT_EQ(command_line_text->length, 0);
  EXPECT_EQ(working_directory(), directory_);

  // A name that would reach into another directory is refused before anything is opened.
  pending_error = 0;
  set_command_line(std::string(tag) + "/ab.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 64);

  // While an error is pending the hand-over is not attempted, and the tag still goes.
  write_file(hand_over_file(target_, 11, {drawn_page()}));
  set_command_line(std::string(tag) + "ab1.tmp");
  resume_chained_program();
  EXPECT_EQ(pending_error.load(), 64);
  EXPECT_EQ(command_line_text->length, 0);
  EXPECT_TRUE(file_exists("chainab1.tmp"));
}
