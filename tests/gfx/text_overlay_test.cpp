// The text overlay on a real GL context with the real font: glyphs, centring on the
// position, opacity, colours, size, drawing order and a missing font.
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gfx/gl_helpers.h"
#include "gfx/text_overlay.h"
#include "gl_fixture.h"

namespace {

::testing::Environment* const s_wxEnv = ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

// Fill colour passed to addText. The vec3 arguments, such as kGrey, are the outline stroke's
// colour.
const glm::vec4 kBlack(0, 0, 0, 1);
const glm::vec3 kGrey(0.75f, 0.75f, 0.75f);

struct tBox {
  // Starts inverted, so empty() holds until a pixel widens the box. right is inclusive, so pixels
  // 10 to 19 have centreX 15.
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  int darkest = 255;
  bool empty() const { return right < 0; }
  double centreX() const { return (left + right + 1) / 2.0; }
};

class tTextTest : public tGlTest {
 protected:
  void SetUp() override {
    // The base fixture runs first so the GL context is current when the overlay creates its GL
    // objects. TearDown frees them in the opposite order, while the context still exists.
    tGlTest::SetUp();
    m_overlay = std::make_unique<tTextOverlay>(kWidth, kHeight);
    ASSERT_TRUE(m_overlay->isValid()) << "font or program missing";
  }
  void TearDown() override {
    m_overlay.reset();
    tGlTest::TearDown();
  }
  void render() {
    // Clearing first means inked() sees only this frame's drawing.
    m_gl->clear(1, 1, 1);
    m_overlay->render();
  }
  // Where anything but the white background was drawn.
  tBox inked() const {
    tBox box;
    const std::vector<tRgba> all = m_gl->pixels();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const tRgba p = all[static_cast<size_t>(y * kWidth + x)];
        // Only exact white counts as background; any faint edge pixel is ink.
        if (p.r == 255 && p.g == 255 && p.b == 255) continue;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
        // Red alone suffices as a darkness measure for black text over white.
        box.darkest = std::min<int>(box.darkest, p.r);
      }
    }
    return box;
  }

  std::unique_ptr<tTextOverlay> m_overlay;
};

