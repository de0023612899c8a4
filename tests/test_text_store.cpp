// Text values: the record pool, the text heap and its compaction, the heap, temporary and
// conventional text lists, and assignment into either store.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/conventional_memory.h"
#include "console/state.h"
#include "console/text_store.h"
#include "platform/message_box.h"
#include "support/console_fixture.h"

using namespace console;

namespace {

std::string bytes_of(const text_value* text) {
  return std::string(reinterpret_cast<const char*>(text->chars), static_cast<std::size_t>(text->length));
}

text_value* permanent(const char* bytes) {
  text_value* text = new_text(0, 0);
  return assign_text(text, text_from_c_string(bytes));
}

class TextStore : public ::testing::Test {
 protected:
  void SetUp() override { console_fixture::start_text_store(); }
};

uint16_t read_u16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

TEST_F(TextStore, StartupTextsLieInTheConventionalAreaWithDescriptors) {
  uint8_t* area = conventional_memory() + conventional_text_area_offset;
  text_value* empty = empty_text();
  text_value* blank = one_blank_text();
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(bytes_of(empty), "");
  EXPECT_EQ(bytes_of(blank), " ");
  EXPECT_TRUE(empty->in_conventional_memory && blank->in_conventional_memory);
  EXPECT_EQ(empty->chars, area + 256);
  EXPECT_EQ(blank->chars, area + 256);
  // 65536 lowered by 8 at start-up, then by 4 for each descriptor.
  EXPECT_EQ(empty->conventional_descriptor_offset, 65524);
  EXPECT_EQ(blank->conventional_descriptor_offset, 65520);
  EXPECT_EQ(read_u16(area + 65520), 1);
  EXPECT_EQ(read_u16(area + 65522), 256);
  text_store_figures figures = text_store_figures_now();
  EXPECT_EQ(figures.conventional_used, 257u);
  EXPECT_EQ(figures.conventional_limit, 65520u);
  EXPECT_EQ(figures.conventional_list_count, 2u);
  // Both are permanent and stay out of the temporary list.
  EXPECT_EQ(figures.temporary_top, 1u);
}

TEST_F(TextStore, EmptyPermanentTextTakesASlotAndTheSpareBytes) {
  text_value* text = new_text(0, 0);
  text_store_figures figures = text_store_figures_now();
  EXPECT_EQ(text->length, 0);
  EXPECT_EQ(figures.heap_list_count, 1u);
  EXPECT_EQ(figures.heap_used, 32u);
  EXPECT_EQ(figures.temporary_top, 1u);
  EXPECT_EQ(figures.heap_capacity, 1048576u);
}

TEST_F(TextStore, ConcatenationAndItsEmptyOperandShortcuts) {
  text_value* a = text_from_c_string("Sample ");
  text_value* b = text_from_c_string("rate");
  text_value* joined = concat_text(a, b);
  EXPECT_EQ(bytes_of(joined), "Sample rate");
  EXPECT_TRUE(joined->temporary);
  EXPECT_FALSE(joined->read_only);

  // An empty second operand gives the first operand itself, and the empty temporary stays
  // listed until the release.
  text_value* first = text_from_c_string("x");
  text_value* empty = text_from_literal("", 0);
  uint32_t top = temporary_text_top();
  EXPECT_EQ(concat_text(first, empty), first);
  EXPECT_EQ(temporary_text_top(), top);
  EXPECT_EQ(concat_text(empty, first), first);

  // A permanent operand is not consumed.
  text_value* kept = permanent("ab");
  text_value* both = concat_text(kept, text_from_c_string("cd"));
  EXPECT_EQ(bytes_of(both), "abcd");
  EXPECT_EQ(bytes_of(kept), "ab");
}

TEST_F(TextStore, TextEqualComparesLengthThenBytes) {
  struct equality_case {
    const char* a;
    int32_t a_length;
    const char* b;
    int32_t b_length;
    int32_t expected;
  } cases[] = {
      {"", 0, "", 0, -1},        {"abc", 3, "abc", 3, -1},
      {"abc", 3, "abd", 3, 0},   {"abc", 2, "abc", 3, 0},  // equal bytes, different lengths
      {"a\0b", 3, "a\0c", 3, 0},
  };
  for (const equality_case& c : cases) {
    text_value* a = text_from_literal(c.a, c.a_length);
    text_value* b = text_from_literal(c.b, c.b_length);
    uint32_t top = temporary_text_top();
    EXPECT_EQ(text_equal(a, b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(temporary_text_top(), top) << "text_equal consumes nothing";
  }
}

TEST_F(TextStore, AssigningAnEmptyLiteralKeepsTheStorage) {
  text_value* key_text = permanent("k");
  uint8_t* storage = key_text->chars;
  uint32_t top = temporary_text_top();
  assign_text(key_text, text_from_literal("", 0));
  EXPECT_EQ(key_text->length, 0);
  EXPECT_EQ(key_text->chars, storage);
  EXPECT_EQ(temporary_text_top(), top);
}

TEST_F(TextStore, AssigningATemporaryHeapTextTakesItOver) {
  text_value* dst = permanent("old");
  text_value* src = new_text(5, 1);
  std::memcpy(src->chars, "fresh", 5);
  uint8_t* src_bytes = src->chars;
  uint32_t src_slot = src->list_index;
  uint32_t free_before = text_store_figures_now().free_records;

  EXPECT_EQ(assign_text(dst, src), dst);
  EXPECT_EQ(dst->chars, src_bytes);
  EXPECT_EQ(dst->list_index, src_slot);
  EXPECT_EQ(bytes_of(dst), "fresh");
  text_store_figures figures = text_store_figures_now();
  EXPECT_EQ(figures.temporary_top, 1u);
  EXPECT_EQ(figures.free_records, free_before + 1) << "the source's record goes back to the pool";
}

TEST_F(TextStore, LongerSourceGrowsInPlaceOrRelocates) {
  // The last placed text grows in place into its spare bytes and beyond.
  text_value* last = permanent("ab");
  uint8_t* where = last->chars;
  assign_text(last, text_from_c_string("a much longer text than before, past the 32 spare bytes"));
  EXPECT_EQ(last->chars, where);
  EXPECT_EQ(bytes_of(last), "a much longer text than before, past the 32 spare bytes");
  EXPECT_EQ(text_store_figures_now().heap_used, static_cast<uint32_t>(last->chars + last->length - where));

  // A text followed by another grows in place while it stays below the next text's start...
  text_value* first = new_text(0, 0);
  text_value* second = new_text(0, 0);
  assign_text(second, text_from_c_string("34"));
  uint8_t* first_bytes = first->chars;
  assign_text(first, text_from_c_string("0123456789"));
  EXPECT_EQ(first->chars, first_bytes);
  // ... and moves to the end of the heap once it would pass it.
  assign_text(first, text_from_c_string("0123456789012345678901234567890123456789"));
  EXPECT_GT(first->chars, second->chars);
  EXPECT_EQ(bytes_of(first), "0123456789012345678901234567890123456789");
  EXPECT_EQ(bytes_of(second), "34");
}

TEST_F(TextStore, FreeingTheLastTextGivesItsSpaceBackAtOnce) {
  text_value* a = new_text(10, 0);
  text_value* b = new_text(20, 0);
  text_value* c = new_text(30, 0);
  free_text(b);  // in the middle: nothing given back
  EXPECT_EQ(text_store_figures_now().heap_used, 42u + 52u + 62u);
  free_text(c);  // the last one: the heap ends after a and its spare bytes again
  EXPECT_EQ(text_store_figures_now().heap_used, 42u);
  EXPECT_EQ(text_store_figures_now().heap_list_count, 1u);
  free_text(a);
  EXPECT_EQ(text_store_figures_now().heap_used, 0u);
}

TEST_F(TextStore, ReleaseFreesTheTemporariesAboveTheMark) {
  text_value* before = text_from_c_string("kept");
  uint32_t mark = temporary_text_top();
  for (int i = 0; i < 5; ++i) new_text(4, 1);
  text_from_c_string("reference");
  EXPECT_EQ(release_statement_temporaries(mark, -1), -1);
  text_store_figures figures = text_store_figures_now();
  EXPECT_LE(figures.temporary_top, mark);
  EXPECT_EQ(figures.heap_list_count, 0u);
  EXPECT_EQ(figures.heap_used, 0u);
  EXPECT_EQ(bytes_of(before), "kept");
  EXPECT_EQ(release_statement_temporaries(0, 7), 7);
  EXPECT_EQ(temporary_text_top(), 1u) << "slot 0 is never given out";
}

TEST_F(TextStore, CompactionReclaimsGapsAndGrowsOnlyWhenFull) {
  // Pairs of 1000-byte texts: the first of each pair is freed while the second follows it, so
  // the gaps are only reclaimed when the heap fills and compacts.
  std::vector<text_value*> kept;
  for (int i = 0; i < 600; ++i) {
    text_value* dropped = new_text(1000, 0);
    text_value* text = new_text(1000, 0);
    std::memset(text->chars, 'a' + i % 26, 1000);
    free_text(dropped);
    kept.push_back(text);
  }
  text_store_figures figures = text_store_figures_now();
  EXPECT_EQ(figures.heap_capacity, 1048576u) << "the compaction made room without growing";
  EXPECT_LT(figures.heap_used, 700000u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    ASSERT_EQ(kept[i]->chars[0], 'a' + i % 26) << i;
    ASSERT_EQ(kept[i]->chars[999], 'a' + i % 26) << i;
  }

  // A compaction that leaves used u grows only when request + 2u + 32 reaches the capacity, and
  // then to request + 2 x capacity.
  text_store_init();
  new_text(600000, 0);
  new_text(400000, 0);
  text_value* big = new_text(100000, 0);  // 1000064 + 100032 > 1 MiB: compact, then grow
  figures = text_store_figures_now();
  EXPECT_EQ(figures.heap_capacity, 100032u + 2u * 1048576u);
  EXPECT_EQ(big->length, 100000);
}

TEST_F(TextStore, KeyPollingLoopStaysBounded) {
  text_value* key_text = new_text(0, 0);
  uint32_t mark = temporary_text_top();
  text_store_figures peak{};
  for (int i = 0; i < 1000000; ++i) {
    text_value* key = new_text(2, 1);
    key->chars[0] = static_cast<uint8_t>('a' + i % 26);
    key->length = i % 3 == 0 ? 0 : 1;
    assign_text(key_text, key);
    release_statement_temporaries(mark, 0);
    text_store_figures now = text_store_figures_now();
    peak.heap_capacity = std::max(peak.heap_capacity, now.heap_capacity);
    peak.heap_list_last_usable = std::max(peak.heap_list_last_usable, now.heap_list_last_usable);
    peak.temporary_top = std::max(peak.temporary_top, now.temporary_top);
    peak.temporary_last_usable = std::max(peak.temporary_last_usable, now.temporary_last_usable);
    peak.record_blocks = std::max(peak.record_blocks, now.record_blocks);
    peak.free_record_room = std::max(peak.free_record_room, now.free_record_room);
  }
  EXPECT_EQ(peak.heap_capacity, 1048576u);
  EXPECT_EQ(peak.heap_list_last_usable, 65535u);
  EXPECT_LE(peak.temporary_top, mark + 1);
  EXPECT_EQ(peak.temporary_last_usable, 65535u);
  EXPECT_EQ(peak.record_blocks, 1u);
  EXPECT_EQ(peak.free_record_room, 65536u);
  EXPECT_EQ(key_text->length, 999999 % 3 == 0 ? 0 : 1);
}

TEST_F(TextStore, ListsGrowPastTheirFirstRoom) {
  // More than 65536 live texts: the heap text list doubles, the temporary list doubles, and a
  // second record block is taken.
  uint32_t mark = temporary_text_top();
  for (int i = 0; i < 70000; ++i) {
    text_value* text = new_text(1, 1);
    text->chars[0] = static_cast<uint8_t>(i);
  }
  text_store_figures figures = text_store_figures_now();
  EXPECT_EQ(figures.heap_list_last_usable, 131070u);
  EXPECT_EQ(figures.temporary_last_usable, 131070u);
  EXPECT_EQ(figures.record_blocks, 2u);
  release_statement_temporaries(mark, 0);
  figures = text_store_figures_now();
  EXPECT_EQ(figures.heap_list_count, 0u);
  EXPECT_EQ(figures.free_records, 70000u);
  EXPECT_GE(figures.free_record_room, 70000u);
}

TEST_F(TextStore, HeapThatCannotGrowIsCriticalError12) {
  EXPECT_EXIT(
      {
        platform::set_message_box_hook(
            [](const std::string& title, const std::string& text, platform::box_buttons) {
              std::fprintf(stderr, "[%s|%s]", title.c_str(), text.c_str());
              return platform::box_result::ok;
            });
        new_text(0x7FFFFFF0u, 1);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "\\[Critical Error #12\\|Out of memory\\]");
}

TEST_F(TextStore, LongerSourceThatMustMoveIntoAFullHeapLandsInTheGrownHeap) {
  // dst is followed by another text, so a longer source moves it to the heap's end; the heap is
  // then too full for it, and the compaction grows (and moves) the heap first.
  text_value* dst = permanent("ab");
  text_value* after = permanent("cd");
  const text_store_figures before = text_store_figures_now();
  new_text(before.heap_capacity - before.heap_used - 32 - 10, 0);
  const std::string longer(100, 'x');

  assign_text(dst, text_from_c_string(longer.c_str()));

  const text_store_figures grown = text_store_figures_now();
  EXPECT_GT(grown.heap_capacity, before.heap_capacity);
  EXPECT_EQ(bytes_of(dst), longer);
  EXPECT_EQ(bytes_of(after), "cd");
  EXPECT_GT(dst->chars, after->chars);
  EXPECT_LE(grown.heap_used, grown.heap_capacity);
}

TEST_F(TextStore, LongerSourceAfterOnlyFreedSlotsTrimsTheListAndGrowsInPlace) {
  // A temporary placed first and taken over by a later text leaves that text's own slot freed
  // behind it: nothing listed follows the text, so it grows in place and the list is trimmed.
  text_value* temporary = new_text(3, 1);
  std::memcpy(temporary->chars, "abc", 3);
  text_value* dst = new_text(0, 0);
  assign_text(dst, temporary);
  ASSERT_EQ(dst->list_index, 0u);
  ASSERT_EQ(text_store_figures_now().heap_list_count, 2u);
  uint8_t* where = dst->chars;

  assign_text(dst, text_from_c_string("a text longer than the three bytes and the spare ones"));
  EXPECT_EQ(dst->chars, where);
  EXPECT_EQ(bytes_of(dst), "a text longer than the three bytes and the spare ones");
  text_store_figures figures = text_store_figures_now();
  EXPECT_EQ(figures.heap_list_count, 1u);
  // dst lies at the heap's start (where the temporary was placed); used ends right after it.
  EXPECT_EQ(figures.heap_used, static_cast<uint32_t>(dst->length));
}

TEST_F(TextStore, CompactionMovesOnlyTextsMoreThan32BytesAfterTheirPredecessor) {
  struct gap_case {
    int32_t shortened_by;  // bytes taken off the first text's length after it was placed
    uint32_t second_offset_after;
  } cases[] = {
      {0, 42},  // a gap of exactly 32 bytes: left where it is
      {1, 9},   // 33 bytes: moved down to the first text's end
  };
  for (const gap_case& c : cases) {
    text_store_init();
    text_value* first = new_text(10, 0);
    text_value* second = new_text(10, 0);
    std::memcpy(second->chars, "0123456789", 10);
    first->length -= c.shortened_by;
    // Fill the heap to 100 bytes below its end, then ask for more than is left.
    new_text(1048576u - 84u - 32u - 100u, 0);
    new_text(100, 0);
    EXPECT_EQ(static_cast<uint32_t>(second->chars - first->chars), c.second_offset_after) << c.shortened_by;
    EXPECT_EQ(bytes_of(second), "0123456789");
  }
}

TEST_F(TextStore, ConventionalTextsKeepTheirDescriptorsAcrossAssignments) {
  uint8_t* area = conventional_memory() + conventional_text_area_offset;
  auto descriptor_of = [area](const text_value* text) {
    const uint8_t* at = area + text->conventional_descriptor_offset;
    return std::make_pair(read_u16(at), read_u16(at + 2));
  };
  auto offset_of = [area](const text_value* text) { return static_cast<uint16_t>(text->chars - area); };

  text_value* dst = new_conventional_text(3, 0);
  std::memcpy(dst->chars, "abc", 3);
  ASSERT_EQ(offset_of(dst), 257);

  // A temporary of the same store is taken over.
  text_value* temporary = new_conventional_text(5, 1);
  std::memcpy(temporary->chars, "fresh", 5);
  assign_text(dst, temporary);
  EXPECT_EQ(bytes_of(dst), "fresh");
  EXPECT_EQ(offset_of(dst), 260);
  EXPECT_EQ(descriptor_of(dst), std::make_pair(uint16_t{5}, uint16_t{260}));
  EXPECT_EQ(text_store_figures_now().temporary_top, 1u);

  // The last placed text grows in place, with no spare bytes after it.
  assign_text(dst, text_from_c_string("fresh and longer"));
  EXPECT_EQ(offset_of(dst), 260);
  EXPECT_EQ(descriptor_of(dst), std::make_pair(uint16_t{16}, uint16_t{260}));
  EXPECT_EQ(text_store_figures_now().conventional_used, 276u);

  // Once another text follows it, a longer source moves it to the end of the used bytes.
  text_value* next = new_conventional_text(2, 0);
  std::memcpy(next->chars, "nx", 2);
  assign_text(dst, text_from_c_string("fresh and longer still"));
  EXPECT_EQ(bytes_of(dst), "fresh and longer still");
  EXPECT_EQ(offset_of(dst), 278);
  EXPECT_EQ(descriptor_of(dst), std::make_pair(uint16_t{22}, uint16_t{278}));
  EXPECT_EQ(bytes_of(next), "nx");
  EXPECT_EQ(text_store_figures_now().conventional_used, 300u);
}
