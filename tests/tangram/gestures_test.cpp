// Gestures and eases: what stays under the pointer, how eases end, the fling after a drag.
#include <cmath>

#include <gtest/gtest.h>

#include "tangram/map.h"
#include "tangram/test_platform.h"

using Tangram::EaseType;
using Tangram::Map;

namespace {

constexpr int kWidth = 800, kHeight = 600;

class tGestureTest : public nTestMap::tMapTest {
 protected:
  void SetUp() override { show(-3.7, 40.4, 9.0f, kWidth, kHeight); }
  // The ground point under a pixel.
  glm::dvec2 under(double x, double y) {
    glm::dvec2 p;
    EXPECT_TRUE(m_map.screenPositionToLngLat(x, y, &p.x, &p.y));
    return p;
  }
  void expectUnder(const glm::dvec2& lngLat, double x, double y) {
    double sx = 0, sy = 0;
    m_map.lngLatToScreenPosition(lngLat.x, lngLat.y, &sx, &sy);
    EXPECT_NEAR(sx, x, 0.05);
    EXPECT_NEAR(sy, y, 0.05);
  }
};

TEST_F(tGestureTest, PanKeepsTheGroundPointUnderThePointer) {
  for (float tilt : {0.0f, 0.9f}) {
    SCOPED_TRACE(tilt);
    m_map.setTilt(tilt);
    m_map.setRotation(0.3f);
    const glm::dvec2 grabbed = under(200, 400);
    m_map.handlePanGesture(200, 400, 260, 330);
    expectUnder(grabbed, 260, 330);
  }
}

TEST_F(tGestureTest, PinchAndRotateKeepTheirAnchor) {
  m_map.setTilt(0.5f);
  const glm::dvec2 anchor = under(100, 50);
  m_map.handlePinchGesture(100, 50, 1.1f, 0.0f);
  EXPECT_NEAR(m_map.getZoom(), 9.0 + std::log2(1.1), 1e-5);
  expectUnder(anchor, 100, 50);

  const glm::dvec2 pivot = under(600, 500);
  m_map.handleRotateGesture(600, 500, 0.25f);
  EXPECT_NEAR(m_map.getRotation(), 0.25f, 1e-6);
  expectUnder(pivot, 600, 500);
}

TEST_F(tGestureTest, PinchWithoutAPositiveScaleIsIgnored) {
  for (float scale : {0.0f, -1.0f, NAN}) {
    m_map.handlePinchGesture(100, 50, scale, 0.0f);
    EXPECT_FLOAT_EQ(m_map.getZoom(), 9.0f);
  }
}

TEST_F(tGestureTest, TiltStopsAt78Degrees) {
  m_map.setTilt(2.0f);
  EXPECT_NEAR(m_map.getTilt(), 1.3613568f, 1e-6);
  m_map.setTilt(-1.0f);
  EXPECT_EQ(m_map.getTilt(), 0.0f);
}

TEST_F(tGestureTest, EasesFollowTheirCurveAndEnd) {
  m_map.setZoomEased(11.0f, 1.0f, EaseType::quint);
  m_map.setRotationEased(-0.5f, 1.0f, EaseType::linear);
  EXPECT_TRUE(m_map.isAnimating());
  m_map.update(1.0f / 60.0f);  // the first step of a new animation is one frame
  for (int i = 0; i < 29; ++i) m_map.update(1.0f / 60.0f);
  EXPECT_NEAR(m_map.getZoom(), 10.0f, 1e-3);  // quintic in-out is half way at half time
  EXPECT_NEAR(m_map.getRotation(), -0.25f, 1e-3);
  for (int i = 0; i < 40; ++i) m_map.update(1.0f / 60.0f);
  EXPECT_FLOAT_EQ(m_map.getZoom(), 11.0f);
  EXPECT_FALSE(m_map.isAnimating());

  // Rotations ease the short way round.
  m_map.setRotation(3.0f);
  m_map.setRotationEased(-3.0f, 1.0f, EaseType::linear);
  m_map.update(0.01f);
  m_map.update(0.5f);
  EXPECT_GT(std::fabs(m_map.getRotation()), 3.0f);

  double lng = 0, lat = 0;
  m_map.setPositionEased(179.0, 10.0, 1.0f, EaseType::cubic);
  m_map.setPosition(-179.0, 10.0);  // a plain move ends the ease
  m_map.update(0.1f);
  m_map.getPosition(lng, lat);
  EXPECT_NEAR(lng, -179.0, 1e-9);
}

TEST_F(tGestureTest, AnAbsurdFrameStepIsClamped) {
  m_map.setPositionEased(-3.0, 41.0, 1.0f, EaseType::linear);
  m_map.update(0.01f);
  m_map.update(1.7e9f);  // the first frame's step: the time since the epoch
  double lng = 0, lat = 0;
  m_map.getPosition(lng, lat);
  EXPECT_TRUE(std::isfinite(lng) && std::isfinite(lat));
  EXPECT_GT(lng, -3.7);
  EXPECT_LT(lng, -3.0);  // a quarter second on, not at the end
  EXPECT_TRUE(m_map.isAnimating());
  m_map.update(NAN);
  EXPECT_TRUE(m_map.isAnimating());
}

TEST_F(tGestureTest, FlingCarriesOnAndComesToRest) {
  double lng0 = 0, lat0 = 0, lng1 = 0, lat1 = 0;
  m_map.getPosition(lng0, lat0);
  m_map.handleFlingGesture(400, 300, 1000.0f, 0.0f);  // the pointer went east
  EXPECT_TRUE(m_map.isAnimating());
  const int before = m_platform->renders();
  m_map.update(0.016f);
  EXPECT_GT(m_platform->renders(), before);  // moving asks for the next frame
  for (int i = 0; i < 600 && m_map.isAnimating(); ++i) m_map.update(0.016f);
  EXPECT_FALSE(m_map.isAnimating());
  m_map.getPosition(lng1, lat1);
  EXPECT_LT(lng1, lng0);  // so the view went west
  EXPECT_NEAR(lat1, lat0, 1e-9);

  m_map.handleFlingGesture(400, 300, 0.0f, 0.0f);
  EXPECT_FALSE(m_map.isAnimating());
}

}  // namespace
