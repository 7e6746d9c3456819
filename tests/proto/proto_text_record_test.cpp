/*
 * Checks tProtoFrame's text record constructor, first against a table of lines and then against
 * the reference decoder. A line is a tag such as #G, #T, #S, #A, #M or #U followed by values.
 * Commas and colons both separate fields, the tag counts as field 0, and the field count selects
 * the layout. tExpected holds every field with its unset value; own, timeReport, inFlight,
 * aircraft13 and aircraft18 build expected reports, and expectFrame compares all of them. A random
 * test feeds generated lines to both the parser and nReferenceTextRecord::decode and requires
 * sameReport to agree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "proto/proto_frame.h"
#include "proto/reference_text_record.h"
#include "proto/same_report.h"

namespace {

using ::testing::NanSensitiveDoubleEq;

constexpr double kUnset = NAN;
constexpr int kNoInt = INT_MIN;

// Every field a text record can set; NaN and INT_MIN stand for "left unset".
struct tExpected {
  // Order matters: the helpers brace-initialise valid, kind, icao, ident, flags, squawk, nicNac
  // and ecat by position.
  bool valid;
  int kind;
  uint32_t icao = 0;
  const char* ident = "";
  int flags = kNoInt;
  int squawk = kNoInt;
  // nicNac's unset value is -1, not INT_MIN; an empty or non-hex field gives -1.
  int nicNac = -1;
  int ecat = kNoInt;
  int time = kNoInt;
  int gnssExtra = kNoInt;
  double lat = kUnset, lon = kUnset, altBaro = kUnset, altGeo = kUnset, track = kUnset;
  double velo = kUnset, vrate = kUnset, dst = kUnset, sigs = kUnset, sigq = kUnset;
  double fps = kUnset;
};

void expectFrame(const tProtoFrame& f, const tExpected& e) {
  EXPECT_EQ(f.valid, e.valid);
  EXPECT_EQ(f.kind, e.kind);
  EXPECT_EQ(f.icao, e.icao);
  EXPECT_EQ(f.ident, e.ident);
  EXPECT_EQ(f.flags, e.flags);
  EXPECT_EQ(f.squawk, e.squawk);
  EXPECT_EQ(f.nicNac, e.nicNac);
  EXPECT_EQ(f.ecat, e.ecat);
  EXPECT_EQ(f.time, e.time);
  EXPECT_EQ(f.gnssExtra, e.gnssExtra);
  EXPECT_THAT(f.pos.lat, NanSensitiveDoubleEq(e.lat));
  EXPECT_THAT(f.pos.lon, NanSensitiveDoubleEq(e.lon));
  EXPECT_THAT(f.altBaro, NanSensitiveDoubleEq(e.altBaro));
  EXPECT_THAT(f.altGeo, NanSensitiveDoubleEq(e.altGeo));
  EXPECT_THAT(f.track, NanSensitiveDoubleEq(e.track));
  EXPECT_THAT(f.velo, NanSensitiveDoubleEq(e.velo));
  EXPECT_THAT(f.vrate, NanSensitiveDoubleEq(e.vrate));
  EXPECT_THAT(f.dst, NanSensitiveDoubleEq(e.dst));
  EXPECT_THAT(f.sigs, NanSensitiveDoubleEq(e.sigs));
  EXPECT_THAT(f.sigq, NanSensitiveDoubleEq(e.sigq));
  EXPECT_THAT(f.fps, NanSensitiveDoubleEq(e.fps));
  // No text record sets fromLxr.
  EXPECT_FALSE(f.fromLxr);
}

tExpected own(double lat, double lon, double alt, int extra = kNoInt) {
  tExpected e{true, tProtoFrame::kOwnPosition};
  e.lat = lat;
  e.lon = lon;
  e.altGeo = alt;
  // extra stays INT_MIN in the four-field layout; only the six-field layout reads gnssExtra, from
  // field 4.
  e.gnssExtra = extra;
  return e;
}

tExpected timeReport(int time) {
  tExpected e{true, tProtoFrame::kTime};
  e.time = time;
  return e;
}

const tExpected kNotValid{false, tProtoFrame::kNone};
const tExpected kBadAircraft{false, tProtoFrame::kAircraft};

// The position and motion that every aircraft line below carries.
tExpected inFlight(tExpected e) {
  e.lat = -51.11957;
  e.lon = -14.58287;
  e.altBaro = 32025;
  e.track = 353;
  e.velo = 404;
  return e;
}

tExpected aircraft13() {
  // Matches the 12- and 13-field layouts: vrate, ident and squawk follow dst, sigs comes from
  // field 11, and a field 12 is read by nothing.
  tExpected e = inFlight({true, tProtoFrame::kAircraft, 0xAABBCC, "1234567"});
  e.dst = 171.755;
  e.vrate = -1088;
  e.squawk = 1000;
  e.sigs = 567;
  return e;
}

tExpected aircraft18() {
  // Matches the 18-field layout: brace order gives flags 0xFFF, squawk 1337, nicNac 0xFFF and ecat
  // 23; altGeo comes from field 15, and field 17 is ignored.
  tExpected e =
      inFlight({true, tProtoFrame::kAircraft, 0xAABBCC, "1234567", 0xFFF, 1337, 0xFFF, 23});
  e.vrate = -1088;
  e.sigs = 567;
  e.sigq = 542;
  e.fps = 60;
  e.altGeo = 32025;
  return e;
}

template <typename tChange>
tExpected with(tExpected e, tChange change) {
  // e is taken by value, so each case edits its own copy of a shared builder.
  change(e);
  return e;
}

struct Case {
  const char* name;
  std::string line;
  tExpected expected;
};

// A field count is the number of values plus one for the tag, e.g. "#G:45.1,10.0,350" has four.
// The aircraft tags share their layouts, and only the count tells them apart.
const Case kCases[] = {
    // Own position.
    {"#G of four fields", "#G:45.1,10.0,350\r\n", own(45.1, 10.0, 350)},
    {"#G of six fields", "#G:45.1,10.0,350,7,1\r\n", own(45.1, 10.0, 350, 7)},
    {"#G with a lone LF", "#G:-45.1,-10.5,0\n", own(-45.1, -10.5, 0)},
    {"#G of three fields", "#G:45.1,10.0\r\n", kNotValid},
    {"#G of five fields", "#G:45.1,10.0,350,7\r\n", kNotValid},
    {"#G with bad numbers stays valid", "#G:x,,350", own(NAN, NAN, 350)},

    // Time.
    {"#T of two fields", "#T:43200\r\n", timeReport(43200)},
    {"#S of three fields", "#S:43200,5\r\n", timeReport(43200)},
    {"#T of eight fields", "#T:43200,1,2,3,4,5,6\r\n", timeReport(43200)},
    {"#T of four fields", "#T:43200,1,2\r\n", kNotValid},
    {"#T without a number", "#T:\r\n", timeReport(kNoInt)},

    // Aircraft, one per layout.
    {"#U of 13 fields", "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n",
     aircraft13()},
    {"#A of 12 fields", "#A:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567",
     aircraft13()},
    {"#M of 10 fields", "#M:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,567,9\r\n",
     with(inFlight({true, tProtoFrame::kAircraft, 0xAABBCC}), [](tExpected& e) {
       // The 10-field layout reads dst, then sigs from field 8; the trailing 9 is ignored, and
       // vrate, ident and squawk stay unset.
       e.dst = 171.755;
       e.sigs = 567;
     })},
    {"#A of 15 fields", "#A:AABBCC,1,DLH4AB,7000,-51.11957,-14.58287,32025,353,404,-1088,171.755,567,60,9\r\n",
     with(inFlight({true, tProtoFrame::kAircraft, 0xAABBCC, "DLH4AB", 1, 7000}), [](tExpected& e) {
       // In 15 fields, flags 1, the ident and the squawk come first; after vrate come dst, sigs
       // and fps, and the trailing 9 is ignored.
       e.vrate = -1088;
       e.dst = 171.755;
       e.sigs = 567;
       e.fps = 60;
     })},
    {"#A of 18 fields", "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE\r\n",
     aircraft18()},
    {"#A of 16 fields", "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025\r\n",
     with(aircraft18(), [](tExpected& e) {
       // 16 fields stop after nicNac, so altGeo and ecat stay unset.
       e.altGeo = NAN;
       e.ecat = kNoInt;
     })},
    {"#A of 17 fields", "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23\r\n",
     with(aircraft18(), [](tExpected& e) { e.ecat = kNoInt; })},
    {"#A of 20 fields", "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,1,2,3\r\n",
     aircraft18()},

    // Aircraft field counts without a layout.
    {"#A of 11 fields", "#A:AABBCC,1,2,3,4,5,6,7,8,9\r\n", kBadAircraft},
    {"#A of 14 fields", "#A:AABBCC,1,2,3,4,5,6,7,8,9,10,11,12\r\n", kBadAircraft},
    {"#A of 9 fields", "#A:AABBCC,1,2,3,4,5,6,7\r\n", kBadAircraft},
    {"#A of 2 fields", "#A:AABBCC", kBadAircraft},

    // Bad values.
    {"address that is no number", "#A:XYZ,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,CAFE\r\n",
     kBadAircraft},
    {"address above 31 bits", "#U:FFFFFFFF,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n",
     kBadAircraft},
    {"flags without a hex digit", "#A:AABBCC,--,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025\r\n",
     with(aircraft18(), [](tExpected& e) {
       // flags keeps its unset value when field 2 has no hex digit, yet the record stays valid;
       // with 16 fields, altGeo and ecat stay unset too.
       e.flags = kNoInt;
       e.altGeo = NAN;
       e.ecat = kNoInt;
     })},
    {"fps that is no number", "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,n/a,FFF,32025,23,CAFE\r\n",
     with(aircraft18(), [](tExpected& e) { e.fps = NAN; })},
    {"fps with a fraction", "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,12.9,FFF,32025,23,CAFE\r\n",
     with(aircraft18(), [](tExpected& e) { e.fps = 12; })},
    {"empty values keep their failure values", "#A:AABBCC,0,,,,,,,,,,,,,,\r\n",
     with(tExpected{true, tProtoFrame::kAircraft, 0xAABBCC, "", 0}, [](tExpected&) {})},
    {"a colon inside a value shifts the fields",
     "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,12:34,1000,567\r\n",
     with(aircraft13(), [](tExpected& e) {
       // "12:34" splits into two fields, so ident reads 12, squawk 34 and sigs 1000. The line
       // still counts 13 fields and keeps that layout, dropping 567.
       e.ident = "12";
       e.squawk = 34;
       e.sigs = 1000;
     })},

    // Tags.
    {"unknown tag", "#X:AABBCC,1,2,3,4,5,6,7,8\r\n", kNotValid},
    {"lower-case tag", "#a:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,567,9\r\n", kNotValid},
    {"blank before the tag", " #T:43200\r\n", kNotValid},
    {"tag with more letters", "#TT:43200\r\n", kNotValid},
    {"empty line", "", kNotValid},
    {"tag alone", "#T", kNotValid},
};

TEST(TextRecord, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Builds each report with tProtoFrame's string constructor and checks every field, unset ones
    // included.
    expectFrame(tProtoFrame(c.line), c.expected);
  }
}

// Seven-field time records carry no usable time: they are numbered, whatever they hold.
TEST(TextRecord, SevenFieldTimeRecordsAreNumbered) {
  // Where the count starts is not fixed here, so only a non-negative value is checked, and after
  // that steps of one.
  const tProtoFrame first("#T:1,2,3,4,5,6\r\n");
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(first.kind, tProtoFrame::kTime);
  EXPECT_GE(first.time, 0);
  const tProtoFrame other("#T:43200,0,0,0,0,0\r\n");
  const tProtoFrame notCounted("#T:43200\r\n");  // other layouts leave the count alone
  // Seven fields, whatever they hold: non-numbers and empty values still get the next number and a
  // valid report.
  const tProtoFrame second("#S:x,y,z,,,\r\n");
  EXPECT_EQ(other.time, first.time + 1);
  EXPECT_EQ(notCounted.time, 43200);
  EXPECT_TRUE(second.valid);
  EXPECT_EQ(second.time, first.time + 2);
}

TEST(TextRecord, IdentIsCopiedUnchanged) {
  // 18 fields whose ident has a leading blank, an inner blank and a tab; the later values land at
  // nicNac 0xA and ecat 11.
  const tProtoFrame f("#A:AABBCC,0, AB C\t,7000,1,2,3,4,5,6,7,8,9,A,10,11,x\r\n");
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.ident, " AB C\t");
  EXPECT_EQ(f.ecat, 11);
  EXPECT_EQ(f.nicNac, 0xA);
  EXPECT_FALSE(f.isSurface());
}

// The parser reads its fields in place and its numbers the quick way where it can: every
// report must be what the parser gave before, on records of every layout whose fields hold
// numbers in every form the C library reads, and noise.
TEST(TextRecord, ParsesAsBeforeOnRandomRecords) {
  // "#X" and "A" match no tag, so they only ever give rejections.
  static const char* const s_apTags[] = {"#A", "#M", "#U", "#G", "#T", "#S", "#X", "A"};
  static const char* const s_apValues[] = {
      "",      "0",        "-0",     "12",        "-51.11957", "47.1234", "1e3",  "+5",
      " 7",    "0x1A",     "1A",     "ABCDEF",    "aabbcc",   "7FFFFFFF", "80000000",
      "12.",   ".5",       "1.5e-3", "inf",       "nan",      "123456789", "1234567890",
      "-2147483648", "9999999999", "x",  "AB C\t", "1,2",   "3:4",      "12\r",  "0012",
      "1.2.3", "99999999999999999999", "0.000000000000000000001", "-", "FFFFFFF", "0X10"};
  // A fixed seed makes every run produce the same lines, so SCOPED_TRACE names a failing line that
  // can be reproduced.
  std::mt19937 rng(11);
  size_t valid = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line = s_apTags[rng() % (sizeof s_apTags / sizeof *s_apTags)];
    line += ':';
    // 1 to 19 values after the tag give 2 to 20 fields, reaching every layout count. Values such
    // as "1,2" or "3:4" add further separators.
    const unsigned fields = 1 + rng() % 19;
    for (unsigned f = 0; f < fields; ++f) {
      if (f > 0) line += ',';
      line += s_apValues[rng() % (sizeof s_apValues / sizeof *s_apValues)];
      // About one value in twenty gets an arbitrary byte appended, which may be a separator, a
      // line ending or a zero byte.
      if (rng() % 20 == 0) line += static_cast<char>(rng());
    }
    line += rng() % 2 ? "\r\n" : "\n";
    SCOPED_TRACE(line);
    const tProtoFrame report(line);
    const tProtoFrame expected = nReferenceTextRecord::decode(line);
    // ASSERT stops at the first disagreement, so the trace shows just the line that caused it.
    ASSERT_TRUE(nTestReports::sameReport(line, report, expected));
    valid += report.valid ? 1 : 0;
  }
  EXPECT_GT(valid, 1000u);  // the layouts were met, not only rejected
}

}  // namespace
