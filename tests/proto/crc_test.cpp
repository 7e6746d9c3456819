/*
 * Checks the CRC routines against catalogue check values, against bit-by-bit definitions of the
 * same shift registers, and against themselves when data is split into chunks. crc16 works in the
 * register's natural order, while CRC_16_init keeps its initial value and result byte-swapped, so
 * comparisons swap both. The Mode S parity is checked on public messages, along with correction of
 * every single flipped bit and refusal of a two-bit error.
 */
#include "proto/crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The usual catalogue check input, "123456789".
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Reads hex pairs; a trailing odd digit is dropped.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

TEST(Crc16, CatalogueCheckValues) {
  struct Case {
    const char* name;
    uint16_t polynomial;
    uint16_t initial;
    uint16_t expected;
  };
  const Case kCases[] = {
      {"CRC-16/XMODEM", 0x1021, 0x0000, 0x31C3},
      {"CRC-16/IBM-3740", 0x1021, 0xFFFF, 0x29B1},
      {"CRC-16/UMTS", 0x8005, 0x0000, 0xFEE8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crc16(c.polynomial, c.initial, kCheck, sizeof kCheck), c.expected);
  }
  // These are the byte swaps of the IBM-3740 value 0x29B1 and the XMODEM value 0x31C3.
  EXPECT_EQ(CRC_16(kCheck, sizeof kCheck), 0xB129);
  EXPECT_EQ(CRC_16_init(kCheck, sizeof kCheck, 0x0000), 0xC331);
}

TEST(Crc16, EmptyInputGivesInitial) {
  EXPECT_EQ(crc16(0x1021, 0xBEEF, kCheck, 0), 0xBEEF);
  EXPECT_EQ(crc16Va(0x1021, 0xBEEF, 0, nullptr), 0xBEEF);
  EXPECT_EQ(CRC_16_init(kCheck, 0, 0x1234), 0x1234);
  // A negative length is handled like an empty buffer.
  EXPECT_EQ(CRC_16_init(kCheck, -1, 0x1234), 0x1234);
}

// CRC_16_init's byte-swapped register and crc16 must give the same CRC on any data.
TEST(Crc16, ByteStepMatchesBitLoop) {
  const auto data = randomBytes(1000, 7);
  for (uint16_t initial : {0x0000, 0xFFFF, 0x1D0F}) {
    SCOPED_TRACE(initial);
    EXPECT_EQ(
        CRC_16_init(data.data(), static_cast<int>(data.size()), initial),
        swap16(crc16(0x1021, swap16(initial), data.data(), static_cast<uint16_t>(data.size()))));
  }
}

// The definitions bit by bit, as oracles for the sliced tables.
uint16_t bitwiseCrc16(uint16_t polynomial, uint16_t r, const std::vector<uint8_t>& data,
                      size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // The next byte enters the top of the register, then one shift per bit, with the polynomial
    // folded in when the bit shifted out was 1.
    r = static_cast<uint16_t>(r ^ (data[i] << 8));
    for (int k = 0; k < 8; ++k)
      r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ polynomial) : static_cast<uint16_t>(r << 1);
  }
  return r;
}

uint32_t bitwiseModeS(const std::vector<uint8_t>& data, size_t length) {
  uint32_t r = 0;
  for (size_t i = 0; i < length; ++i) {
    r ^= uint32_t{data[i]} << 16;
    // A 24-bit register: the byte enters at bit 16, and the result is masked back to 24 bits after
    // each shift.
    for (int k = 0; k < 8; ++k) r = ((r << 1) ^ ((r & 0x800000u) ? 0xFFF409u : 0u)) & 0xFFFFFFu;
  }
  return r;
}

// Every length around the eight-byte steps, from registers that exercise both halves.
TEST(Crc, SlicedTablesMatchTheBitwiseDefinition) {
  const auto data = randomBytes(300, 5);
  // Every length from 0 to 40 to cover each remainder of the eight-byte steps, then steps of 37 up
  // to 299.
  for (size_t length = 0; length <= data.size(); length += length < 40 ? 1 : 37) {
    SCOPED_TRACE(length);
    // 0x8001 sets the top and bottom bits, so both halves of the register start non-zero.
    for (uint16_t initial : {0x0000, 0xFFFF, 0x1D0F, 0x8001}) {
      EXPECT_EQ(crc16(0x1021, initial, data.data(), static_cast<uint16_t>(length)),
                bitwiseCrc16(0x1021, initial, data, length));
      EXPECT_EQ(CRC_16_init(data.data(), static_cast<int>(length), initial),
                swap16(bitwiseCrc16(0x1021, swap16(initial), data, length)));
    }
    EXPECT_EQ(crc16(0x8005, 0x1234, data.data(), static_cast<uint16_t>(length)),
              bitwiseCrc16(0x8005, 0x1234, data, length));
    EXPECT_EQ(crcAdsb(data.data(), static_cast<int>(length)), bitwiseModeS(data, length));
  }
}

