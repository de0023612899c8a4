// Text values: the record pool, the text heap with its heap text list, the temporary text list
// and the conventional text area with its own list.
//
// Every store keeps its records in index order. A slot that holds freed_slot is a hole that the
// next compaction of that list removes; slot 0 of the temporary list is never used, so that a
// temporary_index of 0 means "not listed". All storage comes from malloc and friends and is only
// reached through the globals below, so a process that ends without tearing the store down
// leaves nothing behind that a leak checker would report.
#include "console/text_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "console/conventional_memory.h"
#include "console/errors.h"

namespace console {

namespace {

text_value* const freed_slot = reinterpret_cast<text_value*>(~uintptr_t{0});

constexpr uint32_t records_per_block = 65536;
constexpr uint32_t initial_free_record_room = 65536;
constexpr uint32_t initial_heap_capacity = 1048576;
constexpr uint32_t initial_last_usable = 65535;
constexpr uint32_t spare_bytes = 32;
// The heap never grows beyond what a signed 32-bit length can address.
constexpr uint64_t heap_capacity_limit = 0x7FFFFFFF;

constexpr uint32_t conventional_area_size = 65536;
constexpr uint32_t conventional_first_offset = 256;

// Record pool: blocks of zero-filled records, never given back while the store lives.
text_value** record_blocks = nullptr;
uint32_t record_block_count = 0;
uint32_t next_record_in_block = records_per_block;

// Free record list: a stack of released records.
text_value** free_records = nullptr;
uint32_t free_record_count = 0;
uint32_t free_record_room = 0;

// Text heap.
uint8_t* heap_start = nullptr;
uint32_t heap_capacity = 0;
uint32_t heap_used = 0;

// Heap text list.
text_value** heap_list = nullptr;
uint32_t heap_list_count = 0;
uint32_t heap_list_last_usable = 0;

// Temporary text list.
text_value** temporary_list = nullptr;
uint32_t temporary_top = 1;
uint32_t temporary_last_usable = 0;

// Conventional text area and its list.
uint32_t conventional_used = conventional_first_offset;
uint32_t conventional_limit = conventional_area_size;
text_value** conventional_list = nullptr;
uint32_t conventional_list_count = 0;
uint32_t conventional_list_last_usable = 0;

text_value* startup_empty_text = nullptr;
text_value* startup_one_blank_text = nullptr;

uint8_t* conventional_area() { return conventional_memory() + conventional_text_area_offset; }

void copy_bytes(uint8_t* to, const uint8_t* from, int32_t length) {
  if (length > 0 && to != from) std::memmove(to, from, static_cast<std::size_t>(length));
}

// Resizes a pointer list to entries slots; new slots are zero. Raises the critical error when the
// list cannot grow.
text_value** resize_list(text_value** list, uint32_t old_entries, uint64_t entries, int32_t error) {
  if (entries > (uint64_t{1} << 31)) post_error(error);
  auto* grown = static_cast<text_value**>(std::realloc(list, entries * sizeof(text_value*)));
  if (grown == nullptr) post_error(error);
  if (entries > old_entries)
    std::memset(grown + old_entries, 0, (entries - old_entries) * sizeof(text_value*));
  return grown;
}

text_value* take_text_record() {
  if (free_record_count > 0) {
    text_value* record = free_records[--free_record_count];
    *record = text_value{};
    return record;
  }
  if (next_record_in_block == records_per_block) {
    auto* blocks = static_cast<text_value**>(
        std::realloc(record_blocks, (record_block_count + 1) * sizeof(text_value*)));
    if (blocks == nullptr) post_error(critical_record_pool);
    record_blocks = blocks;
    auto* block = static_cast<text_value*>(std::calloc(records_per_block, sizeof(text_value)));
    if (block == nullptr) post_error(critical_record_pool);
    record_blocks[record_block_count++] = block;
    next_record_in_block = 0;
  }
  return &record_blocks[record_block_count - 1][next_record_in_block++];
}

void release_text_record(text_value* record) {
  if (free_record_count == free_record_room) {
    uint64_t room = uint64_t{free_record_room} * 2;
    if (room > (uint64_t{1} << 31)) post_error(critical_free_record_list);
    auto* grown = static_cast<text_value**>(std::realloc(free_records, room * sizeof(text_value*)));
    if (grown == nullptr) post_error(critical_free_record_list);
    free_records = grown;
    free_record_room = static_cast<uint32_t>(room);
  }
  free_records[free_record_count++] = record;
}

void grow_temporary_text_list() {
  uint64_t last = uint64_t{temporary_last_usable} * 2;
  temporary_list = resize_list(temporary_list, temporary_last_usable + 1, last + 1, critical_temporary_list);
  temporary_last_usable = static_cast<uint32_t>(last);
}

void list_as_temporary(text_value* text) {
  if (temporary_top > temporary_last_usable) grow_temporary_text_list();
  text->temporary_index = temporary_top;
  temporary_list[temporary_top++] = text;
  text->temporary = 1;
}

// Removes the holes of a text list, renumbering the texts that move; the list doubles its room
// when at least half of it is still in use afterwards.
void compact_text_list(text_value**& list, uint32_t& count, uint32_t& last_usable, int32_t error) {
  uint32_t kept = 0;
  for (uint32_t slot = 0; slot < count; ++slot) {
    text_value* text = list[slot];
    if (text == freed_slot) continue;
    list[kept] = text;
    text->list_index = kept;
    ++kept;
  }
  count = kept;
  if (last_usable / 2 <= count) {
    uint64_t last = uint64_t{last_usable} * 2;
    list = resize_list(list, last_usable + 1, last + 1, error);
    last_usable = static_cast<uint32_t>(last);
  }
}

void compact_heap_text_list() {
  compact_text_list(heap_list, heap_list_count, heap_list_last_usable, critical_heap_list);
}

void compact_conventional_text_list() {
  compact_text_list(conventional_list, conventional_list_count, conventional_list_last_usable,
                    critical_conventional_list);
}

// Moves the listed heap texts down over the gaps that are wider than the spare bytes, then grows
// the heap when the request would leave it too full.
void compact_text_heap(uint64_t request) {
  uint8_t* running_end = heap_start;
  for (uint32_t slot = 0; slot < heap_list_count; ++slot) {
    text_value* text = heap_list[slot];
    if (text == freed_slot) continue;
    if (text->chars - running_end > static_cast<std::ptrdiff_t>(spare_bytes)) {
      copy_bytes(running_end, text->chars, text->length);
      text->chars = running_end;
    }
    running_end = text->chars + text->length;
  }
  heap_used = static_cast<uint32_t>(running_end - heap_start);

  if (request + 2 * uint64_t{heap_used} + spare_bytes < heap_capacity) return;
  uint64_t capacity = request + 2 * uint64_t{heap_capacity};
  if (capacity > heap_capacity_limit) post_error(critical_text_heap);
  auto* moved = static_cast<uint8_t*>(std::malloc(capacity));
  if (moved == nullptr) post_error(critical_text_heap);
  if (heap_used > 0) std::memcpy(moved, heap_start, heap_used);
  for (uint32_t slot = 0; slot < heap_list_count; ++slot) {
    text_value* text = heap_list[slot];
    if (text != freed_slot) text->chars = moved + (text->chars - heap_start);
  }
  std::free(heap_start);
  heap_start = moved;
  heap_capacity = static_cast<uint32_t>(capacity);
}

void list_in_heap(text_value* text) {
  if (heap_list_count > heap_list_last_usable) compact_heap_text_list();
  text->list_index = heap_list_count;
  heap_list[heap_list_count++] = text;
}

void list_in_conventional(text_value* text) {
  if (conventional_list_count > conventional_list_last_usable) compact_conventional_text_list();
  text->list_index = conventional_list_count;
  conventional_list[conventional_list_count++] = text;
}

void write_descriptor(text_value* text) {
  uint8_t* descriptor = text->conventional_descriptor;
  if (descriptor == nullptr) return;
  auto length = static_cast<uint16_t>(text->length);
  auto offset = static_cast<uint16_t>(text->chars - conventional_area());
  descriptor[0] = static_cast<uint8_t>(length);
  descriptor[1] = static_cast<uint8_t>(length >> 8);
  descriptor[2] = static_cast<uint8_t>(offset);
  descriptor[3] = static_cast<uint8_t>(offset >> 8);
}

// Moves the listed conventional texts together from offset 256 upward, in list order; raises
// critical error 513 when size bytes still do not fit below the limit.
void compact_conventional_texts(uint64_t size) {
  uint8_t* area = conventional_area();
  uint32_t used = conventional_first_offset;
  for (uint32_t slot = 0; slot < conventional_list_count; ++slot) {
    text_value* text = conventional_list[slot];
    if (text == freed_slot) continue;
    copy_bytes(area + used, text->chars, text->length);
    text->chars = area + used;
    used += static_cast<uint32_t>(text->length);
    write_descriptor(text);
  }
  conventional_used = used;
  if (conventional_used + size > conventional_limit) post_error(critical_conventional_full);
}

// Index of the next listed text after slot in a text list, passing over skip; count when none.
uint32_t next_listed_text(text_value* const* list, uint32_t count, uint32_t slot, const text_value* skip) {
  for (uint32_t next = slot + 1; next < count; ++next) {
    const text_value* text = list[next];
    if (text != freed_slot && text != skip) return next;
  }
  return count;
}

// Where a text's bytes live, as the assignment of a longer text sees it: the text heap with the
// heap text list, or the conventional text area with its list. The members refer to the store's
// globals, so that they read what a compaction leaves (the heap may have moved).
struct text_area {
  text_value**& list;
  uint32_t& list_count;
  uint32_t& used;
  const uint32_t& end;  // the heap's capacity, or the conventional area's limit
  uint8_t* (*start)();
  void (*make_room)(uint64_t size);  // the area's compaction
  void (*list_text)(text_value* text);
};

text_area heap_text_area() {
  return {
      .list = heap_list,
      .list_count = heap_list_count,
      .used = heap_used,
      .end = heap_capacity,
      .start = [] { return heap_start; },
      .make_room = compact_text_heap,
      .list_text = list_in_heap,
  };
}

text_area conventional_text_area() {
  return {
      .list = conventional_list,
      .list_count = conventional_list_count,
      .used = conventional_used,
      .end = conventional_limit,
      .start = conventional_area,
      .make_room = compact_conventional_texts,
      .list_text = list_in_conventional,
  };
}

// A longer source into dst: in place when the bytes up to the next listed text (or the area's end)
// leave room, else at the end of the area, compacted first when the source does not fit there.
void assign_longer_text(const text_area& area, text_value* dst, text_value* src) {
  const uint64_t length = static_cast<uint64_t>(src->length);
  const uint64_t new_end = static_cast<uint64_t>(dst->chars - area.start()) + length;
  bool in_place = false;
  if (dst->list_index == area.list_count - 1) {
    in_place = new_end <= area.end;
    if (in_place) area.used = static_cast<uint32_t>(new_end);
  } else {
    uint32_t next =
        next_listed_text(area.list, area.list_count, dst->list_index, src->temporary ? src : nullptr);
    if (next < area.list_count) {
      in_place = new_end <= static_cast<uint64_t>(area.list[next]->chars - area.start());
    } else {
      area.list_count = dst->list_index + 1;
      in_place = new_end <= area.end;
      if (in_place) area.used = static_cast<uint32_t>(new_end);
    }
  }
  if (in_place) {
    copy_bytes(dst->chars, src->chars, src->length);
    dst->length = src->length;
    return;
  }

  area.list[dst->list_index] = freed_slot;
  if (uint64_t{area.used} + length > area.end) area.make_room(length);
  area.list_text(dst);
  dst->chars = area.start() + area.used;
  dst->length = src->length;
  area.used += static_cast<uint32_t>(length);
  copy_bytes(dst->chars, src->chars, src->length);
}

void release_all_storage() {
  for (uint32_t block = 0; block < record_block_count; ++block) std::free(record_blocks[block]);
  std::free(record_blocks);
  std::free(free_records);
  std::free(heap_start);
  std::free(heap_list);
  std::free(temporary_list);
  std::free(conventional_list);
  record_blocks = nullptr;
  record_block_count = 0;
}

void* allocate_or_fail(std::size_t count, std::size_t size, int32_t error) {
  void* block = std::calloc(count, size);
  if (block == nullptr) post_error(error);
  return block;
}

// The store exists before main, as the console's static initialisation.
struct store_initialiser {
  store_initialiser() { text_store_init(); }
} initialise_store;

}  // namespace

void text_store_init() {
  release_all_storage();
  next_record_in_block = records_per_block;

  free_record_room = initial_free_record_room;
  free_record_count = 0;
  free_records = static_cast<text_value**>(
      allocate_or_fail(free_record_room, sizeof(text_value*), critical_free_record_list));

  heap_capacity = initial_heap_capacity;
  heap_used = 0;
  heap_start = static_cast<uint8_t*>(allocate_or_fail(heap_capacity, 1, critical_text_heap));

  heap_list_last_usable = initial_last_usable;
  heap_list_count = 0;
  heap_list = static_cast<text_value**>(
      allocate_or_fail(heap_list_last_usable + 1, sizeof(text_value*), critical_heap_list));

  temporary_last_usable = initial_last_usable;
  temporary_top = 1;
  temporary_list = static_cast<text_value**>(
      allocate_or_fail(temporary_last_usable + 1, sizeof(text_value*), critical_temporary_list));

  conventional_used = conventional_first_offset;
  conventional_limit = conventional_area_size;
  conventional_list_last_usable = initial_last_usable;
  conventional_list_count = 0;
  conventional_list = static_cast<text_value**>(
      allocate_or_fail(conventional_list_last_usable + 1, sizeof(text_value*), critical_conventional_list));

  startup_empty_text = nullptr;
  startup_one_blank_text = nullptr;
}

text_value* new_text(uint32_t size, uint8_t temporary) {
  uint64_t request = uint64_t{size} + spare_bytes;
  if (request > heap_capacity_limit) post_error(critical_text_heap);
  if (heap_used + request > heap_capacity) compact_text_heap(request);

  text_value* text = take_text_record();
  text->length = static_cast<int32_t>(size);
  text->chars = heap_start + heap_used;
  heap_used += static_cast<uint32_t>(request);
  list_in_heap(text);
  if (temporary) list_as_temporary(text);
  return text;
}

text_value* text_from_c_string(const char* bytes) {
  text_value* text = take_text_record();
  text->chars = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes));
  text->length = bytes == nullptr ? 0 : static_cast<int32_t>(std::strlen(bytes));
  list_as_temporary(text);
  text->read_only = 1;
  return text;
}

