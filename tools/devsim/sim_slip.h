// The simulated device's own SLIP framing and CRC-16, written apart from the program's so
// that a bug shared by both cannot hide in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nDevsim {

constexpr uint8_t kSlipEnd = 0xC0;
constexpr uint8_t kSlipEsc = 0xDB;
constexpr uint8_t kSlipEscEnd = 0xDC;
constexpr uint8_t kSlipEscEsc = 0xDD;
constexpr size_t kSlipHeaderSize = 8;  // direction, command, 16-bit length, 32-bit checksum

// CRC-16, polynomial 0x1021, initial value 0, most significant bit first.
uint16_t simCrc16(const uint8_t* data, size_t size);

struct tSimPacket {
  uint8_t dir = 0;
  uint8_t cmd = 0;
  std::vector<uint8_t> data;
};

// A whole frame as it goes on the line: delimiters, escaped header with the CRC-16 of the
// data as its checksum, escaped data.
std::string simSlipEncode(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& data);
// The same with a checksum of the caller's (a wrong one, to spoil the frame).
std::string simSlipEncode(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& data,
                          uint32_t checksum);
// The packet as a receiver keeps it: delimiters, header and data, nothing escaped.
std::vector<uint8_t> simSlipRaw(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& data,
                                uint32_t checksum);
// A whole frame as the line carries it, delimiters included, back to the bytes between
// them; false when it is no single frame.
bool simSlipUnframe(const std::vector<uint8_t>& line, std::vector<uint8_t>& body,
                    bool& badEscape);

enum class tFrameCheck {
  kValid,
  kBadLength,    // has a command, but the frame's length disagrees with its header
  kBadChecksum,  // has a command, but its checksum or an escape is wrong
  kNoCommand,    // too short to tell what it was
};

// Checks the unescaped bytes between two delimiters and fills `packet` (as far as it can).
tFrameCheck simSlipParse(const std::vector<uint8_t>& body, bool badEscape, tSimPacket& packet);

// Splits a line into SLIP frames and the bytes outside them (the bootloader's AT text).
class tSlipSplitter {
 public:
  enum class tEvent { kNone, kText, kFrame };

  tEvent feed(uint8_t byte);
  // After kFrame: the unescaped bytes between the delimiters, and whether an escape was bad.
  const std::vector<uint8_t>& frame() const { return m_frame; }
  bool badEscape() const { return m_badEscape; }
  void reset();

 private:
  enum class tState { kOutside, kInside, kEscape, kDiscard };
  // A data byte of the frame; a frame longer than any request is dropped to its end.
  tEvent keep(uint8_t byte);
  tState m_state = tState::kOutside;
  std::vector<uint8_t> m_frame;
  bool m_badEscape = false;
};

}  // namespace nDevsim
