#include "proto/gnss_data.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// The classic GGA sample; its checksum 0x47 is right.
const std::string kGga =
    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
const std::string kGgaBody = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";

enum tField {
  kTime, kLat, kLon, kHeight, kGeoid, kDate, kSats, kSpeed, kCourse, kFix,
  kHdop, kVdop, kPdop, kTdop, kLatErr, kLonErr, kAltErr, kExtended, kSystem1, kSystem2,
};

double valueOf(const _tGnssData& s, tField field) {
  switch (field) {
    case kTime: return s.time;
    case kLat: return s.latitude;
    case kLon: return s.longitude;
    case kHeight: return s.height;
    case kGeoid: return s.geoidSeparation;
    case kDate: return s.date;
    case kSats: return s.satellites;
    case kSpeed: return s.speed;
    case kCourse: return s.course;
    case kFix: return s.fixQuality;
    case kHdop: return s.hdop;
    case kVdop: return s.vdop;
    case kPdop: return s.pdop;
    case kTdop: return s.tdop;
    case kLatErr: return s.latError;
    case kLonErr: return s.lonError;
    case kAltErr: return s.altError;
    case kExtended: return s.extendedSentence;
    case kSystem1: return s.satellitesPerSystem[1];
    case kSystem2: return s.satellitesPerSystem[2];
  }
  return -1;
}

constexpr uint32_t kGgaFlags = kGnssFlagTime | kGnssFlagLatitude | kGnssFlagLongitude |
                               kGnssFlagFixQuality | kGnssFlagSatellites | kGnssFlagHdop |
                               kGnssFlagHeight;
constexpr uint32_t kRmcFlags = kGnssFlagTime | kGnssFlagLatitude | kGnssFlagLongitude |
                               kGnssFlagSpeed | kGnssFlagCourse | kGnssFlagDate |
                               kGnssFlagExtended;
constexpr double kLat4807 = 48.0 + 7.038 / 60.0;
constexpr double kLon01131 = 11.0 + 31.0 / 60.0;

struct Case {
  const char* name;
  std::string line;
  bool accepted;
  uint32_t flags;  // of a state that was empty before
  std::vector<std::pair<tField, double>> values;
};

