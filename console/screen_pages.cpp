// Screen pages: the slot table of page records, the free slot stack, the page table of the current
// screen mode, the write/read/display page, the mode switch with its display-lock handshake, the
// clearing of the write page, and the start-up copies of the fonts and palettes.
//
// The records live in blocks of 4096 that never move, so a page pointer stays good while the table
// grows. Everything here runs on the program thread; the housekeeping thread reads the display
// page while holding page_content_mutex(), so every change that it could see (pixels, cells, the
// cursor, the set of pages) is made under page_write_lock, which holds that mutex too and notes
// the change for the display.
#include "console/screen_pages.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "console/console_interface.h"
#include "console/conventional_memory.h"
#include "console/errors.h"
#include "console/state.h"
#include "console/statement_events.h"
#include "platform/waits.h"

namespace console {

int32_t font_width[32];
int32_t font_height[32];
int32_t font_flags[32];
uint8_t glyphs_8x8[256 * 64];
uint8_t glyphs_8x16[256 * 128];
uint32_t default_palette_256[256];
uint32_t default_palette_64[64];
std::atomic<int32_t> startup_screen_mark{0};

namespace {

constexpr int32_t slot_block_size = 4096;
constexpr std::size_t video_window_size = 65536;
constexpr std::size_t graphics_window_offset = 0xA0000;

// The slot table: blocks of slot_block_size zeroed records. A block never moves once made and the
// list of blocks has a fixed place, so the display can look a record up while the table grows.
// Blocks live until the process ends and are never destroyed, not even by static destruction,
// while other threads may still look at the display page.
constexpr int32_t max_slot_blocks = 16384;
screen_page* slot_blocks[max_slot_blocks];
std::atomic<int32_t> slot_capacity{0};

struct page_tables {
  // Slots below this number have been handed out at least once.
  int32_t slots_handed_out = 0;
  std::vector<int32_t> free_slots;
  std::vector<int32_t> page_table;
  int32_t page_count = 1;
  // A redraw of the function-key line has been asked for.
  bool key_line_redraw = false;
};
page_tables tables;

// Read by the housekeeping thread (display page) and by prompted input (write and read page).
std::atomic<int32_t> write_slot{0};
std::atomic<int32_t> read_slot{0};
std::atomic<int32_t> display_slot{0};

// The geometry of the screen modes that the switch knows. Only modes 0 and 11 occur in this
// program; the others are made the same way with their own size, depth, font and colour.
struct mode_shape {
  int32_t mode;
  int32_t width, height;
  uint8_t bits_per_pixel;
  uint32_t font;
  uint32_t colour;
};
constexpr mode_shape pixel_modes[] = {
    {1, 320, 200, 2, 8, 3},   {2, 640, 200, 1, 8, 1},    {7, 320, 200, 4, 8, 15},
    {8, 640, 200, 4, 8, 15},  {9, 640, 350, 4, 14, 15},  {10, 640, 350, 2, 14, 3},
    {11, 640, 480, 1, 16, 1}, {12, 640, 480, 4, 16, 15}, {13, 320, 200, 8, 8, 15},
};

const mode_shape* pixel_mode_shape(int32_t mode) {
  for (const mode_shape& shape : pixel_modes)
    if (shape.mode == mode) return &shape;
  return nullptr;
}

bool mode_is_known(int32_t mode) { return mode == 0 || pixel_mode_shape(mode) != nullptr; }

// Cell size of a font; fonts missing from the tables count as one pixel, so that no geometry
// divides by zero.
int32_t cell_width_of(uint32_t font) { return font < 32 && font_width[font] > 0 ? font_width[font] : 1; }
int32_t cell_height_of(uint32_t font) { return font < 32 && font_height[font] > 0 ? font_height[font] : 1; }

void grow_slot_table() {
  int32_t blocks = slot_capacity.load() / slot_block_size;
  if (blocks == max_slot_blocks) {
    post_error(critical_slot_table);
    return;
  }
  if (!slot_blocks[blocks]) {
    slot_blocks[blocks] = new (std::nothrow) screen_page[slot_block_size]();
    if (!slot_blocks[blocks]) {
      post_error(critical_slot_table);
      return;
    }
  }
  slot_capacity = (blocks + 1) * slot_block_size;
}

void push_free_slot(int32_t slot) {
  try {
    if (tables.free_slots.size() == tables.free_slots.capacity())
      tables.free_slots.reserve(tables.free_slots.capacity() + slot_block_size);
    tables.free_slots.push_back(slot);
  } catch (const std::bad_alloc&) {
    post_error(critical_free_slot_stack);
  }
}

void free_owned(screen_page& page) {
  if (page.page_flags & page_flag_storage_owned) std::free(page.storage);
  if (page.page_flags & page_flag_palette_owned) std::free(page.palette);
  page.storage = nullptr;
  page.palette = nullptr;
  page.page_flags &= ~(page_flag_storage_owned | page_flag_palette_owned);
}

int32_t bottom_row_for(const screen_page& page) {
  int32_t rows = page.is_text ? page.page_height : page.page_height / cell_height_of(page.font);
  return rows - 1 < 1 ? 1 : rows - 1;
}

// Fills a freshly taken slot with the defaults of the mode: everything that making a page record
// sets once it has its slot and, unless the page is a 32-bit one, its palette.
// palette is a zeroed block of 256 colours that the page takes over, or null for a 32-bit page.
void fill_page_record(screen_page& page, uint8_t* storage, int32_t width, int32_t height, int32_t mode,
                      uint32_t* palette) {
  page.storage = storage;
  page.page_width = static_cast<uint16_t>(width);
  page.page_height = static_cast<uint16_t>(height);
  page.bytes_per_pixel = 1;
  page.bits_per_pixel = 8;
  page.font = font_8x16;
  page.colour = 15;
  page.screen_mode = static_cast<uint16_t>(mode);
  page.print_mode = 3;
  page.turn_angle = 0.0;
  page.turn_scale = 1.0;
  if (mode == 0) {
    page.bits_per_pixel = 16;
    page.bytes_per_pixel = 2;
    page.colour = 7;
    page.is_text = 1;
    page.cursor_shown = 0;
    page.cursor_first_line = 4;
    page.cursor_last_line = 4;
  } else if (const mode_shape* shape = pixel_mode_shape(mode)) {
    page.bits_per_pixel = shape->bits_per_pixel;
    page.font = shape->font;
    page.colour = shape->colour;
  }
  page.draw_colour = page.colour;
  if (palette) {
    page.palette = palette;
    page.page_flags |= page_flag_palette_owned;
    set_default_palette(&page);
    page.transparent_colour = -1;
  }
  page.colour_mask = page.bits_per_pixel >= 32 ? 0xFFFFFFFFu : (1u << page.bits_per_pixel) - 1;
  page.cursor_column = 1;
  page.cursor_row = 1;
  page.top_row = 1;
  page.bottom_row = static_cast<int16_t>(bottom_row_for(page));
  if (!page.is_text) {
    page.graphics_x = static_cast<float>(width) / 2;
    page.graphics_y = static_cast<float>(height) / 2;
    page.view_x2 = width - 1;
    page.view_y2 = height - 1;
    page.scale_x = 1.0f;
    page.scale_y = 1.0f;
    page.window_x2 = static_cast<float>(width - 1);
    page.window_y2 = static_cast<float>(height - 1);
  }
}

uint32_t* allocate_palette() { return static_cast<uint32_t*>(std::calloc(256, sizeof(uint32_t))); }

std::size_t storage_bytes(int32_t width, int32_t height, int32_t mode) {
  std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (mode == 0) return cells * 2;
  const mode_shape* shape = pixel_mode_shape(mode);
  return shape && shape->bits_per_pixel >= 32 ? cells * 4 : cells;
}

// Fresh storage for a page of the mode: blank cells with attribute 7 on a text page, colour 0 on
// a pixel page. Null when the memory cannot be had.
uint8_t* allocate_storage(int32_t width, int32_t height, int32_t mode) {
  std::size_t bytes = storage_bytes(width, height, mode);
  auto* storage = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (storage && mode == 0)
    for (std::size_t i = 0; i < bytes; i += 2) storage[i] = 32, storage[i + 1] = 7;
  return storage;
}

// One page that a mode switch is about to make, with the memory taken before any old page goes.
struct planned_page {
  uint8_t* storage = nullptr;
  bool owns_storage = false;
  uint32_t* palette = nullptr;
};

struct mode_plan {
  int32_t mode = 0;
  int32_t width = 0, height = 0;
  uint32_t font = font_8x16;
  std::vector<planned_page> pages;

