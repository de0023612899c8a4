#include "console/screen_pages.h"

namespace console {

int32_t font_width[32];
int32_t font_height[32];
int32_t font_flags[32];
uint8_t glyphs_8x8[256 * 64];
uint8_t glyphs_8x16[256 * 128];
uint32_t default_palette_256[256];
uint32_t default_palette_64[64];
std::atomic<int32_t> startup_screen_mark{0};

void set_font_metrics() {}
void copy_fonts_and_palettes() {}
void screen_pages_init() {}
screen_page* page_in_slot(int32_t) { return nullptr; }
int32_t write_page_slot() { return 0; }
int32_t read_page_slot() { return 0; }
int32_t display_page_slot() { return 0; }
void set_write_page_slot(int32_t) {}
void set_read_page_slot(int32_t) {}
screen_page* write_page() { return nullptr; }
screen_page* read_page() { return nullptr; }
screen_page* display_page() { return nullptr; }
int32_t page_count() { return 0; }
int32_t page_table_entry(int32_t) { return 0; }
int32_t new_page_record(uint8_t*, int32_t, int32_t, int32_t) { return 0; }
int32_t new_page(int32_t, int32_t, int32_t) { return 0; }
void set_page_font(uint32_t, screen_page*) {}
void set_default_palette(screen_page*) {}
int32_t take_page_slot() { return 0; }
int32_t release_page_slot(int32_t) { return 0; }
void free_page_copy(int32_t) {}
int32_t page_for_number(int32_t) { return 0; }
void refresh_key_line() {}
void set_screen_mode(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void clear_screen(int32_t, uint32_t, int32_t) {}
int32_t page_text_rows(const screen_page*) { return 0; }
int32_t page_text_columns(const screen_page*) { return 0; }
std::mutex& page_content_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace console
