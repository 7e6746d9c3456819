#include "proto/slip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/loopback_line.h"
#include "proto/slip_reference.h"

namespace {

using nTestSlip::escaped;
using nTestSlip::rawPacket;
using nTestSlip::referenceCrc;
using nTestSlip::tBytes;

constexpr uint16_t kPacketTimeoutMs = 500;
constexpr uint8_t kCanary = 0xA5;

// Data whose CRC-16 has a byte equal to `wanted`, so the checksum field needs escaping.
tBytes dataWithCrcByte(uint8_t wanted) {
  for (unsigned value = 0; value < 0x10000; ++value) {
    const tBytes data = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    const uint16_t crc = referenceCrc(data);
    if ((crc & 0xFF) == wanted || (crc >> 8) == wanted) return data;
  }
  return {};
}

tBytes generate(uint8_t dir, uint8_t command, std::vector<tBytes> const& pieces) {
  std::vector<_tChunk> chunks;
  size_t total = 0;
  for (auto const& piece : pieces) {
    chunks.push_back({piece.data(), static_cast<uint16_t>(piece.size())});
    total += piece.size();
  }
  tBytes out(slipMaxEncodedSize(total));
  const size_t length = slipGenerateCrcVaPacket(out.data(), static_cast<_tSlipDir>(dir), command,
                                                static_cast<uint8_t>(chunks.size()), chunks.data());
  out.resize(length);
  return out;
}

TEST(SlipEncode, Table) {
  struct Case {
    const char* name;
    uint8_t dir;
    uint8_t command;
    std::vector<tBytes> pieces;
  };
  const tBytes longData(0x1C0, 0x55);  // length low byte 0xC0
  const Case kCases[] = {
      {"empty hello", 0, 0, {}},
      {"direction 0xC0", 0xC0, 1, {{1, 2}}},
      {"command 0xDB", 1, 0xDB, {{3}}},
      {"length byte 0xC0", 0, 6, {longData}},
      {"checksum byte 0xDB", 0, 7, {dataWithCrcByte(0xDB)}},
      {"checksum byte 0xC0", 0, 7, {dataWithCrcByte(0xC0)}},
      {"delimiter and escape bytes in data, two chunks", 1, 9, {{0xC0, 0xDB}, {0xDB, 0xDC, 0xC0}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tBytes data;
    for (auto const& piece : c.pieces) data.insert(data.end(), piece.begin(), piece.end());
    const tBytes expected = escaped(rawPacket(c.dir, c.command, data, referenceCrc(data)));
    EXPECT_EQ(generate(c.dir, c.command, c.pieces), expected);
    // Nothing but the two delimiters is an unescaped 0xC0.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), kSlipEnd), 2);
  }
}

TEST(SlipEncode, EmptyPacketIsTenBytes) {
  EXPECT_EQ(generate(0, 0, {}), (tBytes{0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}));
}

TEST(SlipEncode, SendersWriteWhatTheGeneratorBuilds) {
  const tBytes first = {0xC0, 0x01, 0xDB};
  const tBytes second = {0x7E, 0xC0};
  const tBytes expected = generate(1, 0x22, {first, second});

  tLoopbackLine viaChunks;
  const _tChunk chunks[] = {{first.data(), 3}, {second.data(), 2}};
  tBytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  slipSendVaPacket(viaChunks.port(), kSlipFromDevice, 0x22, referenceCrc(all), 2, chunks);
  EXPECT_EQ(viaChunks.sent, expected);

  tLoopbackLine viaArguments;
  slipSendCrcChunkedPacket(viaArguments.port(), kSlipFromDevice, 0x22, 2, first.data(), 3,
                           second.data(), 2);
  EXPECT_EQ(viaArguments.sent, expected);
}

TEST(SlipEncode, ByteHelpers) {
  struct Case {
    uint8_t byte;
    tBytes line;
  };
  const Case kCases[] = {
      {0x00, {0x00}}, {0xC0, {0xDB, 0xDC}}, {0xDB, {0xDB, 0xDD}}, {0xDC, {0xDC}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    uint8_t out[2] = {};
    ASSERT_EQ(slipEncodeByte(out, c.byte), static_cast<int>(c.line.size()));
    EXPECT_EQ(tBytes(out, out + c.line.size()), c.line);
    tLoopbackLine line;
    slipSendByte(line.port(), c.byte);
    EXPECT_EQ(line.sent, c.line);
    uint8_t decoded = 0;
    EXPECT_EQ(slipDecodeByte(&c.byte, &decoded), c.byte != 0xDB);
    EXPECT_EQ(decoded, c.byte);
    EXPECT_EQ(slipDecodeByte(&c.byte, nullptr), c.byte != 0xDB);
  }
}

TEST(SlipChecksum, Table) {
  struct Case {
    const char* name;
    tBytes data;
    bool crc;
    uint32_t expected;
  };
  const Case kCases[] = {
      {"CRC-16 of nothing", {}, true, 0},
      {"CRC-16 check value", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, true, 0x31C3},
      {"XOR of nothing", {}, false, 0xEF},
      {"XOR of 0xEF", {0xEF}, false, 0},
      {"XOR of several bytes", {0x01, 0x02, 0x04}, false, 0xE8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slipCalcChecksum(c.data.data(), static_cast<uint16_t>(c.data.size()), c.crc),
              c.expected);
  }
}

TEST(SlipChecksum, CrcCoversDataBeyondOneCrcBlock) {
  tBytes data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(slipCalcChecksum(data.data(), static_cast<uint16_t>(data.size()), true),
            referenceCrc(data));
}

TEST(SlipIsPacketValid, Table) {
  const tBytes data = {0x10, 0x20, 0x30};
  const uint16_t crc = referenceCrc(data);
  const uint32_t xorSum = 0xEF ^ 0x10 ^ 0x20 ^ 0x30;
  tBytes tooLong = rawPacket(1, 2, data, crc);
  tooLong.push_back(0);
  struct Case {
    const char* name;
    tBytes packet;
    bool crc;
    bool valid;
  };
  const Case kCases[] = {
      {"valid CRC-16", rawPacket(1, 2, data, crc), true, true},
      {"valid XOR", rawPacket(1, 2, data, xorSum), false, true},
      {"XOR checksum checked as CRC-16", rawPacket(1, 2, data, xorSum), true, false},
      {"CRC-16 checksum checked as XOR", rawPacket(1, 2, data, crc), false, false},
      {"bad checksum", rawPacket(1, 2, data, crc ^ 1), true, false},
      {"upper checksum bytes set", rawPacket(1, 2, data, crc | 0x10000), true, false},
      {"empty data", rawPacket(0, 0, {}, 0), true, true},
      {"nine bytes", tBytes(9, 0), true, false},
      {"two delimiters", {0xC0, 0xC0}, true, false},
      {"one byte longer than the length field says", tooLong, true, false},
      {"one byte shorter", tBytes(tooLong.begin(), tooLong.end() - 2), true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slipIsPacketValid(c.packet.data(), static_cast<uint16_t>(c.packet.size()), c.crc),
              c.valid);
  }
}

TEST(SlipGetters, ReadTheHeaderLittleEndian) {
  const tBytes packet = rawPacket(1, 0x31, {9, 8, 7}, 0x12345678);
  EXPECT_EQ(slipGetDir(packet.data()), kSlipFromDevice);
  EXPECT_EQ(slipGetCmd(packet.data()), 0x31);
  EXPECT_EQ(slipGetDataLength(packet.data()), 3);
  EXPECT_EQ(slipGetChecksum(packet.data()), 0x12345678u);
  EXPECT_EQ(slipGetDataStart(packet.data()), packet.data() + 9);
}

TEST(SlipReadByte, Table) {
  struct Case {
    const char* name;
    tBytes bytes;
    uint32_t silenceBeforeMs;
    int result;
    uint8_t out;
    size_t leftOver;
  };
  const Case kCases[] = {
      {"plain byte", {0x41, 0x42}, 0, 1, 0x41, 1},
      {"delimiter is a plain byte here", {0xC0}, 0, 1, 0xC0, 0},
      {"escaped delimiter", {0xDB, 0xDC}, 0, 2, 0xC0, 0},
      {"escaped escape", {0xDB, 0xDD}, 0, 2, 0xDB, 0},
      {"escape followed by a delimiter loses both", {0xDB, 0xC0, 0x41}, 0, 0, kCanary, 1},
      {"escape followed by another byte", {0xDB, 0x41}, 0, 0, kCanary, 0},
      {"escape then silence", {0xDB}, 0, 0, kCanary, 0},
      {"silence within the inter-byte time-out", {0x41}, kSlipInterByteTimeoutMs, 1, 0x41, 0},
      {"silence beyond it", {0x41}, kSlipInterByteTimeoutMs + 1, 0, kCanary, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    if (c.silenceBeforeMs != 0) line.silence(c.silenceBeforeMs);
    line.feed(c.bytes);
    uint8_t out = kCanary;
    EXPECT_EQ(slipReadByte(line.port(), &out), c.result);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(line.pending(), c.leftOver);
  }
}

TEST(SlipReceive, RoundTripsThroughTheLine) {
  struct Case {
    const char* name;
    uint8_t dir;
    uint8_t command;
    tBytes data;
  };
  const Case kCases[] = {
      {"no data", 0, 0, {}},
      {"delimiters and escapes in the data", 1, 0x12, {0xC0, 0xDB, 0xDC, 0xDD, 0xC0, 0xC0}},
      {"escaped header bytes", 0xDB, 0xC0, {1, 2, 3}},
      {"checksum needing escapes", 1, 7, dataWithCrcByte(0xC0)},
      {"448 bytes", 1, 6, tBytes(0x1C0, 0xDB)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    line.feed(tBytes{0x41, 0x54, 0x0D, 0x0A});  // text before the packet is dropped
    line.feed(generate(c.dir, c.command, {c.data}));
    tBytes buffer(2001);
    const size_t length = slipWaitForPacket(line.port(), buffer.data(), 2000, kPacketTimeoutMs);
    ASSERT_EQ(length, c.data.size() + kSlipOverhead);
    buffer.resize(length);
    EXPECT_EQ(buffer, rawPacket(c.dir, c.command, c.data, referenceCrc(c.data)));
    EXPECT_TRUE(slipIsPacketValid(buffer.data(), static_cast<uint16_t>(length), true));
  }
}

TEST(SlipReceive, ReadPacketTable) {
  struct Case {
    const char* name;
    tBytes line;  // after the opening delimiter
    uint16_t maximum;
    size_t length;
    size_t stored;  // bytes written into the buffer, opening delimiter included
  };
  const tBytes whole = rawPacket(1, 2, {1, 2, 3, 4}, 0);  // 14 bytes unescaped
  const tBytes body(whole.begin() + 1, whole.end());
  const Case kCases[] = {
      {"whole packet", body, 20, 14, 14},
      {"exactly fits", body, 13, 14, 14},
      {"one byte too long: 13 bytes stored, no more", body, 12, 0, 13},
      {"maximum 0", body, 0, 0, 1},
      {"two delimiters in a row", {0xC0}, 20, 2, 2},
      {"escaped delimiter does not end it", {1, 0xDB, 0xDC, 0xC0}, 20, 4, 4},
      {"invalid escape loses two bytes", {1, 0xDB, 0x41, 2, 0xC0}, 20, 4, 4},
      {"never ends", {1, 2, 3}, 20, 0, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    line.feed(c.line);
    tBytes buffer(40, kCanary);
    EXPECT_EQ(slipReadPacket(line.port(), buffer.data(), c.maximum, kPacketTimeoutMs), c.length);
    EXPECT_NE(buffer[c.stored - 1], kCanary);
    EXPECT_EQ(buffer[c.stored], kCanary);
    EXPECT_EQ(buffer[0], kSlipEnd);
  }
}

TEST(SlipReceive, TimeOuts) {
  tLoopbackLine silent;
  tBytes buffer(64);
  EXPECT_EQ(slipWaitForPacket(silent.port(), buffer.data(), 63, kPacketTimeoutMs), 0u);

  // Noise that never holds a delimiter is dropped until the time-out.
  tLoopbackLine noisy;
  for (int i = 0; i < 100; ++i) {
    noisy.feed(tBytes{0x41});
    noisy.silence(10);
  }
  EXPECT_EQ(slipWaitForPacket(noisy.port(), buffer.data(), 63, kPacketTimeoutMs), 0u);

  // A packet that stops half-way gives up once the time-out has passed.
  tLoopbackLine halfWay;
  const tBytes packet = generate(1, 2, {{1, 2, 3}});
  halfWay.feed(tBytes(packet.begin(), packet.begin() + 6));
  EXPECT_EQ(slipWaitForPacket(halfWay.port(), buffer.data(), 63, kPacketTimeoutMs), 0u);
}

// A device that never stops sending must not hold the receiver past its time-out: bytes
// that are no packet, and a packet that never ends, are given up by time.
TEST(SlipReceive, DeadlineHoldsWhileBytesKeepComing) {
  constexpr size_t kStreamBytes = 5000;  // five times what the time-out lets through
  constexpr uint16_t kMaximum = 4000;
  struct Case {
    const char* name;
    tBytes stream;
    bool openingRead;  // slipReadPacket: the caller has read the opening delimiter
  };
  tBytes openPacket = {0xC0, 1, 2};
  openPacket.resize(kStreamBytes, 0x41);
  const Case kCases[] = {
      {"bytes that never hold a delimiter", tBytes(kStreamBytes, 0x41), false},
      {"a packet that never ends", openPacket, false},
      {"the rest of a packet that never ends", tBytes(kStreamBytes, 0x41), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    line.msPerByte = 1;
    line.feed(c.stream);
    tBytes buffer(size_t{kMaximum} + 1);
    const size_t length =
        c.openingRead ? slipReadPacket(line.port(), buffer.data(), kMaximum, kPacketTimeoutMs)
                      : slipWaitForPacket(line.port(), buffer.data(), kMaximum, kPacketTimeoutMs);
    EXPECT_EQ(length, 0u);
    // At most a time-out's worth of bytes in each of the two phases.
    EXPECT_GE(line.pending(), kStreamBytes - 2 * (kPacketTimeoutMs + 1u));
  }
}

TEST(SlipReceive, ResponseSkipsOtherCommands) {
  tLoopbackLine line;
  line.feed(generate(1, 5, {{0xAA}}));
  line.feed(tBytes{0xC0, 0xC0});  // an empty frame has no command at all
  line.feed(generate(1, 6, {{0xBB}}));
  tBytes buffer(64);
  const size_t length = slipReadResponse(line.port(), 6, buffer.data(), 63, kPacketTimeoutMs);
  ASSERT_EQ(length, 11u);
  EXPECT_EQ(slipGetCmd(buffer.data()), 6);
  EXPECT_EQ(buffer[9], 0xBB);
  EXPECT_EQ(slipReadResponse(line.port(), 6, buffer.data(), 63, kPacketTimeoutMs), 0u);
}

int feedDetector(_tSlipDetector& state, tBytes const& bytes, int* lastResult) {
  int frames = 0;
  for (uint8_t byte : bytes) {
    *lastResult = slipDetectFrame(&state, byte);
    if (*lastResult == 1) ++frames;
  }
  return frames;
}

TEST(SlipDetectFrame, Table) {
  const tBytes data = {0xC0, 0xDB, 7};
  const tBytes raw = rawPacket(1, 3, data, referenceCrc(data));
  const tBytes line = generate(1, 3, {data});
  struct Case {
    const char* name;
    tBytes bytes;
    uint16_t capacity;  // 0: no buffer
    int frames;
    int lastResult;
    uint16_t stored;
    uint16_t consumed;
  };
  tBytes withNoise = {0x41, 0x42};
  withNoise.insert(withNoise.end(), line.begin(), line.end());
  const Case kCases[] = {
      {"whole frame", line, 64, 1, 1, static_cast<uint16_t>(raw.size()),
       static_cast<uint16_t>(line.size())},
      {"noise before the frame", withNoise, 64, 1, 1, static_cast<uint16_t>(raw.size()),
       static_cast<uint16_t>(line.size())},
      {"only counting without a buffer", line, 0, 1, 1, static_cast<uint16_t>(raw.size()),
       static_cast<uint16_t>(line.size())},
      {"buffer one byte short drops it", line, static_cast<uint16_t>(raw.size() - 1), 0, -1,
       static_cast<uint16_t>(raw.size() - 1), static_cast<uint16_t>(line.size())},
      {"direction 2 is no frame", {0xC0, 0x02, 0x00, 0xC0}, 64, 0, -1, 1, 1},
      {"invalid escape drops it", {0xC0, 0x01, 0xDB, 0x41, 0x00}, 64, 0, -1, 2, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tBytes buffer(65, kCanary);
    _tSlipDetector state = {0, c.capacity != 0 ? buffer.data() : nullptr, c.capacity, 0, 0};
    int lastResult = 0;
    EXPECT_EQ(feedDetector(state, c.bytes, &lastResult), c.frames);
    EXPECT_EQ(lastResult, c.lastResult);
    EXPECT_EQ(state.stored, c.stored);
    if (c.frames == 1) {
      EXPECT_EQ(state.consumed, c.consumed);
      if (c.capacity != 0) {
        EXPECT_EQ(tBytes(buffer.begin(), buffer.begin() + state.stored), raw);
      }
    }
    if (c.capacity != 0) {
      EXPECT_EQ(buffer[c.capacity], kCanary);
    }
  }
}

}  // namespace