  void give_back() {
    for (planned_page& page : pages) {
      if (page.owns_storage) std::free(page.storage);
      std::free(page.palette);
    }
    pages.clear();
  }
};

struct text_geometry {
  int32_t columns = 0, rows = 0;
};

text_geometry current_text_geometry() {
  const screen_page* page = page_in_slot(page_table_entry(0));
  if (!page || !page->in_use) return {};
  if (page->is_text) return {page->page_width, page->page_height};
  return {page->page_width / cell_width_of(page->font), page->page_height / cell_height_of(page->font)};
}

// Works out the pages of the new mode and takes their memory. False (with everything given back)
// when some of it cannot be had.
bool plan_mode(int32_t mode, text_geometry old, mode_plan& plan) {
  plan.mode = mode;
  int32_t count = 1;
  std::size_t page_size = 0, pages_in_window = 0;
  if (mode == 0) {
    struct {
      int32_t columns, rows;
      uint32_t font;
    } constexpr text_shapes[] = {{80, 50, font_8x8},
                                 {40, 50, font_8x8_doubled},
                                 {80, 43, font_8x8},
                                 {40, 43, font_8x8_doubled},
                                 {40, 25, font_8x16_doubled}};
    plan.width = 80, plan.height = 25, plan.font = font_8x16;
    for (const auto& shape : text_shapes)
      if (old.columns == shape.columns && old.rows == shape.rows)
        plan.width = shape.columns, plan.height = shape.rows, plan.font = shape.font;
    page_size = static_cast<std::size_t>(plan.width) * plan.height * 2;
    if (plan.width == 40 && plan.height == 25) page_size = 2048;
    if (plan.width == 80 && plan.height == 25) page_size = 4096;
    pages_in_window = std::min<std::size_t>(video_window_size / page_size, 8);
    count = 8;
  } else {
    const mode_shape* shape = pixel_mode_shape(mode);
    plan.width = shape->width, plan.height = shape->height, plan.font = shape->font;
    if (mode == 11 && old.columns == 80 && old.rows == 60) plan.font = font_8x8;
  }
  try {
    plan.pages.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t n = 0; n < count; ++n) {
    planned_page& page = plan.pages[n];
    if (mode == 0 && static_cast<std::size_t>(n) < pages_in_window) {
      page.storage = conventional_memory() + video_window_offset + page_size * n;
    } else if (mode == 13) {
      page.storage = conventional_memory() + graphics_window_offset;
    } else {
      page.storage = allocate_storage(plan.width, plan.height, mode);
      page.owns_storage = true;
    }
    page.palette = allocate_palette();
    if (!page.storage || !page.palette) {
      plan.give_back();
      return false;
    }
  }
  return true;
}

// Releases every page of the current mode, the pages beyond 0 first, so that page 0's slot is
// the top of the free slot stack. Caller holds page_content_mutex().
void release_mode_pages() {
  for (int32_t n = 1; n <= tables.page_count; ++n) {
    int32_t number = n == tables.page_count ? 0 : n;
    if (number >= static_cast<int32_t>(tables.page_table.size())) continue;
    int32_t slot = tables.page_table[number];
    screen_page* page = page_in_slot(slot);
    if (!page || !page->in_use) continue;
    free_owned(*page);
    release_page_slot(slot);
  }
  tables.page_count = 1;
  if (tables.page_table.empty()) tables.page_table.push_back(0);
  std::fill(tables.page_table.begin(), tables.page_table.end(), 0);
}

// Makes the planned pages and enters them in the page table. Caller holds page_content_mutex().
void make_mode_pages(mode_plan& plan) {
  int32_t count = static_cast<int32_t>(plan.pages.size());
  if (static_cast<int32_t>(tables.page_table.size()) < count) tables.page_table.resize(count, 0);
  tables.page_count = count;
  for (int32_t n = 0; n < count; ++n) {
    planned_page& planned = plan.pages[n];
    int32_t slot = take_page_slot();
    screen_page& page = *page_in_slot(slot);
    fill_page_record(page, planned.storage, plan.width, plan.height, plan.mode, planned.palette);
    if (planned.owns_storage) page.page_flags |= page_flag_storage_owned;
    if (plan.mode == 0 || plan.font != page.font) set_page_font(plan.font, &page);
    page.page_flags |= page_flag_screen_page;
    tables.page_table[n] = slot;
  }
  plan.pages.clear();
  if (plan.mode == 0) {
    uint8_t* window = conventional_memory() + video_window_offset;
    for (std::size_t i = 0; i < video_window_size; i += 2) window[i] = 32, window[i + 1] = 7;
  }
  int32_t first = tables.page_table[0];
  display_slot = first;
  write_slot = first;
  read_slot = first;
}

// Waits until the display grants the lock: asking wakes the housekeeping thread, and the grant
// wakes this one. The shutdown does not grant it, so a stop request parks the program thread here
// as it would at its next statement.
void take_display_lock() {
  int32_t free_lock = 0;
  display_lock.compare_exchange_strong(free_lock, 1);
  for (;;) {
    const uint64_t generation = platform::input_generation();
    if (display_lock.load() == 2) return;
    if (stop_flag.load()) park_program_thread();
    platform::sleep_until_input(platform::wait_forever, generation);
  }
}

bool display_handshake_applies() { return automatic_display.load() != 0 && display_lock_enabled.load() != 0; }

// Fills the text rows first..last (counted from 1) of a text page with one cell.
void fill_text_rows(screen_page& page, int32_t first, int32_t last, uint8_t attribute) {
  if (first < 1) first = 1;
  if (last > page.page_height) last = page.page_height;
  for (int32_t row = first; row <= last; ++row) {
    uint8_t* cell = page.storage + static_cast<std::size_t>(row - 1) * page.page_width * 2;
    for (int32_t column = 0; column < page.page_width; ++column)
      cell[column * 2] = 32, cell[column * 2 + 1] = attribute;
  }
}

// Sets the pixels of the rectangle x1..x2, y1..y2 (inclusive, clipped to the page) to a colour.
void fill_pixels(screen_page& page, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 >= page.page_width) x2 = page.page_width - 1;
  if (y2 >= page.page_height) y2 = page.page_height - 1;
  if (x1 > x2 || y1 > y2 || !page.storage) return;
  std::size_t stride = static_cast<std::size_t>(page.page_width) * page.bytes_per_pixel;
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = page.storage + y * stride;
    if (page.bytes_per_pixel == 1) {
      std::memset(row + x1, static_cast<uint8_t>(colour), x2 - x1 + 1);
    } else if (page.bytes_per_pixel == 4) {
      for (int32_t x = x1; x <= x2; ++x) std::memcpy(row + x * 4, &colour, 4);
    }
  }
}