text_value* text_from_literal(const char* bytes, int32_t length) {
  text_value* text = take_text_record();
  text->chars = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes));
  text->length = bytes == nullptr ? 0 : std::max(length, 0);
  list_as_temporary(text);
  text->read_only = 1;
  return text;
}

text_value* new_conventional_text(uint32_t size, uint8_t temporary) {
  if (uint64_t{conventional_used} + size > conventional_limit) compact_conventional_texts(size);

  text_value* text = take_text_record();
  text->length = static_cast<int32_t>(size);
  text->chars = conventional_area() + conventional_used;
  text->in_conventional_memory = 1;
  conventional_used += size;
  list_in_conventional(text);

  if (temporary) {
    list_as_temporary(text);
    return text;
  }
  conventional_limit -= 4;
  if (conventional_limit < conventional_used) post_error(critical_conventional_descriptors);
  text->conventional_descriptor = conventional_area() + conventional_limit;
  text->conventional_descriptor_offset = static_cast<uint16_t>(conventional_limit);
  write_descriptor(text);
  return text;
}

text_value* assign_text(text_value* dst, text_value* src) {
  if (dst == src) return dst;

  if (dst->fixed_length) {
    int32_t copied = std::min(src->length, dst->length);
    copy_bytes(dst->chars, src->chars, copied);
    if (dst->length > copied)
      std::memset(dst->chars + copied, ' ', static_cast<std::size_t>(dst->length - copied));
  } else if (src->temporary && !src->fixed_length && !src->read_only &&
             src->in_conventional_memory == dst->in_conventional_memory) {
    // Take-over: dst adopts src's bytes and list slot; dst's old bytes are left for compaction.
    text_value** list = dst->in_conventional_memory ? conventional_list : heap_list;
    list[dst->list_index] = freed_slot;
    list[src->list_index] = dst;
    dst->list_index = src->list_index;
    temporary_list[src->temporary_index] = freed_slot;
    if (src->temporary_index == temporary_top - 1) --temporary_top;
    dst->chars = src->chars;
    dst->length = src->length;
    release_text_record(src);
    write_descriptor(dst);
    return dst;
  } else if (src->length <= dst->length) {
    copy_bytes(dst->chars, src->chars, src->length);
    dst->length = src->length;
  } else {
    assign_longer_text(dst->in_conventional_memory ? conventional_text_area() : heap_text_area(), dst, src);
  }

  if (src->temporary) free_text(src);
  write_descriptor(dst);
  return dst;
}

