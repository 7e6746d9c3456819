/*
 * Tests the LXR comma-separated record code in both directions. lxrParseFrame turns a line into a
 * tLxrData, and tProtoFrame turns that record into a position report. The lxrSet and lxrUpdate
 * setters fill a record, and lxrCreateFrame builds a line from it. Parse tests start from a
 * version-2 base record and change single columns; built lines are parsed again to check they
 * survive the trip. Some setters depend on program-wide visibility switches, so every test that
 * turns one on turns it off again, and fullRecord leaves them all off. A last test compares the
 * parser with nReferenceLxr on random lines.
 */
#include "proto/proto_lxr_csv.h"
#include "proto/reference_lxr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "proto/comma_locale.h"
#include "proto/gnss_data.h"
#include "proto/proto_frame.h"

namespace {

using ::testing::NanSensitiveDoubleNear;

constexpr size_t kColumns = 40;  // a record of version 2
constexpr double kSinglePrecision = 1e-6;  // minutes and seconds are single precision

// A version-2 record with a fix at 45.5 N, 10.0 E, 350; columns are 1-based.
std::vector<std::string> baseColumns() {
  // Index 0 stays unused so that c[n] is column n; every column not set below is empty text.
  std::vector<std::string> c(kColumns + 1);
  c[1] = "02";
  c[2] = "S";
  // Time is counted in ticks of 1/128 second, so 128 ticks read as 1,000,000 microseconds.
  c[3] = "00000128";
  c[4] = "ID1";
  c[5] = "G";
  // Coordinates are degrees, minutes, seconds and milliseconds with a hemisphere letter: 010 00 00
  // 000 E is 10.0 and 45 30 00 000 N is 45.5.
  c[6] = "0100000000E";
  c[7] = "453000000N";
  c[8] = "350.00";
  c[15] = "0007";
  c[16] = "CALL";
  c[37] = "42";
  return c;
}

// Writes columns 1 to columns, each followed by a comma, so the line ends in a comma and has no
// line end.
std::string join(const std::vector<std::string>& c, size_t columns = kColumns) {
  std::string line;
  for (size_t i = 1; i <= columns; ++i) line += c[i] + ",";
  return line;
}

// Version 1 has 39 columns: column 37 is followed by columns 39 and 40.
std::string versionOneLine() {
  std::vector<std::string> c(kColumns + 1);
  c[1] = "01";
  c[5] = "N";
  c[15] = "0001";
  c[37] = "42";
  c[38] = "E2";
  c[39] = "E3";
  // Joined with 39 columns, E2 lands in the 38th place, which a version-1 record reads as column
  // 39.
  return join(c, kColumns - 1) + "\r\n";
}

// Starts from the base record and replaces only the columns named in changes, keyed by 1-based
// column number.
std::string lineWith(const std::map<int, std::string>& changes) {
  std::vector<std::string> c = baseColumns();
  for (const auto& [column, text] : changes) c[column] = text;
  return join(c);
}

// Fails the running test unless the parser reports success; the table cases show it succeeds even
// for an empty line.
tLxrData parse(const std::string& line) {
  tLxrData record;
  memset(&record, 0x5A, sizeof record);  // the parser must zero what it does not fill
  EXPECT_TRUE(lxrParseFrame(line.c_str(), &record));
  return record;
}

// A report is valid only with the upper-case fix marker G, and it has a position only when both
// coordinate texts hold digits.
TEST(LxrReport, Table) {
  struct Case {
    const char* name;
    std::string line;
    bool valid;
    double lat, lon, altGeo;  // NaN: unset
    const char* ident;
  };
  const std::string base = join(baseColumns());
  // The 1e39 altitude overflows a float, so the report keeps its position but has no altitude; a
  // line ending right after the altitude leaves the ident empty.
  const Case kCases[] = {
      {"fix north east", base, true, 45.5, 10.0, 350, "CALL"},
      {"fix south west", lineWith({{6, "0100000000W"}, {7, "453000000S"}}), true, -45.5, -10.0, 350,
       "CALL"},
      {"minutes, seconds and milliseconds", lineWith({{6, "1794530500W"}, {7, "001530250N"}}), true,
       (15 + 30.25 / 60) / 60, -(179 + (45 + 30.5 / 60) / 60), 350, "CALL"},
      {"no fix", lineWith({{5, "N"}}), false, NAN, NAN, NAN, ""},
      {"empty fix marker", lineWith({{5, ""}}), false, NAN, NAN, NAN, ""},
      {"lower-case marker", lineWith({{5, "g"}}), false, NAN, NAN, NAN, ""},
      {"empty latitude gives no position", lineWith({{7, ""}}), true, NAN, NAN, 350, "CALL"},
      {"empty longitude gives no position", lineWith({{6, ""}}), true, NAN, NAN, 350, "CALL"},
      {"latitude without digits", lineWith({{7, "N"}}), true, NAN, NAN, 350, "CALL"},
      {"no ident", lineWith({{16, ""}}), true, 45.5, 10.0, 350, ""},
      {"ident cut to eight", lineWith({{16, "CALLSIGN9"}}), true, 45.5, 10.0, 350, "CALLSIGN"},
      {"line ends after the altitude", "02,S,00000128,ID1,G,0100000000E,453000000N,350\r\n", true,
       45.5, 10.0, 350, ""},
      {"altitude out of float range", lineWith({{8, "1e39"}}), true, 45.5, 10.0, NAN, "CALL"},
      {"empty line", "", false, NAN, NAN, NAN, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case expects fromLxr set, an ICAO address of 0 and no barometric altitude, whatever
    // the line holds.
    const tProtoFrame f(parse(c.line));
    EXPECT_TRUE(f.fromLxr);
    EXPECT_EQ(f.valid, c.valid);
    EXPECT_EQ(f.kind, c.valid ? tProtoFrame::kOwnPosition : tProtoFrame::kNone);
    EXPECT_EQ(f.ident, c.ident);
    EXPECT_THAT(f.pos.lat, NanSensitiveDoubleNear(c.lat, kSinglePrecision));
    EXPECT_THAT(f.pos.lon, NanSensitiveDoubleNear(c.lon, kSinglePrecision));
    EXPECT_THAT(f.altGeo, NanSensitiveDoubleNear(c.altGeo, kSinglePrecision));
    EXPECT_EQ(f.icao, 0u);
    EXPECT_TRUE(std::isnan(f.altBaro));
  }
}

TEST(LxrParse, Columns) {
  struct Case {
    const char* name;
    std::string line;
    std::function<void(const tLxrData&)> check;
  };
  // An empty count column reads as 1 but a missing one as 0, and counts or static numbers past 32
  // bits fall back to those defaults. Times are tick counts scaled by 1,000,000/128 and truncated:
  // 3 ticks are 23437.5 microseconds, stored as 23437, and 2147483647 ticks give 16777215992187.
  const Case kCases[] = {
      {"base record", join(baseColumns()),
       [](const tLxrData& r) {
         EXPECT_EQ(r.version, 2);
         EXPECT_EQ(r.statisticsChar, 'S');
         EXPECT_EQ(r.timeUs, 1000000);
         EXPECT_STREQ(r.uniqueIdent, "ID1");
         EXPECT_EQ(r.fix, 'G');
         EXPECT_STREQ(r.longitude, "0100000000E");
         EXPECT_STREQ(r.latitude, "453000000N");
         EXPECT_EQ(r.altitude, 350.0f);
         for (float v : r.gnssValues) EXPECT_EQ(v, 0.0f);  // empty reals stay zero
         EXPECT_EQ(r.statisticsCount, 1);
         EXPECT_STREQ(r.staticText1, "CALL");
         EXPECT_STREQ(r.staticText2, "");
         EXPECT_EQ(r.staticChar, '\0');
         EXPECT_EQ(r.staticNumber, 42);
         EXPECT_STREQ(r.extraText3, "");
         EXPECT_EQ(r.reserved, 0);
       }},
      {"empty count is one", lineWith({{14, ""}}),
       [](const tLxrData& r) { EXPECT_EQ(r.statisticsCount, 1); }},
      {"count given", lineWith({{14, "5"}}), [](const tLxrData& r) { EXPECT_EQ(r.statisticsCount, 5); }},
      {"count zero", lineWith({{14, "0"}}), [](const tLxrData& r) { EXPECT_EQ(r.statisticsCount, 0); }},
      {"count beyond 32 bits is one", lineWith({{14, "99999999999"}}),
       [](const tLxrData& r) { EXPECT_EQ(r.statisticsCount, 1); }},
      {"empty static number is zero", lineWith({{37, ""}}),
       [](const tLxrData& r) { EXPECT_EQ(r.staticNumber, 0); }},
      {"static number beyond 32 bits is zero", lineWith({{37, "-99999999999"}}),
       [](const tLxrData& r) { EXPECT_EQ(r.staticNumber, 0); }},
      {"negative static number", lineWith({{37, "-17"}}),
       [](const tLxrData& r) { EXPECT_EQ(r.staticNumber, -17); }},
      {"time of three ticks", lineWith({{3, "3"}}), [](const tLxrData& r) { EXPECT_EQ(r.timeUs, 23437); }},
      {"negative time", lineWith({{3, "-128"}}), [](const tLxrData& r) { EXPECT_EQ(r.timeUs, -1000000); }},
      {"empty time", lineWith({{3, ""}}), [](const tLxrData& r) { EXPECT_EQ(r.timeUs, 0); }},
      {"largest time", lineWith({{3, "2147483647"}}),
       [](const tLxrData& r) { EXPECT_EQ(r.timeUs, 16777215992187LL); }},
      {"version keeps its low eight bits", lineWith({{1, "258"}}),
       [](const tLxrData& r) { EXPECT_EQ(r.version, 2); }},
      {"real beyond float range", lineWith({{35, "1e39"}, {36, "-1e39"}}),
       [](const tLxrData& r) {
         // Values past float range in either direction read as NaN, not as infinities.
         EXPECT_TRUE(std::isnan(r.pressure));
         EXPECT_TRUE(std::isnan(r.temperature));
       }},
      {"reals with trailing text", lineWith({{25, "12.5kt"}, {26, " -0.25"}, {27, "x"}}),
       [](const tLxrData& r) {
         // Reals read a leading number and ignore what follows: 12.5kt gives 12.5, a leading space
         // is skipped, and x with no number gives 0.
         EXPECT_EQ(r.waypointValue, 12.5f);
         EXPECT_EQ(r.accelerometer[0], -0.25f);
         EXPECT_EQ(r.accelerometer[1], 0.0f);
       }},
      {"character columns take the first character", lineWith({{2, "XY"}, {18, "Q"}, {22, "z"}}),
       [](const tLxrData& r) {
         // Only the first character of a character column is kept; column 22 maps to
         // flightInfo[3], and the other flight-info places stay zero.
         EXPECT_EQ(r.statisticsChar, 'X');
         EXPECT_EQ(r.staticChar, 'Q');
         EXPECT_EQ(r.flightInfo[3], 'z');
         EXPECT_EQ(r.flightInfo[0], '\0');
       }},
      {"texts cut to their fields",
       lineWith({{4, std::string(70, 'u')}, {6, "0123456789012345E"}, {17, std::string(30, 't')},
                 {38, "ABCDEFGHIJKL"}}),
       [](const tLxrData& r) {
         // Over-long texts are cut to the field: 70 characters keep 59, the 17-character longitude
         // keeps 12, 30 keep 20 and 12 keep 10.
         EXPECT_EQ(std::string(r.uniqueIdent), std::string(59, 'u'));
         EXPECT_STREQ(r.longitude, "012345678901");
         EXPECT_EQ(std::string(r.staticText2), std::string(20, 't'));
         EXPECT_STREQ(r.extraText1, "ABCDEFGHIJ");
         EXPECT_STREQ(r.staticText1, "CALL");  // later columns keep their places
       }},
      {"version 1 has no column 38", versionOneLine(),
       [](const tLxrData& r) {
         // In a version-1 line the 38th place is read as column 39, so extraText1 stays empty.
         EXPECT_EQ(r.version, 1);
         EXPECT_EQ(r.staticNumber, 42);
         EXPECT_STREQ(r.extraText1, "");
         EXPECT_STREQ(r.extraText2, "E2");
         EXPECT_STREQ(r.extraText3, "E3");
       }},
      {"last column ends at the line end", join(baseColumns(), kColumns - 1) + "E3\r\n",
       [](const tLxrData& r) {
         // Text running up to the line end with no trailing comma still counts as the last column.
         EXPECT_STREQ(r.extraText2, "");
         EXPECT_STREQ(r.extraText3, "E3");
       }},
      {"line ends early", "02,S,00000128,ID1,G",
       [](const tLxrData& r) {
         // Columns past the end read as zero, so the count is 0 here, unlike the 1 that an empty
         // but present count column gives.
         EXPECT_EQ(r.fix, 'G');
         EXPECT_STREQ(r.longitude, "");
         EXPECT_EQ(r.altitude, 0.0f);
         EXPECT_EQ(r.statisticsCount, 0);
         EXPECT_EQ(r.staticNumber, 0);
       }},
      {"nothing after a line end is read", "02,S,3\n,ID1,G,0100000000E,453000000N,350,",
       [](const tLxrData& r) {
         // The newline ends column 3 and the record, so the columns after it stay empty.
         EXPECT_EQ(r.timeUs, 23437);
         EXPECT_STREQ(r.uniqueIdent, "");
         EXPECT_EQ(r.fix, '\0');
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check(parse(c.line));
  }
}

// The parser reads nothing past the length it is given, terminated or not.
TEST(LxrParse, StopsAtTheGivenLength) {
  const std::string line = join(baseColumns());
  // Four characters into 453000000N, so the buffer ends inside column 7.
  const size_t cut = line.find("453000000N") + 4;  // inside column 7
  // The copy has no terminator; the length passed is all the parser may read.
  auto exact = std::make_unique<char[]>(cut);
  memcpy(exact.get(), line.data(), cut);
  tLxrData record;
  EXPECT_TRUE(lxrParseFrame(exact.get(), cut, &record));
  EXPECT_STREQ(record.longitude, "0100000000E");
  // The latitude keeps the four characters up to the cut, and the altitude column after it is
  // never reached.
  EXPECT_STREQ(record.latitude, "4530");
  EXPECT_EQ(record.altitude, 0.0f);

  // Fourteen bytes with a NUL inside column 4: the parser stops at the NUL, so the ident is ID and
  // the G after it is not read.
  const std::string withNul = std::string("02,S,1,ID\0X,G,", 14);
  EXPECT_TRUE(lxrParseFrame(withNul.data(), withNul.size(), &record));
  EXPECT_STREQ(record.uniqueIdent, "ID");
  EXPECT_EQ(record.fix, '\0');
}

// A GNSS sample with a fix; the record's altitude becomes height minus separation.
_tGnssData fixAt(double lat, double lon, float height, float separation) {
  _tGnssData gnss{};
  gnss.flags = kGnssFlagFixQuality | kGnssFlagLatitude | kGnssFlagLongitude | kGnssFlagHeight;
  gnss.fixQuality = 1;
  gnss.latitude = lat;
  gnss.longitude = lon;
  gnss.height = height;
  gnss.geoidSeparation = separation;
  return gnss;
}

// A record filled through the setters, with every program-wide switch on.
tLxrData fullRecord() {
  // Both switches must be on before the setters they gate, or flight info and waypoint would stay
  // empty.
  lxrSetNextWaypointVisibility(true);
  lxrSetFlightInfoVisiblity(true);
  tLxrData r{};
  lxrSetStaticInfo(&r, 2, "CALL", 'X', "TYPE", 42);
  lxrSetUniqueObjectIdent(&r, "ID1");
  // 1000000 microseconds appear as 00000128 ticks in kFullLine.
  lxrUpdateMessageStatistics(&r, 'S', 1000000, 1);
  lxrUpdateFlightInfo(&r, 'a', 'b', 'c', 'd');
  const _tGnssData gnss = fixAt(45.5, 10.0, 400.0f, 50.0f);
  // Height 400 and separation 50 give the altitude 350.00.
  lxrUpdateGnssData(&r, &gnss);
  // The waypoint is written as 105000000E and 452500000S: 10.5 degrees east, 45.25 south.
  lxrUpdateWaypoint(&r, 10.5, -45.25, 3.0f);
  lxrUpdateAccelerometer(&r, 1, 2, 3);
  lxrUpdateGyro(&r, 0.1f, 0.2f, 0.3f);
  lxrUpdateMagnetometer(&r, -1, -2, -3);
  lxrUpdatePressure(&r, 1013.25f);
  lxrUpdateTemperature(&r, -5.5f);
  std::strcpy(r.extraText1, "E1");  // no setter writes the extra texts
  lxrSetNextWaypointVisibility(false);
  lxrSetFlightInfoVisiblity(false);
  return r;
}

// The expected build of fullRecord. The last argument of lxrCreateFrame, 7, appears as 0007 in
// column 15, and unset reals are empty. The line ends in a carriage return after the comma of
// column 40.
constexpr const char* kFullLine =
    "02,S,00000128,ID1,G,0100000000E,453000000N,350.00,,,,,,,0007,CALL,TYPE,X,a,b,c,d,"
    "105000000E,452500000S,3.00,1.00,2.00,3.00,0.10,0.20,0.30,-1.00,-2.00,-3.00,1013.25,"
    "-5.50,42,E1,,,\r";

TEST(LxrBuild, WritesEveryColumn) {
  const tLxrData r = fullRecord();
  char buffer[kLxrMaxFrameSize];
  const int n = lxrCreateFrame(&r, buffer, sizeof buffer, 7);
  EXPECT_EQ(std::string(buffer), kFullLine);
  EXPECT_EQ(n, static_cast<int>(std::strlen(kFullLine)));
  EXPECT_EQ(nUtils::split(buffer, ",").size(), 41u);  // the cutter's count for 40 columns

  // The built line must also read back as the same position and ident.
  const tProtoFrame f(parse(buffer));
  EXPECT_TRUE(f.valid);
  EXPECT_NEAR(f.pos.lat, 45.5, 1e-9);
  EXPECT_NEAR(f.pos.lon, 10.0, 1e-9);
  EXPECT_EQ(f.altGeo, 350.0);
  EXPECT_EQ(f.ident, "CALL");
}

// Every value the parser reads comes back from the builder unchanged, byte for byte.
TEST(LxrBuild, RoundTrip) {
  struct Case { const char* name; uint8_t version; int64_t timeUs; uint8_t count; };
  // 3,000,000/128 truncates to 23437 microseconds, and the builder must turn that back into 3
  // ticks for the second parse to match; the large case is the time of 2147483647 ticks.
  const Case kCases[] = {
      {"version 2", 2, 3 * 1000000LL / 128, 9},   // an odd tick count survives the µs step
      {"version 1 drops extra text 1", 1, 0, 0},
      {"large time", 2, 16777215992187LL, 255},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLxrData r = fullRecord();
    r.version = c.version;
    r.timeUs = c.timeUs;
    r.statisticsCount = c.count;
    // Gives each GNSS real a distinct value, 0, 1.25, 2.5 and so on, so a swapped or lost column
    // would break the byte comparison.
    for (int i = 0; i < kLxrGnssValueCount; ++i) r.gnssValues[i] = 1.25f * static_cast<float>(i);
    char first[kLxrMaxFrameSize];
    char second[kLxrMaxFrameSize];
    ASSERT_GT(lxrCreateFrame(&r, first, sizeof first, 1234), 0);
    const tLxrData parsed = parse(first);
    ASSERT_GT(lxrCreateFrame(&parsed, second, sizeof second, 1234), 0);
    // Building from the parsed record must give the same bytes as the first build.
    EXPECT_STREQ(first, second);
    EXPECT_EQ(parsed.timeUs, c.timeUs);
    EXPECT_EQ(parsed.statisticsCount, c.count);
    EXPECT_STREQ(parsed.extraText1, c.version >= 2 ? "E1" : "");
    // flightInfo has no terminator, so it is read by its count.
    EXPECT_EQ(std::string(parsed.flightInfo, kLxrFlightInfoCount), "abcd");
  }
}

// Coordinates pass through the degree, minute, second and millisecond texts: 89.999 becomes 89 59
// 56.400, since 0.999 degrees are 59.94 minutes.
TEST(LxrBuild, GnssPositionRoundTrip) {
  struct Case { double lat, lon; float height, separation; };
  const Case kCases[] = {
      {45.5, 10.0, 400, 50},         {-45.5, -10.0, 0, 0},    {0.0, 0.0, -12.5f, 0},
      {89.999, -179.999, 1000, 30},  {51.4778, -0.0015, 45, 47}, {-33.8688, 151.2093, 5, 22},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.lat << " " << c.lon);
    tLxrData r{};
    const _tGnssData gnss = fixAt(c.lat, c.lon, c.height, c.separation);
    lxrUpdateGnssData(&r, &gnss);
    // Setting GNSS data marks every other GNSS real as unset, and unset reals are written as empty
    // columns.
    for (float v : r.gnssValues) EXPECT_TRUE(std::isnan(v));
    char line[kLxrMaxFrameSize];
    ASSERT_GT(lxrCreateFrame(&r, line, sizeof line, 0), 0);
    const tProtoFrame f(parse(line));
    ASSERT_TRUE(f.valid);
    // A thousandth of a second of arc is 2.8e-7 degrees; single precision adds a little.
    EXPECT_NEAR(f.pos.lat, c.lat, 1e-6);
    EXPECT_NEAR(f.pos.lon, c.lon, 1e-6);
    // Altitude is height minus separation rounded to hundredths: -12.5 minus 0 stays -12.5, and
    // 1000 minus 30 gives 970.
    EXPECT_FLOAT_EQ(static_cast<float>(f.altGeo), std::round((c.height - c.separation) * 100) / 100);
  }
}

TEST(LxrBuild, GnssWithoutFix) {
  tLxrData r = fullRecord();
  _tGnssData gnss = fixAt(45.5, 10.0, 400, 50);
  // Fix quality 0 means no fix, even though the coordinate flags stay set.
  gnss.fixQuality = 0;
  lxrUpdateGnssData(&r, &gnss);
  EXPECT_EQ(r.fix, 'N');
  EXPECT_STREQ(r.latitude, "");
  EXPECT_STREQ(r.longitude, "");
  EXPECT_TRUE(std::isnan(r.altitude));
  char line[kLxrMaxFrameSize];
  ASSERT_GT(lxrCreateFrame(&r, line, sizeof line, 0), 0);
  // Fix N followed by empty longitude, latitude and altitude columns.
  EXPECT_NE(std::string(line).find(",N,,,,"), std::string::npos);
  const tProtoFrame f(parse(line));
  EXPECT_FALSE(f.valid);
  EXPECT_EQ(f.kind, tProtoFrame::kNone);
}

TEST(LxrBuild, ImpossibleCoordinatesGiveEmptyTexts) {
  tLxrData r{};
  // A NaN latitude and a longitude past 180 keep the fix marker G but leave both coordinate texts
  // empty.
  const _tGnssData gnss = fixAt(NAN, 200.0, 0, 0);
  lxrUpdateGnssData(&r, &gnss);
  EXPECT_EQ(r.fix, 'G');
  EXPECT_STREQ(r.latitude, "");
  EXPECT_STREQ(r.longitude, "");
  lxrSetNextWaypointVisibility(true);
  // Infinity and -91 are out of range, so the waypoint texts stay empty as well.
  lxrUpdateWaypoint(&r, INFINITY, -91.0, 1.0f);
  lxrSetNextWaypointVisibility(false);
  EXPECT_STREQ(r.waypointLongitude, "");
  EXPECT_STREQ(r.waypointLatitude, "");
}

TEST(LxrBuild, SwitchedOffSettersStoreNothing) {
  tLxrData r = fullRecord();  // leaves the switches off
  // With the switch off the new flight info is dropped, and the values from fullRecord remain.
  lxrUpdateFlightInfo(&r, 'w', 'x', 'y', 'z');
  EXPECT_EQ(std::string(r.flightInfo, 4), "abcd");
  lxrUpdateWaypoint(&r, 1.0, 2.0, 3.0f);
  EXPECT_STREQ(r.waypointLongitude, "");
  EXPECT_STREQ(r.waypointLatitude, "");
  EXPECT_TRUE(std::isnan(r.waypointValue));
  // The other switches change nothing the builder writes.
  char before[kLxrMaxFrameSize];
  char after[kLxrMaxFrameSize];
  ASSERT_GT(lxrCreateFrame(&r, before, sizeof before, 1), 0);
  // Both builds use the same record, so any difference could come only from these switches.
  lxrSetRegistrationInfoVisibility(true);
  lxrSetGnssSpeedInfoVisibility(true);
  lxrSetDilutionVisibility(true);
  ASSERT_GT(lxrCreateFrame(&r, after, sizeof after, 1), 0);
  lxrSetRegistrationInfoVisibility(false);
  lxrSetGnssSpeedInfoVisibility(false);
  lxrSetDilutionVisibility(false);
  EXPECT_STREQ(before, after);
}

TEST(LxrBuild, BufferTooSmall) {
  const tLxrData r = fullRecord();
  // The terminator needs one byte beyond the text length.
  const size_t needed = std::strlen(kFullLine) + 1;
  std::vector<char> buffer(needed, 'x');
  EXPECT_EQ(lxrCreateFrame(&r, buffer.data(), needed, 7), static_cast<int>(needed - 1));
  std::vector<char> small(needed - 1, 'x');
  // One byte short fails as a whole: -1 is returned and the buffer holds an empty string rather
  // than a cut line.
  EXPECT_EQ(lxrCreateFrame(&r, small.data(), small.size(), 7), -1);
  EXPECT_EQ(small[0], '\0');
  // A null buffer of size zero also fails.
  EXPECT_EQ(lxrCreateFrame(&r, nullptr, 0, 7), -1);
}

// The widest record the builder can write still fits the documented size.
TEST(LxrBuild, WidestRecordFits) {
  tLxrData r;
  memset(&r, 'w', sizeof r);  // texts without terminators: cut at their field sizes
  // Each number takes its widest form: the largest time, version 255, INT_MIN, and -3.4e38, which
  // runs past forty characters with the two decimals seen in kFullLine.
  r.version = 255;
  r.timeUs = INT64_MAX;
  r.statisticsCount = 200;
  r.staticNumber = INT_MIN;
  for (float* v : {&r.altitude, &r.waypointValue, &r.pressure, &r.temperature}) *v = -3.4e38f;
  for (float& v : r.gnssValues) v = -3.4e38f;
  for (float* a : {r.accelerometer, r.gyro, r.magnetometer}) a[0] = a[1] = a[2] = -3.4e38f;
  char line[kLxrMaxFrameSize];
  // UINT_MAX gives the widest column 15.
  const int n = lxrCreateFrame(&r, line, sizeof line, UINT_MAX);
  ASSERT_GT(n, 0);
  // The terminator must fit too, so the length stays below the buffer size.
  EXPECT_LT(static_cast<size_t>(n), sizeof line);
  EXPECT_EQ(nUtils::split(line, ",").size(), 41u);
}

// Records always use a decimal point, whatever the user's locale says.
TEST(LxrBuild, IgnoresLocale) {
  // The build and the parse below run while comma is in scope.
  const tCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
  const tLxrData r = fullRecord();
  char line[kLxrMaxFrameSize];
  lxrCreateFrame(&r, line, sizeof line, 7);
  EXPECT_STREQ(line, kFullLine);
  EXPECT_EQ(parse(kFullLine).pressure, 1013.25f);
}

// The parser finds a line's columns in one pass and reads short numbers the quick way:
// every record must read as it did before, from lines of any column count (past the
// columns it remembers too) whose columns hold numbers in every form and noise.
TEST(LxrParse, ReadsAsBeforeOnRandomLines) {
  static const char* const s_apValues[] = {
      "",     "0",     "02",      "-0",     "12",   "1350.5", "-51.11957", "1e3",     "+5",
      " 7",   "0x1A",  "inf",     "nan",    "12.",  ".5",     "1e39",      "-1e39",   "1e-50",
      "G",    "N",     "453000000N", "0100000000E", "1234567890", "123456789", "99999999999",
      "A",    "x y",   "-",       "1.2.3",  "00001234"};
  // A fixed seed makes every run draw the same 20000 lines.
  std::mt19937 rng(23);
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    // One line in four has 0 to 89 columns; the rest have 38 to 41, around the 39 and 40 of real
    // records.
    const unsigned columns = rng() % 4 == 0 ? rng() % 90 : 38 + rng() % 4;
    for (unsigned c = 0; c < columns; ++c) {
      line += s_apValues[rng() % (sizeof s_apValues / sizeof *s_apValues)];
      // One value in thirty gets a random byte appended, which may be a comma, line end or NUL
      // that shifts the columns or ends the line.
      if (rng() % 30 == 0) line += static_cast<char>(rng());
      line += ',';
    }
    // Half the lines end in a carriage return.
    if (rng() % 2 == 0) line += '\r';
    SCOPED_TRACE(line);
    tLxrData record;
    tLxrData expected;
    lxrParseFrame(line.data(), line.size(), &record);
    nReferenceLxr::parse(line.data(), line.size(), &expected);
    // The first differing record stops the test, and the trace shows the line that caused it.
    ASSERT_TRUE(nReferenceLxr::sameRecord(record, expected));
  }
}

}  // namespace
