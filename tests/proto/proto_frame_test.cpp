/*
 * Tests the value type tProtoFrame and the text helpers it uses: its unset defaults, which
 * altitude it chooses, the surface flag test, whether copies and moves keep every field, and the
 * static parsers parseInt, parseHexUint and parseDouble. Unset numbers are INT_MIN, -1 or NaN, and
 * each parser reports failure with one of these same values, so a failed parse leaves a field
 * unset. Most checks are tables walked under SCOPED_TRACE, so a failure names its case. The file
 * ends with tables for nUtils::split.
 */
#include "proto/proto_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "proto/comma_locale.h"

namespace {

// A new frame must read as empty everywhere, so each derived query also has to return false or NaN
// for it.
TEST(ProtoFrame, DefaultIsUnset) {
  const tProtoFrame f;
  EXPECT_FALSE(f.valid);
  EXPECT_EQ(f.icao, 0u);
  EXPECT_TRUE(f.ident.empty());
  EXPECT_EQ(f.kind, tProtoFrame::kNone);
  EXPECT_EQ(f.time, INT_MIN);
  EXPECT_EQ(f.gnssExtra, INT_MIN);
  EXPECT_EQ(f.flags, INT_MIN);
  EXPECT_EQ(f.squawk, INT_MIN);
  EXPECT_EQ(f.nicNac, -1);
  EXPECT_EQ(f.ecat, INT_MIN);
  EXPECT_TRUE(std::isnan(f.pos.lat));
  EXPECT_TRUE(std::isnan(f.pos.lon));
  // Every floating field uses NaN as "no data", so a valid 0 is never taken for missing.
  for (const double v : {f.altBaro, f.altGeo, f.track, f.velo, f.vrate, f.dst, f.sigs, f.sigq,
                         f.fps}) {
    EXPECT_TRUE(std::isnan(v));
  }
  EXPECT_FALSE(f.fromLxr);
  EXPECT_FALSE(f.isSurface());
  EXPECT_FALSE(f.isAltBasedOnGeo());
  EXPECT_FALSE(f.hasValidAlt());
  EXPECT_TRUE(std::isnan(f.getAlt()));
}

// getAlt takes altGeo whenever it is not NaN and falls back to altBaro; getLatLonAlt pairs that
// same choice with pos.
TEST(ProtoFrame, AltitudeChoice) {
  struct Case { const char* name; double altGeo; double altBaro; double alt; bool geo; };
  const Case kCases[] = {
      {"baro only", NAN, 1000, 1000, false},
      {"geo only", 1200, NAN, 1200, true},
      {"both: geo wins", 1200, 1000, 1200, true},
      {"zero is a value", 0, 1000, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tProtoFrame f;
    f.altGeo = c.altGeo;
    f.altBaro = c.altBaro;
    f.pos = nApp::tLatLon(45.5, -10.25);
    EXPECT_TRUE(f.hasValidAlt());
    EXPECT_EQ(f.isAltBasedOnGeo(), c.geo);
    EXPECT_EQ(f.getAlt(), c.alt);
    const tLngLatAlt lla = f.getLatLonAlt();
    EXPECT_EQ(lla.latLon.lat, 45.5);
    EXPECT_EQ(lla.latLon.lon, -10.25);
    EXPECT_EQ(lla.alt, c.alt);
  }
}

// isSurface tests bit 0 only, so 0xFFE is false and -1 is true.
TEST(ProtoFrame, SurfaceIsBitZeroOfSetFlags) {
  struct Case { int flags; bool surface; };
  // The unset INT_MIN has bit 0 clear, which is why it is not read as surface.
  const Case kCases[] = {{INT_MIN, false}, {0, false}, {1, true}, {0xFFF, true}, {0xFFE, false}, {-1, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    tProtoFrame f;
    f.flags = c.flags;
    EXPECT_EQ(f.isSurface(), c.surface);
  }
}

TEST(ProtoFrame, CopyAndMoveKeepEveryField) {
  tProtoFrame a;
  a.valid = true;
  a.icao = 0xAABBCC;
  // The string is longer than a small-string buffer, so the ident's characters must really be
  // copied or moved.
  a.ident = "a callsign longer than any small-string buffer";
  a.kind = tProtoFrame::kAircraft;
  a.squawk = 7000;
  a.pos = nApp::tLatLon(1.5, 2.5);
  a.fps = 3;
  a.fromLxr = true;
  const tProtoFrame copy = a;
  tProtoFrame moved = std::move(a);
  for (const tProtoFrame* f : {&copy, static_cast<const tProtoFrame*>(&moved)}) {
    EXPECT_TRUE(f->valid);
    EXPECT_EQ(f->icao, 0xAABBCCu);
    EXPECT_EQ(f->ident, "a callsign longer than any small-string buffer");
    EXPECT_EQ(f->kind, tProtoFrame::kAircraft);
    EXPECT_EQ(f->squawk, 7000);
    EXPECT_EQ(f->pos.lat, 1.5);
    EXPECT_EQ(f->pos.lon, 2.5);
    EXPECT_EQ(f->fps, 3);
    EXPECT_TRUE(f->fromLxr);
  }
  tProtoFrame assigned;
  assigned = copy;
  EXPECT_EQ(assigned.ident, copy.ident);
  // Assigning a new default frame must clear every field again, including the string.
  assigned = tProtoFrame();
  EXPECT_FALSE(assigned.valid);
  EXPECT_TRUE(assigned.ident.empty());
}

// A result is INT_MIN when no digits are read or the value leaves the int range. Leading
// whitespace and a sign are accepted, and reading stops at the first non-digit. Because INT_MIN
// means failure, -2147483648 cannot be told apart from it, so the lowest value checked is
// -2147483647.
TEST(ProtoFrameParse, Int) {
  struct Case { const char* text; int expected; };
  const Case kCases[] = {
      {"", INT_MIN},
      {"abc", INT_MIN},
      {"99999999999", INT_MIN},
      {"2147483648", INT_MIN},
      {"-2147483649", INT_MIN},
      {"2147483647", INT_MAX},
      {"-2147483647", -2147483647},
      {" -42\r\n", -42},
      {"12abc", 12},
      {"+7", 7},
      {"0x1F", 0},  // decimal only: the digit 0, then a foreign character
      {"-", INT_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tProtoFrame::parseInt(c.text), c.expected);
  }
}

// The result is an int. It is -1 when no hex digit is read or the value is above 0x7FFFFFFF, so
// FFFFFFFF and 80000000 both fail. A 0x prefix and either letter case are accepted, and reading
// stops at the first non-hex character.
TEST(ProtoFrameParse, HexUint) {
  struct Case { const char* text; int expected; };
  const Case kCases[] = {
      {"AABBCC", 0xAABBCC},
      {"aabbcc", 0xAABBCC},
      {"0xAABBCC", 0xAABBCC},
      {"FFF\r\n", 0xFFF},
      {"FFFFFFFF", -1},
      {"7FFFFFFF", 0x7FFFFFFF},
      {"80000000", -1},
      {"123456789ABCDEF01", -1},
      {"GHIJ", -1},
      {"", -1},
      {"-1", -1},
      {"12XY", 0x12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tProtoFrame::parseHexUint(c.text), c.expected);
  }
}

// Overflow (1e999) and underflow (1e-999) both count as failure and give NaN, like text with no
// number in it. Leading blanks and trailing junk are handled as in parseInt.
TEST(ProtoFrameParse, Double) {
  struct Case { const char* text; double expected; };  // NaN: failure
  const Case kCases[] = {
      {"-51.11957", -51.11957},
      {"32025", 32025},
      {"171.755\r\n", 171.755},
      {" 1.5e3x", 1500},
      {"1e999", NAN},
      {"1e-999", NAN},
      {"", NAN},
      {"abc", NAN},
      {".", NAN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const double v = tProtoFrame::parseDouble(c.text);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(v)) << v;
    } else {
      EXPECT_DOUBLE_EQ(v, c.expected);
    }
  }
}

// Device numbers use a decimal point even where the user's locale writes a comma.
TEST(ProtoFrameParse, DoubleIgnoresLocale) {
  // The test runs only when comma.active() reports that a decimal-comma locale is in force, and it
  // is skipped otherwise.
  const tCommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma installed";
  EXPECT_DOUBLE_EQ(tProtoFrame::parseDouble("-51.11957"), -51.11957);
  // Even under that locale the comma ends the number, so "2,5" reads as 2.0.
  EXPECT_DOUBLE_EQ(tProtoFrame::parseDouble("2,5"), 2.0);
}

// Each delimiter character splits on its own and empty fields are kept, so n delimiters always
// give n+1 fields. Empty text gives one empty field, and an empty delimiter set returns the whole
// text.
TEST(Split, Table) {
  struct Case { const char* text; const char* delimiters; std::vector<std::string> fields; };
  const Case kCases[] = {
      {"", ",:", {""}},
      {"#A:1,,2", ",:", {"#A", "1", "", "2"}},
      {",", ",", {"", ""}},
      {"a,b:c", ",", {"a", "b:c"}},
      {"abc", "", {"abc"}},
      {"x,\r\n", ",", {"x", "\r\n"}},
      {"::", ":", {"", "", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nUtils::split(c.text, c.delimiters), c.fields);
  }
}

TEST(Split, KeepsNulBytes) {
  // The length is given explicitly, so the NUL byte is part of the string; the split must count by
  // length and not stop at the NUL.
  const std::string text("a\0b,c", 5);
  const std::vector<std::string> fields = nUtils::split(text, ",");
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], std::string("a\0b", 3));
  EXPECT_EQ(fields[1], "c");
}

}  // namespace
