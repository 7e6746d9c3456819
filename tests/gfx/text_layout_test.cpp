// Text layout and composition from glyph metrics, without GL: centring on the whole pixels
// of the advances, the baseline, and one image of the whole text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/text_layout.h"

namespace {

// A glyph image of one colour: outline `outline`, fill `fill` everywhere.
tCoverageImage solid(int width, int height, uint8_t outline, uint8_t fill) {
  tCoverageImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    image.pixels.push_back(outline);
    image.pixels.push_back(fill);
  }
  return image;
}

tGlyphSet glyphs() {
  tGlyphSet set;
  set.pixelSize = 14;
  // 'A': an 8 x 12 image, 1 px right of the pen, 10 px above the baseline, advancing 7.5 px.
  set.metrics['A'] = {8, 12, 1, 10, 7 * 64 + 32};
  set.images['A'] = solid(8, 12, 255, 100);
  // 'B': 6 x 6, from 1 px left of the pen, 9 px advance.
  set.metrics['B'] = {6, 6, -1, 5, 9 * 64};
  set.images['B'] = solid(6, 6, 200, 50);
  // A blank: no image, 4 px advance.
  set.metrics[' '] = {0, 0, 0, 0, 4 * 64};
  return set;
}

TEST(TextLayout, CentredOnTheAdvances) {
  const tGlyphSet set = glyphs();
  std::vector<tGlyphPlacement> placed;
  // Whole pixels of the advances: 7.5 + 9 = 16, so the pen starts 8 px left of the centre.
  textLayout("AB", set.metrics, placed);
  EXPECT_EQ(textLayoutWidth("AB", set.metrics), 16);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].x, -8 + 1);
  EXPECT_EQ(placed[0].y, -10);
  EXPECT_EQ(placed[0].code, 'A');
  // The pen moved by the whole pixels of A's advance (7).
  EXPECT_EQ(placed[1].x, -8 + 7 - 1);
  EXPECT_EQ(placed[1].y, -5);
  // A blank only advances; a byte without a glyph does nothing.
  placed.clear();
  textLayout("A A\xff", set.metrics, placed);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].x - placed[0].x, 7 + 4);
}

TEST(TextLayout, OneImageOfTheWholeText) {
  const tGlyphSet set = glyphs();
  const tTextImage text = textCompose("AB", set);
  // From A's left (-7) to B's right (-2 + 6 = 4); from A's top (-10) to A's bottom (2).
  EXPECT_EQ(text.left, -7);
  EXPECT_EQ(text.top, -10);
  EXPECT_EQ(text.image.width, 11);
  EXPECT_EQ(text.image.height, 12);
  ASSERT_EQ(text.image.pixels.size(), 11u * 12u * 2u);
  const auto at = [&](int x, int y, int channel) {
    return text.image.pixels[static_cast<size_t>((y * text.image.width + x) * 2 + channel)];
  };
  EXPECT_EQ(at(0, 0, 0), 255);  // A
  EXPECT_EQ(at(0, 0, 1), 100);
  EXPECT_EQ(at(10, 0, 0), 0);   // above B: nothing
  EXPECT_EQ(at(10, 6, 0), 200); // B alone
  EXPECT_EQ(at(10, 6, 1), 50);
  // Where the two overlap the larger coverage of each kind stays.
  EXPECT_EQ(at(5, 6, 0), 255);
  EXPECT_EQ(at(5, 6, 1), 100);
}

TEST(TextLayout, NothingToDraw) {
  const tGlyphSet set = glyphs();
  EXPECT_EQ(textCompose("", set).image.width, 0);
  EXPECT_EQ(textCompose("   ", set).image.width, 0);
  EXPECT_EQ(textCompose("\xff", set).image.pixels.size(), 0u);
}

}  // namespace
