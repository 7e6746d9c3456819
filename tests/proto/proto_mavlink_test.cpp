/*
 * Checks how tProtoFrame turns a parsed MAVLink message into a report. Each test builds a MAVLink
 * 1 frame by hand with frameV1, feeds it byte by byte through mavlink_parse_char in reportOf, and
 * compares the fields of the resulting tProtoFrame. Payloads for message 246 come from tAdsb,
 * whose flags field decides which report fields get set. Message 2 yields a time report, and the
 * other message ids tried give an invalid report of kind kNone.
 */
#include "proto/proto_mavlink.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ::testing::NanSensitiveDoubleNear;
using Bytes = std::vector<uint8_t>;

constexpr double kScalingSlack = 1e-9;  // scaled values may differ in their last bits

// Appends the lowest `octets` bytes of value, least significant first, since MAVLink payloads are
// little-endian; e.g. 7000 (0x1B58) with two octets appends 0x58 then 0x1B.
void putLe(Bytes& out, uint64_t value, int octets) {
  for (int i = 0; i < octets; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A MAVLink 1 frame built byte by byte; the checksum covers everything after the start byte
// and then the message's CRC-extra byte.
Bytes frameV1(uint8_t msgid, const Bytes& payload, uint8_t crcExtra) {
  Bytes frame = payload;
  // Header after the start byte: payload length, sequence 0, system 1, component 1, then the
  // message id.
  frame.insert(frame.begin(), {0xFE, static_cast<uint8_t>(payload.size()), 0, 1, 1, msgid});
  uint16_t crc = mavlink_crc_calculate(frame.data() + 1, frame.size() - 1);
  crc = mavlink_crc_accumulate(crcExtra, crc);
  putLe(frame, crc, 2);
  return frame;
}

// The report of the one message that `frame` carries, parsed as the stream cutter does:
// byte by byte on channel 0.
tProtoFrame reportOf(const Bytes& frame) {
  mavlink_message_t msg{};
  int completed = 0;
  for (uint8_t byte : frame) completed += mavlink_parse_char(0, byte, &msg, nullptr);
  // Exactly one completed message is required; a bad checksum or a frame cut short completes none
  // and fails here.
  EXPECT_EQ(completed, 1);
  return tProtoFrame(msg);
}

// Payload of message 246 in wire order: the 32-bit fields, then the 16-bit ones, then the single
// bytes and the name, 38 octets in all.
struct tAdsb {
  uint32_t icao = 0x4CA123;
  int32_t lat = -515000000;  // degE7
  int32_t lon = 1234567;
  int32_t altitude = 304800;  // mm
  uint16_t heading = 27050;   // cdeg
  uint16_t horVelocity = 5144;
  int16_t verVelocity = -508;
  uint16_t flags = 0;
  uint16_t squawk = 7000;
  std::string callsign = "EIN123";  // up to nine; shorter ones get a terminator

  Bytes payload() const {
    Bytes p;
    putLe(p, icao, 4);
    putLe(p, static_cast<uint32_t>(lat), 4);
    putLe(p, static_cast<uint32_t>(lon), 4);
    putLe(p, static_cast<uint32_t>(altitude), 4);
    putLe(p, heading, 2);
    putLe(p, horVelocity, 2);
    putLe(p, static_cast<uint16_t>(verVelocity), 2);
    putLe(p, flags, 2);
    putLe(p, squawk, 2);
    p.push_back(0);  // altitude_type: pressure
    char call[9] = {};
    // The array starts zeroed, so a callsign shorter than nine keeps a zero terminator, while one
    // of exactly nine fills every byte.
    std::memcpy(call, callsign.data(), callsign.size());
    p.insert(p.end(), call, call + 9);
    p.push_back(1);  // emitter_type
    p.push_back(0);  // tslc
    return p;
  }
};

// NaN marks a field the report must leave unset; NanSensitiveDoubleNear lets NaN match NaN.
constexpr double kUnset = NAN;

struct AdsbCase {
  const char* name;
  uint16_t flags;
  double lat, lon, altBaro, velo, vrate, track;
  const char* ident;
  int squawk;
};

TEST(MavlinkReport, AdsbVehicleFlagsTable) {
  const double u = kUnset;
  // Each flag bit unlocks its fields: 0x01 coordinates, 0x02 altitude, 0x04 heading, 0x08 both
  // velocities, 0x10 callsign, 0x20 squawk. The values scale tAdsb's defaults: -515000000 degE7
  // gives -51.5, 304800 mm / 304.8 gives 1000, 27050 cdeg gives 270.5, and -508 / 0.508 gives
  // -1000.
  const AdsbCase kCases[] = {
      {"no flags: only the address", 0, u, u, u, u, u, u, "", INT_MIN},
      {"coordinates", 0x01, -51.5, 0.1234567, u, u, u, u, "", INT_MIN},
      {"altitude", 0x02, u, u, 1000, u, u, u, "", INT_MIN},
      {"heading alone", 0x04, u, u, u, u, u, 270.5, "", INT_MIN},
      {"velocity alone", 0x08, u, u, u, 5144 / 51.4444444, -1000, u, "", INT_MIN},
      {"callsign", 0x10, u, u, u, u, u, u, "EIN123", INT_MIN},
      {"squawk as received", 0x20, u, u, u, u, u, u, "", 7000},
      {"everything", 0x3F, -51.5, 0.1234567, 1000, 5144 / 51.4444444, -1000, 270.5, "EIN123", 7000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tAdsb adsb;
    adsb.flags = c.flags;
    const tProtoFrame r = reportOf(frameV1(246, adsb.payload(), 184));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.kind, tProtoFrame::kAircraft);
    EXPECT_EQ(r.icao, 0x4CA123U);
    EXPECT_THAT(r.pos.lat, NanSensitiveDoubleNear(c.lat, kScalingSlack));
    EXPECT_THAT(r.pos.lon, NanSensitiveDoubleNear(c.lon, kScalingSlack));
    EXPECT_THAT(r.altBaro, NanSensitiveDoubleNear(c.altBaro, kScalingSlack));
    EXPECT_THAT(r.velo, NanSensitiveDoubleNear(c.velo, kScalingSlack));
    EXPECT_THAT(r.vrate, NanSensitiveDoubleNear(c.vrate, kScalingSlack));
    EXPECT_THAT(r.track, NanSensitiveDoubleNear(c.track, kScalingSlack));
    EXPECT_EQ(r.ident, c.ident);
    EXPECT_EQ(r.squawk, c.squawk);
    // No flag combination sets altGeo or time from this message.
    EXPECT_TRUE(std::isnan(r.altGeo));
    EXPECT_EQ(r.time, INT_MIN);
  }
}

TEST(MavlinkReport, AdsbVehicleValues) {
  struct Case {
    const char* name;
    tAdsb adsb;
    double velo;
    std::string ident;
  };
  // Every case starts from all six flag bits set, so each changed field is actually read.
  auto with = [](auto change) {
    tAdsb a;
    a.flags = 0x3F;
    change(a);
    return a;
  };
  // 65535, the largest unsigned 16-bit speed, must scale without wrapping, to about 1274.
  const Case kCases[] = {
      {"callsign of nine without terminator", with([](tAdsb& a) { a.callsign = "ABCDEFGHI"; }),
       5144 / 51.4444444, "ABCDEFGHI"},
      {"empty callsign", with([](tAdsb& a) { a.callsign = ""; }), 5144 / 51.4444444, ""},
      {"fastest", with([](tAdsb& a) { a.horVelocity = 65535; }), 65535 / 51.4444444, "EIN123"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const tProtoFrame r = reportOf(frameV1(246, c.adsb.payload(), 184));
    EXPECT_EQ(r.ident, c.ident);
    EXPECT_NEAR(r.velo, c.velo, 1e-9);
  }
  // About 99.99 kt, as the flags table says.
  EXPECT_NEAR(5144 / 51.4444444, 99.99, 0.01);
  // Extremes of the signed fields.
  tAdsb extreme = with([](tAdsb& a) {
    a.lat = INT32_MIN;
    a.altitude = INT32_MIN;
    a.verVelocity = INT16_MIN;
  });
  const tProtoFrame r = reportOf(frameV1(246, extreme.payload(), 184));
  // Each extreme passes through the unsigned cast in payload and must come back signed, then scale
  // by the same divisors as the defaults (1e7, 304.8, 0.508).
  EXPECT_DOUBLE_EQ(r.pos.lat, INT32_MIN / 1e7);
  EXPECT_DOUBLE_EQ(r.altBaro, INT32_MIN / 304.8);
  EXPECT_DOUBLE_EQ(r.vrate, INT16_MIN / 0.508);
}

TEST(MavlinkReport, TruncatedAdsbReadsZeros) {
  tAdsb adsb;
  adsb.flags = 0x3F;
  Bytes payload = adsb.payload();
  // 22 bytes keep the address, coordinates, altitude, heading and both velocities but end before
  // flags. Flags then read as zero, so no field is set even though the payload held values.
  payload.resize(22);  // cut before the flags
  const tProtoFrame r = reportOf(frameV1(246, payload, 184));
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.kind, tProtoFrame::kAircraft);
  EXPECT_EQ(r.icao, 0x4CA123U);
  EXPECT_TRUE(std::isnan(r.pos.lat));
  EXPECT_TRUE(std::isnan(r.track));
  EXPECT_TRUE(r.ident.empty());
}

TEST(MavlinkReport, SystemTimeTable) {
  struct Case {
    uint32_t bootMs;
    int time;
  };
  // time is bootMs divided by 1000 with the remainder dropped: 999 gives 0, 59999 gives 59, and
  // the largest 32-bit value 4294967295 gives 4294967.
  const Case kCases[] = {{0, 0}, {999, 0}, {59999, 59}, {4294967295U, 4294967}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bootMs);
    Bytes payload;
    putLe(payload, 1700000000000000ULL, 8);  // not used
    putLe(payload, c.bootMs, 4);
    const tProtoFrame r = reportOf(frameV1(2, payload, 137));
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.kind, tProtoFrame::kTime);
    EXPECT_EQ(r.time, c.time);
    EXPECT_EQ(r.icao, 0U);
  }
}

TEST(MavlinkReport, OtherMessagesAreNotReports) {
  struct Case {
    const char* name;
    uint8_t msgid;
    uint8_t crcExtra;
    Bytes payload;
  };
  // These frames carry valid checksums, so they do parse; the test shows that they give no report,
  // leaving it invalid with kind kNone.
  const Case kCases[] = {
      {"heartbeat", 0, 50, {0, 0, 0, 0, 6, 8, 0x51, 4, 3}},
      {"sys status", 1, 124, Bytes(31, 0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const tProtoFrame r = reportOf(frameV1(c.msgid, c.payload, c.crcExtra));
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.kind, tProtoFrame::kNone);
    EXPECT_EQ(r.time, INT_MIN);
  }
}

}  // namespace
