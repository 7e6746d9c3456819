// The map view's frame decisions without GL: the cap, the display clock, which aircraft are
// drawn and how, label texts and opacity, model matrices, centring, picking on the ground and
// the 3D mouse.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec4.hpp>

#include "aircraft_report.h"
#include "gfx/map_logic.h"
#include "gfx/map_overlay.h"

namespace {

using namespace std::chrono_literals;
using tSteady = std::chrono::steady_clock;

tTimePoint at(std::chrono::nanoseconds t) { return tTimePoint(t); }
// A point of the store heard at `t`.
tPlaneDataPoint heardAt(tTimePoint t) { return {t, tProtoFrame{}}; }

TEST(MapFrameCap, SixtyFramesAllowOneFrameEvery17Ms) {
  const tSteady::time_point last{1000s};
  struct tCase {
    int fps;
    std::chrono::microseconds since;
    bool due;
  };
  const tCase cases[] = {
      {60, 16ms, false}, {60, 16999us, false}, {60, 17ms, true}, {60, 1s, true},
      {10, 99ms, false}, {10, 100ms, true},    {200, 5ms, true}, {200, 4ms, false},
      {0, 0ms, true},  // no cap
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps after " + std::to_string(c.since.count()) + " us");
    EXPECT_EQ(glmapFrameDue(c.fps, last + c.since, last), c.due);
  }
}

TEST(MapFrameCap, ZeroAndOutOfRangeCapsAreRefused) {
  EXPECT_FALSE(glmapValidMaxFps(0));
  EXPECT_FALSE(glmapValidMaxFps(-5));
  EXPECT_FALSE(glmapValidMaxFps(kMaxMaxFps + 1));
  EXPECT_TRUE(glmapValidMaxFps(10));
  EXPECT_TRUE(glmapValidMaxFps(200));
  EXPECT_EQ(glmapFramePeriodMs(60), 16);
  EXPECT_EQ(glmapFramePeriodMs(200), 5);
  EXPECT_EQ(glmapFramePeriodMs(kMaxMaxFps), 1);
}

TEST(DisplayClock, RunsAtThePlaybackSpeedBetweenUpdates) {
  const tTimePoint update = at(1000s);
  const tTimePoint wall = at(1'700'000'000s);
  struct tCase {
    const char* name;
    tClockSource source;
    bool paused;
    unsigned speed;
    std::chrono::milliseconds later;
    std::chrono::milliseconds ahead;  // of the update time
  };
  const tCase cases[] = {
      {"file at 1x", tClockSource::kFile, false, 1, 1500ms, 1500ms},
      {"file at 4x", tClockSource::kFile, false, 4, 1500ms, 6000ms},
      {"file at 10x", tClockSource::kFile, false, 10, 1500ms, 15000ms},
      {"file speed out of range", tClockSource::kFile, false, 40, 1000ms, 10000ms},
      {"live ignores the speed slider", tClockSource::kLive, false, 7, 1500ms, 1500ms},
      {"paused stands still", tClockSource::kFile, true, 4, 1500ms, 0ms},
      {"no source stands still", tClockSource::kNone, false, 4, 1500ms, 0ms},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    tDisplayClock clock;
    EXPECT_EQ(clock.tick(update, wall, c.source, c.paused, c.speed), update);  // a new update
    EXPECT_EQ(clock.tick(update, wall + c.later, c.source, c.paused, c.speed), update + c.ahead);
    // The next update restarts it from its own time.
    EXPECT_EQ(clock.tick(update + 2s, wall + c.later, c.source, c.paused, c.speed), update + 2s);
  }
}

TEST(DisplayClock, NeverOverflows) {
  tDisplayClock clock;
  const tTimePoint wall = at(1'700'000'000s);
  // After a reset, a running source puts the display time at the end of time: nothing is
  // current until the store updates.
  clock.tick(at(10s), wall, tClockSource::kFile, false, 10);
  clock.reset();
  EXPECT_EQ(clock.tick(at(10s), wall, tClockSource::kFile, false, 10), tTimePoint::max());
  EXPECT_TRUE(tMapOverlay::isTooOldForDraw(heardAt(at(10s)), tTimePoint::max()));
  EXPECT_EQ(clock.tick(at(11s), wall, tClockSource::kFile, false, 10), at(11s));
  // Hundreds of years of wall time at 10x saturate instead of wrapping round.
  EXPECT_EQ(clock.tick(at(11s), tTimePoint::max(), tClockSource::kFile, false, 10), tTimePoint::max());
  EXPECT_EQ(glmapAddSaturated(tTimePoint::max(), 1s), tTimePoint::max());
  EXPECT_EQ(glmapAddSaturated(tTimePoint::min(), -1s), tTimePoint::min());
  EXPECT_EQ(glmapSubSaturated(tTimePoint::max(), tTimePoint::min()).count(), LLONG_MAX);
  EXPECT_EQ(glmapSubSaturated(tTimePoint::min(), tTimePoint::max()).count(), LLONG_MIN);
  // A fresh clock, before the store has ever updated, behaves like one just reset.
  tDisplayClock fresh;
  EXPECT_EQ(fresh.tick(tTimePoint{}, wall, tClockSource::kLive, false, 1), tTimePoint::max());
  EXPECT_EQ(fresh.tick(tTimePoint{}, wall, tClockSource::kLive, true, 1), tTimePoint{});
}

TEST(MapFrameAge, FiveSecondsStillCount) {
  const tTimePoint display = at(100s);
  EXPECT_FALSE(tMapOverlay::isTooOldForDraw(heardAt(display - 5s), display));
  EXPECT_TRUE(tMapOverlay::isTooOldForDraw(heardAt(display - 5s - 1ns), display));
  // Newer than the display time: not too old.
  EXPECT_FALSE(tMapOverlay::isTooOldForDraw(heardAt(display + 3s), display));
  // Playing at 4x with no new data for 1.5 s: 6 s past the update, so a point heard at the
  // update is gone, and after 1.25 s of wall time it was not yet.
  tDisplayClock clock;
  const tTimePoint wall = at(1000s);
  clock.tick(display, wall, tClockSource::kFile, false, 4);
  const tPlaneDataPoint heard = heardAt(display);
  EXPECT_TRUE(tMapOverlay::isTooOldForDraw(
      heard, clock.tick(display, wall + 1500ms, tClockSource::kFile, false, 4)));
  EXPECT_FALSE(tMapOverlay::isTooOldForDraw(
      heard, clock.tick(display, wall + 1250ms, tClockSource::kFile, false, 4)));
}

tProtoFrame frame(double lat, double lon, double altGeo, double track, int flags = INT_MIN) {
  return nTestGfx::aircraftReport(0x4B1805, lat, lon, altGeo, track, NAN, flags);
}

TEST(MapFrameModels, WhatIsDrawnAsWhat) {
  struct tCase {
    const char* name;
    tProtoFrame f;
    bool plane;
    bool disk;
  };
  const tCase cases[] = {
      {"position, altitude and track", frame(47, 8, 3000, 90), true, true},
      {"no track", frame(47, 8, 3000, NAN), false, true},
      {"no altitude", frame(47, 8, NAN, 90), false, true},
      {"on the surface without altitude", frame(47, 8, NAN, 90, 1), true, true},
      {"no latitude", frame(NAN, 8, 3000, 90), false, false},
      {"on the surface without a position", frame(NAN, NAN, NAN, 90, 1), false, false},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tPlaneDataPoint point(at(1s), c.f);
    EXPECT_EQ(tMapOverlay::canDrawAsPlane(point), c.plane);
    EXPECT_EQ(tMapOverlay::canDrawAsDisk(point), c.disk);
  }
  EXPECT_EQ(glmapPlaneColour(1, 1, 2), glm::vec3(1.0f, 0.1f, 0.0f));
  EXPECT_EQ(glmapPlaneColour(2, 1, 2), glm::vec3(0.56f, 1.0f, 0.0f));
  EXPECT_EQ(glmapPlaneColour(3, 3, 3), glm::vec3(1.0f, 0.1f, 0.0f));  // selected wins
  EXPECT_EQ(glmapPlaneColour(4, 1, 2), glm::vec3(1.0f, 0.75f, 0.0f));
}

TEST(MapFrameModels, MatrixAndScale) {
  EXPECT_NEAR(glmapScaledUnit(10) * kModelScale, 1956.8, 0.05);
  // Track 0 (north): the model's nose (+x) points to +y; track 90 leaves it unturned.
  const glm::mat4 north = glmapModelMatrix({100.0, -50.0}, 1000.0, 0.0, 2.0);
  const glm::vec4 nose = north * glm::vec4(1, 0, 0, 1);
  EXPECT_NEAR(nose.x, 100.0f, 1e-3f);
  EXPECT_NEAR(nose.y, -48.0f, 1e-3f);
  EXPECT_NEAR(nose.z, 304.8f, 1e-3f);
  const glm::vec4 east = glmapModelMatrix({0, 0}, 0, 90.0, 1.0) * glm::vec4(1, 0, 0, 1);
  EXPECT_NEAR(east.x, 1.0f, 1e-6f);
  EXPECT_NEAR(east.y, 0.0f, 1e-6f);
  const glm::vec4 southWest = glmapModelMatrix({0, 0}, 0, 225.0, 1.0) * glm::vec4(1, 0, 0, 1);
  EXPECT_NEAR(southWest.x, -std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(southWest.y, -std::sqrt(0.5f), 1e-6f);
}

TEST(MapFrameLabels, TextsAndOpacity) {
  EXPECT_EQ(glmapIcaoText(0x4B1805), "<4B1805>");
  EXPECT_EQ(glmapIcaoText(0xABC), "<000ABC>");
  std::string text = "before";
  EXPECT_TRUE(glmapDistanceText(3.5, text));
  EXPECT_EQ(text, "3.50 km");
  EXPECT_FALSE(glmapDistanceText(NAN, text));
  EXPECT_EQ(text, "3.50 km");  // left as it was
  struct tCase {
    bool emphasised;
    double km;
    float icao, distance;
  };
  const tCase cases[] = {
      {true, 3.5, 1.0f, 1.0f}, {true, 0.0, 1.0f, 0.0f}, {false, 3.5, 0.4f, 0.4f},
      {false, 0.0, 0.4f, 0.0f}, {false, NAN, 0.4f, 0.4f}, {true, NAN, 1.0f, 1.0f},
  };
  for (const tCase& c : cases) {
    const tLabelAlpha alpha = glmapLabelAlpha(c.emphasised, c.km);
    EXPECT_EQ(alpha.icao, c.icao);
    EXPECT_EQ(alpha.distance, c.distance);
  }
  EXPECT_TRUE(glmapLabelPlaceable(true, 10, 10));
  EXPECT_FALSE(glmapLabelPlaceable(false, 10, 10));
  EXPECT_FALSE(glmapLabelPlaceable(true, NAN, 10));
  EXPECT_FALSE(glmapLabelPlaceable(true, 10, INFINITY));
}

TEST(MapFrameCentring, FirstCurrentAircraftWithAPosition) {
  const tTimePoint display = at(100s);
  std::vector<tPlaneDataPoint> points = {
      {display - 6s, frame(10, 10, 100, 0)},    // too old
      {display - 1s, frame(NAN, 20, 100, 0)},   // no position
      {display - 5s, frame(30, 31, 100, 0)},    // the one
      {display, frame(40, 41, 100, 0)},
  };
  const auto target = tMapOverlay::centreTarget(points, display);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->lat, 30);
  EXPECT_EQ(target->lon, 31);
  points.erase(points.begin() + 2, points.end());
  EXPECT_FALSE(tMapOverlay::centreTarget(points, display).has_value());
}

TEST(MapPicking, OnlyPointsOnTheGround) {
  EXPECT_TRUE(glmapOnGround(true, 47.5, 8.25));
  EXPECT_TRUE(glmapOnGround(true, -90.0, 180.0));
  EXPECT_FALSE(glmapOnGround(false, 47.5, 8.25));  // above the horizon
  EXPECT_FALSE(glmapOnGround(true, NAN, 8.25));
  EXPECT_FALSE(glmapOnGround(true, 47.5, INFINITY));
  EXPECT_FALSE(glmapOnGround(true, 91.0, 8.25));
  EXPECT_FALSE(glmapOnGround(true, 47.5, -180.5));
}

TEST(Map3dMouse, Steering) {
  const tMapCamera start{10.0, 45.0, 10.0, 0.0, 0.0};
  // Period 16 ms, RY 100: the map turns by 100 * 0.008 * 16 / 1000 = 0.0128 rad.
  tMapCamera c = glmap3dMouseMotion(start, {{0, 0, 0, 0, 100, 0}, 16});
  EXPECT_NEAR(c.rotation, 0.0128, 1e-12);
  c = glmap3dMouseMotion(start, {{0, 100, 0, 0, 0, 0}, 16});
  EXPECT_NEAR(c.zoom, 10.0 - 0.0128, 1e-12);
  c = glmap3dMouseMotion(start, {{0, 0, 0, -500, 0, 0}, 16});
  EXPECT_EQ(c.tilt, 0.0);
  c = glmap3dMouseMotion({10, 45, 10, 0, 1.3}, {{0, 0, 0, 500, 0, 0}, 100});
  EXPECT_NEAR(c.tilt, kMaxTiltRad, 1e-12);
  // Eastwards from 179.99 stops at 180; southwards from -89.99 at -90.
  c = glmap3dMouseMotion({179.99, 0, 0, 0, 0}, {{1000, 0, 0, 0, 0, 0}, 100});
  EXPECT_EQ(c.lng, 180.0);
  c = glmap3dMouseMotion({0, -89.99, 0, 0, 0}, {{0, 0, -1000, 0, 0, 0}, 100});
  EXPECT_EQ(c.lat, -90.0);
  // Turned by pi/2, a push along TX moves the latitude, not the longitude.
  c = glmap3dMouseMotion({10, 45, 10, 3.14159265358979323846 / 2, 0}, {{100, 0, 0, 0, 0, 0}, 16});
  EXPECT_NEAR(c.lng, 10.0, 1e-9);
  EXPECT_GT(c.lat, 45.0);
}

TEST(MapTrails, ToleranceChangesOnlyAtWholeZoomLevels) {
  EXPECT_EQ(glmapTrailTolerance(9.1), glmapTrailTolerance(9.9));
  EXPECT_EQ(glmapTrailTolerance(9.9), glmapTrailTolerance(10.0));
  EXPECT_NEAR(glmapTrailTolerance(10.0) * 2, glmapTrailTolerance(9.0), 1e-3);
  // A quarter of a pixel at zoom 10 (about 153 m per pixel).
  EXPECT_NEAR(glmapTrailTolerance(10.0), 38.2, 0.1);
}

}  // namespace
