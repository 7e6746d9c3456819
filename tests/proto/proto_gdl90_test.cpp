/*
 * Tests the GDL 90 layer: the byte-at-a-time frame detector, byte stuffing, the frame decoder
 * nGdl90::tFrame, the conversion of a decoded frame into tProtoFrame, and the encoders that build
 * frames. Expected frames come from a separate FCS implementation that works bit by bit
 * (bitwiseFcs) together with frameOf, so the code under test is checked against an independent
 * reference and against the published heartbeat. tRawReport writes report fields into their raw
 * bit layout, which lets the decoding tables change one field at a time. The encoder tests decode
 * their own output again, and the traffic round trip encodes the decoded target once more and
 * requires the same bytes. The heartbeat encoder keeps a global send counter, so gdl90Init must
 * run before that table, and the counter is checked after it.
 */
#include "proto/proto_gdl90.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "proto/proto_frame.h"

namespace {

using ::testing::NanSensitiveDoubleEq;
using ::testing::NanSensitiveDoubleNear;
using Bytes = std::vector<uint8_t>;

// Encoded values pass through scaling in floating point, so a round trip is compared within this
// bound rather than exactly.
constexpr double kScalingSlack = 1e-9;  // scaled values may differ in their last bits

// The heartbeat example of the published GDL 90 interface document, FCS 0x8BB3.
const Bytes kPublishedHeartbeat = {0x7E, 0x00, 0x81, 0x41, 0xDB, 0xD0,
                                   0x08, 0x02, 0xB3, 0x8B, 0x7E};

// The FCS computed bit by bit, as the document defines it: each message bit shifted into a
// 16-bit register at the low end, the polynomial 0x1021 taken off each bit that leaves it.
uint16_t bitwiseFcs(const Bytes& message) {
  // crc is 32 bits wide so the left shift cannot lose the bit that leaves the register before it
  // is tested; the mask keeps 16 bits afterwards.
  uint32_t crc = 0;
  for (uint8_t octet : message) {
    for (int bit = 7; bit >= 0; --bit) {
      // The top bit must be read before the shift, because the shift pushes it out of the 16-bit
      // window.
      const bool top = (crc & 0x8000) != 0;
      crc = ((crc << 1) | ((octet >> bit) & 1U)) & 0xFFFF;
      if (top) crc ^= 0x1021;
    }
  }
  return static_cast<uint16_t>(crc);
}

// A frame around `message` (id first), FCS appended and every 0x7D/0x7E stuffed.
Bytes frameOf(Bytes message) {
  // The FCS covers the unstuffed message, id included, and is computed before any stuffing.
  const uint16_t fcs = bitwiseFcs(message);
  // The FCS goes out low octet first. For the published heartbeat that means the frame ends B3 8B
  // before the closing flag.
  message.push_back(static_cast<uint8_t>(fcs & 0xFF));
  message.push_back(static_cast<uint8_t>(fcs >> 8));
  Bytes frame = {0x7E};
  for (uint8_t octet : message) {
    // Stuffing also applies to the FCS octets, because they are appended to the message before
    // this loop.
    if (octet == 0x7D || octet == 0x7E) {
      frame.push_back(0x7D);
      frame.push_back(static_cast<uint8_t>(octet ^ 0x20));
    } else {
      frame.push_back(octet);
    }
  }
  frame.push_back(0x7E);
  return frame;
}

// The frame is built from a pointer and a length, which lets tests pass truncated or overlong byte
// runs.
nGdl90::tFrame decode(const Bytes& frame) { return nGdl90::tFrame(frame.data(), frame.size()); }

// Raw fields of a traffic or ownship report, written big-endian in the document's layout.
struct tRawReport {
  uint8_t id = 20;
  uint32_t address = 0xABCDEF;
  uint32_t lat = 0x1A5E1A;  // 24 bits
  uint32_t lon = 0xF5A5A5;
  // The altitude is stored in 25 ft steps offset by -1000 ft: 0x0C8 is 200, and 200 × 25 − 1000 =
  // 4000.
  uint32_t altitude = 0x0C8;  // 12 bits: 4000 ft
  uint8_t misc = 0x9;         // airborne, true track
  uint8_t nic = 8;
  uint8_t nacp = 9;
  uint32_t horizontal = 123;  // 12 bits
  uint32_t vertical = 0x003;  // 12 bits
  uint8_t track = 0x40;
  uint8_t emitter = 1;
  const char* callsign = "N825V   ";