TEST_F(tTextTest, GlyphsOfEveryByteButFF) {
  const tGlyphTable& letters = m_overlay->glyphs(tTextOverlay::kPixelSize).metrics;
  EXPECT_GT(letters['A'].width, 8u);
  EXPECT_GT(letters['A'].height, 10u);
  EXPECT_GT(letters['A'].advance, 5u * 64u);
  EXPECT_EQ(letters[' '].width, 0u);  // a blank only advances
  EXPECT_GT(letters[' '].advance, 0u);
  // Byte 0xFF has no glyph and does not advance.
  EXPECT_EQ(letters[0xFF].advance, 0u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(tTextTest, CentredOnItsPositionStandingOnTheBaseline) {
  m_overlay->addText("<4B1805>", 14, kBlack, kGrey, 160, 120);
  render();
  snapshot("text-centred");
  const tBox box = inked();
  ASSERT_FALSE(box.empty());
  EXPECT_NEAR(box.centreX(), 160.0, 2.0);
  EXPECT_NEAR(box.bottom, 120 + tTextOverlay::kOutlinePx, 1);  // no descenders, the stroke below
  EXPECT_NEAR(box.top, 120 - 10 - tTextOverlay::kOutlinePx, 2);
  EXPECT_LE(box.darkest, 10);
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tTextTest, OpacitySizeAndColours) {
  auto text = m_overlay->addText("3.50 km", 14, kBlack, kGrey, 160, 120);
  render();
  const tBox full = inked();
  // Neighbouring glyphs' strokes overlap; a single glyph shows the opacity alone.
  auto single = m_overlay->addText("H", 14, kBlack, kGrey, 40, 40);
  single->setAlpha(0.4f);
  text->setAlpha(0.0f);
  render();
  // Black at 0.4 opacity over white gives 255 × (1 − 0.4) = 153.
  EXPECT_NEAR(inked().darkest, 153, 3);  // black at 0.4 over white
  m_overlay->removeText(single);
  text->setAlpha(0.0f);
  render();
  EXPECT_TRUE(inked().empty());
  // A 10-pixel text, its glyphs made at that size with the same outline.
  text->setAlpha(1.0f);
  m_overlay->removeText(text);
  m_overlay->addText("3.50 km", 10, kBlack, kGrey, 160, 120);
  render();
  const tBox small = inked();
  const double outline = 2.0 * tTextOverlay::kOutlinePx;
  // Subtracting the stroke on both sides compares glyph widths alone. The ratio should be near
  // 10/14 ≈ 0.714.
  EXPECT_NEAR((small.right - small.left - outline) / (full.right - full.left - outline), 10.0 / 14.0, 0.06);
  EXPECT_NEAR(small.centreX(), 160.0, 2.0);

  // A large I: its stem in the fill colour inside the stroke colour.
  m_overlay->addText("I", 28, glm::vec4(0, 0, 1, 1), glm::vec3(1, 0, 0), 80, 200);
  render();
  snapshot("text-colours");
  // Ten pixels above the baseline at 200 crosses the stem of a 28-pixel I.
  const int row = 200 - 10;
  int stem = -1;
  for (int x = 60; x < 100 && stem < 0; ++x) {
    if (pixel(x, row).b > 200 && pixel(x, row).r < 80) stem = x;
  }
  ASSERT_GE(stem, 0) << "no fill colour across the stem";
  EXPECT_GT(pixel(stem, row).b, 200) << pixel(stem, row);
  EXPECT_LT(pixel(stem, row).r, 80) << pixel(stem, row);
  // The pixel just left of the first fill pixel should be the red stroke.
  const tRgba outside = pixel(stem - 1, row);
  EXPECT_GT(outside.r, 200) << outside;
  EXPECT_LT(outside.b, 80) << outside;
}

TEST_F(tTextTest, DrawingOrder) {
  auto a = m_overlay->addText("a", 14, kBlack, kGrey, 0, 0);
  auto b = m_overlay->addText("b", 14, kBlack, kGrey, 0, 0);
  auto c = m_overlay->addText("c", 14, kBlack, kGrey, 0, 0);
  using tList = std::vector<tTextOverlay::tTextPtr>;
  m_overlay->moveTextToFront(a);
  // Moving a text already at the front leaves one copy of it, at the back of the list.
  m_overlay->moveTextToFront(a);
  EXPECT_EQ(m_overlay->texts(), (tList{b, c, a}));
  m_overlay->removeText(c);
  EXPECT_EQ(m_overlay->texts(), (tList{b, a}));
  // Made for this overlay but never added, so removing or moving it, and removing c a second time,
  // change nothing.
  auto stranger = std::make_shared<tTextOverlay::tText>(m_overlay.get(), "x", 14.0f, kBlack, kGrey, 0, 0);
  m_overlay->removeText(stranger);
  m_overlay->moveTextToFront(stranger);
  m_overlay->removeText(c);
  EXPECT_EQ(m_overlay->texts(), (tList{b, a}));
  m_overlay->removeTexts({a, stranger});
  EXPECT_EQ(m_overlay->texts(), (tList{b}));
  // The test's shared pointer keeps c alive after removal.
  EXPECT_EQ(c->text(), "c");  // a removed text lives on with its holder

  // Later texts are drawn over earlier ones.
  m_overlay->removeText(b);
  auto red = m_overlay->addText("M", 40, glm::vec4(1, 0, 0, 1), glm::vec3(1, 0, 0), 160, 140);
  auto blue = m_overlay->addText("M", 40, glm::vec4(0, 0, 1, 1), glm::vec3(0, 0, 1), 160, 140);
  render();
  const tBox box = inked();
  const tRgba middle = pixel(static_cast<int>(box.centreX()), (box.top + box.bottom) / 2 + 6);
  EXPECT_GT(middle.b, middle.r) << middle;
  m_overlay->moveTextToFront(red);
  render();
  // The same pixel is sampled before and after the reorder, so only the drawing order differs.
  const tRgba again = pixel(static_cast<int>(box.centreX()), (box.top + box.bottom) / 2 + 6);
  EXPECT_GT(again.r, again.b) << again;
}

TEST_F(tTextTest, DrawingAreaFollowsTheWindowSize) {
  // An overlay told of a window twice the framebuffer's size puts (320, 240) at its middle.
  m_overlay->setSize(2 * kWidth, 2 * kHeight);
  m_overlay->addText("X", 28, kBlack, kGrey, kWidth, kHeight);
  render();
  const tBox box = inked();
  EXPECT_NEAR(box.centreX(), kWidth / 2.0, 2.0);
  EXPECT_NEAR(box.bottom, kHeight / 2, 2);
}

TEST_F(tTextTest, ALabelLooksTheSameInTheFrameThatGrowsTheTexture) {
  m_overlay->addText("<4B1805>", 14, kBlack, kGrey, 160, 120);
  render();
  const std::vector<tRgba> before = m_gl->pixels();
  // Enough new labels, off the screen, to need more texture than there is: the texture
  // grows while this frame is drawn.
  constexpr int kNewLabels = 600;
  for (int i = 0; i < kNewLabels; ++i) {
    m_overlay->addText("<" + std::to_string(100000 + i) + ">", 14, kBlack, kGrey, -1000, -1000);
  }
  // Three frames are compared: before the growth, the frame in which the texture grows, and the
  // next one. The new labels sit off screen and add no pixels.
  render();
  const std::vector<tRgba> growing = m_gl->pixels();
  render();
  const std::vector<tRgba> after = m_gl->pixels();
  const auto differing = [](std::vector<tRgba> const& a, std::vector<tRgba> const& b) {
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      count += a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(differing(growing, after), 0);
  EXPECT_EQ(differing(before, after), 0);
  EXPECT_TRUE(errors().empty());
}

// What does not fit is said, and said again when it happens again.
class tTextRoomTest : public tTextTest {
 protected:
  static constexpr float kSize = 28.0f;
  // A text of about `pixels` width at kSize.
  std::string textOfWidth(int pixels) {
    const tGlyphTable& glyphs = m_overlay->glyphs(static_cast<unsigned>(kSize)).metrics;
    const int advancePx = static_cast<int>(glyphs['W'].advance / 64);
    // Advances are in 64ths of a pixel. For example, a 25-pixel advance would give 1500 / 25 = 60
    // Ws.
    return std::string(static_cast<size_t>(pixels / advancePx), 'W');
  }
  // More wide texts than the texture has rows for, off the screen.
  std::vector<tTextOverlay::tTextPtr> fill() {
    constexpr int kTexts = 1000;
    const std::string wide = textOfWidth(1500);  // one a row
    std::vector<tTextOverlay::tTextPtr> texts;
    for (int i = 0; i < kTexts; ++i) texts.push_back(m_overlay->addText(wide, kSize, kBlack, kGrey, -5000, -5000));
    return texts;
  }
  int linesStartingWith(std::string const& start) {
    int count = 0;
    // rfind from position 0 is a prefix test.
    for (const std::string& line : errors()) count += line.rfind(start, 0) == 0 ? 1 : 0;
    return count;
  }
};

TEST_F(tTextRoomTest, ATextWiderThanTheTextureIsSaidToBeTooWide) {
  const std::string tooWide = textOfWidth(3000);
  m_overlay->addText(tooWide, kSize, kBlack, kGrey, 160, 120);
  m_overlay->addText("<4B1805>", 14, kBlack, kGrey, 160, 200);
  render();
  // The second frame adds no error line, so the message is said once.
  render();
  const std::vector<std::string> lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("too wide"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("full"), std::string::npos) << lines[0];
  const tBox box = inked();
  ASSERT_FALSE(box.empty());  // the other text is drawn
  // Ink only below 150 shows the second text drawn and the too-wide one, at 120, not drawn.
  EXPECT_GT(box.top, 150);
}

TEST_F(tTextRoomTest, AFullTextureIsSaidAgainWhenFullAgainAfterItWasEmptied) {
  std::vector<tTextOverlay::tTextPtr> texts = fill();
  render();
  render();
  EXPECT_EQ(linesStartingWith("Text overlay full"), 1);
  m_overlay->removeTexts(texts);
  // The render between emptying and refilling lets the overlay see free room, so being full again
  // is reported anew.
  render();
  texts = fill();
  render();
  EXPECT_EQ(linesStartingWith("Text overlay full"), 2);
  // Every error line logged is the full message.
  EXPECT_EQ(linesStartingWith("Text overlay full"), static_cast<int>(errors().size()));
}

TEST_F(tTextTest, UnknownBytesAndEmptyTexts) {
  m_overlay->addText("", 14, kBlack, kGrey, 160, 120);
  // A byte without a glyph between the two As must neither stop the drawing nor raise a GL error.
  m_overlay->addText("A\xff" "A", 14, kBlack, kGrey, 160, 120);
  render();
  EXPECT_FALSE(inked().empty());
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tTextTest, AMissingFontIsReportedOnce) {
  tTextOverlay broken(kWidth, kHeight, {"/nowhere/roboto-regular.ttf"});
  EXPECT_FALSE(broken.isValid());
  broken.addText("<4B1805>", 14, kBlack, kGrey, 160, 120);
  m_gl->clear(1, 1, 1);
  // Rendering twice checks the missing font is logged only once.
  broken.render();
  broken.render();
  EXPECT_TRUE(inked().empty());
  const std::vector<std::string> lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Can't load font '/nowhere/roboto-regular.ttf' @ '", 0), 0u) << lines[0];
}

}  // namespace
