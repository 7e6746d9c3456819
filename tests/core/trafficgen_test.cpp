#include "trafficgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "proto/positions.h"
#include "unit_cutter.h"

namespace {

bool isBinary(tTrafficFormat format) {
  return format == tTrafficFormat::kAsterix || format == tTrafficFormat::kGdl90 ||
         format == tTrafficFormat::kMavlink;
}

constexpr double kPositionToleranceDeg = 3e-5;  // GDL90's 24-bit coordinates, the coarsest
constexpr double kAltitudeToleranceFt = 25.0;   // GDL90 and ASTERIX flight-level steps

// Every generated unit is cut as one unit (a noise line as one dropped byte each) whose
// report says what the generator meant.
void expectAccountedFor(std::vector<_tTrafficUnit> const& units, std::vector<tCutUnit> const& cuts) {
  size_t next = 0;
  for (size_t u = 0; u < units.size(); ++u) {
    const _tTrafficUnit& unit = units[u];
    SCOPED_TRACE("unit " + std::to_string(u) + " of second " + std::to_string(unit.second) +
                 " (" + trafficgenFormatName(unit.format) + ")");
    if (unit.kind == _tTrafficUnit::kGarbage) {
      for (const char byte : unit.bytes) {
        ASSERT_LT(next, cuts.size());
        EXPECT_EQ(cuts[next].flags, tProcessFlagSet(tProcessFlags::kText));
        EXPECT_EQ(cuts[next].text, std::string(1, byte));
        ++next;
      }
      continue;
    }
    ASSERT_LT(next, cuts.size());
    const tCutUnit& cut = cuts[next++];
    EXPECT_EQ(cut.flags, isBinary(unit.format) ? tProcessFlagSet(tProcessFlags::kBinary)
                                               : tProcessFlagSet(tProcessFlags::kRecord));
    EXPECT_EQ(cut.text, trafficgenRecordedText(unit));
    const tProtoFrame& f = cut.frame;
    ASSERT_TRUE(f.valid);
    switch (unit.kind) {
      case _tTrafficUnit::kTime:
        EXPECT_EQ(f.kind, tProtoFrame::kTime);
        EXPECT_EQ(f.time, unit.timeOfDay);
        break;
      case _tTrafficUnit::kOwnPosition:
        EXPECT_EQ(f.kind, tProtoFrame::kOwnPosition);
        EXPECT_NEAR(f.pos.lat, unit.lat, kPositionToleranceDeg);
        EXPECT_NEAR(f.pos.lon, unit.lon, kPositionToleranceDeg);
        EXPECT_NEAR(f.getAlt(), unit.altFt, kAltitudeToleranceFt);
        break;
      case _tTrafficUnit::kAircraft:
        EXPECT_EQ(f.kind, tProtoFrame::kAircraft);
        EXPECT_EQ(f.icao, unit.icao);
        EXPECT_EQ(f.ident, unit.ident);
        EXPECT_NEAR(f.pos.lat, unit.lat, kPositionToleranceDeg);
        EXPECT_NEAR(f.pos.lon, unit.lon, kPositionToleranceDeg);
        // ASTERIX gives the geometric height when it has one, the others the pressure altitude.
        if (std::isnan(f.altBaro)) {
          EXPECT_NEAR(f.altGeo, unit.altGeoFt, kAltitudeToleranceFt);
        } else {
          EXPECT_NEAR(f.altBaro, unit.altFt, kAltitudeToleranceFt);
        }
        break;
      case _tTrafficUnit::kGarbage:
        break;
    }
  }
  EXPECT_EQ(next, cuts.size()) << "the cutter found units the generator did not write";
}

struct tCase {
  const char* name;
  tTrafficFormat format;
  bool garbage;
};

const tCase kCases[] = {
    {"text", tTrafficFormat::kText, false},
    {"asterix", tTrafficFormat::kAsterix, false},
    {"gdl90", tTrafficFormat::kGdl90, false},
    {"mavlink", tTrafficFormat::kMavlink, false},
    {"lxr", tTrafficFormat::kLxr, false},
    {"mix", tTrafficFormat::kMix, false},
    {"mix with noise", tTrafficFormat::kMix, true},
    {"gdl90 with noise", tTrafficFormat::kGdl90, true},
};

TEST(Trafficgen, EveryUnitDecodesAsGenerated) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    _tTrafficScenario scenario;
    scenario.format = c.format;
    scenario.garbage = c.garbage;
    scenario.aircraft = 12;
    scenario.seconds = 40;
    scenario.seed = 7;
    const auto units = trafficgenUnits(scenario);
    const bool hasNoise = std::any_of(units.begin(), units.end(), [](_tTrafficUnit const& u) {
      return u.kind == _tTrafficUnit::kGarbage;
    });
    EXPECT_EQ(hasNoise, c.garbage);
    ASSERT_EQ(trafficgenStream(scenario).size(), [&] {
      size_t n = 0;
      for (const auto& u : units) n += u.bytes.size();
      return n;
    }());
    expectAccountedFor(units, cutAll(trafficgenStream(scenario), 1));
    if (HasFailure()) return;  // one broken format would repeat the same failure per unit
  }
}