void centre_graphics_cursor(screen_page& page) {
  if (page.view_kind == 2) {
    page.graphics_x = (page.window_x1 + page.window_x2) / 2;
    page.graphics_y = (page.window_y1 + page.window_y2) / 2;
  } else {
    page.graphics_x = static_cast<float>(page.view_x2 - page.view_x1 + 1) / 2;
    page.graphics_y = static_cast<float>(page.view_y2 - page.view_y1 + 1) / 2;
  }
}

}  // namespace

std::mutex& page_content_mutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {
std::atomic<uint64_t> page_changes{0};
// The open batches of this thread, and whether a change was held back in them.
thread_local int32_t batch_depth = 0;
thread_local bool batch_changed = false;
}  // namespace

uint64_t page_change_count() { return page_changes.load(); }

void note_page_change() {
  if (batch_depth > 0) {
    batch_changed = true;
    return;
  }
  page_changes.fetch_add(1);
  platform::wake_housekeeping();
}

page_update_batch::page_update_batch() { ++batch_depth; }

page_update_batch::~page_update_batch() {
  if (--batch_depth > 0 || !batch_changed) return;
  batch_changed = false;
  note_page_change();
}

void set_font_metrics() {
  std::memset(font_width, 0, sizeof font_width);
  std::memset(font_height, 0, sizeof font_height);
  std::memset(font_flags, 0, sizeof font_flags);
  struct {
    int32_t font, width, height;
  } constexpr metrics[] = {{font_8x8, 8, 8},   {font_8x8_doubled, 16, 8},
                           {font_8x14, 8, 14}, {font_8x14_doubled, 16, 14},
                           {font_8x16, 8, 16}, {font_8x16_doubled, 16, 16}};
  for (const auto& m : metrics) {
    font_width[m.font] = m.width;
    font_height[m.font] = m.height;
    font_flags[m.font] = 16;
  }
}

