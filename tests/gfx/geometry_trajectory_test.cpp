// Trajectory points without GL: the initial position, the time base, gaps, altitudes, the
// reports taken from the store, and the simplified list of the faint settled part.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "aircraft_report.h"
#include "gfx/geometry_trajectory.h"

namespace {

using namespace std::chrono_literals;
using tPoint = tGeometryTrajectory::tTrajectoryPoint;

// 1000 projected metres per degree, so offsets are easy to read.
glm::dvec2 project(double lng, double lat) { return {lng * 1000.0, lat * 1000.0}; }

tTimePoint at(std::chrono::nanoseconds t) { return tTimePoint(t); }

tProtoFrame report(double lat, double lon, double altFeet) {
  return nTestGfx::aircraftReport(0x3C6586, lat, lon, altFeet, 90);
}

std::vector<tPlaneDataPoint> history(std::vector<std::pair<std::chrono::nanoseconds, tProtoFrame>> const& reports) {
  std::vector<tPlaneDataPoint> out;
  for (const auto& r : reports) out.emplace_back(at(r.first), r.second);
  return out;
}

void expectPoint(tPoint const& p, float x, float y, float z, float t) {
  EXPECT_NEAR(p.x, x, 1e-3f);
  EXPECT_NEAR(p.y, y, 1e-3f);
  EXPECT_NEAR(p.z, z, 1e-3f);
  EXPECT_EQ(p.t, t);
}

TEST(Trajectory, InitialPositionIsTheFirstUsableReport) {
  tGeometryTrajectory path;
  EXPECT_FALSE(path.hasInitialPos());
  path.addReports(history({{1s, report(47, 8, NAN)},
                           {2s, report(47, 8, NAN)},
                           {3s, report(NAN, 8, 1000)},
                           {4s, report(47.5, 8.5, 1000)},
                           {5s, report(47.501, 8.502, 3000)}}),
                  project);
  ASSERT_TRUE(path.hasInitialPos());
  EXPECT_EQ(path.getInitialPos().latLon.lat, 47.5);
  EXPECT_EQ(path.getInitialPos().alt, 1000);
  ASSERT_EQ(path.points().size(), 2u);
  expectPoint(path.points()[0], 0, 0, 0, 0);
  // 3000 ft against an initial 1000 ft: 609.6 m up.
  expectPoint(path.points()[1], 2.0f, 1.0f, 609.6f, 1);
  EXPECT_EQ(path.getUpdateTime(), at(5s));
  EXPECT_EQ(path.newestTime(), 1.0f);
}

TEST(Trajectory, GapsOfMoreThanTenSecondsRestart) {
  tGeometryTrajectory path;
  // Reports at 0 s (a point at the clock's start), 1 s, 2 s and 15 s in one update.
  path.addReports(history({{0s, report(47, 8, 100)},
                           {1s, report(47, 8.001, 100)},
                           {2s, report(47, 8.002, 100)},
                           {15s, report(47, 8.003, 100)}}),
                  project);
  ASSERT_EQ(path.points().size(), 1u);
  expectPoint(path.points()[0], 3.0f, 0, 0, 0);
  EXPECT_EQ(path.timeBase(), at(15s));
  // Exactly 10 s later does not restart; 1.9 s counts as 1 s.
  path.addReports(history({{25s, report(47, 8.004, 100)}, {26900ms, report(47, 8.005, 100)}}), project);
  ASSERT_EQ(path.points().size(), 3u);
  EXPECT_EQ(path.points()[1].t, 10.0f);
  EXPECT_EQ(path.points()[2].t, 11.0f);
  // 10 s and 1 ns restarts, keeping the initial position.
  path.addReports(history({{36900ms + 1ns, report(47, 8.010, 100)}}), project);
  ASSERT_EQ(path.points().size(), 1u);
  expectPoint(path.points()[0], 10.0f, 0, 0, 0);
  EXPECT_EQ(path.getInitialPos().latLon.lon, 8.0);
}

TEST(Trajectory, OneTimeBaseAcrossUpdates) {
  tGeometryTrajectory path;
  path.addReports(history({{100s, report(0.0, 0.0, 0.0)}, {101s, report(0.0, 0.001, 0.0)}}), project);
  // A path at latitude 0, longitude 0 and 0 ft keeps its points and its base: zero is a place.
  path.addReports(history({{102s, report(0.0, 0.002, 0.0)}}), project);
  path.addReports(history({{104s, report(0.0, 0.003, 0.0)}, {105s, report(0.0, 0.004, 0.0)}}), project);
  ASSERT_EQ(path.points().size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(path.points()[i].x, static_cast<float>(i));
  EXPECT_EQ(path.points()[4].t, 5.0f);
  EXPECT_EQ(path.timeBase(), at(100s));
  // Reports already looked at are not taken again.
  path.addReports(history({{104s, report(1, 1, 1)}, {105s, report(1, 1, 1)}}), project);
  EXPECT_EQ(path.points().size(), 5u);
}

TEST(Trajectory, TakesOnlyNewReportsFromTheStore) {
  tPlaneDataManager store;
  const long icao = 0x3C6586;
  for (int s = 0; s < 3; ++s) store.insertFrame(report(47, 8 + s * 0.001, 500), at(std::chrono::seconds(1000 + s)));
  tGeometryTrajectory path;
  path.getNewPoints(icao, project, store);
  ASSERT_EQ(path.points().size(), 3u);
  for (int s = 3; s < 5; ++s) store.insertFrame(report(47, 8 + s * 0.001, 500), at(std::chrono::seconds(1000 + s)));
  path.getNewPoints(icao, project, store);
  ASSERT_EQ(path.points().size(), 5u);
  EXPECT_EQ(path.points()[4].t, 4.0f);
  EXPECT_NEAR(path.points()[4].x, 4.0f, 1e-3f);
  // An aircraft the store does not hold (cleared meanwhile) changes nothing.
  store.clear();
  EXPECT_NO_THROW(path.getNewPoints(icao, project, store));
  EXPECT_EQ(path.points().size(), 5u);
}

TEST(Trajectory, SettledPartIsSimplified) {
  tGeometryTrajectory path;
  // Ten minutes at one point a second along a straight line, then a turn.
  std::vector<std::pair<std::chrono::nanoseconds, tProtoFrame>> reports;
  for (int s = 0; s < 600; ++s) reports.push_back({std::chrono::seconds(s), report(47, 8 + s * 0.0001, 1000)});
  for (int s = 600; s < 700; ++s) {
    reports.push_back({std::chrono::seconds(s), report(47 + (s - 600) * 0.0001, 8.06, 1000)});
  }
  path.addReports(history(reports), project);
  ASSERT_EQ(path.points().size(), 700u);
  path.setTolerance(1.0f);
  // Blocks settle once their newest point is 30 s older than the newest point.
  const size_t settled = path.settledEnd();
  EXPECT_EQ(settled % tGeometryTrajectory::kBlockPoints, 0u);
  EXPECT_GT(path.points()[settled].t + tGeometryTrajectory::kSettledAgeS, path.newestTime() - 64);
  EXPECT_LE(path.points()[settled].t, path.newestTime() - tGeometryTrajectory::kSettledAgeS);
  const std::vector<uint32_t> kept = path.settledIndices();
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_EQ(kept.back(), settled);
  // A straight line keeps little more than its block ends; the turn's corner stays.
  EXPECT_LE(kept.size(), settled / tGeometryTrajectory::kBlockPoints + 3);
  EXPECT_NE(std::find(kept.begin(), kept.end(), 600u), kept.end());
  // A tolerance of 0 keeps every point that is off the line at all; a larger one keeps fewer.
  path.setTolerance(0.0f);
  const size_t exact = path.settledIndices().size();
  path.setTolerance(1e6f);
  EXPECT_LE(path.settledIndices().size(), exact);
  EXPECT_EQ(path.settledIndices().size(), settled / tGeometryTrajectory::kBlockPoints + 1);
  // Every kept point lies within the tolerance of the simplified line.
  path.setTolerance(5.0f);
  const std::vector<uint32_t> five = path.settledIndices();
  for (size_t k = 0; k + 1 < five.size(); ++k) {
    const glm::vec3 a(path.points()[five[k]].x, path.points()[five[k]].y, path.points()[five[k]].z);
    const glm::vec3 b(path.points()[five[k + 1]].x, path.points()[five[k + 1]].y, path.points()[five[k + 1]].z);
    for (uint32_t i = five[k] + 1; i < five[k + 1]; ++i) {
      const glm::vec3 p(path.points()[i].x, path.points()[i].y, path.points()[i].z);
      const glm::vec3 ab = b - a;
      const float s = glm::clamp(glm::dot(p - a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
      EXPECT_LE(glm::distance(p, a + s * ab), 5.0f);
    }
  }
  // A restart forgets the settled part.
  path.addReports(history({{std::chrono::seconds(800), report(47, 8, 1000)}}), project);
  EXPECT_EQ(path.settledEnd(), 0u);
  EXPECT_TRUE(path.settledIndices().empty());
}

}  // namespace

// Drawn on a real GL context: the line is black where new and fades with age.
#include <epoxy/gl.h>

#include "gfx/embedded.h"
#include "gfx/gl_helpers.h"
#include "gfx/shader.h"
#include "gl_fixture.h"

namespace {

::testing::Environment* const s_wxEnv = ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

class tTrajectoryDrawTest : public tGlTest {
 protected:
  static constexpr float kStartX = 20.5f;
  static constexpr float kRowY = 100.5f;
  static constexpr double kPixelsPerPoint = 4.5;

  void SetUp() override {
    tGlTest::SetUp();
    m_shader = tShader(incbin_trajectory_vsh_glsl_data, incbin_trajectory_vsh_glsl_size,
                       incbin_trajectory_fsh_glsl_data, incbin_trajectory_fsh_glsl_size);
    ASSERT_TRUE(m_shader.isValid());
  }
  void TearDown() override {
    m_shader.dealloc();
    tGlTest::TearDown();
  }
  // Points 4.5 px apart along a row, one a second from `first` to `last` seconds.
  static std::vector<tPlaneDataPoint> row(int first, int last, double pixelsPerPoint = kPixelsPerPoint) {
    std::vector<std::pair<std::chrono::nanoseconds, tProtoFrame>> reports;
    for (int s = first; s <= last; ++s) {
      reports.push_back({std::chrono::seconds(s), report(0.0, s * pixelsPerPoint / 1000.0, 100)});
    }
    return history(reports);
  }
  void draw(tGeometryTrajectory& path) {
    m_gl->clear(1, 1, 1);
    tGlStateGuard guard;
    tGlStateGuard::blendedLines();
    glUseProgram(m_shader);
    tGeometryTrajectory::prepareForDraw();
    path.draw(glm::translate(glm::mat4(1.0f), glm::vec3(kStartX, kRowY, 0.0f)), pixelProjection());
  }
  // The grey level of the line at a point's column (255: nothing drawn).
  int greyAt(double point, double pixelsPerPoint = kPixelsPerPoint) const {
    return pixel(static_cast<int>(kStartX + point * pixelsPerPoint), static_cast<int>(kRowY)).r;
  }

  tShader m_shader;
};

TEST_F(tTrajectoryDrawTest, FadesWithAge) {
  tGeometryTrajectory path;
  path.addReports(row(0, 60), project);
  draw(path);
  snapshot("trajectory-fade");
  EXPECT_LE(greyAt(59.5), 8);                 // newest: black
  EXPECT_NEAR(greyAt(45), 128, 5);            // 15 s old: half
  EXPECT_NEAR(greyAt(33), 230, 4);            // 27 s: the floor of 0.1
  EXPECT_NEAR(greyAt(10), 230, 4);            // and beyond
  EXPECT_EQ(pixel(static_cast<int>(kStartX) - 3, static_cast<int>(kRowY)).r, 255);
  EXPECT_EQ(pixel(static_cast<int>(kStartX + 64 * kPixelsPerPoint), static_cast<int>(kRowY)).r, 255);
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tTrajectoryDrawTest, GrowsByAppendingAndDrawsTheSettledPartFaint) {
  constexpr double kDense = 0.5;  // half a pixel a point: 600 points on 300 pixels
  tGeometryTrajectory path;
  path.setTolerance(0.25f);
  path.addReports(row(0, 299, kDense), project);
  draw(path);
  path.addReports(row(300, 599, kDense), project);
  draw(path);
  snapshot("trajectory-long");
  ASSERT_EQ(path.points().size(), 600u);
  EXPECT_GT(path.settledEnd(), 0u);
  EXPECT_LT(path.settledIndices().size(), 20u);  // a straight line: little more than block ends
  EXPECT_LE(greyAt(597, kDense), 8);
  // The faint part is unbroken, across the simplified blocks and into the recent part.
  for (int point = 0; point < 560; point += 2) EXPECT_NEAR(greyAt(point, kDense), 230, 4) << point;
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tTrajectoryDrawTest, FewerThanTwoPointsDrawNothing) {
  tGeometryTrajectory path;
  draw(path);
  path.addReports(row(0, 0), project);
  draw(path);
  for (int x = 0; x < kWidth; x += 7) EXPECT_EQ(pixel(x, static_cast<int>(kRowY)).r, 255);
  EXPECT_FALSE(GL_HERE.isError());
}

}  // namespace