text_value* concat_text(text_value* a, text_value* b) {
  if (b->length == 0) return a;
  if (a->length == 0) return b;
  text_value* joined = new_text(static_cast<uint32_t>(a->length) + static_cast<uint32_t>(b->length), 1);
  // new_text may have compacted the heap, so the operands' bytes are read only now.
  copy_bytes(joined->chars, a->chars, a->length);
  copy_bytes(joined->chars + a->length, b->chars, b->length);
  if (a->temporary) free_text(a);
  if (b->temporary && b != a) free_text(b);
  return joined;
}

void free_text(text_value* text) {
  if (text->temporary_index != 0) {
    temporary_list[text->temporary_index] = freed_slot;
    while (temporary_list[temporary_top - 1] == freed_slot) --temporary_top;
  }
  if (text->fixed_length || text->read_only) {
    release_text_record(text);
    return;
  }
  if (text->in_conventional_memory) {
    conventional_list[text->list_index] = freed_slot;
    if (text->list_index == conventional_list_count - 1) --conventional_list_count;
  } else {
    heap_list[text->list_index] = freed_slot;
    while (heap_list_count > 0 && heap_list[heap_list_count - 1] == freed_slot) --heap_list_count;
    if (heap_list_count == 0) {
      heap_used = 0;
    } else {
      const text_value* last = heap_list[heap_list_count - 1];
      uint64_t end =
          static_cast<uint64_t>(last->chars - heap_start) + static_cast<uint64_t>(last->length) + spare_bytes;
      heap_used = static_cast<uint32_t>(std::min<uint64_t>(end, heap_capacity));
    }
  }
  release_text_record(text);
}