void copy_fonts_and_palettes() {
  for (int32_t i = 0; i < 256; ++i) default_palette_256[i] = default_palette_256_data[i] | 0xFF000000u;
  for (int32_t i = 0; i < 64; ++i) default_palette_64[i] = default_palette_64_data[i] | 0xFF000000u;
  for (int32_t row = 0; row < 256 * 8; ++row)
    for (int32_t bit = 0; bit < 8; ++bit)
      glyphs_8x8[row * 8 + bit] = (glyph_data_8x8[row] & (0x80 >> bit)) ? 255 : 0;
  for (int32_t row = 0; row < 256 * 16; ++row)
    for (int32_t bit = 0; bit < 8; ++bit)
      glyphs_8x16[row * 8 + bit] = (glyph_data_8x16[row] & (0x80 >> bit)) ? 255 : 0;
}

void screen_pages_init() {
  page_write_lock hold;
  // Blocks already made are kept and zeroed: a start over gives back what the pages owned.
  for (int32_t slot = 0; slot < slot_capacity.load(); ++slot) {
    screen_page& page = *page_in_slot(slot);
    if (page.in_use) free_owned(page);
    page = screen_page{};
  }
  slot_capacity = 0;
  tables = page_tables{};
  tables.free_slots.reserve(slot_block_size);
  tables.page_table.reserve(8);
  tables.page_table.push_back(0);
  tables.page_count = 1;
  write_slot = 0;
  read_slot = 0;
  display_slot = 0;
  grow_slot_table();
  for (int32_t reserved = 0; reserved < 2; ++reserved) page_in_slot(take_page_slot())->in_use = 0;
  startup_screen_mark = 0;
  display_lock = 0;
  display_lock_enabled = 0;
}

