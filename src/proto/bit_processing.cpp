/*
 * Reads and writes bit fields counted from the most significant bit of the first byte. Alongside
 * them are word helpers: sign extension, single bits, byte swaps, bit spreading, bit reversal and
 * one-counts. None keeps state, and out-of-range counts or bit numbers give 0 or false, or leave
 * the target as it was.
 */
#include "proto/bit_processing.h"

namespace {
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kMaxFieldBits = 32;  // fields are returned in a 32-bit word
constexpr unsigned kWordBits = 32;
}  // namespace

uint32_t bpExtractBits(const void* buffer, unsigned bitOffset, unsigned count) {
  if (count == 0 || count > kMaxFieldBits) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer) + bitOffset / kBitsPerByte;
  const unsigned shift = bitOffset % kBitsPerByte;
  // A 64-bit window holds any 32-bit field, whatever its place in its first byte.
  const unsigned byteCount = (shift + count + kBitsPerByte - 1) / kBitsPerByte;
  uint64_t window = 0;
  for (unsigned i = 0; i < byteCount; ++i) window = (window << kBitsPerByte) | bytes[i];
  const unsigned windowBits = byteCount * kBitsPerByte;
  window >>= windowBits - shift - count;
  return static_cast<uint32_t>(window & ((uint64_t{1} << count) - 1));
}

void bpInsertBits(void* buffer, unsigned bitOffset, uint8_t count, int value) {
  if (count == 0 || count > kMaxFieldBits) return;
  auto* bytes = static_cast<uint8_t*>(buffer) + bitOffset / kBitsPerByte;
  unsigned position = bitOffset % kBitsPerByte;
  // Unsigned, so that a negative value or a 32-bit count never shifts into the sign.
  uint32_t bits = static_cast<uint32_t>(value) << (kWordBits - count);
  unsigned remaining = count;
  // This is the inverse of bpExtractBits: 0xBC, count 8, at offset 4 writes 0xB into the first
  // byte's low nibble and 0xC into the next byte's high nibble, keeping all other bits.
  while (remaining > 0) {
    const unsigned room = kBitsPerByte - position;
    const unsigned take = remaining < room ? remaining : room;
    const unsigned lowGap = room - take;
    const uint8_t mask = static_cast<uint8_t>(((1u << take) - 1) << lowGap);
    const uint8_t piece = static_cast<uint8_t>((bits >> (kWordBits - take)) << lowGap);
    *bytes = static_cast<uint8_t>((*bytes & ~mask) | (piece & mask));
    bits <<= take;
    remaining -= take;
    position = 0;
    ++bytes;
  }
}

int bpFixSignInt(int value, unsigned bits) {
  if (bits == 0 || bits >= kWordBits) return value;
  // For 12 bits, 4095 reaches half (2048) and becomes 4095 - 4096 = -1, while 2047 stays.
  const int64_t half = int64_t{1} << (bits - 1);
  if (value < half) return value;
  return static_cast<int>(int64_t{value} - 2 * half);
}

bool bpGetBit(int value, unsigned bit) {
  if (bit >= kWordBits) return false;
  return ((static_cast<uint32_t>(value) >> bit) & 1u) != 0;
}

void bpSetBit(int* word, unsigned bit, uint8_t state) {
  if (bit >= kWordBits) return;
  const uint32_t mask = uint32_t{1} << bit;
  uint32_t w = static_cast<uint32_t>(*word);
  w = state ? (w | mask) : (w & ~mask);
  *word = static_cast<int>(w);
}

int bpSwapBytes16(int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  // Only the low 16 bits survive: 0x12345678 gives 0x7856.
  return static_cast<int>(((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu));
}

int bpSwapBytes24(int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return static_cast<int>(((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu));
}

int bpSwapBytes32(int value) {
  const uint32_t v = static_cast<uint32_t>(value);
  return static_cast<int>((v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24));
}

uint64_t bpSwapBytes64(uint64_t value) {
  uint64_t result = 0;
  for (unsigned i = 0; i < sizeof value; ++i) {
    result = (result << kBitsPerByte) | (value & 0xFFu);
    value >>= kBitsPerByte;
  }
  return result;
}

bool bpBitsTooClose(int a, int b) {
  const uint32_t diff = static_cast<uint32_t>(a) ^ static_cast<uint32_t>(b);
  if (diff == 0) return false;
  // diff & (~diff + 1) isolates the lowest set bit. The result is true when a and b differ in one
  // bit or two adjacent bits: 0b1000 against 0b0100 gives 0b1100.
  const uint32_t lowest = diff & (~diff + 1);
  if (diff == lowest) return true;
  // Two neighbouring bits: the lowest set bit and the one just above it, nothing else.
  return lowest != 0x80000000u && diff == (lowest | (lowest << 1));
}

int bpExpandBits(const uint8_t* data, int length, int factor, uint8_t* out) {
  if (length <= 0 || factor <= 0) return 0;
  int64_t written = 0;
  for (int i = 0; i < length; ++i) {
    for (int bit = kBitsPerByte - 1; bit >= 0; --bit) {
      const uint8_t value = (data[i] >> bit) & 1u;
      for (int k = 0; k < factor; ++k) {
        // Each out byte takes exactly eight shifts, which push out its old contents. out must hold
        // length*factor bytes, the count returned: 0x80 with factor 2 gives 0xC0, 0x00.
        uint8_t& target = out[written / kBitsPerByte];
        target = static_cast<uint8_t>((target << 1) | value);
        ++written;
      }
    }
  }
  return static_cast<int>(written / kBitsPerByte);
}

void bpReverseBitsInBytes(uint8_t* buffer, int length) {
  for (int i = 0; i < length; ++i) {
    uint8_t b = buffer[i];
    // Swapping nibbles, then pairs, then bits reverses a byte: 0x01 becomes 0x10, then 0x40, then
    // 0x80.
    b = static_cast<uint8_t>((b & 0xF0u) >> 4 | (b & 0x0Fu) << 4);
    b = static_cast<uint8_t>((b & 0xCCu) >> 2 | (b & 0x33u) << 2);
    b = static_cast<uint8_t>((b & 0xAAu) >> 1 | (b & 0x55u) << 1);
    buffer[i] = b;
  }
}

unsigned bpCountOnes32(uint32_t value) {
  unsigned count = 0;
  for (; value != 0; value &= value - 1) ++count;
  return count;
}

unsigned bpCountOnes(const char* data, unsigned length) {
  unsigned count = 0;
  // The uint8_t cast keeps a negative char from sign-extending into extra ones.
  for (unsigned i = 0; i < length; ++i) count += bpCountOnes32(static_cast<uint8_t>(data[i]));
  return count;
}

bool bpHasFlags(int value, int flags) { return (value & flags) == flags; }