// A played log goes through the cutter like the device stream: its banners are text, and
// between them come exactly the units of the stream.
TEST(Trafficgen, LogHoldsTheStreamsUnitsBetweenBanners) {
  _tTrafficScenario scenario;
  scenario.garbage = true;
  scenario.seconds = 30;
  std::vector<std::string> expected = {"\r", "\n",
                                       "L --------------------- Log started: 2024.06.01 | "
                                       "12:00:00 ---------------------\n",
                                       "\r", "\n"};
  for (const auto& cut : cutAll(trafficgenStream(scenario), 2)) expected.push_back(cut.text);
  for (const char* text : {"\r", "\n", "\r", "\n",
                           "L --------------------- Log stopped: 2024.06.01 | 12:00:30 "
                           "---------------------\n"}) {
    expected.push_back(text);
  }
  std::vector<std::string> got;
  for (const auto& cut : cutAll(trafficgenLog(scenario), 3)) got.push_back(cut.text);
  EXPECT_EQ(got, expected);
}

TEST(Trafficgen, SameSeedSameBytesOtherSeedOtherBytes) {
  _tTrafficScenario a;
  a.garbage = true;
  _tTrafficScenario b = a;
  EXPECT_EQ(trafficgenStream(a), trafficgenStream(b));
  b.seed = a.seed + 1;
  EXPECT_NE(trafficgenStream(a), trafficgenStream(b));
}

// Every aircraft reports once a second with a distinct address, and moves and climbs as
// aircraft do; a mix uses every format; no line reaches the cutter's 200-byte limit.
TEST(Trafficgen, AircraftFlyPlausibleTracks) {
  constexpr double kMaxStepM = 600.0 * 0.514444 + 1.0;  // 600 kt for one second
  constexpr double kMinStepM = 100.0 * 0.514444;
  constexpr double kMaxClimbFtPerS = 2500.0 / 60.0 + 0.01;
  constexpr size_t kCutterLineLimit = 200;
  _tTrafficScenario scenario;
  scenario.aircraft = 25;
  scenario.seconds = 600;
  const auto units = trafficgenUnits(scenario);

  std::map<uint32_t, std::vector<const _tTrafficUnit*>> tracks;
  std::set<tTrafficFormat> formats;
  for (const auto& unit : units) {
    formats.insert(unit.format);
    if (unit.format == tTrafficFormat::kText || unit.format == tTrafficFormat::kLxr) {
      EXPECT_LT(unit.bytes.size(), kCutterLineLimit) << unit.bytes;
    }
    if (unit.kind == _tTrafficUnit::kAircraft) tracks[unit.icao].push_back(&unit);
  }
  EXPECT_EQ(formats.size(), 5u);
  ASSERT_EQ(tracks.size(), scenario.aircraft);
  for (const auto& [icao, track] : tracks) {
    SCOPED_TRACE(icao);
    ASSERT_NE(icao, 0u);
    ASSERT_EQ(track.size(), scenario.seconds);
    for (size_t i = 1; i < track.size(); ++i) {
      ASSERT_EQ(track[i]->second, i);
      const double stepM = nApp::tLatLon(track[i]->lat, track[i]->lon)
                               .flatDistanceFrom(nApp::tLatLon(track[i - 1]->lat, track[i - 1]->lon));
      EXPECT_GT(stepM, kMinStepM);
      EXPECT_LT(stepM, kMaxStepM);
      EXPECT_LE(std::fabs(track[i]->altFt - track[i - 1]->altFt), kMaxClimbFtPerS);
      EXPECT_GE(track[i]->altFt, 1500.0);
      EXPECT_LE(track[i]->altFt, 41000.0);
    }
  }
}

TEST(Trafficgen, FormatNames) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tTrafficFormat parsed = tTrafficFormat::kText;
    ASSERT_TRUE(trafficgenParseFormat(trafficgenFormatName(c.format), &parsed));
    EXPECT_EQ(parsed, c.format);
  }
  tTrafficFormat unchanged = tTrafficFormat::kLxr;
  EXPECT_FALSE(trafficgenParseFormat("MIX", &unchanged));
  EXPECT_EQ(unchanged, tTrafficFormat::kLxr);
}

}  // namespace
