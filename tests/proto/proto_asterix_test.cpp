/*
 * Tests the ASTERIX CAT021/CAT023 code in four parts. The byte-by-byte start detector is checked
 * against the whole-record detector. The decoder is checked on sample records of two CAT021
 * editions and CAT023, with its validity rules. The report built from a decoded frame is checked
 * as text. The encoders are checked by round-tripping through the detector and decoder. The
 * encoder's edition and data source are global settings, and the tests that change them restore
 * edition 1 with 0x00A1 afterwards.
 */
#include "proto/proto_asterix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "proto/proto_frame.h"

namespace {

using ::testing::NanSensitiveDoubleEq;
using tBytes = std::vector<uint8_t>;
using nAsterix::tFields21;
using nAsterix::tFrame;

// Edition 2.1, five-octet FSPEC: FRN 1, 2, 7, 11, 12, 16, 17, 18, 19, 21, 23, 24, 26, 28, 29, 30.
const tBytes kRecordV210 = {
    0x15, 0x00, 0x34,                                // CAT 21, LEN 52
    0xC3, 0x19, 0x7B, 0x6B, 0xC0,                    // FSPEC
    0x00, 0xA1,                                      // SAC, SIC
    0x21, 0x02,                                      // descriptor with extension
    0xF0, 0x00, 0x00, 0x00, 0xD0, 0x00, 0x00, 0x00,  // -45, -135 degrees
    0xAB, 0xCD, 0xEF,                                // target address
    0x2A, 0x30, 0x00,                                // time of reception of position, 6 h
    0x7F, 0xFF,                                      // geometric height, above the cap
    0x65, 0x94,                                      // quality: NACv 3, NIC 2, NICbaro 1, NACp 10
    0x40,                                            // MOPS version
    0x0F, 0xC0,                                      // Mode 3/A 7700
    0x01, 0x90,                                      // flight level 100
    0x05,                                            // target status
    0x7F, 0x60,                                      // vertical rate -1000 ft/min
    0x02, 0x00, 0x40, 0x00,                          // 112.5 kt, 90 degrees
    0x2A, 0x30, 0x01,                                // time of report transmission
    0x04, 0x2C, 0x72, 0x82, 0x08, 0x20,              // "AB12"
    0x01,                                            // emitter category
};

// Edition 0.26, four-octet FSPEC: FRN 1, 2, 3, 4, 5, 6, 8, 10, 14, 16, 18, 27, 28.
const tBytes kRecordV026 = {
    0x15, 0x00, 0x2D,                                // CAT 21, LEN 45
    0xFD, 0xA3, 0x51, 0x06,                          // FSPEC
    0x01, 0x81,                                      // SAC, SIC
    0x12, 0x34,                                      // descriptor
    0x2A, 0x30, 0x00,                                // time of day
    0xFF, 0xA0, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x00,  // -33.75, -67.5 degrees
    0x12, 0x34, 0x56,                                // target address
    0xFF, 0xF0,                                      // geometric altitude -100 ft
    0x0C,                                            // link technology
    0xFF, 0xEC,                                      // flight level -5
    0xFF, 0x60,                                      // vertical rate -1000 ft/min
    0xFF, 0xFF, 0x80, 0x00,                          // 0xFFFF speed, 180 degrees
    0x2C, 0xC3, 0x71, 0xC3, 0x2C, 0xE0,              // "KLM1023"
    0x0F, 0xFF,                                      // Mode 3/A 7777
    0xFF,                                            // signal octet
};

// CAT023 with FRN 1 to 9.
const tBytes kRecordCat23 = {
    0x17, 0x00, 0x1E,  // CAT 23, LEN 30
    0xFF, 0xC0,        // FSPEC
    0x00, 0x97,        // SAC, SIC
    0x01,              // report type
    0x25,              // SID 2, STYP 5
    0x2A, 0x30, 0x00,  // time of day, 6 h
    0x18,              // ground station status
    0x03, 0x04,        // service configuration with extension
    0x20,              // operational range
    0x07,              // service status
    0x02,              // two service statistics
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
};

// Overwrites LEN with the big-endian len given. For example, 51 gives 0x00 0x33.
tBytes withLen(tBytes bytes, size_t len) {
  bytes[1] = static_cast<uint8_t>(len >> 8);
  bytes[2] = static_cast<uint8_t>(len);
  return bytes;
}

tBytes concat(tBytes a, const tBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Decodes from a heap copy of exactly the given bytes, so the sanitizer sees any over-read.
tFrame decode(const tBytes& bytes, size_t available) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
  std::memcpy(copy.get(), bytes.data(), bytes.size());
  return tFrame(copy.get(), std::min(available, bytes.size()));
}
tFrame decode(const tBytes& bytes) { return decode(bytes, bytes.size()); }

// As the stream cutter uses the detector: start byte first, then until a verdict.
// Returns the verdict and its byte index, or {0, -1} when more bytes are needed.
std::pair<int, int> detect(const tBytes& bytes) {
  _tAsterixDetector state{};
  asterixDetectFrame(bytes[0], &state);
  for (size_t i = 1; i < bytes.size(); ++i) {
    const int result = asterixDetectFrame(bytes[i], &state);
    if (result != 0) return {result, static_cast<int>(i)};
  }
  return {0, -1};
}

// Keeps the result of every byte, including the first.
std::vector<int> detectEach(const tBytes& bytes) {
  _tAsterixDetector state{};
  std::vector<int> results;
  for (const uint8_t byte : bytes) results.push_back(asterixDetectFrame(byte, &state));
  return results;
}

// ---------------------------------------------------------------- detector

TEST(AsterixDetect, Table) {
  tBytes len255(255, 0x00);
  // CAT 21, LEN 255, a single FSPEC octet and a SAC/SIC pair the detector accepts. The rest is
  // zeros.
  len255[0] = 0x15, len255[2] = 0xFF, len255[3] = 0x80, len255[5] = 0xA1;
  struct Case {
    const char* name;
    tBytes bytes;
    int result;
    int index;
  };
  const Case kCases[] = {
      {"LEN 8 rejected at its low octet", {0x15, 0x00, 0x08}, -1, 2},
      {"LEN 256 rejected", {0x15, 0x01, 0x00}, -1, 2},
      {"LEN 9 passes", {0x15, 0x00, 0x09, 0x80, 0x00, 0xA1, 0, 0, 0}, 3, 8},
      {"LEN 255 passes", len255, 3, 254},
      {"start byte alone needs more", {0x15}, 0, -1},
      {"incomplete body needs more", {0x15, 0x00, 0x0A, 0x80, 0x00, 0xA1, 0x00}, 0, -1},
      {"CAT023 start", {0x17, 0x00, 0x09, 0x80, 0x01, 0xA1, 0, 0, 0}, 1, 8},
      {"five FSPEC octets pass",
       {0x15, 0x00, 0x0B, 0x01, 0x01, 0x01, 0x01, 0x80, 0x01, 0x81, 0},
       2,
       10},
      {"sixth FSPEC octet rejected", {0x15, 0x00, 0x20, 0x01, 0x01, 0x01, 0x01, 0x01, 0x80}, -1, 8},
      {"SAC 2 rejected", {0x15, 0x00, 0x09, 0x80, 0x02}, -1, 4},
      {"SIC 0x80 rejected", {0x15, 0x00, 0x09, 0x80, 0x00, 0x80}, -1, 5},
      {"SAC 0 SIC 0x81 gives 2", {0x15, 0x00, 0x09, 0x80, 0x00, 0x81, 0, 0, 0}, 2, 8},
      {"SAC 1 SIC 0x97 gives 2", {0x15, 0x00, 0x09, 0x80, 0x01, 0x97, 0, 0, 0}, 2, 8},
      {"SAC 0 SIC 0xA1 gives 3", {0x15, 0x00, 0x09, 0x80, 0x00, 0xA1, 0, 0, 0}, 3, 8},
      {"SAC 1 SIC 0xA1 gives 1", {0x15, 0x00, 0x09, 0x80, 0x01, 0xA1, 0, 0, 0}, 1, 8},
      // Header items that fill LEN end the record at the SIC instead of waiting forever.
      {"header fills LEN at the SIC",
       {0x15, 0x00, 0x09, 0x01, 0x01, 0x01, 0x80, 0x00, 0xA1, 0x00},
       3,
       8},
      {"LEN leaves no room for the SIC",
       {0x15, 0x00, 0x09, 0x01, 0x01, 0x01, 0x01, 0x80, 0x00},
       -1,
       8},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect(c.bytes), std::make_pair(c.result, c.index));
  }
}