  Bytes message() const {
    // The message is 28 octets. Octet 1 and octets 27 are left at zero.
    Bytes m(28, 0);
    m[0] = id;
    m[2] = address >> 16, m[3] = address >> 8, m[4] = address;
    m[5] = lat >> 16, m[6] = lat >> 8, m[7] = lat;
    m[8] = lon >> 16, m[9] = lon >> 8, m[10] = lon;
    // The 12-bit altitude fills octet 11 and the high nibble of octet 12; misc takes the low
    // nibble.
    m[11] = altitude >> 4;
    m[12] = static_cast<uint8_t>(((altitude & 0xF) << 4) | misc);
    m[13] = static_cast<uint8_t>((nic << 4) | nacp);
    m[14] = horizontal >> 4;
    // The horizontal and vertical speeds are packed into three octets as two 12-bit fields,
    // horizontal first.
    m[15] = static_cast<uint8_t>(((horizontal & 0xF) << 4) | ((vertical >> 8) & 0xF));
    m[16] = vertical & 0xFF;
    m[17] = track;
    m[18] = emitter;
    // Exactly eight octets are copied, so the callsign must be at least eight characters long,
    // padding included.
    std::memcpy(&m[19], callsign, 8);
    return m;
  }
};

// ---- Detector ----

struct DetectCase {
  const char* name;
  Bytes bytes;
  int result;        // the first non-zero result after the opening flag
  size_t resultAt;   // at this index
  uint8_t rawCount;  // when the result is 1
};

// gdl90DetectFrame returns -1 on rejection or while idle, 0 while a frame is still being read, and
// 1 on the closing flag of a frame it accepts. rawCount counts stuffed bytes, both flags included.
TEST(Gdl90Detect, Table) {
  Bytes oneHundred = {0x7E, 0x14};
  // 0x7D ^ 0x20 is the plain octet 0x5D and not an escape, so the frame holds the id plus 99
  // octets, which makes 100.
  oneHundred.insert(oneHundred.end(), 99, 0x7D ^ 0x20);  // 100 unstuffed octets in all
  oneHundred.push_back(0x7E);
  Bytes oneHundredOne = oneHundred;
  // The extra octet goes before the closing flag, so rejection is expected on that 101st octet, at
  // size − 2.
  oneHundredOne.insert(oneHundredOne.end() - 1, 0x55);
  Bytes escapedOverflow = {0x7E, 0x14};
  escapedOverflow.insert(escapedOverflow.end(), 99, 0x41);
  // 100 plain octets are followed by an escape pair. Rejection comes on the second byte of the
  // pair, the point where the 101st octet is complete.
  escapedOverflow.insert(escapedOverflow.end(), {0x7D, 0x5E, 0x7E});
  const DetectCase kCases[] = {
      {"published heartbeat", kPublishedHeartbeat, 1, 10, 11},
      {"id 7 passes", {0x7E, 0x07, 0x01, 0x02, 0x03, 0x7E}, 1, 5, 6},
      {"escapes count both bytes raw", {0x7E, 0x14, 0x7D, 0x5E, 0x7D, 0x5D, 0x7E}, 1, 6, 7},
      {"id 1 rejected", {0x7E, 0x01, 0x00, 0x7E}, -1, 1, 0},
      {"flag after flag rejected", {0x7E, 0x7E, 0x00}, -1, 1, 0},
      {"escape then 0x41 rejected", {0x7E, 0x00, 0x7D, 0x41, 0x7E}, -1, 3, 0},
      {"escape then flag rejected", {0x7E, 0x00, 0x7D, 0x7E}, -1, 3, 0},
      {"100 message octets accepted", oneHundred, 1, oneHundred.size() - 1,
       static_cast<uint8_t>(oneHundred.size())},
      {"101 message octets rejected", oneHundredOne, -1, oneHundredOne.size() - 2, 0},
      {"escaped 101st octet rejected", escapedOverflow, -1, escapedOverflow.size() - 2, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    _tGdl90Detector state{};
    // In the idle state a flag also returns -1: it opens a frame but produces no verdict yet.
    EXPECT_EQ(gdl90DetectFrame(c.bytes[0], &state), -1);  // the opening flag
    int result = 0;
    size_t at = 0;
    // Scanning stops at the first non-zero result, so the bytes after a verdict are not fed in.
    for (at = 1; at < c.bytes.size(); ++at) {
      result = gdl90DetectFrame(c.bytes[at], &state);
      if (result != 0) break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(at, c.resultAt);
    if (c.result == 1) {
      EXPECT_EQ(state.rawCount, c.rawCount);
    }
    // Whatever the verdict, the detector is idle again: the next flag opens a frame.
    EXPECT_EQ(state.step, 0);
  }
}

// Outside a frame, every byte other than the flag is dropped and the detector stays idle.
TEST(Gdl90Detect, IdleIgnoresEverythingButTheFlag) {
  _tGdl90Detector state{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte == 0x7E) continue;
    EXPECT_EQ(gdl90DetectFrame(static_cast<uint8_t>(byte), &state), -1);
    EXPECT_EQ(state.step, 0);
  }
}

// ---- Stuffing ----

TEST(Gdl90Stuffing, DecodeAndEncodeByte) {
  // gdl90DecodeByte returns the number of input bytes used, 1 or 2, or 0 when no complete octet is
  // available. The output is checked only when something was used.
  struct Case {
    const char* name;
    Bytes in;
    int used;
    uint8_t octet;
  };
  const Case kCases[] = {
      {"plain octet", {0x41, 0x7D}, 1, 0x41},
      {"escaped flag", {0x7D, 0x5E}, 2, 0x7E},
      {"escaped escape", {0x7D, 0x5D}, 2, 0x7D},
      {"escape cut off", {0x7D}, 0, 0},
      {"nothing", {}, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t out = 0;
    EXPECT_EQ(gdl90DecodeByte(c.in.data(), c.in.size(), &out), c.used);
    if (c.used > 0) {
      EXPECT_EQ(out, c.octet);
    }
  }
  // Every octet value must survive stuffing: only 0x7D and 0x7E become two bytes, and decoding
  // consumes exactly what encoding wrote.
  for (int byte = 0; byte < 256; ++byte) {
    uint8_t stuffed[2] = {};
    const int n = gdl90EncodeByte(static_cast<uint8_t>(byte), stuffed);
    EXPECT_EQ(n, byte == 0x7D || byte == 0x7E ? 2 : 1) << byte;
    uint8_t back = 0;
    EXPECT_EQ(gdl90DecodeByte(stuffed, static_cast<size_t>(n), &back), n);
    EXPECT_EQ(back, byte);
  }
}

// ---- Decoder and report ----

struct DecodeCase {
  const char* name;
  Bytes frame;
  bool crcValid;
  uint8_t kind;
  bool reportValid;
  int reportKind;
  int time;
};

Bytes withChangedOctet(Bytes frame, size_t index, uint8_t value) {
  frame[index] = value;
  return frame;
}

TEST(Gdl90Decode, MessagesTable) {
  // A message with no framing, id first; frameOf adds the FCS and the flags.
  const Bytes heartbeat = {0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
  Bytes noClosingFlag = kPublishedHeartbeat;
  noClosingFlag.pop_back();
  // The 101 octets make a frame that the decoder must refuse as too long, even with a correct FCS.
  Bytes overlong = frameOf(Bytes(101, 0x07));
  const DecodeCase kCases[] = {
      {"published heartbeat", kPublishedHeartbeat, true, 0, true, 0, 53467},
      {"own FCS agrees with the document", frameOf(heartbeat), true, 0, true, 0, 53467},
      {"changed data octet", withChangedOctet(kPublishedHeartbeat, 4, 0xDC), false, 0, false, 0,
       0xD0DC},
      {"heartbeat time bit 16", frameOf({0x00, 0x81, 0x81, 0x80, 0x51, 0x00, 0x00}), true, 0, true,
       0, 0x15180},
      {"heartbeat without UTC OK has no time", frameOf({0x00, 0x81, 0x80, 0xDB, 0xD0, 0, 0}), true,
       0, false, 3, INT_MIN},
      {"heartbeat one octet short", frameOf({0x00, 0x81, 0x41, 0xDB, 0xD0, 0x08}), true, 3, false,
       3, INT_MIN},
      {"id 7 is not a report", frameOf({0x07, 1, 2, 3}), true, 3, false, 3, INT_MIN},
      {"id 11 is not a report", frameOf({0x0B, 0x00, 0xC8, 0x7F, 0xFF}), true, 3, false, 3,
       INT_MIN},
      {"traffic report one octet short", frameOf(Bytes(27, 0x14)), true, 3, false, 3, INT_MIN},
      {"fewer than three octets", {0x7E, 0x00, 0x00, 0x7E}, false, 3, false, 3, INT_MIN},
      {"empty frame", {0x7E, 0x7E}, false, 3, false, 3, INT_MIN},
      {"no closing flag", noClosingFlag, false, 3, false, 3, INT_MIN},
      {"escape cut off by the flag",
       {0x7E, 0x07, 0x01, 0x02, 0x7D, 0x7E},
       false,
       3,
       false,
       3,
       INT_MIN},
      {"more than 100 octets", overlong, false, 3, false, 3, INT_MIN},
      {"no opening flag", Bytes(kPublishedHeartbeat.begin() + 1, kPublishedHeartbeat.end()), false,
       3, false, 3, INT_MIN},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const nGdl90::tFrame frame = decode(c.frame);
    EXPECT_EQ(frame.crcValid, c.crcValid);
    EXPECT_EQ(frame.kind, c.kind);
    const tProtoFrame report(frame);
    EXPECT_EQ(report.valid, c.reportValid);
    EXPECT_EQ(report.kind, c.reportKind);
    // Time is compared only for heartbeats. Every other report must leave time unset.
    EXPECT_EQ(report.time, c.reportKind == 0 ? c.time : INT_MIN);
  }
}

// The decoder must stop at the closing flag. The bytes that follow belong to the next frame and
// must not enter the FCS or the fields.
TEST(Gdl90Decode, ReadsNoFurtherThanTheClosingFlag) {
  Bytes twoFrames = kPublishedHeartbeat;
  twoFrames.insert(twoFrames.end(), {0x14, 0x00});  // the start of whatever follows
  const nGdl90::tFrame frame = decode(twoFrames);
  EXPECT_TRUE(frame.crcValid);
  EXPECT_EQ(frame.addressOrTime, 53467U);
}

struct ReportCase {
  const char* name;
  tRawReport raw;
  // Expected report; NaN or INT_MIN for unset.
  double lat, lon, altBaro, track, velo, vrate;
};

// Each case changes one raw field of the default report. Latitude and longitude are 24-bit two's
// complement in steps of 180/2^23 degrees; track is raw × 360/256; vertical speed is a signed
// 12-bit count of 64 fpm; horizontal speed is in knots.
TEST(Gdl90Decode, TrafficReportFieldsTable) {
  auto raw = [](auto change) {
    tRawReport r;
    change(r);
    return r;
  };
  const double n = NAN;
  const double lat0 = 0x1A5E1A * 180.0 / 8388608.0;
  // 0xF5A5A5 has bit 23 set, so 2^24 is subtracted to get the negative code before scaling.
  const double lon0 = (static_cast<int>(0xF5A5A5) - 0x1000000) * 180.0 / 8388608.0;
  const ReportCase kCases[] = {
      {"all fields", tRawReport{}, lat0, lon0, 4000, 90, 123, 192},
      {"no position: zero and NIC 0", raw([](tRawReport& r) { r.lat = r.lon = 0, r.nic = 0; }), n,
       n, 4000, 90, 123, 192},
      {"position 0,0 with NIC 8", raw([](tRawReport& r) { r.lat = r.lon = 0; }), 0, 0, 4000, 90,
       123, 192},
      {"southern and western extremes",
       raw([](tRawReport& r) { r.lat = 0xC00000, r.lon = 0x800000; }), -90, -180, 4000, 90, 123,
       192},
      {"largest codes", raw([](tRawReport& r) { r.lat = 0x400000, r.lon = 0x7FFFFF; }), 90,
       180 - 180.0 / 8388608.0, 4000, 90, 123, 192},
      {"altitude raw 0", raw([](tRawReport& r) { r.altitude = 0; }), lat0, lon0, -1000, 90, 123,
       192},
      {"altitude raw 0xFFE", raw([](tRawReport& r) { r.altitude = 0xFFE; }), lat0, lon0,
       4094 * 25 - 1000, 90, 123, 192},
      {"altitude raw 0xFFF: none", raw([](tRawReport& r) { r.altitude = 0xFFF; }), lat0, lon0, n,
       90, 123, 192},
      {"vertical 0xFFF is -64", raw([](tRawReport& r) { r.vertical = 0xFFF; }), lat0, lon0, 4000,
       90, 123, -64},
      {"vertical 0x800: none", raw([](tRawReport& r) { r.vertical = 0x800; }), lat0, lon0, 4000, 90,
       123, n},
      {"vertical 0xE02 is the lowest code", raw([](tRawReport& r) { r.vertical = 0xE02; }), lat0,
       lon0, 4000, 90, 123, -510 * 64},
      {"horizontal 0xFFF: none", raw([](tRawReport& r) { r.horizontal = 0xFFF; }), lat0, lon0, 4000,
       90, n, 192},
      {"horizontal 0xFFE", raw([](tRawReport& r) { r.horizontal = 0xFFE; }), lat0, lon0, 4000, 90,
       4094, 192},
      {"misc 0: no track", raw([](tRawReport& r) { r.misc = 0; }), lat0, lon0, 4000, n, 123, 192},
      {"magnetic heading counts as track", raw([](tRawReport& r) { r.misc = 0x2, r.track = 0xFF; }),
       lat0, lon0, 4000, 255 * 360.0 / 256, 123, 192},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const nGdl90::tFrame frame = decode(frameOf(c.raw.message()));
    ASSERT_TRUE(frame.crcValid);
    // Id 20 decodes as traffic and leads to kAircraft. Trailing blanks are trimmed from the
    // callsign.
    ASSERT_EQ(frame.kind, nGdl90::tFrame::kTraffic);
    EXPECT_EQ(frame.addressOrTime, 0xABCDEFU);
    EXPECT_EQ(frame.airborne, (c.raw.misc & 8) != 0);
    EXPECT_EQ(frame.emitterCategory, 1U);
    const tProtoFrame report(frame);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.kind, tProtoFrame::kAircraft);
    EXPECT_EQ(report.icao, 0xABCDEFU);
    EXPECT_EQ(report.ident, "N825V");
    EXPECT_THAT(report.pos.lat, NanSensitiveDoubleEq(c.lat));
    EXPECT_THAT(report.pos.lon, NanSensitiveDoubleEq(c.lon));
    EXPECT_THAT(report.altBaro, NanSensitiveDoubleEq(c.altBaro));
    EXPECT_THAT(report.track, NanSensitiveDoubleEq(c.track));
    EXPECT_THAT(report.velo, NanSensitiveDoubleEq(c.velo));
    EXPECT_THAT(report.vrate, NanSensitiveDoubleEq(c.vrate));
    // Not carried into the report.
    EXPECT_TRUE(std::isnan(report.altGeo));
    EXPECT_EQ(report.ecat, INT_MIN);
    EXPECT_EQ(report.nicNac, -1);
    EXPECT_EQ(report.flags, INT_MIN);
  }
}

// With id 10 the same layout decodes as ownship and becomes kOwnPosition.
TEST(Gdl90Decode, OwnshipReportGivesOwnPosition) {
  tRawReport raw;
  raw.id = 10;
  const nGdl90::tFrame frame = decode(frameOf(raw.message()));
  ASSERT_EQ(frame.kind, nGdl90::tFrame::kOwnship);
  const tProtoFrame report(frame);
  EXPECT_TRUE(report.valid);
  EXPECT_EQ(report.kind, tProtoFrame::kOwnPosition);
  EXPECT_DOUBLE_EQ(report.pos.lat, 0x1A5E1A * 180.0 / 8388608.0);
  EXPECT_DOUBLE_EQ(report.altBaro, 4000);
  // Only position and altitude are an own position's.
  EXPECT_EQ(report.icao, 0U);
  EXPECT_TRUE(report.ident.empty());
  EXPECT_TRUE(std::isnan(report.velo));
  EXPECT_TRUE(std::isnan(report.track));
}

// The callsign ends at the first zero octet; only blanks at the end are trimmed, never blanks
// inside it.
TEST(Gdl90Decode, CallsignKeepsInnerBlanksAndStopsAtZero) {
  struct Case {
    const char* name;
    const char* raw;  // eight octets
    const char* ident;
  };
  const Case kCases[] = {
      {"full eight", "ABCDEFGH", "ABCDEFGH"},
      {"trailing blanks cut", "AB C    ", "AB C"},
      {"all blanks", "        ", ""},
      {"zero inside", "AB\0CD   ", "AB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tRawReport raw;
    raw.callsign = c.raw;
    const nGdl90::tFrame frame = decode(frameOf(raw.message()));
    EXPECT_EQ(tProtoFrame(frame).ident, c.ident);
  }
}

TEST(Gdl90Decode, BadFcsTrafficStillDecodesButIsNotValid) {
  Bytes frame = frameOf(tRawReport{}.message());
  // After stuffing, the FCS high octet sits just before the closing flag. Here it is a plain byte,
  // so flipping its low bit does not create a flag or an escape.
  frame[frame.size() - 2] ^= 0x01;  // FCS high octet
  const nGdl90::tFrame decoded = decode(frame);
  EXPECT_FALSE(decoded.crcValid);
  // The fields are still decoded when the FCS fails; only tProtoFrame refuses to mark the report
  // valid.
  EXPECT_EQ(decoded.kind, nGdl90::tFrame::kTraffic);
  EXPECT_EQ(decoded.addressOrTime, 0xABCDEFU);
  const tProtoFrame report(decoded);
  EXPECT_FALSE(report.valid);
}

// ---- Encoders ----

TEST(Gdl90Encode, MessageOfTypeReproducesThePublishedHeartbeat) {
  const uint8_t data[] = {0x81, 0x41, 0xDB, 0xD0, 0x08, 0x02};
  uint8_t out[kGdl90MaxFrameBytes];
  // Id 0 with these six data octets must give exactly the published bytes, FCS and flags included.
  const size_t n = gdl90CreateMessageOfType(out, sizeof(out), data, sizeof(data), 0);
  EXPECT_EQ(Bytes(out, out + n), kPublishedHeartbeat);
}

TEST(Gdl90Encode, MessageOfTypeStuffsAndRespectsLimits) {
  // LONG_MAX marks a case that uses the whole kGdl90MaxFrameBytes buffer instead of a capacity
  // computed from the expected frame.
  constexpr long kWholeBuffer = LONG_MAX;
  struct Case {
    const char* name;
    Bytes data;
    long capacityDelta;  // from the frame's own length, or the whole buffer
    bool fits;
  };
  const Case kCases[] = {
      {"flags and escapes in the data", {0x7E, 0x7D, 0x7E, 0x00}, kWholeBuffer, true},
      {"largest message, all stuffed", Bytes(kGdl90MaxDataOctets, 0x7E), 0, true},
      {"one octet too many", Bytes(kGdl90MaxDataOctets + 1, 0x00), kWholeBuffer, false},
      {"no data", {}, kWholeBuffer, true},
      {"capacity one short", {0x01, 0x02}, -1, false},
      {"capacity exact", {0x01, 0x02}, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Eight spare bytes filled with 0xAA show whether anything is written past the returned size.
    uint8_t out[kGdl90MaxFrameBytes + 8];
    std::memset(out, 0xAA, sizeof(out));
    Bytes message = c.data;
    message.insert(message.begin(), 7);  // the id
    const Bytes expected = frameOf(message);
    // Capacity is the expected frame length plus capacityDelta, so −1 is one byte short and 0 is
    // an exact fit.
    const size_t capacity =
        c.capacityDelta == kWholeBuffer
            ? kGdl90MaxFrameBytes
            : static_cast<size_t>(static_cast<long>(expected.size()) + c.capacityDelta);
    const size_t n = gdl90CreateMessageOfType(out, capacity, c.data.data(), c.data.size(), 7);
    if (!c.fits) {
      EXPECT_EQ(n, 0U);
      // A message that does not fit or is too long returns 0 and leaves the buffer untouched, down
      // to its first byte.
      EXPECT_EQ(out[0], 0xAA);  // nothing written
      continue;
    }
    ASSERT_EQ(Bytes(out, out + n), expected);
    EXPECT_EQ(out[n], 0xAA);
    // The detector accepts it whole, the decoder finds the message again.
    _tGdl90Detector state{};
    int result = gdl90DetectFrame(out[0], &state);
    size_t i = 1;
    // The loop stops at the first non-zero result, so any early rejection shows up as result != 1.
    for (; i < n && (result = gdl90DetectFrame(out[i], &state)) == 0; ++i) {
    }
    EXPECT_EQ(result, 1);
    // rawCount must equal the bytes written, so the detector took in the whole frame, both flags
    // included.
    EXPECT_EQ(state.rawCount, n);
    EXPECT_TRUE(nGdl90::tFrame(out, n).crcValid);
  }
}

TEST(Gdl90Encode, HeartbeatTable) {
  struct Case {
    const char* name;
    uint32_t time;
    bool gps, utc;
    Bytes message;
    int reportTime;  // INT_MIN: no time report
  };
  // Octet 1 bit 7 carries the gps flag; octet 2 holds time bit 16 in bit 7 and the utc flag in bit
  // 0; octets 3 and 4 hold the low 16 bits of the time, low octet first. For example 86399 is
  // 0x1517F: bit 16 set, then 7F 51.
  const Case kCases[] = {
      {"midday, all valid", 53467, true, true, {0x00, 0x81, 0x01, 0xDB, 0xD0, 0, 0}, 53467},
      {"bit 16 of the time", 86399, false, true, {0x00, 0x01, 0x81, 0x7F, 0x51, 0, 0}, 86399},
      {"no UTC", 100, true, false, {0x00, 0x81, 0x00, 0x64, 0x00, 0, 0}, INT_MIN},
      {"midnight", 0, true, true, {0x00, 0x81, 0x01, 0x00, 0x00, 0, 0}, 0},
  };
  // The heartbeat counter is global. It is reset here so the count of 4 below depends only on this
  // table.
  gdl90Init();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kGdl90MaxFrameBytes];
    const size_t n = gdl90CreateHeartbeatMsg(out, sizeof(out), c.time, c.gps, c.utc);
    EXPECT_EQ(Bytes(out, out + n), frameOf(c.message));
    const tProtoFrame report(nGdl90::tFrame(out, n));
    EXPECT_EQ(report.valid, c.reportTime != INT_MIN);
    EXPECT_EQ(report.time, c.reportTime);
  }
  EXPECT_EQ(gdl90HeartbeatsSent(), 4U);
  // Four bytes cannot hold a heartbeat frame, so creation fails and returns 0.
  uint8_t tiny[4];
  EXPECT_EQ(gdl90CreateHeartbeatMsg(tiny, sizeof(tiny), 1, true, true), 0U);
  EXPECT_EQ(gdl90HeartbeatsSent(), 4U);  // a frame that did not fit was not sent
  // gdl90Init sets the counter back to zero.
  gdl90Init();
  EXPECT_EQ(gdl90HeartbeatsSent(), 0U);
}

// The altitude is a signed 16-bit count of 5 ft steps, high octet first. 1000 ft is 200 = 0x00C8
// and −1000 ft is 0xFF38; values outside the range saturate at 0x7FFF and 0x8000.
TEST(Gdl90Encode, OwnshipGeometricAltitude) {
  struct Case {
    int feet;
    uint8_t high, low;
  };
  const Case kCases[] = {
      {1000, 0x00, 0xC8}, {-1000, 0xFF, 0x38}, {1000000, 0x7F, 0xFF}, {-1000000, 0x80, 0x00}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.feet);
    uint8_t out[kGdl90MaxFrameBytes];
    const size_t n = gdl90CreateOwnshipGeometricAltMsg(c.feet, out, sizeof(out));
    EXPECT_EQ(Bytes(out, out + n), frameOf({0x0B, c.high, c.low, 0x7F, 0xFF}));
  }
}

// Every value lies exactly on an encoding step, so the decoded report should equal the input apart
// from scaling rounding.
nGdl90::_tGdl90Target baseTarget() {
  nGdl90::_tGdl90Target t{};
  t.address = 0x3C6545;
  t.lat = 45;
  t.lon = -11.25;
  t.altBaroFt = 4500;
  t.altGeoFt = 4650;
  t.groundSpeedKt = 250;
  t.vrateFpm = -640;
  t.trackDeg = 90;
  t.airborne = true;
  t.nic = 8;
  t.nacp = 9;
  t.emitterCategory = 3;
  std::strcpy(t.callsign, "DLH4AB");
  return t;
}

// The target a decoded frame describes, for re-encoding.
nGdl90::_tGdl90Target targetOf(const nGdl90::tFrame& f, uint8_t nic, uint8_t nacp) {
  nGdl90::_tGdl90Target t{};
  t.address = f.addressOrTime;
  t.lat = f.positionValid ? f.lat : NAN;
  t.lon = f.positionValid ? f.lon : NAN;
  t.altBaroFt = f.altitudeValid ? f.altitude : NAN;
  t.altGeoFt = NAN;
  t.groundSpeedKt =
      f.horizontalVelocity == nGdl90::kNoHorizontalVelocity ? NAN : f.horizontalVelocity;
  t.vrateFpm = f.verticalVelocityValid ? f.verticalVelocity : NAN;
  t.trackDeg = f.trackValid ? f.track : NAN;
  t.airborne = f.airborne;
  t.nic = nic;
  t.nacp = nacp;
  t.emitterCategory = static_cast<uint8_t>(f.emitterCategory);
  // The whole callsign buffer is copied, so the trailing zeros read from the frame are kept.
  std::memcpy(t.callsign, f.callsign, sizeof(t.callsign));
  return t;
}

struct TargetCase {
  const char* name;
  nGdl90::_tGdl90Target target;
  nGdl90::tAltitudeChoice altitude;
  // Expected decode; NaN for "no data".
  double lat, lon, altitudeFt, velo, vrate, track;
};

// The altitude choice picks which target altitude goes into the one altitude field, and the
// decoder reports that field as altBaro. Out-of-range values saturate at the largest codes of
// their fields. Values are rounded to the nearest step: 100 fpm is 1.56 × 64, which rounds to 2
// steps, or 128; 1° is 0.71 of a 1.40625° step, which rounds to 1.
TEST(Gdl90Encode, TrafficReportRoundTripTable) {
  auto with = [](auto change) {
    nGdl90::_tGdl90Target t = baseTarget();
    change(t);
    return t;
  };
  using nGdl90::tAltitudeChoice;
  constexpr double n = NAN;
  constexpr double step = 180.0 / 8388608.0;
  const TargetCase kCases[] = {
      {"exact values", baseTarget(), tAltitudeChoice::kBaro, 45, -11.25, 4500, 250, -640, 90},
      {"geometric altitude chosen", baseTarget(), tAltitudeChoice::kGeo, 45, -11.25, 4650, 250,
       -640, 90},
      {"no data anywhere", with([](auto& t) {
         t.lat = t.lon = t.altBaroFt = t.groundSpeedKt = t.vrateFpm = t.trackDeg = n;
       }),
       tAltitudeChoice::kBaro, n, n, n, n, n, n},
      {"clamped highs", with([](auto& t) {
         t.lat = 95, t.lon = 200, t.altBaroFt = 200000, t.groundSpeedKt = 9000, t.vrateFpm = 40000;
       }),
       tAltitudeChoice::kBaro, 90, -180, 4094 * 25 - 1000, 4094, 510 * 64, 90},
      {"clamped lows", with([](auto& t) {
         t.lat = -95, t.lon = -200, t.altBaroFt = -5000, t.groundSpeedKt = -5, t.vrateFpm = -40000;
       }),
       tAltitudeChoice::kBaro, -90, -180, -1000, 0, -510 * 64, 90},
      {"just inside the rate limit", with([](auto& t) { t.vrateFpm = 32576; }),
       tAltitudeChoice::kBaro, 45, -11.25, 4500, 250, 32576, 90},
      {"rounded to the nearest step", with([](auto& t) {
         t.lat = 45 + 0.6 * step, t.altBaroFt = 4512, t.vrateFpm = 100, t.trackDeg = 1;
       }),
       tAltitudeChoice::kBaro, 45 + step, -11.25, 4500, 250, 128, 1.40625},
      {"track wraps", with([](auto& t) { t.trackDeg = -1.40625; }), tAltitudeChoice::kBaro, 45,
       -11.25, 4500, 250, -640, 358.59375},
      {"track of 360 is 0", with([](auto& t) { t.trackDeg = 359.9; }), tAltitudeChoice::kBaro, 45,
       -11.25, 4500, 250, -640, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uint8_t out[kGdl90MaxFrameBytes];
    // A size of 0 would mean the frame did not fit. The ASSERT stops this case before the decoded
    // fields are used.
    const size_t size = gdl90CreateTrafficReportMsg(out, sizeof(out), c.target, c.altitude);
    ASSERT_GT(size, 0U);
    const nGdl90::tFrame frame(out, size);
    ASSERT_TRUE(frame.crcValid);
    ASSERT_EQ(frame.kind, nGdl90::tFrame::kTraffic);
    EXPECT_EQ(frame.addressOrTime, 0x3C6545U);
    EXPECT_TRUE(frame.airborne);
    EXPECT_EQ(frame.emitterCategory, 3U);
    EXPECT_STREQ(frame.callsign, "DLH4AB");
    const tProtoFrame report(frame);
    ASSERT_TRUE(report.valid);
    EXPECT_THAT(report.pos.lat, NanSensitiveDoubleNear(c.lat, kScalingSlack));
    EXPECT_THAT(report.pos.lon, NanSensitiveDoubleNear(c.lon, kScalingSlack));
    EXPECT_THAT(report.altBaro, NanSensitiveDoubleNear(c.altitudeFt, kScalingSlack));
    EXPECT_THAT(report.velo, NanSensitiveDoubleNear(c.velo, kScalingSlack));
    EXPECT_THAT(report.vrate, NanSensitiveDoubleNear(c.vrate, kScalingSlack));
    EXPECT_THAT(report.track, NanSensitiveDoubleNear(c.track, kScalingSlack));
    // Byte-exact: the decoded target encodes to the same frame.
    const uint8_t nic = std::isnan(c.lat) ? 0 : 8;
    // NIC 0 goes with a missing position and 8 with a present one, which matches what the decoder
    // needs in order to report a position. NACp 9 is the base target's value.
    uint8_t again[kGdl90MaxFrameBytes];
    const size_t againSize = gdl90CreateTrafficReportMsg(
        again, sizeof(again), targetOf(frame, nic, 9), nGdl90::tAltitudeChoice::kBaro);
    EXPECT_EQ(Bytes(again, again + againSize), Bytes(out, out + size));
  }
}

// The track source must decide whether the decoded track is valid. Whatever the source, the report
// must still be a valid own position.
TEST(Gdl90Encode, OwnshipReportCarriesTheTrackSource) {
  using nGdl90::tTrackSource;
  const tTrackSource kSources[] = {tTrackSource::kNone, tTrackSource::kTrueTrack,
                                   tTrackSource::kMagneticHeading, tTrackSource::kTrueHeading};
  for (const auto source : kSources) {
    SCOPED_TRACE(static_cast<int>(source));
    uint8_t out[kGdl90MaxFrameBytes];
    const size_t size = gdl90CreateOwnshipReportMsg(out, sizeof(out), baseTarget(), source);
    const nGdl90::tFrame frame(out, size);
    ASSERT_EQ(frame.kind, nGdl90::tFrame::kOwnship);
    EXPECT_EQ(frame.trackValid, source != tTrackSource::kNone);
    const tProtoFrame report(frame);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(report.kind, tProtoFrame::kOwnPosition);
    EXPECT_DOUBLE_EQ(report.altBaro, 4500);  // an ownship report carries the pressure altitude
    EXPECT_DOUBLE_EQ(report.pos.lat, 45);
  }
}

TEST(Gdl90Encode, CallsignIsPaddedWithBlanks) {
  nGdl90::_tGdl90Target target = baseTarget();
  std::strcpy(target.callsign, "AB");
  uint8_t out[kGdl90MaxFrameBytes];
  const size_t size =
      gdl90CreateTrafficReportMsg(out, sizeof(out), target, nGdl90::tAltitudeChoice::kBaro);
  // Unstuff and look at message octets 19 to 26.
  Bytes message;
  // Scanning starts after the opening flag and stops before the closing one. gdl90DecodeByte
  // unstuffs each octet and advances i by the bytes it used.
  for (size_t i = 1; i + 1 < size;) {
    uint8_t octet = 0;
    i += static_cast<size_t>(gdl90DecodeByte(out + i, size - 1 - i, &octet));
    message.push_back(octet);
  }
  // 28 message octets plus the 2 FCS octets make 30. The callsign occupies octets 19 to 26, padded
  // with blanks to eight.
  ASSERT_EQ(message.size(), 30U);
  EXPECT_EQ(std::string(message.begin() + 19, message.begin() + 27), "AB      ");
}

}  // namespace
