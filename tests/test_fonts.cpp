// The built-in code page 437 Fonts, the font metrics and the default palettes as the start-up
// copies them.
#include <gtest/gtest.h>

#include <set>

#include "console/screen_pages.h"

namespace {

// Reads a font stored one byte per pixel: each glyph takes rows × 8 bytes, row after row, so code
// 1, row 2, column 3 of the 8 × 16 font is byte (1 × 16 + 2) × 8 + 3 = 147.
struct font_view {
  const char* name;
  const uint8_t* glyphs;
  int rows;
  uint8_t pixel(int code, int row, int column) const { return glyphs[(code * rows + row) * 8 + column]; }
  // True only when every one of the glyph's rows × 8 pixel bytes is zero.
  bool blank(int code) const {
    for (int i = 0; i < rows * 8; ++i)
      if (glyphs[code * rows * 8 + i]) return false;
    return true;
  }
};

class Fonts : public ::testing::Test {
 protected:
  void SetUp() override {
    console::set_font_metrics();
    console::copy_fonts_and_palettes();
  }
  // Each font's row count fixes its glyph stride; the name only labels failure messages.
  const font_view both[2] = {{"8 x 8", console::glyphs_8x8, 8}, {"8 x 16", console::glyphs_8x16, 16}};
};

TEST_F(Fonts, OnlyNulBlankAndNoBreakBlankAreEmpty) {
  for (const font_view& font : both) {
    std::set<int> blank;
    for (int code = 0; code < 256; ++code)
      if (font.blank(code)) blank.insert(code);
    // Exactly the null code, the space and code 255 have no pixel set, in both sizes.
    EXPECT_EQ(blank, (std::set<int>{0, 32, 255})) << font.name;
    // Every pixel byte is 0 or 255, so no glyph holds a partly set pixel.
    for (int i = 0; i < 256 * font.rows * 8; ++i)
      ASSERT_TRUE(font.glyphs[i] == 0 || font.glyphs[i] == 255) << font.name << " byte " << i;
  }
}

// Shapes whose every pixel is known, in both sizes: set exactly where the rule says.
TEST_F(Fonts, BlockAndLineShapesAreThePcOnes) {
  // Each rule says, for any row and column, whether the pixel is set; none of them looks at the
  // row, so one rule covers both heights.
  struct {
    int code;
    const char* name;
    bool (*set)(int row, int column);
  } const cases[] = {
      {219, "full block", [](int, int) { return true; }},
      {221, "left half block", [](int, int column) { return column < 4; }},
      {222, "right half block", [](int, int column) { return column >= 4; }},
      {179, "vertical line", [](int, int column) { return column == 3 || column == 4; }},
  };
  for (const font_view& font : both) {
    for (const auto& c : cases)
      for (int row = 0; row < font.rows; ++row)
        for (int column = 0; column < 8; ++column)
          ASSERT_EQ(font.pixel(c.code, row, column) != 0, c.set(row, column))
              << font.name << " " << c.name << " row " << row << " column " << column;
  }
}

TEST_F(Fonts, PicturesAndShadesAreDrawn) {
  for (const font_view& font : both) {
    // The light shade sets a quarter of its pixels.
    int shade = 0;
    for (int row = 0; row < font.rows; ++row)
      for (int column = 0; column < 8; ++column) shade += font.pixel(176, row, column) != 0;
    // A quarter of rows × 8 pixels is rows × 2: 16 of 64 in the 8 × 8 font, 32 of 128 in the 8 ×
    // 16 one.
    EXPECT_EQ(shade, font.rows * 2) << font.name << ": light shade";
    for (int code : {1, 3, 224}) EXPECT_FALSE(font.blank(code)) << font.name << " code " << code;
  }
  // The face: its outline's top and its two eyes on the row below; the heart: two lobes on top.
  const uint8_t* face_16 = console::glyph_data_8x16 + 1 * 16;
  // The glyph_data arrays are read one byte per row, at code × rows + row; the rows checked in the
  // 8 × 8 face sit two rows earlier than the same rows in the 8 × 16 face.
  const uint8_t* face_8 = console::glyph_data_8x8 + 1 * 8;
  EXPECT_EQ(face_16[2], 0x7E);
  EXPECT_EQ(face_16[4], 0xA5);
  EXPECT_EQ(face_8[0], 0x7E);
  EXPECT_EQ(face_8[2], 0xA5);
  EXPECT_EQ(console::glyph_data_8x16[3 * 16 + 4], 0x6C);
  EXPECT_EQ(console::glyph_data_8x8[3 * 8 + 0], 0x6C);
}

// Fonts 8, 14 and 16 are 8 pixels wide, and the number after each is 16 wide at the same height;
// all six carry flag value 16, while entries outside them, such as width 10 and height 0, stay
// zero.
TEST_F(Fonts, MetricsCoverTheSixFonts) {
  struct {
    int font, width, height;
  } const cases[] = {{8, 8, 8}, {9, 16, 8}, {14, 8, 14}, {15, 16, 14}, {16, 8, 16}, {17, 16, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(console::font_width[c.font], c.width) << "font " << c.font;
    EXPECT_EQ(console::font_height[c.font], c.height) << "font " << c.font;
    EXPECT_EQ(console::font_flags[c.font], 16) << "font " << c.font;
  }
  EXPECT_EQ(console::font_width[10], 0);
  EXPECT_EQ(console::font_height[0], 0);
}

// Every expected colour has 0xFF in its top byte; entry 20 of the 64-colour palette equals entry 6
// of the 256-colour one.
TEST_F(Fonts, PalettesAreCopiedWithFullAlpha) {
  struct {
    const uint32_t* palette;
    int index;
    uint32_t colour;
  } const cases[] = {
      {console::default_palette_256, 0, 0xFF000000},   {console::default_palette_256, 6, 0xFFAA5500},
      {console::default_palette_256, 9, 0xFF5555FF},   {console::default_palette_256, 15, 0xFFFFFFFF},
      {console::default_palette_256, 31, 0xFFFFFFFF},  {console::default_palette_256, 32, 0xFF0000FF},
      {console::default_palette_256, 255, 0xFF000000}, {console::default_palette_64, 0, 0xFF000000},
      {console::default_palette_64, 20, 0xFFAA5500},   {console::default_palette_64, 56, 0xFF555555},
      {console::default_palette_64, 63, 0xFFFFFFFF},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.palette[c.index], c.colour)
        << (c.palette == console::default_palette_64 ? "64" : "256") << "-colour entry " << c.index;
}

}  // namespace