screen_page* page_in_slot(int32_t slot) {
  if (slot < 0 || slot >= slot_capacity.load()) return nullptr;
  return &slot_blocks[slot / slot_block_size][slot % slot_block_size];
}

int32_t write_page_slot() { return write_slot.load(); }
int32_t read_page_slot() { return read_slot.load(); }
int32_t display_page_slot() { return display_slot.load(); }
void set_write_page_slot(int32_t slot) { write_slot = slot; }
void set_read_page_slot(int32_t slot) { read_slot = slot; }

screen_page* write_page() {
  int32_t slot = write_slot.load();
  return slot > 0 ? page_in_slot(slot) : nullptr;
}
screen_page* read_page() {
  int32_t slot = read_slot.load();
  return slot > 0 ? page_in_slot(slot) : nullptr;
}
screen_page* display_page() {
  int32_t slot = display_slot.load();
  return slot > 0 ? page_in_slot(slot) : nullptr;
}

int32_t page_count() { return tables.page_count; }

int32_t page_table_entry(int32_t page_number) {
  if (page_number < 0 || page_number >= static_cast<int32_t>(tables.page_table.size())) return 0;
  return tables.page_table[page_number];
}

int32_t take_page_slot() {
  int32_t slot;
  if (!tables.free_slots.empty()) {
    slot = tables.free_slots.back();
    tables.free_slots.pop_back();
  } else {
    if (tables.slots_handed_out == slot_capacity.load()) grow_slot_table();
    slot = tables.slots_handed_out++;
  }
  screen_page* page = page_in_slot(slot);
  *page = screen_page{};
  page->in_use = 1;
  return slot;
}

