/*
 * Lays out one line of single-byte text from pre-rendered glyph metrics and composes its glyph
 * images into one two-channel image. textLayoutWidth sums the advances in 1/64 pixel. textLayout
 * centres the line on that width and places each glyph with an image. textCompose takes the
 * bounding box of those placements and copies each glyph's coverage into it.
 */
#include "gfx/text_layout.h"

#include <algorithm>
#include <climits>

namespace {
constexpr int64_t kSubpixels = 64;  // glyph advances come in 1/64 pixel
constexpr int kChannels = 2;
}  // namespace

int textLayoutWidth(std::string const& text, tGlyphTable const& glyphs) {
  int64_t advances = 0;
  for (char c : text) advances += glyphs[static_cast<unsigned char>(c)].advance;
  // Truncates the sum once: two advances of 96 (1.5 px each) make 3 pixels.
  return static_cast<int>(advances / kSubpixels);
}

void textLayout(std::string const& text, tGlyphTable const& glyphs, std::vector<tGlyphPlacement>& out) {
  // Example: advances of 640 and 640 sum to 20 pixels, so the pen starts at -10. A first glyph
  // with left 1 and top 12 is placed at x -9, y -12.
  int pen = -(textLayoutWidth(text, glyphs) / 2);
  for (char c : text) {
    const unsigned char code = static_cast<unsigned char>(c);
    const tGlyphMetrics& g = glyphs[code];
    if (g.width > 0 && g.height > 0) out.push_back({pen + g.left, -g.top, code});
    // Each step is truncated on its own, so with advances of 96 the pen moves 1 pixel per glyph
    // while the width used for centring counted 3 for two glyphs.
    pen += static_cast<int>(g.advance / kSubpixels);
  }
}

tTextImage textCompose(std::string const& text, tGlyphSet const& glyphs) {
  std::vector<tGlyphPlacement> placements;
  textLayout(text, glyphs.metrics, placements);
  tTextImage out;
  // No glyph with an image: width and height stay 0, which place reads as no ink.
  if (placements.empty()) return out;
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  for (const tGlyphPlacement& p : placements) {
    const tGlyphMetrics& g = glyphs.metrics[p.code];
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x + static_cast<int>(g.width));
    bottom = std::max(bottom, p.y + static_cast<int>(g.height));
  }
  out.left = left;
  out.top = top;
  out.image.width = right - left;
  out.image.height = bottom - top;
  // Zeroed so pixels that no glyph covers stay transparent.
  out.image.pixels.assign(static_cast<size_t>(out.image.width * out.image.height * kChannels), 0);
  for (const tGlyphPlacement& p : placements) {
    const tCoverageImage& glyph = glyphs.images[p.code];
    for (int row = 0; row < glyph.height; ++row) {
      const uint8_t* from = &glyph.pixels[static_cast<size_t>(row * glyph.width * kChannels)];
      uint8_t* to = &out.image.pixels[static_cast<size_t>(
          ((p.y - top + row) * out.image.width + (p.x - left)) * kChannels)];
      // Overlapping glyphs keep the larger coverage in each channel rather than the sum.
      for (int i = 0; i < glyph.width * kChannels; ++i) to[i] = std::max(to[i], from[i]);
    }
  }
  return out;
}