// In each case a start byte answers -1. A byte that rejects the record and is itself a start byte
// begins a new record instead of being lost.
TEST(AsterixDetect, EveryByteOfAStream) {
  struct Case {
    const char* name;
    tBytes bytes;
    std::vector<int> results;
  };
  const Case kCases[] = {
      {"idle bytes", {0x00, 0x41, 0xFF}, {-1, -1, -1}},
      {"a rejecting 0x15 starts the next record",
       {0x15, 0x00, 0x09, 0x80, 0x00, 0x15, 0x00, 0x09, 0x80, 0x00, 0xA1, 0, 0, 0},
       {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 3}},
      {"back to idle after a record",
       {0x15, 0x00, 0x09, 0x80, 0x01, 0xA1, 0, 0, 0, 0x00, 0x17},
       {-1, 0, 0, 0, 0, 0, 0, 0, 1, -1, -1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectEach(c.bytes), c.results);
  }
}

// The verdict of a whole record in one call, against the byte-by-byte detector from every
// start byte of random streams rich in record headers.
TEST(AsterixDetect, RecordVerdictMatchesByteByByte) {
  std::mt19937 rng(21);
  // Headers that pass or fail at each of their bytes, records of any length, noise.
  auto header = [&](std::vector<uint8_t>& out) {
    const uint8_t kSics[] = {0x81, 0x97, 0xA1, 0x80, 0x00};
    // LEN's high octet is usually 0 and its low octet is sometimes below 12, so both the length
    // limits and short records are hit.
    out.push_back(rng() % 2 ? nAsterix::kCategory21 : nAsterix::kCategory23);
    out.push_back(rng() % 8 == 0 ? static_cast<uint8_t>(rng()) : 0);
    out.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 12 : rng()));
    // 1 to 6 FSPEC octets with FX set on every octet but the last, so the sixth-octet rejection is
    // reached too.
    for (unsigned octets = 1 + rng() % 6, i = 0; i < octets; ++i) {
      out.push_back(static_cast<uint8_t>((rng() & 0xFE) | (i + 1 < octets ? 1 : 0)));
    }
    // SAC 0 to 2 and SICs from the list, mixing accepted and rejected pairs.
    out.push_back(static_cast<uint8_t>(rng() % 3));
    out.push_back(kSics[rng() % sizeof kSics]);
  };
  size_t complete = 0;
  for (int stream = 0; stream < 2000; ++stream) {
    std::vector<uint8_t> bytes;
    for (unsigned pieces = 1 + rng() % 8; pieces > 0; --pieces) {
      if (rng() % 3 != 0) header(bytes);
      for (unsigned n = rng() % 120; n > 0; --n) bytes.push_back(static_cast<uint8_t>(rng()));
    }
    for (size_t start = 0; start < bytes.size(); ++start) {
      const uint8_t* record = bytes.data() + start;
      const size_t available = bytes.size() - start;
      _tAsterixDetector state{};
      asterixDetectFrame(record[0], &state);
      int expected = 0;
      size_t expectedIndex = 1;
      for (; expectedIndex < available; ++expectedIndex) {
        expected = asterixDetectFrame(record[expectedIndex], &state);
        if (expected != 0) break;
      }
      size_t index = 0;
      ASSERT_EQ(asterixDetectRecord(record, available, &index), expected) << stream << "@" << start;
      ASSERT_EQ(index, expectedIndex) << stream << "@" << start;
      complete += expected > 0 ? 1 : 0;
    }
  }
  // Counts completed verdicts, to show the random headers did produce whole records and not only
  // rejections.
  EXPECT_GT(complete, 500u);  // whole records were among them
}

