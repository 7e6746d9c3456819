#include "proto/crc.h"

#include <array>
#include <cstdarg>
#include <cstddef>

namespace {
constexpr uint32_t kModeSGenerator = 0xFFF409;  // Mode S parity generator, 24-bit form
constexpr uint32_t kCrc24Mask = 0xFFFFFF;
constexpr unsigned kBitsPerByte = 8;
// Bytes per step of the sliced loops: eight table look-ups that do not wait on each other,
// where a byte at a time waits on the previous look-up for every byte.
constexpr size_t kSlice = 8;
constexpr size_t kByteValues = 256;

using tCrc16Tables = std::array<std::array<uint16_t, kByteValues>, kSlice>;
using tCrc24Tables = std::array<std::array<uint32_t, kByteValues>, kSlice>;

// Row 0: the register after one byte fed into a zero register; row k: that byte followed by
// k zero bytes. The CRC is linear, so a step of eight bytes is the XOR of one entry per byte.
constexpr tCrc16Tables buildCrc16Tables(uint16_t polynomial) {
  tCrc16Tables tables{};
  for (unsigned b = 0; b < kByteValues; ++b) {
    unsigned r = b << 8;
    for (unsigned k = 0; k < kBitsPerByte; ++k) r = (r & 0x8000u) ? (r << 1) ^ polynomial : r << 1;
    tables[0][b] = static_cast<uint16_t>(r);
  }
  for (size_t k = 1; k < kSlice; ++k) {
    for (unsigned b = 0; b < kByteValues; ++b) {
      const uint16_t prev = tables[k - 1][b];
      tables[k][b] = static_cast<uint16_t>((prev << 8) ^ tables[0][prev >> 8]);
    }
  }
  return tables;
}

constexpr tCrc24Tables buildCrc24Tables() {
  tCrc24Tables tables{};
  for (unsigned b = 0; b < kByteValues; ++b) {
    uint32_t r = b << 16;
    for (unsigned k = 0; k < kBitsPerByte; ++k) {
      r = ((r << 1) ^ ((r & 0x800000u) != 0 ? kModeSGenerator : 0)) & kCrc24Mask;
    }
    tables[0][b] = r;
  }
  for (size_t k = 1; k < kSlice; ++k) {
    for (unsigned b = 0; b < kByteValues; ++b) {
      const uint32_t prev = tables[k - 1][b];
      tables[k][b] = ((prev << 8) & kCrc24Mask) ^ tables[0][prev >> 16];
    }
  }
  return tables;
}

constexpr tCrc16Tables kCrc16Tables = buildCrc16Tables(kCrc16Polynomial);
constexpr tCrc24Tables kCrc24Tables = buildCrc24Tables();

uint16_t crc16Table(uint16_t r, const uint8_t* data, size_t length) {
  const tCrc16Tables& t = kCrc16Tables;
  for (; length >= kSlice; length -= kSlice, data += kSlice) {
    r = static_cast<uint16_t>(t[7][data[0] ^ (r >> 8)] ^ t[6][data[1] ^ (r & 0xFF)] ^
                              t[5][data[2]] ^ t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^
                              t[1][data[6]] ^ t[0][data[7]]);
  }
  for (; length > 0; --length, ++data) {
    r = static_cast<uint16_t>((r << 8) ^ t[0][(r >> 8) ^ *data]);
  }
  return r;
}

// Other polynomials have no caller; they keep the plain loop rather than a table each.
uint16_t crc16Bitwise(uint16_t polynomial, uint16_t r, const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    r = static_cast<uint16_t>(r ^ (data[i] << 8));
    for (unsigned k = 0; k < kBitsPerByte; ++k) {
      r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ polynomial)
                        : static_cast<uint16_t>(r << 1);
    }
  }
  return r;
}

uint16_t crc16Update(uint16_t polynomial, uint16_t r, const uint8_t* data, size_t length) {
  if (polynomial == kCrc16Polynomial) return crc16Table(r, data, length);
  return crc16Bitwise(polynomial, r, data, length);
}

uint16_t swap16(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }
}  // namespace

// Every length a uint16_t can hold is processed: a block of more than 32768 bytes gets its
// real CRC, not the initial value.
uint16_t crc16(uint16_t polynomial, uint16_t initial, const uint8_t* data, uint16_t length) {
  return crc16Update(polynomial, initial, data, length);
}

uint16_t crc16Va(uint16_t polynomial, uint16_t initial, int count, const _tChunk blocks[]) {
  uint16_t r = initial;
  for (int i = 0; i < count; ++i) r = crc16Update(polynomial, r, blocks[i].data, blocks[i].length);
  return r;
}

uint16_t crc16Multiple(uint16_t polynomial, uint16_t initial, int count, ...) {
  va_list args;
  va_start(args, count);
  uint16_t r = initial;
  for (int i = 0; i < count; ++i) {
    const auto* data = va_arg(args, const uint8_t*);
    const int length = va_arg(args, int);
    if (length > 0) r = crc16Update(polynomial, r, data, static_cast<size_t>(length));
  }
  va_end(args);
  return r;
}

// The MSB-first CRC with polynomial 0x1021, its register byte-swapped on the way in and out.
uint16_t CRC_16_init(const uint8_t* data, int length, uint16_t initial) {
  if (length <= 0) return initial;
  return swap16(crc16Table(swap16(initial), data, static_cast<size_t>(length)));
}

uint16_t CRC_16(const uint8_t* data, int length) { return CRC_16_init(data, length, 0xFFFF); }

uint32_t crcAdsb(const uint8_t* data, int length) {
  const tCrc24Tables& t = kCrc24Tables;
  uint32_t r = 0;
  size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  for (; n >= kSlice; n -= kSlice, data += kSlice) {
    r = t[7][data[0] ^ (r >> 16)] ^ t[6][data[1] ^ ((r >> 8) & 0xFF)] ^ t[5][data[2] ^ (r & 0xFF)] ^
        t[4][data[3]] ^ t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
  }
  for (; n > 0; --n, ++data) r = ((r << 8) & kCrc24Mask) ^ t[0][(r >> 16) ^ *data];
  return r;
}

bool crcAdsbTryCorrectData(uint32_t expected, uint8_t* buffer, int length) {
  if (length <= 0) return false;
  const int64_t bitCount = int64_t{length} * kBitsPerByte;
  for (int64_t i = 0; i < bitCount; ++i) {
    const uint8_t flip = static_cast<uint8_t>(1u << (i % kBitsPerByte));
    uint8_t& byte = buffer[i / kBitsPerByte];
    byte ^= flip;
    if (crcAdsb(buffer, length) == expected) return true;
    byte ^= flip;
  }
  return false;
}
