/*
 * Tests the latitude/longitude types: their default values, great-circle distance, moving by
 * metres east and north, and the straight-line distance between points with altitude. Each
 * distance is checked in both directions. Expected values are computed from the same earth radius
 * and degree conversion the code uses.
 */
#include "proto/positions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The arc length of one degree on a sphere of radius kEarthRadiusM.
constexpr double kOneDegreeM = nApp::kEarthRadiusM * nApp::kPi / 180.0;  // about 111.3 km

TEST(LatLon, DefaultIsNoPosition) {
  // A default tLatLon is NaN, meaning no position, but a default tLngLatAlt is all zeros.
  const nApp::tLatLon p;
  EXPECT_TRUE(std::isnan(p.lat));
  EXPECT_TRUE(std::isnan(p.lon));
  const tLngLatAlt lla;
  EXPECT_EQ(lla.latLon.lat, 0.0);
  EXPECT_EQ(lla.latLon.lon, 0.0);
  EXPECT_EQ(lla.alt, 0.0);
  // The three arguments fill lat, then lon, then alt.
  const tLngLatAlt fromParts(45.0, 10.0, 300.0);
  EXPECT_EQ(fromParts.latLon.lat, 45.0);
  EXPECT_EQ(fromParts.latLon.lon, 10.0);
  EXPECT_EQ(fromParts.alt, 300.0);
}

TEST(LatLon, HaversineDistance) {
  struct Case { const char* name; nApp::tLatLon a; nApp::tLatLon b; double metres; };
  const Case kCases[] = {
      {"same point", {45.0, 10.0}, {45.0, 10.0}, 0.0},
      {"one degree on a meridian", {10.0, 20.0}, {11.0, 20.0}, kOneDegreeM},
      {"one degree on the equator", {0.0, -0.5}, {0.0, 0.5}, kOneDegreeM},
      {"across the date line", {0.0, 179.5}, {0.0, -179.5}, kOneDegreeM},
      {"pole to pole", {90.0, 0.0}, {-90.0, 0.0}, nApp::kEarthRadiusM * nApp::kPi},
      // One degree of longitude at 60 degrees: the central angle from the haversine formula.
      {"along latitude 60", {60.0, 0.0}, {60.0, 1.0}, 2.0 * nApp::kEarthRadiusM *
          std::asin(std::cos(60.0 * nApp::kDegToRad) * std::sin(0.5 * nApp::kDegToRad))},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.a.flatDistanceFrom(c.b), c.metres, 1e-6);
    EXPECT_NEAR(c.b.flatDistanceFrom(c.a), c.metres, 1e-6);
  }
}

// Rounding near the antipode must not turn half the globe into "no distance".
TEST(LatLon, NearAntipodesGiveHalfTheCircumference) {
  // Each pair is almost antipodal. The distance must stay within 100 m of half the circumference.
  const nApp::tLatLon kPairs[][2] = {
      {{68.911076800945807, 56.95945685904735}, {-68.911076827004692, 236.95945690363959}},
      {{5.1393880522140307, 153.34167089879099}, {-5.1393880490286179, 333.34167091449331}},
      {{88.173677643054987, -17.700078148156905}, {-88.173677564191451, 162.29992184846074}},
  };
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p[0].lat);
    EXPECT_NEAR(p[0].flatDistanceFrom(p[1]), nApp::kEarthRadiusM * nApp::kPi, 100.0);
  }
}

// A NaN in either coordinate of either point gives a NaN distance.
TEST(LatLon, NanCoordinateGivesNanDistance) {
  const nApp::tLatLon here(45.0, 10.0);
  EXPECT_TRUE(std::isnan(nApp::tLatLon().flatDistanceFrom(here)));
  EXPECT_TRUE(std::isnan(here.flatDistanceFrom(nApp::tLatLon())));
  EXPECT_TRUE(std::isnan(here.flatDistanceFrom(nApp::tLatLon(45.0, NAN))));
  EXPECT_TRUE(std::isnan(here.flatDistanceFrom(nApp::tLatLon(NAN, 10.0))));
}