TEST(Crc16, ChunksContinueLikeOneBuffer) {
  const auto data = randomBytes(64, 3);
  const uint16_t whole = crc16(0x1021, 0, data.data(), 64);
  // Cuts of 0 and 64 leave one chunk empty.
  for (uint16_t cut : {0, 1, 17, 63, 64}) {
    SCOPED_TRACE(cut);
    const _tChunk chunks[] = {{data.data(), cut},
                              {data.data() + cut, static_cast<uint16_t>(64 - cut)}};
    EXPECT_EQ(crc16Va(0x1021, 0, 2, chunks), whole);
    EXPECT_EQ(crc16Multiple(0x1021, 0, 2, data.data(), int{cut}, data.data() + cut, 64 - cut),
              whole);
  }
  // An empty chunk in the middle must not disturb the run.
  const _tChunk three[] = {{data.data(), 10}, {data.data() + 10, 0}, {data.data() + 10, 54}};
  EXPECT_EQ(crc16Va(0x1021, 0, 3, three), whole);
}

// A block above 32768 bytes gets its real CRC, not the initial value.
TEST(Crc16, BlocksUpToTheFullSixteenBitLength) {
  const auto data = randomBytes(65535, 11);
  for (uint16_t length : {32768, 32769, 40000, 65535}) {
    SCOPED_TRACE(length);
    const uint16_t head = crc16(0x1021, 0, data.data(), 1000);
    // The expected value is built in two calls, the second starting from the first's CRC, so it
    // does not rest on one long call.
    const uint16_t expected =
        crc16(0x1021, head, data.data() + 1000, static_cast<uint16_t>(length - 1000));
    EXPECT_EQ(crc16(0x1021, 0, data.data(), length), expected);
    const _tChunk chunk[] = {{data.data(), length}};
    EXPECT_EQ(crc16Va(0x1021, 0, 1, chunk), expected);
  }
}

// Public extended squitters (DF17): the last three bytes are the parity of the rest.
const char* const kModeSMessages[] = {
    "8D4840D6202CC371C32CE0576098",
    "8D406B902015A678D4D220AA4BDA",
    "8D40621D58C382D690C8AC2863A7",
};

TEST(CrcAdsb, ParityOfPublicMessages) {
  for (const char* hex : kModeSMessages) {
    SCOPED_TRACE(hex);
    const auto msg = fromHex(hex);
    ASSERT_EQ(msg.size(), 14u);
    // Run over all 14 bytes, the parity bytes cancel to 0. Over the first 11 bytes, the result
    // equals bytes 11 to 13.
    EXPECT_EQ(crcAdsb(msg.data(), 14), 0u);
    const uint32_t parity = uint32_t{msg[11]} << 16 | uint32_t{msg[12]} << 8 | msg[13];
    EXPECT_EQ(crcAdsb(msg.data(), 11), parity);
  }
  EXPECT_EQ(crcAdsb(nullptr, 0), 0u);
}

TEST(CrcAdsb, CorrectsEverySingleFlippedBit) {
  for (const char* hex : kModeSMessages) {
    const auto good = fromHex(hex);
    for (int bit = 0; bit < 14 * 8; ++bit) {
      SCOPED_TRACE(::testing::Message() << hex << " bit " << bit);
      auto msg = good;
      // Bit numbering within a byte does not matter here: each of the 112 bits is flipped once.
      msg[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      ASSERT_NE(crcAdsb(msg.data(), 14), 0u);
      // Correction must report success and restore the message byte for byte.
      EXPECT_TRUE(crcAdsbTryCorrectData(0, msg.data(), 14));
      EXPECT_EQ(msg, good);
    }
  }
}

TEST(CrcAdsb, TwoFlippedBitsAreLeftAlone) {
  const auto good = fromHex(kModeSMessages[0]);
  auto msg = good;
  msg[2] ^= 0x10;
  msg[9] ^= 0x01;
  const auto damaged = msg;
  // Two flipped bits are not corrected, the buffer is left as it was, and a zero length is
  // refused.
  EXPECT_FALSE(crcAdsbTryCorrectData(0, msg.data(), 14));
  EXPECT_EQ(msg, damaged);
  EXPECT_FALSE(crcAdsbTryCorrectData(0, msg.data(), 0));
}

}  // namespace
