/*
 * Glyph bitmaps for 8x8 and 8x16 character cells, and the default 256- and 64-colour palettes.
 */
#include "console/screen_pages.h"

namespace console {

const uint8_t glyph_data_8x8[256 * 8] = {};
const uint8_t glyph_data_8x16[256 * 16] = {};
const uint32_t default_palette_256_data[256] = {};
const uint32_t default_palette_64_data[64] = {};

}  // namespace console