const Case kCases[] = {
    {"GGA sample", kGga, true, kGgaFlags,
     {{kTime, 123519000}, {kLat, kLat4807}, {kLon, kLon01131}, {kFix, 1}, {kSats, 8},
      {kHdop, 0.9}, {kHeight, 545.4 + 46.9}, {kGeoid, 46.9}}},
    {"GGA sample, wrong checksum", kGgaBody + "*48", false, 0, {}},
    {"GGA with line end", kGga + "\r\n", true, kGgaFlags, {{kTime, 123519000}}},
    {"GLONASS talker", "$GLGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*5B",
     true, kGgaFlags, {{kLat, kLat4807}}},
    {"combined talker", "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59",
     true, kGgaFlags, {{kLat, kLat4807}}},
    {"talker not beginning with G",
     "$BDGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*56", false, 0, {}},
    {"GGA south west, lower case, fraction of a second, no HDOP",
     "$GPGGA,123519.25,4807.038,s,01131.000,w,2,12,99.99,545.4,m,46.9,m,,*60", true,
     kGgaFlags & ~kGnssFlagHdop,
     {{kTime, 123519250}, {kLat, -kLat4807}, {kLon, -kLon01131}, {kFix, 2}, {kSats, 12}}},
    {"bad hemisphere drops the position, feet drop the height",
     "$GPGGA,123519,4807.038,X,01131.000,E,1,08,0.9,545.4,M,46.9,F,,*5A", true,
     kGgaFlags & ~(kGnssFlagLatitude | kGnssFlagLongitude | kGnssFlagHeight), {}},
    {"GGA without a fix", "$GPGGA,,,,,,0,00,99.99,,,,,,*48", true,
     kGnssFlagFixQuality | kGnssFlagSatellites, {{kFix, 0}, {kSats, 0}}},
    {"GGA one piece short",
     "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,*6B", false, 0, {}},
    {"GSA", "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39", true,
     kGnssFlagSatellites | kGnssFlagPdop | kGnssFlagHdop | kGnssFlagVdop | kGnssFlagExtended,
     {{kSats, 5}, {kPdop, 2.5}, {kHdop, 1.3}, {kVdop, 2.1}, {kExtended, 0}}},
    {"GSA with system id", "$GNGSA,A,3,65,66,,,,,,,,,,,1.8,1.0,1.5,2*3D", true,
     kGnssFlagSatellites | kGnssFlagPdop | kGnssFlagHdop | kGnssFlagVdop | kGnssFlagExtended,
     {{kSats, 2}, {kSystem2, 0x82}, {kSystem1, 0}, {kExtended, 1}}},
    {"GSA with unknown system id, no VDOP", "$GNGSA,A,3,65,66,,,,,,,,,,,1.8,1.0,99.99,7*3C",
     true, kGnssFlagSatellites | kGnssFlagPdop | kGnssFlagHdop | kGnssFlagExtended,
     {{kSystem2, 0}, {kExtended, 1}}},
    {"GST reads four characters of each error",
     "$GPGST,172814.0,0.006,0.023,0.020,273.6,0.023,0.020,0.031*6A", true, kGnssFlagErrors,
     {{kLatErr, 0.02}, {kLonErr, 0.02}, {kAltErr, 0.03}}},
    {"GST without altitude error", "$GPGST,172814.0,0.006,0.023,0.020,273.6,1.5,2.25,*74",
     true, 0, {}},
    {"RMC with mode", "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A*07",
     true, kRmcFlags,
     {{kTime, 123519000}, {kLat, kLat4807}, {kLon, kLon01131}, {kSpeed, 22.4},
      {kCourse, 84.4}, {kDate, 230394}, {kExtended, 0}}},
    {"RMC with navigation status",
     "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A,V*63", true,
     kRmcFlags, {{kExtended, 1}}},
    {"RMC of 13 pieces",
     "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", false, 0, {}},
    {"RMC negative speed, course above 360, day 32",
     "$GPRMC,123519,A,4807.038,N,01131.000,E,-1.0,360.5,320000,003.1,W,A*29", true,
     kRmcFlags & ~(kGnssFlagSpeed | kGnssFlagCourse | kGnssFlagDate), {}},
    {"PUBX,00",
     "$PUBX,00,081350.00,4717.11321,N,00833.91519,E,546.589,G3,2.1,2.0,0.007,77.52,0.007,,0.92,"
     "1.19,0.77,9,0,0*59",
     true,
     kGnssFlagTime | kGnssFlagLatitude | kGnssFlagLongitude | kGnssFlagCourse | kGnssFlagHdop |
         kGnssFlagVdop | kGnssFlagTdop | kGnssFlagSatellites,
     {{kTime, 81350000}, {kLat, 47.0 + 17.11321 / 60.0}, {kLon, 8.0 + 33.91519 / 60.0},
      {kCourse, 77.52}, {kHdop, 0.92}, {kVdop, 1.19}, {kTdop, 0.77}, {kSats, 9}}},
    {"PUBX,00 without a fix",
     "$PUBX,00,081350.00,4717.11321,N,00833.91519,E,546.589,NF,2.1,2.0,0.007,77.52,0.007,,0.92,"
     "1.19,0.77,9,0,0*25",
     false, 0, {}},
    {"PUBX,03",
     "$PUBX,03,081350.00,4717.11321,N,00833.91519,E,546.589,G3,2.1,2.0,0.007,77.52,0.007,,0.92,"
     "1.19,0.77,9,0,0*5A",
     false, 0, {}},
    {"GSV, lower-case checksum", "$GPGSV,1,1,02,01,40,083,46,02,17,308,41*7d", true, 0, {}},
    {"VTG", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K*48", true, 0, {}},
    {"no checksum", kGgaBody, false, 0, {}},
    {"star without digits", kGgaBody + "*", false, 0, {}},
    {"checksum not hexadecimal", kGgaBody + "*4G", false, 0, {}},
    {"line longer than the copy, right checksum",
     kGgaBody.substr(0, kGgaBody.size() - 1) + std::string(200, 'A') + ",*47", false, 0, {}},
    {"sentence name too short", "$*00", false, 0, {}},
    {"empty line", "", false, 0, {}},
};

TEST(GnssProcessInputLine, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    _tGnssData state{};
    EXPECT_EQ(gnssProcessInputLine(c.line.data(), c.line.size(), &state), c.accepted);
    EXPECT_EQ(state.flags, c.flags);
    for (const auto& [field, value] : c.values) {
      SCOPED_TRACE(field);
      // Relative to what a float holds; integer fields stay exact to well below one unit.
      EXPECT_NEAR(valueOf(state, field), value, 2e-7 * std::max(1.0, std::fabs(value)));
    }
  }
}

