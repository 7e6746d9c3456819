// Checksums of the device protocols: CRC-16 (MSB-first, no reflection, no final XOR) and the
// Mode S CRC-24.
#pragma once

#include <cstdint>

// One piece of data for the CRC and SLIP senders.
struct _tChunk {
  const unsigned char* data;
  uint16_t length;
};

// Every protocol of the device uses polynomial 0x1021 with initial value 0 (CRC-16/XMODEM).
constexpr uint16_t kCrc16Polynomial = 0x1021;
constexpr uint16_t kCrc16Initial = 0;

uint16_t crc16(uint16_t polynomial, uint16_t initial, const uint8_t* data, uint16_t length);
// The same CRC continued over the blocks in order, as if they were one buffer.
uint16_t crc16Va(uint16_t polynomial, uint16_t initial, int count, const _tChunk blocks[]);
// The same over `count` pairs of (const uint8_t* data, int length) arguments.
uint16_t crc16Multiple(uint16_t polynomial, uint16_t initial, int count, ...);
// Polynomial 0x1021 with byte-swapped initial value and result.
uint16_t CRC_16_init(const uint8_t* data, int length, uint16_t initial);
// CRC-16/IBM-3740 of the data with its two bytes exchanged.
uint16_t CRC_16(const uint8_t* data, int length);
// Mode S parity (CRC-24, generator 0xFFF409, register from 0); 0 for length 0.
uint32_t crcAdsb(const uint8_t* data, int length);
// Looks for one flipped bit that makes crcAdsb equal `expected`; on success the bit stays
// corrected and the result is true, otherwise the buffer is unchanged.
bool crcAdsbTryCorrectData(uint32_t expected, uint8_t* buffer, int length);
