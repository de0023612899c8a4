#!/usr/bin/env python3
"""Writes console/fonts.cpp: the code page 437 glyphs in 8 x 8 and 8 x 16 cells and the default
palettes, as constant tables that the console copies at start-up.

The glyph shapes come from the PC console fonts of Debian's console-data package
(/usr/share/consolefonts). Every code of code page 437 is looked up by its Unicode code point:
in a font's own Unicode table when it has one, or through the code page that the font is laid
out in when it has none. Sources are tried in the order listed; the first one that has the code
point gives the shape.

Usage: tools/make_fonts.py [output]   (default: console/fonts.cpp beside this script's folder)
"""

import gzip
import os
import struct
import sys

FONT_FOLDER = "/usr/share/consolefonts"

# The pictures that code page 437 shows for the codes 0 to 31 and 127 (code 0 draws nothing).
LOW_PICTURES = [
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
]
HOUSE = 0x2302


def code_page_points(codec):
    """Unicode code point of every code of a DOS code page, pictures included."""
    points = list(LOW_PICTURES) + list(range(32, 127)) + [HOUSE]
    points += [ord(bytes([c]).decode(codec)) for c in range(128, 256)]
    return points


CP437 = code_page_points("cp437")

# 8 x 16: the VGA font of console-data, laid out in code page 437 and carrying a Unicode table.
SOURCES_8X16 = [("default8x16.psf.gz", "unicode")]
# 8 x 8: no 8 x 8 font of console-data covers all of code page 437 through a Unicode table. The
# code page 865 font has the VGA shapes in the PC layout, where code page 865 differs from 437 only
# in three codes (0x9B, 0x9D, 0xAF); iso01.f08, of the same design, gives those three (the cent
# sign, the yen sign and the right guillemet) through its Unicode table.
SOURCES_8X8 = [("cp865-8x8.psf.gz", "cp865"), ("iso01.f08.psf.gz", "unicode")]

# The codes that draw nothing: NUL, the blank and the no-break blank.
BLANK_CODES = {0, 32, 255}


def load_psf1(path):
    """Glyph rows (one byte per row, bit 7 leftmost) and the Unicode table of a PSF1 font."""
    data = gzip.open(path).read()
    if data[:2] != b"\x36\x04":
        raise SystemExit(f"{path}: not a PSF1 font")
    mode, height = data[2], data[3]
    count = 512 if mode & 1 else 256
    glyphs = [data[4 + i * height:4 + (i + 1) * height] for i in range(count)]
    table = {}
    if mode & 2:
        at = 4 + count * height
        for i in range(count):
            while True:
                (point,) = struct.unpack_from("<H", data, at)
                at += 2
                if point == 0xFFFF:
                    break
                # 0xFFFE starts a sequence of combining characters; none of them is needed here.
                if point != 0xFFFE:
                    table.setdefault(point, i)
    return height, glyphs, table


def glyph_lookup(name, layout):
    """Maps a Unicode code point to the glyph rows of one source font."""
    height, glyphs, table = load_psf1(os.path.join(FONT_FOLDER, name))
    if layout != "unicode":
        table = {}
        for code, point in enumerate(code_page_points(layout)):
            table.setdefault(point, code)
    elif not table:
        raise SystemExit(f"{name}: has no Unicode table")
    return height, {point: glyphs[index] for point, index in table.items()}


def build_font(sources, height):
    lookups = []
    for name, layout in sources:
        font_height, lookup = glyph_lookup(name, layout)
        if font_height != height:
            raise SystemExit(f"{name}: glyphs are {font_height} rows high, not {height}")
        lookups.append(lookup)
    font = []
    for code in range(256):
        if code in BLANK_CODES:
            # NUL has no code point of its own and the no-break blank may carry a mark in some
            # fonts; both are set blank here, like the blank itself.
            font.append(bytes(height))
            continue
        for lookup in lookups:
            if CP437[code] in lookup:
                font.append(lookup[CP437[code]])
                break
        else:
            raise SystemExit(f"no source draws code {code} (U+{CP437[code]:04X})")
        if not any(font[code]):
            raise SystemExit(f"code {code} (U+{CP437[code]:04X}) is blank in its source")
    return font


def six_to_eight(v):
    return (v << 2) | (v >> 4)