TEST(GnssPreprocessFrame, PieceLimit) {
  // An even number of extra commas leaves the checksum as it is.
  std::string most = kGgaBody + std::string(10, ',') + "*47";  // 25 pieces
  std::string tooMany = kGgaBody + std::string(11, ',') + "*6B";
  _tGnssFrame frame;
  EXPECT_TRUE(gnssPreprocessFrame(&frame, most.data(), most.size()));
  EXPECT_EQ(frame.pieceCount, kGnssMaxPieces);
  EXPECT_EQ(frame.type, kGnssGGA);
  EXPECT_STREQ(frame.pieces[frame.pieceCount - 1], "47");
  EXPECT_FALSE(gnssPreprocessFrame(&frame, tooMany.data(), tooMany.size()));
  EXPECT_EQ(frame.type, kGnssNone);
}

TEST(GnssPreprocessFrame, ReadsOnlyTheGivenLength) {
  // The checksum digits lie beyond the length handed in.
  _tGnssFrame frame;
  EXPECT_FALSE(gnssPreprocessFrame(&frame, kGga.data(), kGga.size() - 2));
  EXPECT_FALSE(gnssPreprocessFrame(&frame, nullptr, 10));
}

TEST(GnssUpdateState, MergesOnlyWhatASentenceCarries) {
  _tGnssData state{};
  ASSERT_TRUE(gnssProcessInputLine(kGga.data(), kGga.size(), &state));
  const _tGnssData afterGga = state;

  std::string wrong = kGgaBody + "*48";
  EXPECT_FALSE(gnssProcessInputLine(wrong.data(), wrong.size(), &state));
  EXPECT_EQ(std::memcmp(&state, &afterGga, sizeof(state)), 0);

  // A later time with a bad longitude hemisphere: the time moves on, the position stays.
  std::string partial = "$GPGGA,123520,4807.038,N,01131.000,Q,1,08,0.9,545.4,M,46.9,M,,*59";
  ASSERT_TRUE(gnssProcessInputLine(partial.data(), partial.size(), &state));
  EXPECT_EQ(state.time, 123520000);
  EXPECT_EQ(state.flags, kGgaFlags);
  EXPECT_DOUBLE_EQ(state.longitude, afterGga.longitude);

  const std::string rmc =
      "$GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W,A,V*63";
  ASSERT_TRUE(gnssProcessInputLine(rmc.data(), rmc.size(), &state));
  EXPECT_EQ(state.flags, kGgaFlags | kRmcFlags);
  EXPECT_EQ(state.time, 123519000);
  EXPECT_EQ(state.date, 230394);
  EXPECT_FLOAT_EQ(state.height, afterGga.height);  // RMC carries no height
  EXPECT_EQ(state.fixQuality, 1);
}