int32_t text_equal(const text_value* a, const text_value* b) {
  if (a->length != b->length) return 0;
  if (a->length == 0) return -1;
  return std::memcmp(a->chars, b->chars, static_cast<std::size_t>(a->length)) == 0 ? -1 : 0;
}

int32_t release_statement_temporaries(uint32_t mark, int32_t value) {
  // Slot 0 is never a temporary, so the release stops above it even for a mark of 0.
  while (temporary_top > mark && temporary_top > 1) {
    --temporary_top;
    text_value* text = temporary_list[temporary_top];
    if (text != freed_slot && text != nullptr) free_text(text);
  }
  return value;
}

uint32_t temporary_text_top() { return temporary_top; }

text_value* empty_text() { return startup_empty_text; }
text_value* one_blank_text() { return startup_one_blank_text; }

void make_startup_texts() {
  // The start-up clears the conventional memory block before this, so the area starts over.
  if (startup_empty_text != nullptr) release_text_record(startup_empty_text);
  if (startup_one_blank_text != nullptr) release_text_record(startup_one_blank_text);
  conventional_used = conventional_first_offset;
  conventional_limit = conventional_area_size;
  conventional_list_count = 0;

  conventional_limit -= 8;
  std::memset(conventional_area() + conventional_limit, 0, 8);
  startup_empty_text = new_conventional_text(0, 0);
  startup_one_blank_text = new_conventional_text(1, 0);
  startup_one_blank_text->chars[0] = ' ';
}

text_store_figures text_store_figures_now() {
  text_store_figures figures{};
  figures.heap_capacity = heap_capacity;
  figures.heap_used = heap_used;
  figures.heap_list_count = heap_list_count;
  figures.heap_list_last_usable = heap_list_last_usable;
  figures.temporary_top = temporary_top;
  figures.temporary_last_usable = temporary_last_usable;
  figures.free_records = free_record_count;
  figures.free_record_room = free_record_room;
  figures.record_blocks = record_block_count;
  figures.conventional_used = conventional_used;
  figures.conventional_limit = conventional_limit;
  figures.conventional_list_count = conventional_list_count;
  return figures;
}

}  // namespace console