TEST(AsterixDetect, StepOutOfRangeResetsToIdle) {
  _tAsterixDetector state{};
  // A step outside the state machine's range makes the next byte handled as a fresh start. The
  // byte answers -1 and step becomes 1.
  state.step = 9;
  EXPECT_EQ(asterixDetectFrame(0x15, &state), -1);
  EXPECT_EQ(state.step, 1);
  EXPECT_EQ(asterixDetectFrame(0x00, &state), 0);
}

TEST(AsterixDetect, CompletesTheSampleRecords) {
  // Each sample completes at LEN − 1: 52 → 51, 45 → 44, 30 → 29.
  EXPECT_EQ(detect(kRecordV210), std::make_pair(3, 51));
  EXPECT_EQ(detect(kRecordV026), std::make_pair(2, 44));
  EXPECT_EQ(detect(kRecordCat23), std::make_pair(2, 29));
}

// ---------------------------------------------------------------- decoder

TEST(AsterixDecode, EditionV210Fields) {
  const tFrame frame = decode(kRecordV210);
  ASSERT_TRUE(frame.valid);
  EXPECT_EQ(frame.category, 21);
  EXPECT_EQ(frame.sac, 0x00);
  EXPECT_EQ(frame.sic, 0xA1);
  const tFields21& f = frame.cat21;
  EXPECT_EQ(f.presence, 0x9FFFU);
  EXPECT_EQ(f.targetReportDescriptor, 0x2102);
  EXPECT_DOUBLE_EQ(f.lat, -45.0);
  EXPECT_DOUBLE_EQ(f.lon, -135.0);
  EXPECT_EQ(f.targetAddress, 0xABCDEFU);
  // Time of day is in 1/128 s, so 6 h is 6·3600·128.
  EXPECT_EQ(f.timeOfDay, 6U * 3600 * 128);
  EXPECT_EQ(f.geometricHeight, 150000);
  EXPECT_EQ(f.nacV, 3);
  EXPECT_EQ(f.nic, 2);
  EXPECT_EQ(f.nicBaro, 1);
  EXPECT_EQ(f.nacP, 10);
  EXPECT_EQ(f.mopsVersion, 0x40);
  // Each octal digit of the code takes 3 bits, so 7700 is 0x0FC0.
  EXPECT_EQ(f.mode3A, 0x0FC0);
  // Flight level 100 decodes as 10000.
  EXPECT_EQ(f.flightLevelAltitude, 10000);
  EXPECT_EQ(f.targetStatus, 5);
  EXPECT_EQ(f.baroVerticalRate, -1000);
  EXPECT_DOUBLE_EQ(f.groundSpeed, 112.5);
  EXPECT_DOUBLE_EQ(f.trackAngle, 90.0);
  EXPECT_EQ(f.timeOfReportTransmission, 6U * 3600 * 128 + 1);
  EXPECT_STREQ(f.ident, "AB12");
  EXPECT_EQ(f.emitterCategory, 1);
}

