// Text images without GL: where each glyph of a text goes (centred on the sum of the
// advances, standing on the baseline) and the one image they make together, red the outline
// coverage and green the fill, so a text is drawn as a single quad.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One pre-rendered glyph: its image (the stroked glyph, with the plain one centred in it),
// placed by the image's own bearings, and the plain glyph's advance.
struct tGlyphMetrics {
  uint32_t width = 0;    // image size in pixels
  uint32_t height = 0;
  int32_t left = 0;      // pen to the image's left edge, pixels
  int32_t top = 0;       // baseline up to the image's top edge, pixels
  uint32_t advance = 0;  // 1/64 pixel
};

using tGlyphTable = std::array<tGlyphMetrics, 256>;

// Two bytes a pixel, rows top to bottom: outline coverage, then fill coverage.
struct tCoverageImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// A font at one pixel size: the metrics and images of every byte's glyph.
struct tGlyphSet {
  unsigned pixelSize = 0;
  tGlyphTable metrics{};
  std::array<tCoverageImage, 256> images;
};

struct tGlyphPlacement {
  int x;  // the image's left edge, from the text's centre
  int y;  // its top edge, from the baseline (negative: above)
  unsigned char code;
};

// Places the glyphs of `text`: the pen starts half the whole-pixel sum of the advances left
// of 0 and moves by each glyph's whole pixels. Glyphs without an image only advance.
void textLayout(std::string const& text, tGlyphTable const& glyphs, std::vector<tGlyphPlacement>& out);
int textLayoutWidth(std::string const& text, tGlyphTable const& glyphs);

// The text's glyphs composed into one image (overlaps keep the larger coverage); left and
// top place it relative to the centre and the baseline. Empty for a text with no ink.
struct tTextImage {
  int left = 0;
  int top = 0;
  tCoverageImage image;
};
tTextImage textCompose(std::string const& text, tGlyphSet const& glyphs);