int32_t release_page_slot(int32_t slot) {
  screen_page* page = page_in_slot(slot);
  if (!page || !page->in_use) return 0;
  if (page->scope_serial != 0 && page->scope) release_memory_scope(page->scope);
  *page = screen_page{};
  push_free_slot(slot);
  return 1;
}

int32_t new_page_record(uint8_t* storage, int32_t width, int32_t height, int32_t mode) {
  if (width < 1 || height < 1) return 0;
  int32_t slot = take_page_slot();
  screen_page& page = *page_in_slot(slot);
  uint32_t* palette = nullptr;
  bool wants_palette = !(pixel_mode_shape(mode) && pixel_mode_shape(mode)->bits_per_pixel >= 32);
  if (wants_palette && !(palette = allocate_palette())) {
    release_page_slot(slot);
    return 0;
  }
  fill_page_record(page, storage, width, height, mode, palette);
  return slot;
}

int32_t new_page(int32_t width, int32_t height, int32_t mode) {
  int32_t slot = new_page_record(nullptr, width, height, mode);
  if (slot == 0) return 0;
  uint8_t* storage = allocate_storage(width, height, mode);
  if (!storage) {
    free_page_copy(-slot);
    return 0;
  }
  screen_page& page = *page_in_slot(slot);
  page.storage = storage;
  page.page_flags |= page_flag_storage_owned;
  return slot;
}

void set_page_font(uint32_t font, screen_page* page) {
  if (!page) return;
  page->font = font;
  page->cursor_column = 1;
  page->cursor_row = 1;
  page->top_row = 1;
  page->bottom_row = static_cast<int16_t>(bottom_row_for(*page));
  note_page_change();
}

void set_default_palette(screen_page* page) {
  if (!page || !page->palette) return;
  uint32_t* palette = page->palette;
  switch (page->screen_mode) {
    case 11:
      // The program's page: black and white with the alpha byte left 0; the display ignores alpha.
      palette[0] = 0x00000000u;
      palette[1] = 0x00FFFFFFu;
      break;
    case 2:
      palette[0] = default_palette_256[0];
      palette[1] = default_palette_256[15];
      break;
    case 1:
      palette[0] = default_palette_256[0];
      palette[1] = default_palette_256[11];
      palette[2] = default_palette_256[13];
      palette[3] = default_palette_256[15];
      break;
    case 10:
      palette[0] = default_palette_256[0];
      palette[1] = default_palette_256[7];
      palette[2] = default_palette_256[8];
      palette[3] = default_palette_256[15];
      break;
    case 9: {
      constexpr int ega_defaults[16] = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
      for (int i = 0; i < 16; ++i) palette[i] = default_palette_64[ega_defaults[i]];
      break;
    }
    case 13:
      std::memcpy(palette, default_palette_256, sizeof default_palette_256);
      break;
    default:
      std::memcpy(palette, default_palette_256, 16 * sizeof(uint32_t));
      break;
  }
  note_page_change();
}

