/*
 * Checks the MSB-first bit-field helpers against hand-worked fields and against a bit-by-bit
 * reference of the same numbering. Insert and extract are exercised at every width up to 32 and
 * every offset within two bytes, in buffers cut to the field's bytes. Separate tables cover sign
 * extension of a field, single bits of a word, byte swaps, the "too close" bit-pattern test, bit
 * expansion and counting utilities. Widths of 0, above 32, or bit positions of 32 and up are
 * expected to give 0 or leave data unchanged.
 */
#include "proto/bit_processing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Bit-by-bit reference of the MSB-first numbering.
bool refGet(const std::vector<uint8_t>& buf, unsigned offset) {
  // Offset 0 is the top bit of byte 0. For example, offset 10 is byte 1 shifted right by 5.
  return (buf[offset / 8] >> (7 - offset % 8)) & 1;
}
void refSet(std::vector<uint8_t>& buf, unsigned offset, bool bit) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (offset % 8));
  buf[offset / 8] =
      static_cast<uint8_t>(bit ? (buf[offset / 8] | mask) : (buf[offset / 8] & ~mask));
}

TEST(BpExtractBits, KnownFields) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  struct Case {
    const char* name;
    unsigned offset;
    unsigned count;
    uint32_t expected;
  };
  // "unaligned across three bytes" reads bits 5 to 18 of 0x12 0x34 0x56: "010" + "00110100" +
  // "010" = 0x11A2.
  const Case kCases[] = {
      {"nibble-aligned byte", 4, 8, 0x23},
      {"first half-word", 0, 16, 0x1234},
      {"whole word", 0, 32, 0x12345678},
      {"single top bit", 3, 1, 1},
      {"unaligned across three bytes", 5, 14, 0x11A2},
      {"last byte", 24, 8, 0x78},
      {"count zero", 4, 0, 0},
      {"count above 32", 0, 33, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bpExtractBits(bytes, c.offset, c.count), c.expected);
  }
}

TEST(BpInsertBits, KnownFields) {
  struct Case {
    const char* name;
    std::vector<uint8_t> before;
    unsigned offset;
    uint8_t count;
    int value;
    std::vector<uint8_t> after;
  };
  // Offset 6 with value 5 (binary 101) sets the last two bits of byte 0 to "10" (0x02) and the top
  // bit of byte 1 (0x80). INT32_MIN at offset 4 leaves only bit 4 set (0x08).
  const Case kCases[] = {
      {"three bits across a byte edge", {0x00, 0x00}, 6, 3, 0x5, {0x02, 0x80}},
      {"neighbours kept", {0xFF, 0xFF}, 6, 3, 0x0, {0xFC, 0x7F}},
      {"only low bits of value", {0x00, 0x00}, 4, 4, 0x1F, {0x0F, 0x00}},
      {"count zero changes nothing", {0xA5, 0x5A}, 3, 0, -1, {0xA5, 0x5A}},
      {"count 32 of a negative value", {0, 0, 0, 0, 0}, 0, 32, -1, {0xFF, 0xFF, 0xFF, 0xFF, 0x00}},
      {"count 32 unaligned", {0, 0, 0, 0, 0}, 4, 32, INT32_MIN, {0x08, 0, 0, 0, 0}},
      {"count above 32 ignored",
       {0x11, 0x22, 0x33, 0x44, 0x55},
       0,
       33,
       -1,
       {0x11, 0x22, 0x33, 0x44, 0x55}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto buf = c.before;
    bpInsertBits(buf.data(), c.offset, c.count, c.value);
    EXPECT_EQ(buf, c.after);
  }
}

// Every width from 0 to 32 at every offset within two bytes, on a random background:
// insert writes exactly the field, extract reads it back, and neither reaches a byte
// beyond the field (the buffer is cut to the field's bytes, so the sanitizer would see it).
TEST(BpBits, RoundTripAllWidthsAndOffsets) {
  // A fixed seed keeps every run on the same backgrounds and values.
  std::mt19937 rng(12345);
  for (unsigned count = 0; count <= 32; ++count) {
    for (unsigned offset = 0; offset < 16; ++offset) {
      SCOPED_TRACE(::testing::Message() << "count " << count << " offset " << offset);
      const unsigned bytes = (offset + count + 7) / 8;
      // Width 0 at offset 0 needs no bytes, but one is kept so data() points at real storage.
      std::vector<uint8_t> buf(bytes == 0 ? 1 : bytes);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
      const uint32_t value = static_cast<uint32_t>(rng());
      auto expected = buf;
      // The reference writes the value's low `count` bits, most significant first.
      for (unsigned i = 0; i < count; ++i)
        refSet(expected, offset + i, (value >> (count - 1 - i)) & 1);

      bpInsertBits(buf.data(), offset, static_cast<uint8_t>(count), static_cast<int>(value));
      ASSERT_EQ(buf, expected);

      // Width 32 gets its mask spelled out, since 1u << 32 is undefined.
      const uint32_t mask = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
      EXPECT_EQ(bpExtractBits(buf.data(), offset, count), value & mask);
      uint32_t ref = 0;
      for (unsigned i = 0; i < count; ++i) ref = (ref << 1) | refGet(buf, offset + i);
      EXPECT_EQ(bpExtractBits(buf.data(), offset, count), ref);
    }
  }
}

TEST(BpFixSignInt, Widths) {
  struct Case {
    int value;
    unsigned bits;
    int expected;
  };
  // A value at or above half the field's range is taken as negative. For example, 0x800 in 12 bits
  // is 2048 - 4096 = -2048. Widths 0 and 32 return the value unchanged.
  const Case kCases[] = {
      {0x800, 12, -2048},
      {0x7FF, 12, 2047},
      {0xFFFFFF, 24, -1},
      {1, 1, -1},
      {0, 1, 0},
      {0x40000000, 31, -0x40000000},
      {0x7FFFFFFF, 31, -1},
      {0x3FFFFFFF, 31, 0x3FFFFFFF},
      {-5, 12, -5},  // already negative: below the half range, kept
      {0x1234, 0, 0x1234},
      {-7, 32, -7},  // no field width: unchanged
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.value << " in " << c.bits << " bits");
    EXPECT_EQ(bpFixSignInt(c.value, c.bits), c.expected);
  }
}