TEST(GnssUpdateState, ConstellationEntriesAccumulate) {
  _tGnssData state{};
  const std::string gsaSystem2 = "$GNGSA,A,3,65,66,,,,,,,,,,,1.8,1.0,1.5,2*3D";
  const std::string gsaPlain = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39";
  state.satellitesPerSystem[1] = 7 | kGnssSystemEntrySet;
  ASSERT_TRUE(gnssProcessInputLine(gsaSystem2.data(), gsaSystem2.size(), &state));
  ASSERT_TRUE(gnssProcessInputLine(gsaPlain.data(), gsaPlain.size(), &state));
  EXPECT_EQ(state.satellitesPerSystem[1], 7 | kGnssSystemEntrySet);
  EXPECT_EQ(state.satellitesPerSystem[2], 2 | kGnssSystemEntrySet);
  EXPECT_EQ(state.satellites, 5);
  EXPECT_EQ(state.extendedSentence, 0);  // the last GSA had no system id
}

TEST(GnssFieldParsers, Coordinates) {
  struct CoordCase {
    const char* text;
    const char* hemisphere;
    bool latitude;
    bool valid;
    double degrees;
  };
  const CoordCase cases[] = {
      {"4807.038", "N", true, true, kLat4807},
      {"4807.038", "S", true, true, -kLat4807},
      {"4807.038", "n", true, true, kLat4807},
      {"4807.038", "X", true, false, 0},
      {"4807.038", "NS", true, false, 0},
      {"4807.038", "", true, false, 0},
      {"9000.000", "N", true, true, 90.0},
      {"9000.001", "N", true, false, 0},
      {"0000.000", "S", true, true, 0.0},
      {"-4807.038", "N", true, false, 0},
      {"4807,038", "N", true, false, 0},
      {"", "N", true, false, 0},
      {"1e99", "N", true, false, 0},
      {"99999999999999999999999999999999999999999", "N", true, false, 0},
      {"01131.000", "W", false, true, -kLon01131},
      {"18000.000", "e", false, true, 180.0},
      {"18000.5", "E", false, false, 0},
      {"01131.000", "N", false, false, 0},
  };
  for (const CoordCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.hemisphere);
    _tGnssData state{};
    bool ok = c.latitude ? gnssParseLatitude(c.text, c.hemisphere, &state)
                         : gnssParseLongitude(c.text, c.hemisphere, &state);
    EXPECT_EQ(ok, c.valid);
    uint32_t flag = c.latitude ? kGnssFlagLatitude : kGnssFlagLongitude;
    EXPECT_EQ(state.flags, c.valid ? flag : 0u);
    if (c.valid) {
      EXPECT_NEAR(c.latitude ? state.latitude : state.longitude, c.degrees, 1e-9);
    }
  }
}

TEST(GnssFieldParsers, TimeAndDate) {
  struct TimeCase {
    const char* text;
    bool valid;
    int time;
  };
  const TimeCase times[] = {
      {"123519", true, 123519000}, {"123519.5", true, 123519500},
      {"000000.001", true, 1},     {"235959.9999", true, 235959999},
      {"240000", true, 240000000}, {"240000.001", false, 0},
      {"-000001", false, 0},       {"12:35", false, 0},
      {"", false, 0},              {"123519.00000000000000000000000000000000001", false, 0},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.text);
    _tGnssData state{};
    EXPECT_EQ(gnssParseTime(c.text, &state), c.valid);
    EXPECT_EQ(state.flags, c.valid ? uint32_t{kGnssFlagTime} : 0u);
    EXPECT_EQ(state.time, c.time);
  }
  const std::pair<const char*, bool> dates[] = {
      {"230394", true}, {"319999", true}, {"320000", false}, {"-10101", false}, {"2303a4", false}};
  for (const auto& [text, valid] : dates) {
    SCOPED_TRACE(text);
    _tGnssData state{};
    EXPECT_EQ(gnssParseDate(text, &state), valid);
    EXPECT_EQ(gnssHasFlag(&state, kGnssFlagDate), valid);
  }
}

TEST(GnssState, IsFixed) {
  for (int quality = -1; quality <= 7; ++quality) {
    SCOPED_TRACE(quality);
    _tGnssData state{};
    state.fixQuality = quality;
    EXPECT_FALSE(gnssIsFixed(&state));  // flag not set
    state.flags = kGnssFlagFixQuality;
    EXPECT_EQ(gnssIsFixed(&state), quality >= 1 && quality <= 5);
  }
}

