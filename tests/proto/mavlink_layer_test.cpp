// Our MAVLink layer: checksum, message table, the per-channel parser and the two layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mavlink.h"

namespace {

using Bytes = std::vector<uint8_t>;

// CRC-16/MCRF4XX bit by bit, straight from its definition, as an oracle for the table.
uint16_t bitwiseX25(const Bytes& data) {
  // The register starts at 0xFFFF and has no final XOR, so an empty input returns 0xFFFF. Each
  // byte goes into the low end and is shifted out least significant bit first. Whenever the bit
  // shifted out is 1, the reflected polynomial 0x8408 is XORed in.
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
  }
  return crc;
}

// A MAVLink 1 frame, byte by byte: start, length, seq, sysid, compid, msgid, payload, checksum
// over everything after the start byte and then the CRC-extra byte.
Bytes frameV1(uint8_t msgid, const Bytes& payload, uint8_t crcExtra, uint8_t seq = 7) {
  // The six header octets go in front of the payload, with sysid fixed at 1 and compid at 200. For
  // a 12-octet payload the frame is 6 + 12 + 2 = 20 octets, and the checksum sits at indices 18
  // and 19. The length octet is a uint8_t cast, so callers keep payloads at 255 octets or fewer.
  Bytes frame = payload;
  frame.insert(frame.begin(), {0xFE, static_cast<uint8_t>(payload.size()), seq, 1, 200, msgid});
  // The checksum covers the length octet through the payload, which is why the start byte is
  // skipped. The CRC-extra octet is appended only to this copy and is never sent.
  Bytes checked(frame.begin() + 1, frame.end());
  checked.push_back(crcExtra);
  const uint16_t crc = bitwiseX25(checked);
  // The checksum is stored low octet first.
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

// Writes the low octet first. For example, putLe(p, 0x0102, 2) appends 0x02 and then 0x01.
// Negative values cast to unsigned come out as their two's complement octets.
void putLe(Bytes& out, uint64_t value, int octets) {
  for (int i = 0; i < octets; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Gives 8 + 4 = 12 octets, the length the table lists for id 2.
Bytes systemTimePayload(uint64_t unixUs, uint32_t bootMs) {
  Bytes p;
  putLe(p, unixUs, 8);
  putLe(p, bootMs, 4);
  return p;
}

// The fields add up to 4·4 + 5·2 + 1 + 9 + 1 + 1 = 38 octets, which matches the table length for
// id 246. Flags sit at offsets 22–23 and tslc at offset 37, and TruncatedPayloadReadsZeros relies
// on both offsets.
Bytes adsbPayload(const char (&callsign)[10]) {
  Bytes p;
  putLe(p, 0x00ABCDEF, 4);
  putLe(p, static_cast<uint32_t>(-515000000), 4);  // lat -51.5 degE7
  putLe(p, 1234567890, 4);                         // lon
  putLe(p, static_cast<uint32_t>(-304800), 4);     // altitude mm
  putLe(p, 35999, 2);                              // heading cdeg
  putLe(p, 5144, 2);                               // hor_velocity
  putLe(p, static_cast<uint16_t>(-508), 2);        // ver_velocity
  putLe(p, 0x3F, 2);                               // flags
  putLe(p, 07000, 2);                              // squawk
  p.push_back(1);                                  // altitude_type
  // Copies exactly nine callsign characters and drops the array's terminator.
  p.insert(p.end(), callsign, callsign + 9);
  p.push_back(14);  // emitter_type
  p.push_back(3);   // tslc
  return p;
}

// Nine octets, the table length for id 0.
const Bytes kHeartbeatPayload = {0, 0, 0, 0, 6, 8, 0x51, 4, 3};

// Feeds a whole stream to a channel; returns the messages completed.
std::vector<mavlink_message_t> parseAll(uint8_t chan, const Bytes& stream) {
  std::vector<mavlink_message_t> out;
  for (uint8_t byte : stream) {
    mavlink_message_t msg;
    // The parser returns 1 only on the byte that completes a valid frame, and only then is msg
    // kept. No status copy is asked for.
    if (mavlink_parse_char(chan, byte, &msg, nullptr) == 1) out.push_back(msg);
  }
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Checks three things: the catalogue check string, that empty input leaves the initial value, and
// that the table-driven accumulate matches the bitwise oracle.
TEST(MavlinkCrc, CheckValueAndOracle) {
  const std::string check = "123456789";
  EXPECT_EQ(mavlink_crc_calculate(reinterpret_cast<const uint8_t*>(check.data()), check.size()),
            0x6F91);
  EXPECT_EQ(mavlink_crc_calculate(nullptr, 0), X25_INIT_CRC);
  Bytes all;
  // Because 7 is odd, i·7 + 3 taken mod 256 hits every octet value exactly once, so all 256 table
  // rows are exercised.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i * 7 + 3));
  uint16_t crc = X25_INIT_CRC;
  for (uint8_t byte : all) crc = mavlink_crc_accumulate(byte, crc);
  EXPECT_EQ(crc, bitwiseX25(all));
}

// Covers ids that exist with their length and CRC-extra, plus ids that are absent inside and
// beyond the 0–255 range.
TEST(MavlinkTable, GeneratedFromThePublishedSet) {
  struct Case {
    uint32_t msgid;
    bool present;
    uint8_t len, crcExtra;
  };
  const Case kCases[] = {
      {0, true, 9, 50}, {2, true, 12, 137}, {246, true, 38, 184}, {254, true, 9, 46},
      {3, false, 0, 0}, {255, false, 0, 0}, {256, false, 0, 0},   {0xFFFFFF, false, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.msgid);
    const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(c.msgid);
    ASSERT_EQ(entry != nullptr, c.present);
    if (entry == nullptr) continue;
    EXPECT_EQ(entry->msgid, c.msgid);
    EXPECT_EQ(entry->len, c.len);
    EXPECT_EQ(entry->crc_extra, c.crcExtra);
  }
  int count = 0;
  // Counts every id from 0 to 255 that has an entry, so an extra or missing row changes the total.
  for (uint32_t id = 0; id < 256; ++id) count += mavlink_get_msg_entry(id) != nullptr ? 1 : 0;
  EXPECT_EQ(count, 142);  // rows of the table file
}

struct ParseCase {
  const char* name;
  Bytes stream;
  std::vector<uint32_t> msgids;  // completed messages, in order
  // The expected packet_rx_drop_count after the whole stream.
  uint16_t drops;
};

TEST(MavlinkParse, StreamsTable) {
  const Bytes heartbeat = frameV1(0, kHeartbeatPayload, 50);
  const Bytes systemTime = frameV1(2, systemTimePayload(1, 59999), 137);
  Bytes badCrc = systemTime;
  // Index 8 is the third payload octet (the header is octets 0–5), so the stored checksum no
  // longer matches.
  badCrc[8] ^= 0x01;
  Bytes badLastOctet = systemTime;
  badLastOctet.back() ^= 0x80;
  // A frame with a start byte inside its payload is consumed whole.
  const Bytes startInside = frameV1(2, Bytes(12, 0xFE), 0);
  const ParseCase kCases[] = {
      {"heartbeat", heartbeat, {0}, 0},
      {"system time", systemTime, {2}, 0},
      {"adsb vehicle", frameV1(246, adsbPayload("ABCDEFGHI"), 184), {246}, 0},
      {"bad checksum", badCrc, {}, 1},
      {"bad last checksum octet", badLastOctet, {}, 1},
      {"wrong CRC-extra", frameV1(2, systemTimePayload(1, 2), 0), {}, 1},
      {"id outside the set", frameV1(3, Bytes(10, 0), 0), {}, 1},
      {"garbage before a frame", concat({{0x00, 0x55, 0xFD, 0x10}, heartbeat}), {0}, 0},
      {"bad frame then good", concat({startInside, systemTime}), {2}, 1},
      {"back to back", concat({heartbeat, systemTime, heartbeat}), {0, 2, 0}, 0},
      {"empty payload", frameV1(0, {}, 50), {0}, 0},
      {"longest payload", frameV1(0, Bytes(255, 0xFE), 50), {0}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Resets before every case so the counters and state start from zero.
    mavlink_reset_channel_status(0);
    const auto messages = parseAll(0, c.stream);
    ASSERT_EQ(messages.size(), c.msgids.size());
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].msgid, c.msgids[i]);
    const mavlink_status_t* status = mavlink_get_channel_status(0);
    EXPECT_EQ(status->packet_rx_drop_count, c.drops);
    EXPECT_EQ(status->packet_rx_success_count, c.msgids.size());
    EXPECT_EQ(status->parse_state, MAVLINK_PARSE_STATE_IDLE);  // every frame consumed whole
  }
}

// A good frame followed by a corrupted one, both on channel 0. The channel is back to idle after
// the first frame, so the second one starts clean.
TEST(MavlinkParse, ResultOnlyOnTheLastByte) {
  const Bytes frame = frameV1(2, systemTimePayload(0x0102030405060708, 0xA0B0C0D0), 137, 42);
  mavlink_reset_channel_status(0);
  mavlink_status_t status{};
  mavlink_message_t msg{};
  for (size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_EQ(mavlink_parse_char(0, frame[i], &msg, &status), 0) << i;
    EXPECT_EQ(status.msg_received, MAVLINK_FRAMING_INCOMPLETE);
  }
  ASSERT_EQ(mavlink_parse_char(0, frame.back(), &msg, &status), 1);
  EXPECT_EQ(status.msg_received, MAVLINK_FRAMING_OK);
  EXPECT_EQ(msg.magic, 0xFE);
  EXPECT_EQ(msg.len, 12);
  EXPECT_EQ(msg.seq, 42);
  EXPECT_EQ(msg.sysid, 1);
  EXPECT_EQ(msg.compid, 200);
  EXPECT_EQ(msg.msgid, 2U);
  // 6 header octets plus 12 payload octets put the checksum at indices 18 and 19, low octet first.
  EXPECT_EQ(msg.checksum, frame[18] | (frame[19] << 8));
  EXPECT_EQ(std::memcmp(msg.payload, &frame[6], 12), 0);

  Bytes bad = frame;
  // Index 10 is a payload octet, so only the checksum check can reject the frame.
  bad[10] ^= 0xFF;
  // Feeds every byte except the last with null message and status pointers. The verdict is read
  // from the final byte only.
  for (size_t i = 0; i + 1 < bad.size(); ++i) mavlink_parse_char(0, bad[i], nullptr, nullptr);
  EXPECT_EQ(mavlink_parse_char(0, bad.back(), &msg, &status), 0);
  EXPECT_EQ(status.msg_received, MAVLINK_FRAMING_BAD_CRC);
  EXPECT_EQ(status.parse_error, 1);
}

// Each channel keeps its own parse state. Frame a is 20 octets and b is 17, so the loop runs to
// the longer one and stops feeding b after index 16.
TEST(MavlinkParse, FrameSplitAcrossCallsAndChannels) {
  const Bytes a = frameV1(2, systemTimePayload(5, 6), 137);
  const Bytes b = frameV1(0, kHeartbeatPayload, 50);
  mavlink_reset_channel_status(1);
  mavlink_reset_channel_status(2);
  // Two frames arrive interleaved on two channels, one byte at a time.
  std::vector<mavlink_message_t> on1, on2;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    mavlink_message_t msg;
    if (i < a.size() && mavlink_parse_char(1, a[i], &msg, nullptr) == 1) on1.push_back(msg);
    if (i < b.size() && mavlink_parse_char(2, b[i], &msg, nullptr) == 1) on2.push_back(msg);
  }
  ASSERT_EQ(on1.size(), 1U);
  ASSERT_EQ(on2.size(), 1U);
  EXPECT_EQ(on1[0].msgid, 2U);
  EXPECT_EQ(on2[0].msgid, 0U);
}

// A parser state of the caller's own: the same verdicts as a channel, the message read where
// it was received, and no state shared with the channels or another parser.
TEST(MavlinkParse, CallerOwnedStateParsesInPlace) {
  const Bytes a = frameV1(2, systemTimePayload(5, 6), 137, 11);
  Bytes bad = frameV1(0, kHeartbeatPayload, 50);
  bad[7] ^= 0x40;
  const Bytes b = frameV1(246, adsbPayload("ABCDEFGHI"), 184, 12);
  const Bytes stream = concat({{0x00, 0x55}, a, bad, b});
  struct tParser {
    mavlink_message_t rx{};
    mavlink_status_t status{};
    std::vector<uint32_t> msgids;
    std::vector<uint8_t> verdicts;
  };
  tParser first, second;
  mavlink_reset_channel_status(0);
  std::vector<uint32_t> onChannel;
  for (uint8_t byte : stream) {
    // Zeroed for every byte, so the byte comparison below catches any octet the parser did not
    // write into the copy.
    mavlink_message_t copy{};
    for (tParser* p : {&first, &second}) {
      const uint8_t verdict = mavlink_frame_char_buffer(&p->rx, &p->status, byte,
                                                        p == &first ? nullptr : &copy, nullptr);
      // Only final verdicts are recorded. The two leading garbage bytes produce none.
      if (verdict != MAVLINK_FRAMING_INCOMPLETE) p->verdicts.push_back(verdict);
      if (verdict == MAVLINK_FRAMING_OK) p->msgids.push_back(p->rx.msgid);
    }
    // The status holds the verdict of the call just made, so this runs only on the byte that
    // completed a good frame for the second parser.
    if (second.status.msg_received == MAVLINK_FRAMING_OK) {
      EXPECT_EQ(std::memcmp(&copy, &second.rx, sizeof copy), 0);
    }
    mavlink_message_t msg;
    if (mavlink_parse_char(0, byte, &msg, nullptr) == 1) onChannel.push_back(msg.msgid);
  }
  const std::vector<uint8_t> kVerdicts = {MAVLINK_FRAMING_OK, MAVLINK_FRAMING_BAD_CRC,
                                          MAVLINK_FRAMING_OK};
  for (const tParser* p : {&first, &second}) {
    EXPECT_EQ(p->msgids, (std::vector<uint32_t>{2, 246}));
    EXPECT_EQ(p->verdicts, kVerdicts);
    EXPECT_EQ(p->status.packet_rx_success_count, 2);
    EXPECT_EQ(p->status.packet_rx_drop_count, 1);
    EXPECT_EQ(p->status.parse_state, MAVLINK_PARSE_STATE_IDLE);
  }
  // The channel parser must see the same messages as a caller-owned state.
  EXPECT_EQ(onChannel, first.msgids);
  // rx still holds the last good frame, b, with seq 12 and its trailing two checksum octets.
  EXPECT_EQ(first.rx.seq, 12);
  EXPECT_EQ(first.rx.checksum, b[b.size() - 2] | (b.back() << 8));
}

// MAVLINK_COMM_NUM_BUFFERS is one past the last channel. Parsing on it completes nothing, its
// status is null, and resetting it must not fault.
TEST(MavlinkParse, ChannelOutOfRange) {
  const Bytes frame = frameV1(0, kHeartbeatPayload, 50);
  mavlink_status_t status{};
  for (uint8_t byte : frame)
    EXPECT_EQ(mavlink_parse_char(MAVLINK_COMM_NUM_BUFFERS, byte, nullptr, &status), 0);
  EXPECT_EQ(mavlink_get_channel_status(MAVLINK_COMM_NUM_BUFFERS), nullptr);
  mavlink_reset_channel_status(MAVLINK_COMM_NUM_BUFFERS);  // harmless
}

// Builds only msgid, len and payload, with no header or checksum. The decoders read nothing else.
mavlink_message_t messageOf(uint32_t msgid, const Bytes& payload) {
  mavlink_message_t msg{};
  msg.msgid = msgid;
  msg.len = static_cast<uint8_t>(payload.size());
  std::memcpy(msg.payload, payload.data(), payload.size());
  return msg;
}

TEST(MavlinkDecode, SystemTime) {
  mavlink_message_t msg = messageOf(2, systemTimePayload(0x0102030405060708, 4294967295U));
  mavlink_system_time_t st{};
  mavlink_msg_system_time_decode(&msg, &st);
  EXPECT_EQ(st.time_unix_usec, 0x0102030405060708U);
  EXPECT_EQ(st.time_boot_ms, 4294967295U);
  // Octets past len are not read, whatever the buffer holds: they count as zeros.
  msg.len = 9;  // one octet of time_boot_ms left
  mavlink_msg_system_time_decode(&msg, &st);
  EXPECT_EQ(st.time_boot_ms, 0xFFU);
  EXPECT_EQ(st.time_unix_usec, 0x0102030405060708U);
}

TEST(MavlinkDecode, AdsbVehicleLayout) {
  mavlink_adsb_vehicle_t v{};
  const mavlink_message_t msg = messageOf(246, adsbPayload("ABCDEFGHI"));
  mavlink_msg_adsb_vehicle_decode(&msg, &v);
  EXPECT_EQ(v.ICAO_address, 0xABCDEFU);
  EXPECT_EQ(v.lat, -515000000);
  EXPECT_EQ(v.lon, 1234567890);
  EXPECT_EQ(v.altitude, -304800);
  EXPECT_EQ(v.heading, 35999);
  EXPECT_EQ(v.hor_velocity, 5144);
  EXPECT_EQ(v.ver_velocity, -508);
  EXPECT_EQ(v.flags, 0x3F);
  EXPECT_EQ(v.squawk, 07000);
  EXPECT_EQ(v.altitude_type, 1);
  EXPECT_EQ(std::string(v.callsign, 9), "ABCDEFGHI");  // nine characters, no terminator
  EXPECT_EQ(v.emitter_type, 14);
  EXPECT_EQ(v.tslc, 3);
}

// Flags occupy offsets 22–23. With len 23 only the low octet 0x3F is kept, and len 22 drops both
// octets. Len 40 exceeds the 38-octet layout: resize pads with zeros, so every field decodes,
// including tslc at offset 37.
TEST(MavlinkDecode, TruncatedPayloadReadsZeros) {
  struct Case {
    uint8_t len;
    uint16_t flags;
    uint8_t tslc;
  };
  // Cut inside the flags, before them, and a longer payload than the layout.
  const Case kCases[] = {{23, 0x3F, 0}, {22, 0, 0}, {0, 0, 0}, {40, 0x3F, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.len));
    Bytes payload = adsbPayload("ABCDEFGHI");
    payload.resize(c.len);
    mavlink_adsb_vehicle_t v{};
    const mavlink_message_t msg = messageOf(246, payload);
    mavlink_msg_adsb_vehicle_decode(&msg, &v);
    EXPECT_EQ(v.flags, c.flags);
    EXPECT_EQ(v.tslc, c.tslc);
  }
}

}  // namespace
