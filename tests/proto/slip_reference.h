// The bootloader's SLIP packet written out by hand for the tests, apart from the program's
// code and from the simulated device's, so that a bug shared with either cannot hide:
// delimiter, direction, command, 16-bit length, 32-bit checksum (CRC-16 of the data), data,
// delimiter, little-endian, with the two escapes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nTestSlip {

using tBytes = std::vector<uint8_t>;

constexpr uint8_t kEnd = 0xC0;
constexpr uint8_t kEsc = 0xDB;
constexpr uint8_t kEscEnd = 0xDC;
constexpr uint8_t kEscEsc = 0xDD;

// CRC-16/XMODEM (polynomial 0x1021, initial value 0), bit by bit.
inline uint16_t referenceCrc(tBytes const& data) {
  uint16_t crc = 0;
  for (uint8_t byte : data) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

inline void putLe32(tBytes& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline uint32_t le32(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}
// The word at `offset`; throws (failing the test) where the bytes end before it.
inline uint32_t le32(tBytes const& bytes, size_t offset) {
  if (offset + 4 > bytes.size()) throw std::out_of_range("no word at this offset");
  return le32(bytes.data() + offset);
}

// The packet as a receiver keeps it: delimiters, header and data, nothing escaped.
inline tBytes rawPacket(uint8_t dir, uint8_t command, tBytes const& data, uint32_t checksum,
                        uint16_t lengthField) {
  tBytes raw = {kEnd, dir, command, static_cast<uint8_t>(lengthField),
                static_cast<uint8_t>(lengthField >> 8)};
  putLe32(raw, checksum);
  raw.insert(raw.end(), data.begin(), data.end());
  raw.push_back(kEnd);
  return raw;
}
inline tBytes rawPacket(uint8_t dir, uint8_t command, tBytes const& data, uint32_t checksum) {
  return rawPacket(dir, command, data, checksum, static_cast<uint16_t>(data.size()));
}

// The raw packet as it goes on the line: everything between its delimiters escaped.
inline tBytes escaped(tBytes const& raw) {
  tBytes line = {raw.front()};
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    if (raw[i] == kEnd) {
      line.insert(line.end(), {kEsc, kEscEnd});
    } else if (raw[i] == kEsc) {
      line.insert(line.end(), {kEsc, kEscEsc});
    } else {
      line.push_back(raw[i]);
    }
  }
  line.push_back(raw.back());
  return line;
}

// The escaped packet as the line carries it, in a string.
inline std::string packetLine(uint8_t dir, uint8_t command, tBytes const& data,
                              uint32_t checksum, uint16_t lengthField) {
  const tBytes line = escaped(rawPacket(dir, command, data, checksum, lengthField));
  return std::string(line.begin(), line.end());
}
inline std::string packetLine(uint8_t dir, uint8_t command, tBytes const& data,
                              uint32_t checksum) {
  return packetLine(dir, command, data, checksum, static_cast<uint16_t>(data.size()));
}

}  // namespace nTestSlip
