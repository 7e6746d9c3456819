/*
 * Tests the aircraft store tPlaneDataManager and its per-aircraft tPlane by feeding reports built
 * from small rows and reading them back through each query: by time, nearest position, whole
 * trajectory and newest point. Each report's time is passed to insertFrame on its own, as a time
 * point a whole number of milliseconds from the clock's epoch, so expected times can be written as
 * plain integers. Table-driven tests run every row on a fresh store under SCOPED_TRACE, so a
 * failing row is named in the output. Further tests cover the store's update time, the reference
 * position used for distances, the block layout of tracks, one writer and one reader thread at
 * once, and full 32-bit MAVLink addresses.
 */
#include "plane_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/wx_environment.h"
#include "mavlink.h"

namespace {

using nTestWx::tLogCapture;

::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

// atMs and msOf convert between integer milliseconds and tTimePoint; msOf truncates to whole
// milliseconds, so atMs(1500) gives back 1500 exactly.
tTimePoint atMs(int64_t ms) { return tTimePoint(std::chrono::milliseconds(ms)); }
int64_t msOf(tTimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Aggregate initialisation fills fields in order (icao, ms, lat, lon, altGeo, altBaro, track,
// velo), so {0xA1, 1000, 0, 0, NAN, 3000} sets only the barometric altitude; anything left out
// keeps lat/lon 0 and NaN elsewhere.
struct tReport {
  uint32_t icao;
  int64_t ms;
  double lat = 0.0, lon = 0.0;
  double altGeo = NAN, altBaro = NAN, track = NAN, velo = NAN;
};

// The row's ms is not copied into the frame: callers pass the time to insertFrame separately. dst
// is fixed at 7.5 so the position tests can tell a kept decoded distance from one the store
// computed.
tProtoFrame aircraft(tReport const& r) {
  tProtoFrame f;
  f.valid = true;
  f.kind = tProtoFrame::kAircraft;
  f.icao = r.icao;
  f.pos = nApp::tLatLon(r.lat, r.lon);
  f.altGeo = r.altGeo;
  f.altBaro = r.altBaro;
  f.track = r.track;
  f.velo = r.velo;
  f.dst = 7.5;  // as decoded
  return f;
}

// A valid frame of the given kind with every other field defaulted, used for time, own-position
// and empty reports.
tProtoFrame ofKind(int kind) {
  tProtoFrame f;
  f.valid = true;
  f.kind = kind;
  return f;
}

struct tExpected {
  uint32_t icao;
  int64_t ms;
  double lat, lon, alt;  // alt: NaN when not checked
};

struct tQueryCase {
  const char* name;
  std::vector<tReport> reports;
  int64_t queryMs;
  bool interpolate;
  std::vector<tExpected> expected;
};

// Rows show that getPlanesFromTime lists, per address in ascending order, the newest point
// strictly before the query time, and only for an aircraft with at least two points. With points
// at 1000 and 2000, a query at 3000 gives 2000 and one at 2000 gives 1000. Interpolating between
// 1000 (lat 10, alt 1000) and 3000 (lat 12, alt 2000) at 2000 gives lat 11, alt 1500, stamped
// 3000; at 4000 it extrapolates to lat 13, lon 26, alt 2500. In the late-report row, A1's points
// are stamped 6000, the update time B2 had already set.
const tQueryCase kQueryCases[] = {
    {"one report: not yet listed", {{0xA1, 1000}}, 2000, false, {}},
    {"second report makes it visible",
     {{0xA1, 1000, 1, 1}, {0xA1, 2000, 2, 2}},
     3000,
     false,
     {{0xA1, 2000, 2, 2, NAN}}},
    {"query at the newest time gives the point before",
     {{0xA1, 1000, 1, 1}, {0xA1, 2000, 2, 2}},
     2000,
     false,
     {{0xA1, 1000, 1, 1, NAN}}},
    {"query at the first point: nothing before it", {{0xA1, 1000}, {0xA1, 2000}}, 1000, false, {}},
    {"query before every point", {{0xA1, 1000}, {0xA1, 2000}}, 500, false, {}},
    {"middle of a long track",
     {{0xA1, 1000, 1},
      {0xA1, 2000, 2},
      {0xA1, 3000, 3},
      {0xA1, 4000, 4},
      {0xA1, 5000, 5},
      {0xA1, 6000, 6},
      {0xA1, 7000, 7},
      {0xA1, 8000, 8},
      {0xA1, 9000, 9}},
     3500,
     false,
     {{0xA1, 3000, 3, 0, NAN}}},
    {"equal times are kept and the newer one answers later",
     {{0xA1, 1000, 1}, {0xA1, 1000, 2}, {0xA1, 2000, 3}},
     1500,
     false,
     {{0xA1, 1000, 2, 0, NAN}}},
    {"ascending address order",
     {{0xB2, 1000, 5}, {0xA1, 1000, 6}, {0xB2, 2000, 7}, {0xA1, 2000, 8}},
     3000,
     false,
     {{0xA1, 2000, 8, 0, NAN}, {0xB2, 2000, 7, 0, NAN}}},
    {"a late report takes the store's update time",
     {{0xB2, 5000}, {0xB2, 6000}, {0xA1, 1000, 1}, {0xA1, 2000, 2}},
     7000,
     false,
     {{0xA1, 6000, 2, 0, NAN}, {0xB2, 6000, 0, 0, NAN}}},
    {"interpolated inside the track keeps the next point's time",
     {{0xA1, 1000, 10, 20, 1000}, {0xA1, 3000, 12, 24, 2000}},
     2000,
     true,
     {{0xA1, 3000, 11, 22, 1500}}},
    {"extrapolated past the newest point",
     {{0xA1, 1000, 10, 20, 1000}, {0xA1, 3000, 12, 24, 2000}},
     4000,
     true,
     {{0xA1, 3000, 13, 26, 2500}}},
    {"barometric altitude moves when there is no geometric one",
     {{0xA1, 1000, 0, 0, NAN, 3000}, {0xA1, 2000, 0, 0, NAN, 2000}},
     3000,
     true,
     {{0xA1, 2000, 0, 0, 1000}}},
    {"dead reckoning east from track and speed",
     {{0xA1, 1000, 0, 0, NAN, NAN, 90, 100}, {0xA1, 2000, 0, 0, NAN, NAN, 90, 100}},
     3000,
     true,
     {{0xA1, 2000, 0, 100 * 0.51444444444 / nApp::kEarthRadiusM / nApp::kDegToRad, NAN}}},
    {"points under a millisecond apart are not moved",
     {{0xA1, 1000, 1, 1}, {0xA1, 1000, 2, 2}},
     5000,
     true,
     {{0xA1, 1000, 2, 2, NAN}}},
};

// Positions are compared to within 1e-9 degrees; altitude goes through getAlt and is checked only
// where the row gives one.
TEST(PlaneDataQuery, Table) {
  for (const auto& c : kQueryCases) {
    SCOPED_TRACE(c.name);
    tPlaneDataManager store;
    for (const auto& r : c.reports) store.insertFrame(aircraft(r), atMs(r.ms));
    const auto points = store.getPlanesFromTime(atMs(c.queryMs), c.interpolate);
    ASSERT_EQ(points.size(), c.expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& e = c.expected[i];
      EXPECT_EQ(points[i].frame.icao, e.icao);
      EXPECT_EQ(msOf(points[i].time), e.ms);
      EXPECT_NEAR(points[i].frame.pos.lat, e.lat, 1e-9);
      EXPECT_NEAR(points[i].frame.pos.lon, e.lon, 1e-9);
      if (!std::isnan(e.alt)) {
        EXPECT_NEAR(points[i].frame.getAlt(), e.alt, 1e-9);
      }
    }
  }
}

// With 5000 points 10 ms apart, every query 5 ms before point i must land on point i-1 exactly.
// For example, i = 1 queries 1005 and expects lat 0. This checks the lookup at every position of a
// long track, not just near its ends.
TEST(PlaneDataQuery, AnyTimeOfALongTrackFindsItsPoint) {
  tPlaneDataManager store;
  constexpr int kPoints = 5000;
  for (int i = 0; i < kPoints; ++i)
    store.insertFrame(aircraft({0xA1, 1000 + 10 * i, double(i)}), atMs(1000 + 10 * i));
  for (int i = 1; i < kPoints; ++i) {
    const auto points = store.getPlanesFromTime(atMs(1000 + 10 * i - 5), false);
    ASSERT_EQ(points.size(), 1u);
    ASSERT_EQ(points[0].frame.pos.lat, double(i - 1)) << "query " << i;
  }
}

// One inserted report and the update time the store must show afterwards.
struct tTimeStep {
  int kind;
  int64_t ms;
  int64_t updateMs;  // the store's update time after the step
};

// The rows show a time report raising the update time only to the previous time report's value: 10
// gives 0, then 20 gives 10. An aircraft report at 100 raises it at once. The update time never
// falls: time 30 and aircraft 50 leave it unchanged. Own-position and empty reports do not touch
// it. hasNewerDataThan(t) is checked on both sides of the expected value, so it must hold exactly
// when the update time is later than t.
TEST(PlaneDataTime, ReportsMoveTheUpdateTimeOneReportLate) {
  const tTimeStep kSteps[] = {
      {tProtoFrame::kTime, 10, 0},        {tProtoFrame::kTime, 20, 10},
      {tProtoFrame::kAircraft, 100, 100}, {tProtoFrame::kTime, 30, 100},
      {tProtoFrame::kTime, 200, 100},     {tProtoFrame::kTime, 300, 200},
      {tProtoFrame::kAircraft, 50, 200},  {tProtoFrame::kOwnPosition, 900, 200},
      {tProtoFrame::kNone, 900, 200},
  };
  tPlaneDataManager store;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(std::to_string(s.kind) + "@" + std::to_string(s.ms));
    store.insertFrame(s.kind == tProtoFrame::kAircraft ? aircraft({0xA1, s.ms}) : ofKind(s.kind),
                      atMs(s.ms));
    EXPECT_EQ(msOf(store.getUpdateTime()), s.updateMs);
    EXPECT_TRUE(store.hasNewerDataThan(atMs(s.updateMs - 1)));
    EXPECT_FALSE(store.hasNewerDataThan(atMs(s.updateMs)));
  }
  // clear resets the update time to 0 and forgets earlier time reports, so one new time report has
  // no previous value to move to.
  store.clear();
  EXPECT_EQ(msOf(store.getUpdateTime()), 0);
  store.insertFrame(ofKind(tProtoFrame::kTime), atMs(5));  // the earlier time reports are forgotten
  EXPECT_EQ(msOf(store.getUpdateTime()), 0);
}

// Neither an invalid aircraft frame nor a kNone frame stores a plane or moves the update time. An
// unknown address then reads back as a point with an invalid frame.
TEST(PlaneDataInsert, IgnoresInvalidAircraftAndOtherKinds) {
  tPlaneDataManager store;
  tProtoFrame invalid = aircraft({0xA1, 1000});
  invalid.valid = false;
  store.insertFrame(std::move(invalid), atMs(1000));
  store.insertFrame(ofKind(tProtoFrame::kNone), atMs(2000));
  EXPECT_EQ(msOf(store.getUpdateTime()), 0);
  EXPECT_FALSE(store.getLatestPlaneData(0xA1).frame.valid);
}

// addData rejects a point older than the newest but accepts one at an equal time, so three calls
// leave two points. processTrajectory with an empty function throws std::bad_function_call, which
// is what calling an empty std::function does.
TEST(PlaneDataInsert, OlderPointIsNotAppended) {
  tPlane plane;
  plane.addData(atMs(2000), aircraft({0xA1, 2000}));
  plane.addData(atMs(1000), aircraft({0xA1, 1000}));
  plane.addData(atMs(2000), aircraft({0xA1, 2000}));
  EXPECT_EQ(plane.getTrajectoryLength(), 2u);
  EXPECT_EQ(msOf(plane.getUpdateTime()), 2000);
  EXPECT_THROW(plane.processTrajectory(nullptr), std::bad_function_call);
}

// Address 0 is stored like any other; across 1000 reports the error text is captured exactly once
// by tLogCapture.
TEST(PlaneDataInsert, AddressZeroIsStoredAndLoggedOnce) {
  tLogCapture log;
  tPlaneDataManager store;
  for (int i = 0; i < 1000; ++i) store.insertFrame(aircraft({0, 1000 + i}), atMs(1000 + i));
  EXPECT_EQ(log.errors(), std::vector<std::string>{"ICAO = 0 WTF"});
  EXPECT_EQ(msOf(store.getLatestPlaneData(0).time), 1999);
}

struct tPositionCase {
  const char* name;
  bool ownPosition;  // an own-position report at (0, 0) before the aircraft
  double ownAltGeo, ownAltBaro;
  bool pick;             // the user picked (0, 1) before the aircraft
  bool clearBefore;      // the store was cleared before the aircraft
  double expectedDstKm;  // aircraft at (1, 0)
  double refLat, refLon, refAlt;
};

// Arc length of one degree on a great circle of the model Earth's radius, in kilometres.
const double kDegreeKm = nApp::kEarthRadiusM * nApp::kDegToRad / 1000.0;

// Rows show that the picked position overrides the receiver's own-position report, and that with
// neither set the decoded 7.5 km is kept. The reference altitude is the geometric one, else the
// barometric one, else NaN; a picked position carries its own altitude of 0. clear drops the
// receiver's position but keeps a picked one. The aircraft at lat 1, lon 0 is about sqrt(2)
// degrees from lat 0, lon 1.
const tPositionCase kPositionCases[] = {
    {"no position: distance as decoded", false, NAN, NAN, false, false, 7.5, 0, 0, 0},
    {"from the receiver", true, 1500, 900, false, false, kDegreeKm, 0, 0, 1500},
    {"receiver without geometric altitude", true, NAN, 900, false, false, kDegreeKm, 0, 0, 900},
    {"receiver without altitude", true, NAN, NAN, false, false, kDegreeKm, 0, 0, NAN},
    {"picked position wins", true, 1500, NAN, true, false, std::sqrt(2.0) * kDegreeKm, 0, 1, 0},
    {"clear forgets the receiver", true, 1500, NAN, false, true, 7.5, 0, 0, 0},
    {"clear keeps the picked position", true, 1500, NAN, true, true, std::sqrt(2.0) * kDegreeKm, 0,
     1, 0},
};

// An expected NaN altitude is checked with isnan, since NaN never compares equal.
TEST(PlaneDataPosition, Table) {
  for (const auto& c : kPositionCases) {
    SCOPED_TRACE(c.name);
    tPlaneDataManager store;
    if (c.ownPosition) {
      tProtoFrame own = ofKind(tProtoFrame::kOwnPosition);
      own.pos = nApp::tLatLon(0, 0);
      own.altGeo = c.ownAltGeo;
      own.altBaro = c.ownAltBaro;
      store.insertFrame(std::move(own), atMs(1));
    }
    if (c.pick) store.setOverridePosition(tLngLatAlt(0, 1, 0));
    if (c.clearBefore) store.clear();
    store.insertFrame(aircraft({0xA1, 1000, 1, 0}), atMs(1000));
    // sqrt(2) degrees holds on the sphere only to first order: allow for it.
    EXPECT_NEAR(store.getLatestPlaneData(0xA1).frame.dst, c.expectedDstKm, 0.01);
    const tLngLatAlt ref = store.getRefPos();
    EXPECT_EQ(ref.latLon.lat, c.refLat);
    EXPECT_EQ(ref.latLon.lon, c.refLon);
    if (std::isnan(c.refAlt)) {
      EXPECT_TRUE(std::isnan(ref.alt));
    } else {
      EXPECT_EQ(ref.alt, c.refAlt);
    }
  }
}

// The distance is the haversine distance from the picked or the receiver's position, to
// the last bit, whichever of them was set last and however often they change.
TEST(PlaneDataPosition, DistanceIsTheHaversineToTheLastBit) {
  tPlaneDataManager store;
  const nApp::tLatLon receiver(46.05, 14.51);
  const nApp::tLatLon picked(-33.9, 151.2);
  struct tStep {
    int change;  // 0 none, 1 receiver, 2 pick, 3 pick cleared
    nApp::tLatLon expectedFrom;
  };
  // The steps set the receiver, pick over it, keep the pick with no change, clear it back to the
  // receiver, and pick again. For each step, 50 positions spread over the globe must match
  // flatDistanceFrom / 1000 with exact equality.
  const tStep kSteps[] = {{1, receiver}, {2, picked}, {0, picked}, {3, receiver}, {2, picked}};
  int64_t ms = 1000;
  for (const tStep& step : kSteps) {
    if (step.change == 1) store.setRefPosition(tLngLatAlt(receiver, 300));
    if (step.change == 2) store.setOverridePosition(tLngLatAlt(picked, 0));
    if (step.change == 3) store.clearOverridePosition();
    for (int i = 0; i < 50; ++i, ms += 10) {
      const nApp::tLatLon at(-80 + 3.3 * i, -170 + 6.9 * i);
      store.insertFrame(aircraft({0xA1, ms, at.lat, at.lon}), atMs(ms));
      ASSERT_EQ(store.getLatestPlaneData(0xA1).frame.dst,
                step.expectedFrom.flatDistanceFrom(at) / 1000.0)
          << i;
    }
  }
  store.clear();  // forgets the receiver: the decoded distance stays
  store.clearOverridePosition();
  // A new address is used here, so its first point gets the distance with no reference set.
  store.insertFrame(aircraft({0xB2, ms, 1, 1}), atMs(ms));
  EXPECT_EQ(store.getLatestPlaneData(0xB2).frame.dst, 7.5);
}

// Clearing a pick must restore the receiver both in getRefPos (altitude 10) and in distances,
// which come out as one degree from (0, 0).
TEST(PlaneDataPosition, ClearedPickFallsBackToTheReceiver) {
  tPlaneDataManager store;
  store.setRefPosition(tLngLatAlt(0, 0, 10));
  store.setOverridePosition(tLngLatAlt(0, 1, 0));
  store.clearOverridePosition();
  EXPECT_EQ(store.getRefPos().alt, 10);
  store.insertFrame(aircraft({0xA1, 1000, 1, 0}), atMs(1000));
  EXPECT_NEAR(store.getLatestPlaneData(0xA1).frame.dst, kDegreeKm, 1e-9);
}

// expected is the nearest address, or -1 when none qualifies.
struct tNearestCase {
  const char* name;
  std::vector<tReport> reports;  // ms relative to now
  double maxDistM;
  long expected;
};

const double kDegreeM = nApp::kEarthRadiusM * nApp::kDegToRad;

// Rows show that getNearestPlaneIcao2d skips an aircraft with a single point and never picks a
// point without a position. A tie goes to the lower address, and the maximum distance is
// exclusive, so a point exactly on it gives -1. Points stamped after the wall clock are ignored:
// A1's hour-ahead point at (0, 0) does not beat B2.
const tNearestCase kNearestCases[] = {
    {"a single point is not picked", {{0xA1, -5000, 0, 0.1}}, 1e8, -1},
    {"nearest of two",
     {{0xA1, -5000, 0, 0.3}, {0xA1, -4000, 0, 0.3}, {0xB2, -5000, 0, 0.2}, {0xB2, -4000, 0, 0.2}},
     1e8,
     0xB2},
    {"a tie goes to the lower address",
     {{0xB2, -5000, 0, 0.2}, {0xB2, -4000, 0, -0.2}, {0xA1, -5000, 0, 0.2}, {0xA1, -4000, 0, 0.2}},
     1e8,
     0xA1},
    {"beyond the maximum distance", {{0xA1, -5000, 0, 1}, {0xA1, -4000, 0, 1}}, 0.5 * kDegreeM, -1},
    {"exactly at the maximum distance",
     {{0xA1, -5000, 1, 0}, {0xA1, -4000, 1, 0}},
     nApp::tLatLon(1, 0).flatDistanceFrom(nApp::tLatLon(0, 0)),
     -1},
    {"a point without position never wins",
     {{0xA1, -5000, NAN, NAN}, {0xA1, -4000, NAN, NAN}},
     1e8,
     -1},
    {"a point after the wall clock is not used",
     {{0xB2, -5000, 0, 0.2}, {0xB2, -4000, 0, 0.2}, {0xA1, -3000, 0, 0.5}, {0xA1, 3600000, 0, 0}},
     1e8,
     0xB2},
};

// Report times are offsets from system_clock::now() because the nearest search compares points
// against the wall clock.
TEST(PlaneDataNearest, Table) {
  for (const auto& c : kNearestCases) {
    SCOPED_TRACE(c.name);
    tPlaneDataManager store;
    const tTimePoint now = std::chrono::system_clock::now();
    for (const auto& r : c.reports) {
      store.insertFrame(aircraft(r), now + std::chrono::milliseconds(r.ms));
    }
    EXPECT_EQ(store.getNearestPlaneIcao2d(nApp::tLatLon(0, 0), c.maxDistM), c.expected);
  }
}

// The callback receives the whole track in insertion order. For an unknown address, the
// std::out_of_range from the store's map lookup reaches the caller with the text "map::at".
TEST(PlaneDataTrajectory, GivesTheWholeTrackOrThrowsForAnUnknownAddress) {
  tPlaneDataManager store;
  for (int i = 0; i < 3; ++i)
    store.insertFrame(aircraft({0xA1, 1000 * i, double(i)}), atMs(1000 * i));
  std::vector<double> lats;
  store.processTrajectory(0xA1, [&](tTrack const& points) {
    for (const auto& p : points) lats.push_back(p.frame.pos.lat);
  });
  EXPECT_EQ(lats, (std::vector<double>{0, 1, 2}));
  try {
    store.processTrajectory(0xB2, [](tTrack const&) {});
    FAIL() << "no exception";
  } catch (std::out_of_range const& e) {
    EXPECT_STREQ(e.what(), "map::at");
  }
  store.insertFrame(aircraft({0xB2, 5000}), atMs(5000));  // the store is unlocked again
  EXPECT_EQ(msOf(store.getLatestPlaneData(0xB2).time), 5000);
}

// A track reads like one vector across its blocks, and a point stays where it was written
// however many come after it.
TEST(PlaneDataTrack, BlocksReadLikeOneVector) {
  // The counts straddle one and two block sizes. firstSeen records the address of each newest
  // point right after its insertion, so later addresses can be compared against it.
  const size_t kBlock = tTrack::kBlockPoints;
  for (const size_t count : {size_t{1}, size_t{4}, size_t{5}, kBlock - 1, kBlock, kBlock + 1,
                             2 * kBlock, 2 * kBlock + 3, size_t{1000}}) {
    SCOPED_TRACE(count);
    tPlaneDataManager store;
    std::vector<const tPlaneDataPoint*> firstSeen;
    for (size_t i = 0; i < count; ++i) {
      store.insertFrame(aircraft({0xA1, int64_t(10 * i), double(i)}), atMs(int64_t(10 * i)));
      store.processTrajectory(0xA1, [&](tTrack const& track) { firstSeen.push_back(&track.back()); });
    }
    store.processTrajectory(0xA1, [&](tTrack const& track) {
      ASSERT_EQ(track.size(), count);
      EXPECT_EQ(size_t(track.end() - track.begin()), count);
      EXPECT_EQ(track.front().frame.pos.lat, 0.0);
      EXPECT_EQ(track.back().frame.pos.lat, double(count - 1));
      size_t i = 0;
      for (const tPlaneDataPoint& p : track) {
        // The block that holds the first block's points moves only while it is the last.
        if (i >= kBlock) {
          EXPECT_EQ(&p, firstSeen[i]) << i;
        }
        // Indexing and iteration must give the same object for every point.
        EXPECT_EQ(&p, &track[i]);
        EXPECT_EQ(msOf(p.time), int64_t(10 * i));
        ++i;
      }
      EXPECT_EQ(i, count);
      // lower_bound, end() - begin() and found[0] need random-access iterators. The search over
      // time is checked on every seventh point, and each must land on the point at that index.
      for (size_t k = 0; k < count; k += 7) {
        const auto found = std::lower_bound(
            track.begin(), track.end(), atMs(int64_t(10 * k)),
            [](tPlaneDataPoint const& p, tTimePoint t) { return p.time < t; });
        EXPECT_EQ(size_t(found - track.begin()), k);
        EXPECT_EQ(found[0].frame.pos.lat, double(k));
      }
    });
  }
}

// Many addresses, more than the store remembers at once, each keeps its own track; after a
// clear the same addresses start afresh.
TEST(PlaneDataInsert, ManyAddressesKeepTheirOwnTracks) {
  // 10000 addresses are spread out by a factor of 7919, each with three points at times 0, 1 and
  // 2, and every 97th one is checked. On the second pass each track must again hold exactly three
  // points, so clear must have dropped the old ones.
  constexpr uint32_t kPlanes = 10000;
  constexpr int kRounds = 3;
  tPlaneDataManager store;
  for (int pass = 0; pass < 2; ++pass) {
    for (int r = 0; r < kRounds; ++r) {
      for (uint32_t p = 1; p <= kPlanes; ++p) {
        store.insertFrame(aircraft({p * 7919, r, double(p), double(r)}), atMs(r));
      }
    }
    for (uint32_t p = 1; p <= kPlanes; p += 97) {
      store.processTrajectory(p * 7919, [&](tTrack const& track) {
        ASSERT_EQ(track.size(), size_t(kRounds));
        for (int r = 0; r < kRounds; ++r) {
          EXPECT_EQ(track[size_t(r)].frame.pos.lat, double(p));
          EXPECT_EQ(track[size_t(r)].frame.pos.lon, double(r));
        }
      });
    }
    store.clear();
  }
}

// Unlike getPlanesFromTime, getLatestPlaneData returns an aircraft after one report. An unknown
// address gives time 0 and an invalid frame.
TEST(PlaneDataLatest, NewestPointOrEmpty) {
  tPlaneDataManager store;
  EXPECT_EQ(msOf(store.getLatestPlaneData(0xA1).time), 0);
  EXPECT_FALSE(store.getLatestPlaneData(0xA1).frame.valid);
  store.insertFrame(aircraft({0xA1, 1000, 3}), atMs(1000));
  const tPlaneDataPoint latest = store.getLatestPlaneData(0xA1);
  EXPECT_TRUE(latest.frame.valid);
  EXPECT_EQ(latest.frame.pos.lat, 3);
}

// The acquisition thread inserts while the GUI thread reads: every read sees whole, ordered
// tracks and nothing is lost.
TEST(PlaneDataThreads, InsertsAndReadsOnTwoThreads) {
  // The reader loops until the writer is done and at least one read has happened. Across its reads
  // the update time never decreases, listings stay in ascending address order, and plane 1's track
  // stays time-ordered; before plane 1 exists, processTrajectory throws out_of_range. After the
  // join every track must hold all 2000 points.
  constexpr int kPlanes = 20;
  constexpr int kReportsPerPlane = 2000;
  tPlaneDataManager store;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kReportsPerPlane; ++i) {
      for (int p = 1; p <= kPlanes; ++p)
        store.insertFrame(aircraft({uint32_t(p), i, 0, 0.01 * p}), atMs(i));
    }
    done = true;
  });
  int64_t lastUpdate = 0;
  size_t reads = 0;
  while (!done || reads == 0) {
    const int64_t update = msOf(store.getUpdateTime());
    ASSERT_GE(update, lastUpdate);
    lastUpdate = update;
    const auto points = store.getPlanesFromTime(atMs(update + 1), false);
    for (size_t i = 1; i < points.size(); ++i)
      ASSERT_LT(points[i - 1].frame.icao, points[i].frame.icao);
    store.getNearestPlaneIcao2d(nApp::tLatLon(0, 0), 1e8);
    try {
      store.processTrajectory(1, [](tTrack const& track) {
        for (size_t i = 1; i < track.size(); ++i) ASSERT_LE(track[i - 1].time, track[i].time);
      });
    } catch (std::out_of_range const&) {
      // not inserted yet
    }
    ++reads;
  }
  writer.join();
  for (int p = 1; p <= kPlanes; ++p) {
    size_t length = 0;
    store.processTrajectory(p, [&](tTrack const& track) { length = track.size(); });
    EXPECT_EQ(length, size_t(kReportsPerPlane));
  }
}