TEST(AsterixDecode, EditionV026Fields) {
  const tFrame frame = decode(kRecordV026);
  ASSERT_TRUE(frame.valid);
  EXPECT_EQ(frame.sac, 0x01);
  EXPECT_EQ(frame.sic, 0x81);
  const tFields21& f = frame.cat21;
  EXPECT_EQ(f.presence, 0x6F9FU);
  EXPECT_EQ(f.targetReportDescriptor, 0x1234);
  EXPECT_EQ(f.timeOfDay, 6U * 3600 * 128);
  EXPECT_DOUBLE_EQ(f.lat, -33.75);
  EXPECT_DOUBLE_EQ(f.lon, -67.5);
  EXPECT_EQ(f.targetAddress, 0x123456U);
  EXPECT_EQ(f.geometricHeight, -100);
  EXPECT_EQ(f.linkTechnology, 0x0C);
  EXPECT_EQ(f.flightLevelAltitude, -500);
  EXPECT_EQ(f.baroVerticalRate, -1000);
  // The value equals 65535·3600/16384, the full 16 bits read as speed.
  EXPECT_DOUBLE_EQ(f.groundSpeed, 14399.7802734375);  // no range-exceeded bit in 0.26
  EXPECT_DOUBLE_EQ(f.trackAngle, 180.0);
  EXPECT_STREQ(f.ident, "KLM1023");
  EXPECT_EQ(f.mode3A, 0x0FFF);
  EXPECT_EQ(f.signalOctet, 0xFF);
}

TEST(AsterixDecode, Cat23Fields) {
  const tFrame frame = decode(kRecordCat23);
  ASSERT_TRUE(frame.valid);
  EXPECT_EQ(frame.category, 23);
  EXPECT_EQ(frame.sic, 0x97);
  const nAsterix::tFields23& f = frame.cat23;
  // FRN 1 to 9 set the nine low presence bits.
  EXPECT_EQ(f.presence, 0x01FF);
  EXPECT_EQ(f.reportType, 1);
  EXPECT_EQ(f.sid, 2);
  EXPECT_EQ(f.styp, 5);
  EXPECT_EQ(f.timeOfDay, 6U * 3600 * 128);
  EXPECT_EQ(f.groundStationStatus, 0x18);
  EXPECT_EQ(f.serviceConfig, 0x03);
  EXPECT_EQ(f.operationalRange, 0x20);
  EXPECT_EQ(f.serviceStatus, 0x07);
}

TEST(AsterixDecode, Validity) {
  // LEN 10 stops inside a position item that the FSPEC claims and whose octets follow after LEN.
  tBytes afterLen = {0x15, 0x00, 0x0A, 0x83, 0x01, 0x01, 0x01, 0x00, 0x00,
                     0xA1, 0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  struct Case {
    const char* name;
    tBytes bytes;
    size_t available;
    bool valid;
  };
  const Case kCases[] = {
      {"three-octet FSPEC, header only",
       {0x15, 0x00, 0x08, 0x81, 0x01, 0x00, 0x00, 0xA1},
       99,
       true},
      {"seven FSPEC octets decode no item",
       {0x15, 0x00, 0x0C, 0x81, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0xA1},
       99,
       true},
      {"seventh FSPEC octet with FX",
       {0x15, 0x00, 0x0D, 0x81, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0xA1},
       99,
       false},
      {"no data source item", {0x15, 0x00, 0x08, 0x41, 0x01, 0x00, 0x00, 0xA1}, 99, false},
      {"FSPEC claims a position beyond LEN", afterLen, 99, false},
      {"FSPEC runs past LEN",
       {0x15, 0x00, 0x05, 0x81, 0x01, 0x01, 0x01, 0x00, 0x00, 0xA1},
       99,
       false},
      {"SIC beyond LEN", {0x15, 0x00, 0x05, 0x80, 0x00, 0xA1}, 99, false},
      {"LEN below the header", {0x15, 0x00, 0x02, 0x80}, 99, false},
      {"record cut short by the caller", kRecordV210, kRecordV210.size() - 1, false},
      {"LEN longer than the items", withLen(concat(kRecordV210, {0x00}), kRecordV210.size() + 1),
       99, false},
      {"LEN shorter than the items", withLen(kRecordV026, kRecordV026.size() - 1), 99, false},
      {"item not in the edition 2.1 table",
       {0x15, 0x00, 0x0C, 0xA1, 0x01, 0x01, 0x01, 0x00, 0x00, 0xA1, 0x12, 0x34},
       99,
       false},
      {"descriptor extension with FX again is not followed",
       {0x15, 0x00, 0x0F, 0xC1, 0x11, 0x01, 0x01, 0x00, 0x00, 0xA1, 0x01, 0x01, 0xAB, 0xCD, 0xEF},
       99,
       true},
      {"service statistics beyond LEN",
       {0x17, 0x00, 0x08, 0x81, 0x40, 0x00, 0x97, 0x03},
       99,
       false},
      {"fewer octets than the header", {0x15, 0x00}, 99, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes, c.available).valid, c.valid);
  }
}

