// The stream cutter: holds the bytes of one input and cuts them, one unit per call, into
// ASTERIX records, GDL90 messages, MAVLink v1 messages, device text records, LXR records and
// plain text lines, each with its decoded report. A live device and a played traffic log go
// through the same cutter, so a log decodes exactly as the device did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/proto_frame.h"
#include "proto/proto_lxr_csv.h"

// What one call of getNextFrame cut.
enum class tProcessFlags : uint8_t {
  kText = 1,    // the consumed bytes are shown as characters
  kBinary = 2,  // a binary unit, shown in hexadecimal
  kRecord = 4,  // a complete line
};

// A set of tProcessFlags. The combinations getNextFrame gives:
//   0 nothing cut, more bytes needed     1 one text byte dropped
//   2 a whole binary unit                3 one byte dropped at a binary start byte
//   4 a record line (text or LXR)        5 a text line that carries no report
class tProcessFlagSet {
 public:
  constexpr tProcessFlagSet() = default;
  constexpr tProcessFlagSet(tProcessFlags flag) : m_bits(static_cast<uint8_t>(flag)) {}

  constexpr bool has(tProcessFlags flag) const {
    return (m_bits & static_cast<uint8_t>(flag)) != 0;
  }
  constexpr bool empty() const { return m_bits == 0; }
  constexpr unsigned bits() const { return m_bits; }

  constexpr tProcessFlagSet operator|(tProcessFlagSet other) const {
    return fromBits(m_bits | other.m_bits);
  }
  constexpr bool operator==(tProcessFlagSet other) const { return m_bits == other.m_bits; }
  constexpr bool operator!=(tProcessFlagSet other) const { return m_bits != other.m_bits; }

 private:
  static constexpr tProcessFlagSet fromBits(unsigned bits) {
    tProcessFlagSet set;
    set.m_bits = static_cast<uint8_t>(bits);
    return set;
  }
  uint8_t m_bits = 0;
};

constexpr tProcessFlagSet operator|(tProcessFlags a, tProcessFlags b) {
  return tProcessFlagSet(a) | tProcessFlagSet(b);
}

// One per input. Not thread-safe: used by its data source's worker only.
class tProtoProcessor {
 public:
  // Text without a line end waits for it until this many bytes are buffered, then loses its
  // first byte. The longest line a device sends is an LXR record, which may pass 200 bytes.
  static constexpr size_t kMaxLineWithoutEnd = kLxrMaxFrameSize;

  // Appends received bytes (any value, zero included).
  void insertData(std::string bytes);

  // Cuts at most one unit from the front. `flags` tells what was cut (see tProcessFlagSet);
  // `text` is the unit's text when flags are not empty: the consumed bytes for a binary unit
  // or a dropped byte, the line without its terminator plus one "\n" for a line. An empty
  // buffer leaves `text` untouched. A line ends at the earliest LF (with a CR right before it)
  // or at a lone CR; a line end that is the last buffered byte waits for the next byte.
  tProtoFrame getNextFrame(std::string& text, tProcessFlagSet& flags);

  // The input has ended (a played file reached its end): until the next insertData, the
  // buffered bytes are cut as final. A line end that is the last byte counts, text without a
  // line end is a last line, and an incomplete binary unit costs its start byte (flags 3),
  // so calling getNextFrame until it gives empty flags empties the buffer.
  void finish();

  // Bytes inserted and not yet consumed.
  size_t getBufferedSize() const { return m_buffer.size() - m_readPos; }

 private:
  tProtoFrame cutAsterix(std::string& text, tProcessFlagSet& flags);
  tProtoFrame cutGdl90(std::string& text, tProcessFlagSet& flags);
  tProtoFrame cutMavlink(std::string& text, tProcessFlagSet& flags);
  tProtoFrame cutText(std::string& text, tProcessFlagSet& flags);

  // Where the line at the read position ends and how long its terminator is; false when
  // its end is not known yet.
  bool findLineEnd(size_t& lineEnd, size_t& terminatorLength);
  // Fields of the line [read position, lineEnd) split at ','.
  size_t countCommaFields(size_t lineEnd);

  void consume(std::string& text, size_t length);
  void dropFirstByte(std::string& text, tProcessFlagSet& flags, tProcessFlags kind);
  const uint8_t* front() const {
    return reinterpret_cast<const uint8_t*>(m_buffer.data()) + m_readPos;
  }

  std::string m_buffer;
  size_t m_readPos = 0;  // bytes before it are consumed; moved out when they pile up
  bool m_inputEnded = false;
  // No CR or LF lies in [m_readPos, m_scanPos): searched bytes are not searched again.
  size_t m_scanPos = 0;
  // Commas in [m_commaFrom, m_commaLineEnd), kept while a line is dropped byte by byte.
  size_t m_commaFrom = 0;
  size_t m_commaLineEnd = std::string::npos;
  size_t m_commaCount = 0;
};