TEST(BpWordBits, GetAndSet) {
  EXPECT_TRUE(bpGetBit(INT32_MIN, 31));
  EXPECT_FALSE(bpGetBit(0x7FFFFFFF, 31));
  EXPECT_TRUE(bpGetBit(4, 2));
  // Bit 32 lies outside the word and reads as false; setting bit 40 is likewise ignored.
  EXPECT_FALSE(bpGetBit(-1, 32));

  int word = 0;
  bpSetBit(&word, 31, 1);
  EXPECT_EQ(word, INT32_MIN);
  bpSetBit(&word, 0, 1);
  bpSetBit(&word, 31, 0);
  EXPECT_EQ(word, 1);
  bpSetBit(&word, 40, 1);
  EXPECT_EQ(word, 1);
}

TEST(BpSwapBytes, AllWidths) {
  // The 16- and 24-bit swaps use only the low two or three bytes: 0x3344 becomes 0x4433, and
  // 0x223344 becomes 0x443322.
  EXPECT_EQ(bpSwapBytes16(0x11223344), 0x4433);
  EXPECT_EQ(bpSwapBytes24(0x11223344), 0x00443322);
  EXPECT_EQ(bpSwapBytes32(0x11223344), 0x44332211);
  EXPECT_EQ(bpSwapBytes32(static_cast<int>(0x800000FFu)), static_cast<int>(0xFF000080u));
  EXPECT_EQ(bpSwapBytes64(0x0102030405060708ull), 0x0807060504030201ull);
}

TEST(BpBitsTooClose, Table) {
  struct Case {
    int a;
    int b;
    bool expected;
  };
  // True when the two words differ in exactly one bit or in two adjacent bits: 0 vs 3 and 1 vs 7
  // are too close, but 0 vs 5 is not. Bits 31 and 0 do not wrap round, so 0x80000001 is not close
  // to 0.
  const Case kCases[] = {
      {4, 6, true},
      {1, 7, true},
      {1, 4, false},
      {5, 5, false},
      {0, 3, true},
      {0, 5, false},
      {0, 7, false},
      {0, INT32_MIN, true},
      {0, static_cast<int>(0xC0000000u), true},
      {0, static_cast<int>(0x80000001u), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(bpBitsTooClose(c.a, c.b), c.expected);
    EXPECT_EQ(bpBitsTooClose(c.b, c.a), c.expected);
  }
}

TEST(BpExpandBits, RepeatsEachBit) {
  const uint8_t in[] = {0xA0, 0x81};
  uint8_t out[6] = {};
  // Two input bytes, each bit repeated twice, give four output bytes: 0xA0 = 10100000 becomes 0xCC
  // 0x00. The return value is the output byte count.
  EXPECT_EQ(bpExpandBits(in, 2, 2, out), 4);
  EXPECT_EQ(out[0], 0xCC);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xC0);
  EXPECT_EQ(out[3], 0x03);

  uint8_t out3[3] = {};
  EXPECT_EQ(bpExpandBits(in + 1, 1, 3, out3), 3);
  EXPECT_EQ(out3[0], 0xE0);
  EXPECT_EQ(out3[1], 0x00);
  EXPECT_EQ(out3[2], 0x07);

  // Zero bytes or a zero repeat count give no output.
  EXPECT_EQ(bpExpandBits(in, 0, 2, out), 0);
  EXPECT_EQ(bpExpandBits(in, 2, 0, out), 0);
}

TEST(BpSmallUtilities, ReverseCountFlags) {
  uint8_t buf[] = {0x01, 0xF0, 0xA5};
  bpReverseBitsInBytes(buf, 3);
  EXPECT_EQ(buf[0], 0x80);
  EXPECT_EQ(buf[1], 0x0F);
  // 0xA5 (10100101) reads the same with its bits reversed.
  EXPECT_EQ(buf[2], 0xA5);

  EXPECT_EQ(bpCountOnes32(0), 0u);
  EXPECT_EQ(bpCountOnes32(0xFFFFFFFFu), 32u);
  EXPECT_EQ(bpCountOnes32(0x80000001u), 2u);
  const char bytes[] = {'\xFF', '\x80', '\x03'};
  // 0xFF, 0x80 and 0x03 hold 8 + 1 + 2 = 11 ones.
  EXPECT_EQ(bpCountOnes(bytes, 3), 11u);
  EXPECT_EQ(bpCountOnes(bytes, 0), 0u);

  // True when every bit of the second argument is set in the first, so empty flags always match.
  EXPECT_TRUE(bpHasFlags(0x7, 0x5));
  EXPECT_FALSE(bpHasFlags(0x6, 0x5));
  EXPECT_TRUE(bpHasFlags(0, 0));
}

}  // namespace