TEST(LatLon, MoveByMeters) {
  struct Case {
    const char* name;
    nApp::tLatLon start;
    double east, north;
    nApp::tLatLon expected;
  };
  const Case kCases[] = {
      {"north one degree", {10.0, 20.0}, 0.0, kOneDegreeM, {11.0, 20.0}},
      {"south one degree", {10.0, 20.0}, 0.0, -kOneDegreeM, {9.0, 20.0}},
      {"east on the equator", {0.0, 20.0}, kOneDegreeM, 0.0, {0.0, 21.0}},
      {"west at 60 degrees: twice the step", {60.0, 20.0}, -kOneDegreeM, 0.0, {60.0, 18.0}},
      // Longitude uses the cosine of the latitude after the north step.
      {"north first, then east", {59.0, 0.0}, kOneDegreeM, kOneDegreeM, {60.0, 2.0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    nApp::tLatLon p = c.start;
    p.moveByMeters(c.east, c.north);
    EXPECT_NEAR(p.lat, c.expected.lat, 1e-9);
    EXPECT_NEAR(p.lon, c.expected.lon, 1e-9);
  }
}

TEST(LatLon, MoveEastAtThePoleIsWhatTheDivisionGives) {
  nApp::tLatLon p(90.0, 0.0);
  p.moveByMeters(1.0, 0.0);
  EXPECT_EQ(p.lat, 90.0);
  // cos(90 degrees) is about 6e-17, not 0: a huge but finite step.
  EXPECT_GT(std::fabs(p.lon), 1e6);
}

// Distance through the sphere, not along it. Two points at the same place and different altitudes
// are exactly the altitude difference apart.
TEST(LngLatAlt, ChordDistance) {
  struct Case { const char* name; tLngLatAlt a; tLngLatAlt b; double metres; };
  const double r = nApp::kEarthRadiusM;
  const Case kCases[] = {
      {"same point", {45.0, 10.0, 100.0}, {45.0, 10.0, 100.0}, 0.0},
      {"straight up", {45.0, 10.0, 0.0}, {45.0, 10.0, 1000.0}, 1000.0},
      {"through the centre", {0.0, 0.0, 0.0}, {0.0, 180.0, 0.0}, 2.0 * r},
      {"pole to pole", {90.0, 0.0, 0.0}, {-90.0, 0.0, 0.0}, 2.0 * r},
      {"quarter turn on the equator", {0.0, 0.0, 0.0}, {0.0, 90.0, 0.0}, r * std::sqrt(2.0)},
      {"one degree chord", {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0},
       2.0 * r * std::sin(0.5 * nApp::kDegToRad)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.a.distanceBetween(c.b), c.metres, 1e-6);
    EXPECT_NEAR(c.b.distanceBetween(c.a), c.metres, 1e-6);
  }
}

TEST(LngLatAlt, MoveByMetersMovesTheAltitudeToo) {
  tLngLatAlt p(10.0, 20.0, 500.0);
  // The third argument is added to alt: 500 + (-200) = 300.
  p.moveByMeters(0.0, kOneDegreeM, -200.0);
  EXPECT_NEAR(p.latLon.lat, 11.0, 1e-9);
  EXPECT_NEAR(p.latLon.lon, 20.0, 1e-9);
  EXPECT_EQ(p.alt, 300.0);
  // Builds from a tLatLon plus an altitude.
  const tLngLatAlt fromPos(nApp::tLatLon(1.0, 2.0), 3.0);
  EXPECT_EQ(fromPos.latLon.lat, 1.0);
  EXPECT_EQ(fromPos.latLon.lon, 2.0);
  EXPECT_EQ(fromPos.alt, 3.0);
}

}  // namespace
