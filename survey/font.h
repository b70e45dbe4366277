// A tiny bitmap font for the pictures' labels: 5 x 7 pixel glyphs of
// printable ASCII (a character without a glyph draws as a box), one pixel
// between characters.
#pragma once

#include <cstdint>
#include <string>

namespace ddc::survey {

constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kGlyphAdvance = 6;

// Row `row` (0 = top) of character c's glyph: bit 4 is the leftmost pixel.
uint8_t GlyphRow(char c, int row);

// Width in pixels of text drawn at `scale` (each pixel scale x scale).
int TextWidth(const std::string& text, int scale = 1);

}  // namespace ddc::survey
