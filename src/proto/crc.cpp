#include "proto/crc.h"

#include <cstdarg>

namespace {
constexpr uint32_t kModeSGenerator = 0xFFF409;  // Mode S parity generator, 24-bit form
constexpr uint32_t kCrc24Mask = 0xFFFFFF;
constexpr uint32_t kCrc24TopBit = 0x800000;
constexpr unsigned kBitsPerByte = 8;

uint16_t crc16Update(uint16_t polynomial, uint16_t r, const uint8_t* data, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    r = static_cast<uint16_t>(r ^ (data[i] << 8));
    for (unsigned k = 0; k < kBitsPerByte; ++k) {
      r = (r & 0x8000u) ? static_cast<uint16_t>((r << 1) ^ polynomial)
                        : static_cast<uint16_t>(r << 1);
    }
  }
  return r;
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
    if (length > 0) r = crc16Update(polynomial, r, data, static_cast<uint32_t>(length));
  }
  va_end(args);
  return r;
}

uint16_t CRC_16_init(const uint8_t* data, int length, uint16_t initial) {
  uint16_t r = swap16(initial);
  for (int i = 0; i < length; ++i) {
    uint8_t x = static_cast<uint8_t>((r >> 8) ^ data[i]);
    x = static_cast<uint8_t>(x ^ (x >> 4));
    r = static_cast<uint16_t>((r << 8) ^ (x << 12) ^ (x << 5) ^ x);
  }
  return swap16(r);
}

uint16_t CRC_16(const uint8_t* data, int length) { return CRC_16_init(data, length, 0xFFFF); }

uint32_t crcAdsb(const uint8_t* data, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r ^= uint32_t{data[i]} << 16;
    for (unsigned k = 0; k < kBitsPerByte; ++k) {
      const bool top = (r & kCrc24TopBit) != 0;
      r = ((r << 1) ^ (top ? kModeSGenerator : 0)) & kCrc24Mask;
    }
  }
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