TEST(AsterixDecode, NeverReadsPastLen) {
  // The octets after LEN hold a position that the FSPEC claims: they must stay unread.
  const tBytes bytes = {0x15, 0x00, 0x0A, 0x83, 0x01, 0x01, 0x01, 0x00, 0x00,
                        0xA1, 0x10, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
  const tFrame frame = decode(bytes);
  EXPECT_FALSE(frame.valid);
  // The position presence bit stays clear and lat stays 0, so the octets after LEN were not taken.
  EXPECT_EQ(frame.cat21.presence & tFields21::kHasPosition, 0U);
  EXPECT_EQ(frame.cat21.lat, 0.0);
  // The one-argument form trusts LEN alone: give it exactly LEN octets on the heap.
  const tBytes record(bytes.begin(), bytes.begin() + 10);
  std::unique_ptr<uint8_t[]> copy(new uint8_t[record.size()]);
  std::memcpy(copy.get(), record.data(), record.size());
  EXPECT_FALSE(tFrame(copy.get()).valid);
}

// A reader returns -1 when the item's octets do not fit, or the number of octets consumed
// otherwise. The one-bit mask selects which item is read.
TEST(AsterixDecode, ItemReadersReportOverrun) {
  tFields21 fields{};
  const uint8_t items[] = {0xAB, 0xCD};
  EXPECT_EQ(fields.fromBytesV210(items, sizeof items, uint64_t{1} << 10), -1);  // address: 3 octets
  EXPECT_EQ(fields.fromBytesV026(items, sizeof items, uint64_t{1} << 26), 2);   // Mode 3/A
  EXPECT_EQ(fields.mode3A, 0xABCD);
  nAsterix::tFields23 fields23{};
  EXPECT_EQ(fields23.fromBytes(items, sizeof items, uint64_t{1} << 3), -1);  // time: 3 octets
}

// ---------------------------------------------------------------- report

// The report's set fields as text; fields at their unset value are left out.
std::string describe(const tProtoFrame& r) {
  std::string text = r.valid ? "valid" : "invalid";
  char buffer[64];
  const auto add = [&](const char* name, double value) {
    if (std::isnan(value)) return;
    std::snprintf(buffer, sizeof buffer, " %s=%.17g", name, value);
    text += buffer;
  };
  const auto addInt = [&](const char* name, int value) {
    // Integers go through the double formatter, so 7700 prints as 7700.
    if (value != INT_MIN) add(name, value);
  };
  addInt("kind", r.kind);
  if (r.icao != 0) {
    std::snprintf(buffer, sizeof buffer, " icao=%06X", r.icao);
    text += buffer;
  }
  addInt("time", r.time);
  add("lat", r.pos.lat);
  add("lon", r.pos.lon);
  add("altGeo", r.altGeo);
  add("altBaro", r.altBaro);
  add("vrate", r.vrate);
  add("velo", r.velo);
  add("track", r.track);
  addInt("squawk", r.squawk);
  add("sigs", r.sigs);
  if (!r.ident.empty()) text += " ident=" + r.ident;
  return text;
}

TEST(AsterixReport, Table) {
  struct Case {
    const char* name;
    tBytes bytes;
    const char* report;
  };
  // kind 2 is a CAT021 target, kind 0 a CAT023 time report, and kind 3 anything that is not valid.
  const Case kCases[] = {
      {"edition 2.1: geometric height wins over flight level", kRecordV210,
       "valid kind=2 icao=ABCDEF lat=-45 lon=-135 altGeo=150000 vrate=-1000 velo=112.5 track=90 "
       "squawk=7700 ident=AB12"},
      {"edition 0.26: signal octet 0xFF", kRecordV026,
       "valid kind=2 icao=123456 lat=-33.75 lon=-67.5 altGeo=-100 vrate=-1000 "
       "velo=14399.7802734375 track=180 squawk=7777 sigs=955 ident=KLM1023"},
      {"flight level only, north and east",
       {0x15, 0x00, 0x17, 0x83, 0x11, 0x03, 0x01, 0x00, 0x00, 0xA1, 0x10, 0x00,
        0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0xEF, 0x01, 0x90},
       "valid kind=2 icao=ABCDEF lat=45 lon=11.25 altBaro=10000"},
      {"ground speed range exceeded gives the 15-bit maximum",
       {0x15, 0x00, 0x11, 0x81, 0x11, 0x01, 0x09, 0x00, 0x00, 0xA1, 0xAB, 0xCD, 0xEF, 0x80, 0x01,
        0xFF, 0xFF},
       "valid kind=2 icao=ABCDEF velo=7199.7802734375 track=359.9945068359375"},
      {"negative geometric height cut toward zero",
       {0x15, 0x00, 0x0F, 0x81, 0x11, 0x41, 0x01, 0x00, 0x00, 0xA1, 0xAB, 0xCD, 0xEF, 0xFF, 0xFF},
       "valid kind=2 icao=ABCDEF altGeo=-6"},
      {"positive vertical rate",
       {0x15, 0x00, 0x0F, 0x81, 0x11, 0x01, 0x21, 0x00, 0x00, 0xA1, 0xAB, 0xCD, 0xEF, 0x00, 0xA0},
       "valid kind=2 icao=ABCDEF vrate=1000"},
      {"vertical rate with range exceeded keeps its 15-bit value",
       {0x15, 0x00, 0x0F, 0x81, 0x11, 0x01, 0x21, 0x00, 0x00, 0xA1, 0xAB, 0xCD, 0xEF, 0xBF, 0xFF},
       "valid kind=2 icao=ABCDEF vrate=102393"},
      {"identification with code 0 and foreign codes",
       {0x15, 0x00, 0x13, 0x81, 0x11, 0x01, 0x01, 0x80, 0x00, 0xA1, 0xAB, 0xCD, 0xEF, 0x04, 0x06,
        0xC2, 0x82, 0x08, 0x20},
       "valid kind=2 icao=ABCDEF ident=A@ B"},
      {"no target address", {0x15, 0x00, 0x08, 0x81, 0x01, 0x00, 0x00, 0xA1}, "invalid kind=3"},
      {"record not valid", withLen(kRecordV210, 51), "invalid kind=3"},
      {"other category", {0x30, 0x00, 0x06, 0x80, 0x00, 0xA1}, "invalid kind=3"},
      {"CAT023 at six hours", kRecordCat23, "valid kind=0 time=21600"},
      {"CAT023 without a time is no time report",
       {0x17, 0x00, 0x07, 0xC0, 0x00, 0x97, 0x01},
       "invalid kind=3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(tProtoFrame(decode(c.bytes))), c.report);
  }
}

// ---------------------------------------------------------------- encoders

constexpr uint64_t kSixHoursUs = 6ULL * 3600 * 1000000;

// The buffer has the maximum encoded size and is then cut to the length returned. A return of 0
// gives an empty vector.
tBytes encodeTarget(const _tAsterixTarget& target, std::optional<uint64_t> timeUs) {
  tBytes buffer(kAsterixMaxEncodedLen);
  buffer.resize(asterixCreatePlaneFrame(target, timeUs, buffer.data(), buffer.size()));
  return buffer;
}

// Mirrors the encoder's convention that an absent item is NaN, or -1 for Mode 3/A. This lets the
// decoded fields be re-encoded and compared with the target.
_tAsterixTarget targetFromFields(const tFields21& f) {
  _tAsterixTarget t{};
  const auto numberIf = [&f](uint32_t bit, double value) {
    return (f.presence & bit) ? value : NAN;
  };
  t.address = f.targetAddress;
  t.lat = numberIf(tFields21::kHasPosition, f.lat);
  t.lon = numberIf(tFields21::kHasPosition, f.lon);
  t.altGeoFt = numberIf(tFields21::kHasGeometricHeight, f.geometricHeight);
  t.altBaroFt = numberIf(tFields21::kHasFlightLevel, f.flightLevelAltitude);
  t.vrateFpm = numberIf(tFields21::kHasBaroVerticalRate, f.baroVerticalRate);
  t.groundSpeedKt = numberIf(tFields21::kHasGroundVector, f.groundSpeed);
  t.trackDeg = numberIf(tFields21::kHasGroundVector, f.trackAngle);
  t.mode3A = (f.presence & tFields21::kHasMode3A) ? f.mode3A : -1;
  t.emitterCategory = f.emitterCategory;
  std::memcpy(t.ident, f.ident, sizeof t.ident);
  return t;
}

TEST(AsterixEncode, OwnTargetRoundTripsByteExact) {
  struct Case {
    const char* name;
    int edition;
    uint16_t dataSource;
    _tAsterixTarget target;
    std::optional<uint64_t> timeUs;
    int detected;
  };
  const double kNan = NAN;
  const Case kCases[] = {
      {"edition 2.1, south-west, descending",
       1,
       0x0181,
       {0x4840D6, -33.75, -67.5, 2500, 9000, -1000, 112.5, 270, 01200, 3, "DLH4AB"},
       kSixHoursUs + 500000,
       2},
      {"edition 2.1, nothing optional",
       1,
       0x01A1,
       {0xFFFFFF, kNan, kNan, kNan, kNan, kNan, kNan, kNan, -1, 0, ""},
       std::nullopt,
       1},
      {"edition 0.26, north-east, climbing",
       0,
       0x0097,
       {0x3C6586, 45.0, 11.25, -100, -500, 1500, 450.25, 45, 07700, 0, "KLM1023"},
       kSixHoursUs,
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A global setting: edition 1 is 2.1 and 0 is 0.26. The high octet of dataSource is SAC and
    // the low octet is SIC, and the pair decides the detector's verdict.
    asterixSetProtocol(c.edition, c.dataSource);
    const tBytes first = encodeTarget(c.target, c.timeUs);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(detect(first), std::make_pair(c.detected, static_cast<int>(first.size()) - 1));
    const tFrame frame = decode(first);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.sac, c.dataSource >> 8);
    EXPECT_EQ(frame.sic, c.dataSource & 0xFF);
    const tFields21& f = frame.cat21;
    const _tAsterixTarget back = targetFromFields(f);
    EXPECT_EQ(back.address, c.target.address);
    // NaN stands for "not set" and equals only itself.
    EXPECT_THAT(back.lat, NanSensitiveDoubleEq(c.target.lat));
    EXPECT_THAT(back.lon, NanSensitiveDoubleEq(c.target.lon));
    EXPECT_THAT(back.altGeoFt, NanSensitiveDoubleEq(c.target.altGeoFt));
    EXPECT_THAT(back.altBaroFt, NanSensitiveDoubleEq(c.target.altBaroFt));
    EXPECT_THAT(back.vrateFpm, NanSensitiveDoubleEq(c.target.vrateFpm));
    EXPECT_THAT(back.trackDeg, NanSensitiveDoubleEq(c.target.trackDeg));
    EXPECT_EQ(std::isnan(back.groundSpeedKt), std::isnan(c.target.groundSpeedKt));
    if (!std::isnan(c.target.groundSpeedKt)) {
      EXPECT_NEAR(back.groundSpeedKt, c.target.groundSpeedKt, 0.11);  // LSB 0.22 kt
    }
    EXPECT_EQ(back.mode3A, c.target.mode3A);
    EXPECT_STREQ(back.ident, c.target.ident);
    // Time of day wraps at one day and is in 1/128 s. For example, 21600.5 s gives 2764800 + 64 =
    // 2764864.
    const uint32_t expectedTime = c.timeUs ? (*c.timeUs % (86400ULL * 1000000)) * 128 / 1000000 : 0;
    EXPECT_EQ(f.timeOfDay, expectedTime);
    EXPECT_EQ(f.presence & tFields21::kHasTimeOfDay, c.timeUs ? tFields21::kHasTimeOfDay : 0U);
    // Re-encoding the decoded fields must give the same octets, so nothing is lost or rounded
    // differently a second time.
    EXPECT_EQ(encodeTarget(targetFromFields(f), c.timeUs), first);
  }
  // Restores the default that the other encoder tests expect: SAC 0, SIC 0xA1.
  asterixSetProtocol(1, 0x00A1);
}

TEST(AsterixEncode, FlarmTargets) {
  struct Case {
    const char* name;
    _tAsterixFlarmTarget target;
    int geometricHeight;
    int vrate;
    double groundSpeed;
    const char* ident;
    int emitter;
  };
  // Out-of-range heights, rates and speeds are clamped. The ident is upper-cased, with '-'
  // becoming a space. The last two flags replace the ident with "NOTRACK" or "STEALTH".
  const Case kCases[] = {
      {"glider",
       {0xDD1234, -33.5, -70.25, 2500, -1000, 112.5, 90, 1, false, false, "D1234"},
       2500,
       -1000,
       112.5,
       "D1234",
       11},
      {"above every limit",
       {0x123456, 1, 2, 200000, 200000, 9000, 0, 9, false, false, "TOWPLANE"},
       150000,
       102393,
       7199.7802734375,
       "TOWPLANE",
       2},
      {"below every limit",
       {0x123456, 1, 2, -5000, -200000, -10, 0, 15, false, false, "x-1"},
       -1500,
       -102400,
       0.0,
       "X 1",
       23},
      {"no-track target",
       {0x123456, 1, 2, 0, 0, 0, 0, 3, true, true, "SECRET"},
       0,
       0,
       0.0,
       "NOTRACK",
       10},
      {"stealth target",
       {0x123456, 1, 2, 0, 0, 0, 0, 16, false, true, "SECRET"},
       0,
       0,
       0.0,
       "STEALTH",
       0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kAsterixMaxEncodedLen];
    // Uses the global protocol settings, which the previous test restored to SAC 0 and SIC 0xA1.
    const size_t length = asterixPlaneFromFlarm(c.target, kSixHoursUs, buffer, sizeof buffer);
    ASSERT_GT(length, 0U);
    const tBytes bytes(buffer, buffer + length);
    EXPECT_EQ(detect(bytes), std::make_pair(3, static_cast<int>(length) - 1));
    const tFrame frame = decode(bytes);
    ASSERT_TRUE(frame.valid);
    const tFields21& f = frame.cat21;
    EXPECT_EQ(f.presence, 0x9E7FU);  // everything but Mode 3/A, flight level and the 0.26 octets
    EXPECT_EQ(frame.sac, 0x00);
    EXPECT_EQ(frame.sic, 0xA1);
    EXPECT_EQ(f.targetAddress, c.target.address);
    EXPECT_NEAR(f.lat, c.target.lat, 1e-7);
    EXPECT_NEAR(f.lon, c.target.lon, 1e-7);
    EXPECT_EQ(f.geometricHeight, c.geometricHeight);
    EXPECT_EQ(f.baroVerticalRate, c.vrate);
    EXPECT_DOUBLE_EQ(f.groundSpeed, c.groundSpeed);
    EXPECT_DOUBLE_EQ(f.trackAngle, c.target.trackDeg);
    EXPECT_STREQ(f.ident, c.ident);
    EXPECT_EQ(f.emitterCategory, c.emitter);
    EXPECT_EQ(f.mopsVersion, 0x40);
    EXPECT_EQ(f.timeOfDay, 6U * 3600 * 128);
    // Both time items carry the given time.
    EXPECT_EQ(f.timeOfReportTransmission, 6U * 3600 * 128);
  }
}

TEST(AsterixEncode, ReportFrames) {
  // Changes the global data source, which is restored after the cases.
  asterixSetProtocol(1, 0x0197);
  struct Case {
    const char* name;
    uint8_t reportType;
    std::optional<uint64_t> timeUs;
    tBytes bytes;
  };
  const Case kCases[] = {
      {"type 1 at six hours and a day later",
       1,
       kSixHoursUs + 86400ULL * 1000000,
       {0x17, 0x00, 0x0C, 0xD9, 0x00, 0x01, 0x97, 0x01, 0x2A, 0x30, 0x00, 0x18}},
      {"type 2 without a time", 2, std::nullopt, {0x17, 0x00, 0x08, 0xC1, 0x00, 0x01, 0x97, 0x02}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t buffer[kAsterixMaxEncodedLen];
    // The bytes expected are checked directly and then decoded to confirm the report type.
    const size_t length = asterixCreateReportFrame(buffer, sizeof buffer, c.reportType, c.timeUs);
    EXPECT_EQ(tBytes(buffer, buffer + length), c.bytes);
    const tFrame frame = decode(c.bytes);
    ASSERT_TRUE(frame.valid);
    EXPECT_EQ(frame.cat23.reportType, c.reportType);
  }
  asterixSetProtocol(1, 0x00A1);
}

TEST(AsterixEncode, BufferTooSmallWritesNothing) {
  _tAsterixFlarmTarget target{0x123456, 1, 2, 0, 0, 0, 0, 1, false, false, "A"};
  uint8_t buffer[kAsterixMaxEncodedLen] = {};
  const size_t needed = asterixPlaneFromFlarm(target, kSixHoursUs, buffer, sizeof buffer);
  ASSERT_GT(needed, 0U);
  std::memset(buffer, 0xEE, sizeof buffer);
  // One octet short returns 0, and the first octet still holds the 0xEE fill, so nothing was
  // written.
  EXPECT_EQ(asterixPlaneFromFlarm(target, kSixHoursUs, buffer, needed - 1), 0U);
  EXPECT_EQ(buffer[0], 0xEE);
  // Seven octets are too few even for the 8-octet report frame without a time.
  EXPECT_EQ(asterixCreateReportFrame(buffer, 7, 0, std::nullopt), 0U);
}

}  // namespace
