/*
 * Builds and reads SLIP frames whose body is an 8-byte header (direction, command, little-endian
 * length, 32-bit checksum) and the data. simSlipRaw lays out the unescaped packet and
 * simSlipEncode escapes everything between its delimiters; simSlipUnframe and then simSlipParse
 * undo that. tSlipSplitter receives byte by byte, telling text outside frames from frame bytes and
 * dropping frames past the size limit.
 */
#include "sim_slip.h"

namespace nDevsim {
namespace {

// The updater never sends more than its 20000-byte packet buffer; anything longer is noise.
constexpr size_t kMaxFrameBytes = 20000;

// END and ESC inside a frame become two-byte pairs, so 0xC0 goes out as DB DC.
void putEscaped(std::string& out, uint8_t byte) {
  if (byte == kSlipEnd) {
    out.push_back(static_cast<char>(kSlipEsc));
    out.push_back(static_cast<char>(kSlipEscEnd));
  } else if (byte == kSlipEsc) {
    out.push_back(static_cast<char>(kSlipEsc));
    out.push_back(static_cast<char>(kSlipEscEsc));
  } else {
    out.push_back(static_cast<char>(byte));
  }
}

uint32_t readLe32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint16_t simCrc16(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    // Each byte enters the top half, then eight shifts feed the polynomial in whenever the top bit
    // falls out.
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string simSlipEncode(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& data) {
  return simSlipEncode(dir, cmd, data, simCrc16(data.data(), data.size()));
}

std::vector<uint8_t> simSlipRaw(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& data,
                                uint32_t checksum) {
  const auto length = static_cast<uint16_t>(data.size());
  std::vector<uint8_t> raw;
  raw.reserve(data.size() + kSlipHeaderSize + 2);
  raw.push_back(kSlipEnd);
  raw.push_back(dir);
  raw.push_back(cmd);
  raw.push_back(static_cast<uint8_t>(length & 0xFF));
  raw.push_back(static_cast<uint8_t>(length >> 8));
  for (int shift = 0; shift < 32; shift += 8) raw.push_back(static_cast<uint8_t>(checksum >> shift));
  for (const uint8_t byte : data) raw.push_back(byte);
  raw.push_back(kSlipEnd);
  return raw;
}

bool simSlipUnframe(const std::vector<uint8_t>& line, std::vector<uint8_t>& body,
                    bool& badEscape) {
  body.clear();
  badEscape = false;
  if (line.size() < 2 || line.front() != kSlipEnd || line.back() != kSlipEnd) return false;
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    uint8_t byte = line[i];
    if (byte == kSlipEnd) return false;
    if (byte == kSlipEsc) {
      // An ESC right before the closing END has no partner; it reads as 0 and counts as a bad
      // escape, so C0 DB C0 unframes to an empty body.
      const uint8_t next = i + 2 < line.size() ? line[++i] : 0;
      if (next != kSlipEscEnd && next != kSlipEscEsc) {
        badEscape = true;
        continue;
      }
      byte = next == kSlipEscEnd ? kSlipEnd : kSlipEsc;
    }
    body.push_back(byte);
  }
  return true;
}

std::string simSlipEncode(uint8_t dir, uint8_t cmd, const std::vector<uint8_t>& data,
                          uint32_t checksum) {
  const std::vector<uint8_t> raw = simSlipRaw(dir, cmd, data, checksum);
  std::string out(1, static_cast<char>(kSlipEnd));
  // The header is escaped too, since its length and checksum bytes can equal END or ESC.
  for (size_t i = 1; i + 1 < raw.size(); ++i) putEscaped(out, raw[i]);
  out.push_back(static_cast<char>(kSlipEnd));
  return out;
}

tFrameCheck simSlipParse(const std::vector<uint8_t>& body, bool badEscape, tSimPacket& packet) {
  if (body.size() < 2) return tFrameCheck::kNoCommand;
  packet.dir = body[0];
  packet.cmd = body[1];
  packet.data.clear();
  // A bad escape is reported as a bad checksum as soon as the command is known, before the length
  // is checked.
  if (badEscape) return tFrameCheck::kBadChecksum;
  if (body.size() < kSlipHeaderSize) return tFrameCheck::kBadLength;
  const size_t length = static_cast<size_t>(body[2]) | static_cast<size_t>(body[3]) << 8;
  // The body must be exactly header plus length: a length of 3 needs 11 bytes.
  if (body.size() != kSlipHeaderSize + length) return tFrameCheck::kBadLength;
  const uint8_t* data = body.data() + kSlipHeaderSize;
  // The 32-bit field is compared with the CRC-16, so its upper two bytes must be zero to match.
  if (readLe32(body.data() + 4) != simCrc16(data, length)) return tFrameCheck::kBadChecksum;
  packet.data.assign(data, data + length);
  return tFrameCheck::kValid;
}

void tSlipSplitter::reset() {
  m_state = tState::kOutside;
  m_frame.clear();
  m_badEscape = false;
}

tSlipSplitter::tEvent tSlipSplitter::feed(uint8_t byte) {
  switch (m_state) {
    case tState::kOutside:
      if (byte != kSlipEnd) return tEvent::kText;
      m_frame.clear();
      m_badEscape = false;
      m_state = tState::kInside;
      return tEvent::kNone;
    case tState::kDiscard:
      // The END closing an overlong frame yields no kFrame; the next END opens a fresh one.
      if (byte == kSlipEnd) m_state = tState::kOutside;
      return tEvent::kNone;
    case tState::kEscape:
      m_state = tState::kInside;
      if (byte == kSlipEscEnd) {
        byte = kSlipEnd;
      } else if (byte == kSlipEscEsc) {
        byte = kSlipEsc;
      } else {
        m_badEscape = true;
        // Falling through with the bad-escape flag set makes even an empty frame reach kFrame
        // below.
        if (byte == kSlipEnd) break;  // the frame ends all the same
        return tEvent::kNone;
      }
      return keep(byte);
    case tState::kInside:
      break;
  }
  if (byte == kSlipEnd) {
    // Two delimiters in a row: the second opens the frame.
    if (m_frame.empty() && !m_badEscape) return tEvent::kNone;
    // So C0 C0 01 02 C0 gives one frame, 01 02, not an empty one first.
    m_state = tState::kOutside;
    return tEvent::kFrame;
  }
  if (byte == kSlipEsc) {
    m_state = tState::kEscape;
    return tEvent::kNone;
  }
  return keep(byte);
}

tSlipSplitter::tEvent tSlipSplitter::keep(uint8_t byte) {
  // The frame holds up to 20000 bytes; the next data byte switches to discarding up to the closing
  // END.
  if (m_frame.size() >= kMaxFrameBytes) {
    m_state = tState::kDiscard;
    return tEvent::kNone;
  }
  m_frame.push_back(byte);
  return tEvent::kNone;
}

}  // namespace nDevsim