def vga_palette_256():
    """The VGA's default 256 colours as 0x00RRGGBB: the 16 text colours, 16 greys, then three
    intensities of three saturations of 24 hues, and 8 black entries."""
    ega = [(0, 0, 0), (0, 0, 42), (0, 42, 0), (0, 42, 42), (42, 0, 0), (42, 0, 42), (42, 21, 0),
           (42, 42, 42), (21, 21, 21), (21, 21, 63), (21, 63, 21), (21, 63, 63), (63, 21, 21),
           (63, 21, 63), (63, 63, 21), (63, 63, 63)]
    greys = [0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63]
    # (low, three middles, high) of each intensity and saturation, in six-bit steps.
    levels = [
        (0, 16, 31, 47, 63), (31, 39, 47, 55, 63), (45, 49, 54, 58, 63),
        (0, 7, 14, 21, 28), (14, 17, 21, 24, 28), (20, 22, 24, 26, 28),
        (0, 4, 8, 12, 16), (8, 10, 12, 14, 16), (11, 12, 13, 15, 16),
    ]
    colours = list(ega) + [(g, g, g) for g in greys]
    for lo, m1, m2, m3, hi in levels:
        colours += [
            (lo, lo, hi), (m1, lo, hi), (m2, lo, hi), (m3, lo, hi),
            (hi, lo, hi), (hi, lo, m3), (hi, lo, m2), (hi, lo, m1),
            (hi, lo, lo), (hi, m1, lo), (hi, m2, lo), (hi, m3, lo),
            (hi, hi, lo), (m3, hi, lo), (m2, hi, lo), (m1, hi, lo),
            (lo, hi, lo), (lo, hi, m1), (lo, hi, m2), (lo, hi, m3),
            (lo, hi, hi), (lo, m3, hi), (lo, m2, hi), (lo, m1, hi),
        ]
    colours += [(0, 0, 0)] * 8
    assert len(colours) == 256
    return [(six_to_eight(r) << 16) | (six_to_eight(g) << 8) | six_to_eight(b) for r, g, b in colours]


def ega_palette_64():
    """The EGA's 64 colours as 0x00RRGGBB: bits 0-2 add two thirds of blue, green and red, bits
    3-5 one third of each."""
    colours = []
    for i in range(64):
        def channel(high_bit, low_bit):
            return (0xAA if i & high_bit else 0) + (0x55 if i & low_bit else 0)
        colours.append((channel(4, 32) << 16) | (channel(2, 16) << 8) | channel(1, 8))
    return colours


def glyph_table(name, font):
    lines = [f"const uint8_t {name}[256 * {len(font[0])}] = {{"]
    for code, rows in enumerate(font):
        lines.append("  " + " ".join(f"0x{r:02X}," for r in rows) + f"  // {code}")
    lines.append("};")
    return lines


def colour_table(name, colours):
    lines = [f"const uint32_t {name}[{len(colours)}] = {{"]
    for at in range(0, len(colours), 8):
        lines.append("  " + " ".join(f"0x{c:08X}," for c in colours[at:at + 8]))
    lines.append("};")
    return lines


HEADER = """\
// Generated by tools/make_fonts.py; do not edit. Run the script again to remake it.
//
// The glyph shapes are those of the PC console fonts in Debian's console-data package
// (/usr/share/consolefonts): the 8 x 16 glyphs from default8x16.psf.gz (a VGA font, in code page
// 437 order with a Unicode table); the 8 x 8 glyphs from cp865-8x8.psf.gz (VGA shapes in code page
// 865 order, which matches code page 437 but for three codes) with the cent sign (155), the yen
// sign (157) and the right guillemet (175) from iso01.f08.psf.gz (by Kosta Kostis), each picked by
// its Unicode code point. Codes 0 and 255 are set blank. console-data's copyright file states
// that its font data, derived from the kbd package, is covered by the GNU General Public License,
// version 2 (/usr/share/common-licenses/GPL-2).
//
// Glyph rows are one byte each, bit 7 the leftmost pixel. The palettes are 0x00RRGGBB; the
// start-up copies set their alpha byte to 255. default_palette_256_data holds the VGA's default
// colours, default_palette_64_data the EGA's 64 colours.
#include "console/screen_pages.h"

namespace console {
"""


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "console", "fonts.cpp")
    font_8x16 = build_font(SOURCES_8X16, 16)
    font_8x8 = build_font(SOURCES_8X8, 8)
    lines = HEADER.splitlines()
    lines += [""] + glyph_table("glyph_data_8x16", font_8x16)
    lines += [""] + glyph_table("glyph_data_8x8", font_8x8)
    lines += [""] + colour_table("default_palette_256_data", vga_palette_256())
    lines += [""] + colour_table("default_palette_64_data", ega_palette_64())
    lines += ["", "}  // namespace console", ""]
    with open(output, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