// MAVLink's addresses are 32 bits wide: the top half of the range is found again like any
// other address, in ascending order.
TEST(PlaneDataAddresses, EveryThirtyTwoBitAddressIsFoundAgain) {
  const uint32_t kAddresses[] = {0xFFFFFFFFu, 0x80000000u, 0x00ABCDEFu};
  tPlaneDataManager store;
  const tTimePoint now = std::chrono::system_clock::now();
  for (int second = 0; second < 2; ++second) {
    for (size_t i = 0; i < std::size(kAddresses); ++i) {
      mavlink_message_t message{};
      message.msgid = MAVLINK_MSG_ID_ADSB_VEHICLE;
      message.len = MAVLINK_MSG_ID_ADSB_VEHICLE_LEN;
      const int32_t lat = static_cast<int32_t>(10000000 * (i + 1));  // 1, 2, 3 degrees
      // The address is copied to payload offset 0, the latitude to offset 4 and the flags to
      // offset 22 in host byte order, which the frame must decode back to the same address.
      std::memcpy(message.payload, &kAddresses[i], sizeof kAddresses[i]);
      std::memcpy(message.payload + 4, &lat, sizeof lat);
      const uint16_t flags = ADSB_FLAGS_VALID_COORDS;
      std::memcpy(message.payload + 22, &flags, sizeof flags);
      tProtoFrame frame(message);
      ASSERT_EQ(frame.icao, kAddresses[i]);
      // Two reports per address, 10 s and 9 s before now, give each aircraft the two points the
      // listing and the nearest search require.
      store.insertFrame(std::move(frame), now - std::chrono::seconds(10 - second));
    }
  }
  std::vector<uint32_t> listed;
  for (const auto& point : store.getPlanesFromTime(now, false)) listed.push_back(point.frame.icao);
  // Addresses are ordered as unsigned values, so 0x80000000 and 0xFFFFFFFF come after 0x00ABCDEF.
  EXPECT_EQ(listed, (std::vector<uint32_t>{0x00ABCDEFu, 0x80000000u, 0xFFFFFFFFu}));
  for (size_t i = 0; i < std::size(kAddresses); ++i) {
    SCOPED_TRACE(i);
    const double lat = static_cast<double>(i + 1);
    // Aircraft i sits at lat i + 1, so a search from there must find its address, which then has
    // to work for the trajectory and latest-point lookups too.
    const tIcao nearest = store.getNearestPlaneIcao2d(nApp::tLatLon(lat, 0), 1e8);
    EXPECT_EQ(nearest, static_cast<tIcao>(kAddresses[i]));
    size_t points = 0;
    EXPECT_NO_THROW(
        store.processTrajectory(nearest, [&](tTrack const& track) { points = track.size(); }));
    EXPECT_EQ(points, 2u);
    EXPECT_EQ(store.getLatestPlaneData(nearest).frame.icao, kAddresses[i]);
  }
}

}  // namespace
