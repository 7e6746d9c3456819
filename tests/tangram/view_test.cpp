// The camera and the projection the overlay relies on: round trips across tilt and
// rotation, altitude, the viewport's edges, points behind the camera.
#include <cmath>

#include <gtest/gtest.h>

#include "tangram/map.h"
#include "tangram/test_platform.h"

using Tangram::Map;

namespace {

constexpr int kWidth = 800, kHeight = 600;

class tViewTest : public nTestMap::tMapTest {
 protected:
  void SetUp() override { show(10.0, 47.0, 10.0f, kWidth, kHeight); }
};

TEST(MapProjection, MetersAndDegreesRoundTrip) {
  using Tangram::MapProjection;
  const glm::dvec2 m = MapProjection::LonLatToMeters({180.0, 0.0});
  EXPECT_NEAR(m.x, MapProjection::kHalfCircumferenceM, 1e-6);
  EXPECT_NEAR(MapProjection::LonLatToMeters({0.0, 85.05112878}).y, MapProjection::kHalfCircumferenceM, 1.0);
  // Beyond the square world a latitude is held at its edge.
  EXPECT_DOUBLE_EQ(MapProjection::LonLatToMeters({0.0, 89.0}).y, MapProjection::LonLatToMeters({0.0, 85.05112878}).y);
  const glm::dvec2 back = MapProjection::MetersToLonLat(MapProjection::LonLatToMeters({-73.5, 45.25}));
  EXPECT_NEAR(back.x, -73.5, 1e-9);
  EXPECT_NEAR(back.y, 45.25, 1e-9);
}

TEST_F(tViewTest, ScreenAndGroundRoundTripAcrossTiltAndRotation) {
  const float tilts[] = {0.0f, 0.5f, 1.0f, 1.3613568f};
  const float rotations[] = {0.0f, 0.7f, -2.5f, 3.1f};
  const double pixels[][2] = {{400, 300}, {10, 590}, {790, 590}, {120, 200}, {700, 350}};
  for (float tilt : tilts) {
    for (float rotation : rotations) {
      m_map.setTilt(tilt);
      m_map.setRotation(rotation);
      for (const auto& p : pixels) {
        SCOPED_TRACE(testing::Message() << "tilt " << tilt << " rotation " << rotation << " at " << p[0] << "," << p[1]);
        double lng = 0, lat = 0, x = 0, y = 0;
        if (!m_map.screenPositionToLngLat(p[0], p[1], &lng, &lat)) continue;  // above the horizon
        EXPECT_TRUE(m_map.lngLatToScreenPosition(lng, lat, &x, &y));
        EXPECT_NEAR(x, p[0], 0.05);
        EXPECT_NEAR(y, p[1], 0.05);
      }
    }
  }
}

TEST_F(tViewTest, CentreAndEdges) {
  double x = 0, y = 0, lng = 0, lat = 0;
  EXPECT_TRUE(m_map.lngLatAltToScreenPosition(10.0, 47.0, 0.0, &x, &y));
  EXPECT_NEAR(x, kWidth / 2.0, 0.01);
  EXPECT_NEAR(y, kHeight / 2.0, 0.01);

  // North is up, east is right with no rotation.
  ASSERT_TRUE(m_map.screenPositionToLngLat(kWidth / 2.0, 0.0, &lng, &lat));
  EXPECT_GT(lat, 47.0);
  EXPECT_NEAR(lng, 10.0, 1e-9);

  ASSERT_TRUE(m_map.screenPositionToLngLat(kWidth, kHeight / 2.0, &lng, &lat));
  EXPECT_TRUE(m_map.lngLatAltToScreenPosition(lng, lat, 0.0, &x, &y));  // the edge counts as inside
  EXPECT_FALSE(m_map.lngLatAltToScreenPosition(lng + 0.1, lat, 0.0, &x, &y));
  EXPECT_GT(x, kWidth);

  double gx = 1, gy = 1;
  m_map.lngLatToGlPosition(10.0, 47.0, &gx, &gy);
  EXPECT_NEAR(gx, 0.0, 1e-6);
  EXPECT_NEAR(gy, 0.0, 1e-6);
}

TEST_F(tViewTest, AltitudeMovesAPointOnlyWhenTilted) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  m_map.lngLatAltToScreenPosition(10.0, 47.0, 0.0, &x0, &y0);
  m_map.lngLatAltToScreenPosition(10.0, 47.0, 1000.0, &x1, &y1);
  EXPECT_NEAR(x0, x1, 1e-3);
  EXPECT_NEAR(y0, y1, 1e-3);

  m_map.setTilt(0.8f);
  m_map.lngLatAltToScreenPosition(10.05, 47.05, 0.0, &x0, &y0);
  m_map.lngLatAltToScreenPosition(10.05, 47.05, 1000.0, &x1, &y1);
  EXPECT_LT(y1, y0 - 1.0);  // higher up looks higher on a tilted screen
}

TEST_F(tViewTest, PointsBehindTheCameraAreNotOnScreen) {
  m_map.setTilt(1.3613568f);
  double x = 0, y = 0, lng = 0, lat = 0;
  EXPECT_FALSE(m_map.lngLatAltToScreenPosition(10.0, 46.0, 0.0, &x, &y));  // far south, behind
  // A ray above the horizon finds no ground.
  EXPECT_FALSE(m_map.screenPositionToLngLat(kWidth / 2.0, 0.0, &lng, &lat));
}

TEST_F(tViewTest, ViewProjectionMapsCentreRelativeMetres) {
  m_map.setTilt(0.6f);
  m_map.setRotation(0.4f);
  double gx = 0, gy = 0, sx = 0, sy = 0;
  m_map.lngLatToGlPosition(10.02, 46.99, &gx, &gy);
  m_map.lngLatAltToScreenPosition(10.02, 46.99, 500.0, &sx, &sy);
  const glm::vec4 clip = m_map.getViewProjectionMatrix() * glm::vec4(float(gx), float(gy), 500.0f, 1.0f);
  EXPECT_NEAR((clip.x / clip.w + 1.0) * 0.5 * kWidth, sx, 0.05);
  EXPECT_NEAR((1.0 - clip.y / clip.w) * 0.5 * kHeight, sy, 0.05);
  EXPECT_GT(m_map.getViewPosition().z, 0.0f);  // the camera is above the ground
}

}  // namespace