void free_page_copy(int32_t handle) {
  if (handle >= 0) {
    // A number of 0 or more names a screen page by its page number.
    post_error(error_illegal_function_call);
    return;
  }
  int32_t slot = -handle;
  screen_page* page = page_in_slot(slot);
  if (slot < 2 || !page || !page->in_use) {
    post_error(error_invalid_handle);
    return;
  }
  if (page->page_flags & page_flag_screen_page) {
    post_error(error_illegal_function_call);
    return;
  }
  if (write_slot.load() == slot) write_slot = display_slot.load();
  if (read_slot.load() == slot) read_slot = display_slot.load();
  page_write_lock hold;
  free_owned(*page);
  release_page_slot(slot);
}

int32_t page_for_number(int32_t n) {
  if (n < 0) return 0;
  if (n < tables.page_count && page_table_entry(n) != 0) return tables.page_table[n];
  screen_page* first = page_in_slot(page_table_entry(0));
  if (!first || !first->in_use) return 0;
  try {
    if (static_cast<int32_t>(tables.page_table.size()) <= n) tables.page_table.resize(n + 1, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int32_t width = first->page_width, height = first->page_height, mode = first->screen_mode;
  uint32_t font = first->font;
  int32_t slot = new_page(width, height, mode);
  if (slot == 0) return 0;
  first = page_in_slot(page_table_entry(0));
  screen_page& page = *page_in_slot(slot);
  if (page.page_flags & page_flag_palette_owned) std::free(page.palette);
  page.palette = first->palette;
  page.page_flags &= ~page_flag_palette_owned;
  set_page_font(font, &page);
  page.page_flags |= page_flag_screen_page;
  tables.page_table[n] = slot;
  if (tables.page_count <= n) tables.page_count = n + 1;
  return slot;
}

void refresh_key_line() {
  // The function-key line is never switched on, so a request only clears itself.
  tables.key_line_redraw = false;
}

void set_screen_mode(int32_t mode, int32_t, int32_t write_page_number, int32_t display_page_number, int32_t,
                     int32_t passed) {
  if (pending_error.load() != 0) return;
  if (!(passed == 1 && mode == 0)) startup_screen_mark = 0;

  bool mode_passed = passed & 1;
  bool write_passed = passed & 4;
  bool display_passed = passed & 8;
  bool mode_change = false;
  int32_t image_slot = 0;
  if (mode_passed) {
    if (mode < 0) {
      // A negative mode names an image (a page copy) to become the screen.
      screen_page* image = page_in_slot(-mode);
      if (-mode < 2 || !image || !image->in_use) {
        post_error(error_invalid_handle);
        return;
      }
      image_slot = -mode;
    } else if (!mode_is_known(mode)) {
      post_error(error_illegal_function_call);
      return;
    } else {
      const screen_page* first = page_in_slot(page_table_entry(0));
      mode_change = !first || !first->in_use || first->screen_mode != mode;
    }
  }
  bool page_change = image_slot != 0 && image_slot != display_slot.load();
  if (write_passed || display_passed) {
    if ((write_passed && write_page_number < 0) || (display_passed && display_page_number < 0)) {
      post_error(error_illegal_function_call);
      return;
    }
    if (write_passed && !display_passed) display_page_number = write_page_number, display_passed = true;
    if (mode_change) {
      page_change = true;
    } else {
      if (write_passed && page_table_entry(write_page_number) != write_slot.load()) page_change = true;
      if (display_passed && page_table_entry(display_page_number) != display_slot.load()) page_change = true;
    }
  }
  if (!mode_change && !page_change) return;

  mode_plan plan;
  if (mode_change && !plan_mode(mode, current_text_geometry(), plan)) {
    // Nothing has been released yet, so the old pages stay as they were.
    post_error(error_out_of_memory);
    return;
  }
  bool handshake = mode_change && display_handshake_applies();
  if (handshake) take_display_lock();
  display_snapshot_valid = 0;

  if (mode_change) {
    page_write_lock hold;
    release_mode_pages();
    make_mode_pages(plan);
    screen_page* page = write_page();
    page->turn_angle = 0.0;
    page->turn_scale = 1.0;
    tables.key_line_redraw = true;
    refresh_key_line();
  }
  if (image_slot != 0) {
    page_write_lock hold;
    display_slot = image_slot;
    write_slot = image_slot;
    read_slot = image_slot;
  }
  if (write_passed || display_passed) {
    int32_t write_target = write_passed ? page_for_number(write_page_number) : 0;
    int32_t display_target = display_passed ? page_for_number(display_page_number) : 0;
    page_write_lock hold;
    if (write_target != 0) write_slot = write_target;
    if (display_target != 0) display_slot = display_target;
  }
  // The lock is given back exactly when it was taken, even if the handshake would no longer apply
  // now: a lock left granted would stop the display for good.
  if (handshake) display_lock = 0;
}

int32_t page_text_rows(const screen_page* page) {
  if (!page) return 0;
  return page->is_text ? page->page_height : page->page_height / cell_height_of(page->font);
}

int32_t page_text_columns(const screen_page* page) {
  if (!page) return 0;
  return page->is_text ? page->page_width : page->page_width / cell_width_of(page->font);
}

void clear_screen(int32_t method, uint32_t colour, int32_t passed) {
  if (pending_error.load() != 0) return;
  screen_page* page = write_page();
  if (!page || !page->storage) return;
  uint32_t fill = page->background;
  if (passed & 2) {
    if (page->bits_per_pixel < 32 && colour > page->colour_mask) {
      post_error(error_illegal_function_call);
      return;
    }
    fill = colour;
  }
  bool method_passed = passed & 1;
  if (method_passed && (method < 0 || method > 2)) {
    post_error(error_illegal_function_call);
    return;
  }

  page_write_lock hold;
  page->cursor_row = page->top_row;
  page->cursor_column = 1;
  page->turn_angle = 0.0;
  page->turn_scale = 1.0;
  uint8_t attribute =
      static_cast<uint8_t>((page->colour & 15) | ((fill & 7) << 4) | ((page->colour & 16) << 3));
  int32_t last_x = page->page_width - 1, last_y = page->page_height - 1;

  if (!method_passed) {
    if (page->is_text) {
      fill_text_rows(*page, page->top_row, page->bottom_row, attribute);
      fill_text_rows(*page, page->page_height, page->page_height, attribute);
    } else {
      if (page->view_kind != 0)
        fill_pixels(*page, page->view_x1, page->view_y1, page->view_x2, page->view_y2, fill);
      else
        fill_pixels(*page, 0, 0, last_x, last_y, fill);
      centre_graphics_cursor(*page);
    }
    tables.key_line_redraw = true;
    refresh_key_line();
    return;
  }
  switch (method) {
    case 0:
      if (page->is_text) {
        fill_text_rows(*page, 1, page->page_height, attribute);
      } else {
        fill_pixels(*page, 0, 0, last_x, last_y, fill);
        centre_graphics_cursor(*page);
      }
      break;
    case 1:
      if (!page->is_text) {
        fill_pixels(*page, page->view_x1, page->view_y1, page->view_x2, page->view_y2, fill);
        centre_graphics_cursor(*page);
      }
      break;
    case 2:
      if (page->is_text) {
        fill_text_rows(*page, page->top_row, page->bottom_row, attribute);
      } else {
        int32_t cell_height = cell_height_of(page->font);
        fill_pixels(*page, 0, (page->top_row - 1) * cell_height, last_x, page->bottom_row * cell_height - 1,
                    fill);
      }
      break;
  }
  tables.key_line_redraw = true;
  refresh_key_line();
}

}  // namespace console