TEST(GnssState, FlagsAndPosition) {
  _tGnssData state{};
  state.flags = kGnssFlagLatitude;
  EXPECT_FALSE(gnssHasPosition(&state));
  EXPECT_TRUE(gnssHasFlag(&state, kGnssFlagLatitude | kGnssFlagLongitude));
  EXPECT_FALSE(gnssHasFlag(&state, kGnssFlagLongitude));
  state.flags |= kGnssFlagLongitude;
  EXPECT_TRUE(gnssHasPosition(&state));
}

TEST(GnssTimeToMs, Values) {
  EXPECT_EQ(gnssTimeToMs(123519000), ((12 * 60 + 35) * 60 + 19) * 1000);
  EXPECT_EQ(gnssTimeToMs(235959999), 24 * 3600 * 1000 - 1);
  EXPECT_EQ(gnssTimeToMs(0), 0);
}

TEST(GnssCalculateConstrolSum, LeavesOutTheDollar) {
  const std::string body = kGgaBody;
  EXPECT_EQ(gnssCalculateConstrolSum(body.data(), body.size()), 0x47);
  EXPECT_EQ(gnssCalculateConstrolSum("$", 1), 0);
  EXPECT_EQ(gnssCalculateConstrolSum("$A", 2), 'A');
  EXPECT_EQ(gnssCalculateConstrolSum("", 0), 0);
}

TEST(GnssWriteIsoTimestamp, Table) {
  _tGnssData state{};
  state.flags = kGnssFlagDate | kGnssFlagTime;
  state.date = 230394;
  state.time = 123519250;
  struct TsCase {
    const char* name;
    uint32_t flags;
    int64_t timestampUs;
    size_t size;
    const char* text;
  };
  const TsCase cases[] = {
      {"time from the state", kGnssFlagDate | kGnssFlagTime, kGnssTimeFromState,
       kGnssIsoTimestampSize, "2094-03-23T12:35:19.250Z"},
      {"time from the timestamp", kGnssFlagDate, 3723004000, kGnssIsoTimestampSize,
       "2094-03-23T01:02:03.004Z"},
      {"no date", kGnssFlagTime, kGnssTimeFromState, kGnssIsoTimestampSize, ""},
      {"no time in the state", kGnssFlagDate, kGnssTimeFromState, kGnssIsoTimestampSize, ""},
      {"small buffer", kGnssFlagDate | kGnssFlagTime, kGnssTimeFromState, 11, "2094-03-23"},
  };
  for (const TsCase& c : cases) {
    SCOPED_TRACE(c.name);
    state.flags = c.flags;
    char buffer[kGnssIsoTimestampSize];
    std::memset(buffer, 'x', sizeof(buffer));
    int length = gnssWriteIsoTimestamp(&state, c.timestampUs, buffer, c.size);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.text)));
  }
}

// A comma as decimal separator in the process locale must not change what is read.
TEST(GnssProcessInputLine, IndependentOfLocale) {
  const std::string kLocale = "de_DE.UTF-8";
  if (std::setlocale(LC_NUMERIC, kLocale.c_str()) == nullptr) {
    // Build the locale for this test alone when the system has its sources; once loaded,
    // its files are no longer needed.
    std::string dir = testing::TempDir() + "gnss_locale_" + std::to_string(getpid());
    std::string build = "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/" +
                        kLocale + " >/dev/null 2>&1";
    bool built = std::system(build.c_str()) == 0;
    if (built) {
      setenv("LOCPATH", dir.c_str(), 1);
      built = std::setlocale(LC_NUMERIC, kLocale.c_str()) != nullptr;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (!built) GTEST_SKIP() << "no locale with a decimal comma";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  _tGnssData state{};
  bool accepted = gnssProcessInputLine(kGga.data(), kGga.size(), &state);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_TRUE(accepted);
  EXPECT_NEAR(state.latitude, kLat4807, 1e-9);
  EXPECT_FLOAT_EQ(state.hdop, 0.9f);
  EXPECT_FLOAT_EQ(state.height, 545.4f + 46.9f);
}

}  // namespace
