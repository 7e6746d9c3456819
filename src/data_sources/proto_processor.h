// The stream cutter: holds the bytes of one input and cuts them, one unit per call, into
// ASTERIX records, GDL90 messages, MAVLink v1 messages, device text records, LXR records and
// plain text lines, each with its decoded report. A live device and a played traffic log go
// through the same cutter, so a log decodes exactly as the device did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data_sources/x25_windows.h"
#include "mavlink.h"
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
//
// The rules, in the order getNextFrame applies them to the first buffered byte:
//
// - 0xFE starts a MAVLink v1 candidate of its length octet plus 8 bytes; 0x15 and 0x17 an
//   ASTERIX CAT021/CAT023 record of its LEN (9 to 255 bytes); 0x7E a GDL90 message up to its
//   closing flag. A complete candidate is one binary unit (flags 2) when its check passes: a
//   MAVLink checksum, an ASTERIX record that decodes; a GDL90 message is one whatever its
//   FCS, with a report that is then not valid. A candidate that fails costs its start byte
//   alone (flags 3) and cutting goes on after it.
// - A candidate fails as soon as it is longer than its format allows: a MAVLink message id
//   outside the common message set, or a length octet above that message's payload length,
//   fails once its header is buffered; a GDL90 message fails at the first octet past its
//   message id's length (its FCS included). Waiting would only end in the same failure, and
//   meanwhile hold up every unit behind it.
// - Anything else is text. A line ends at the first CR or LF: CR LF is one terminator of two
//   bytes, a lone CR or LF one of one byte. A line end counts only when the byte after it is
//   buffered (a CR may still get its LF) and only when the line before it is at most
//   kMaxLineLength bytes long. A line is then classified: "#x:..." is a device record (flags
//   4), a line beginning '*', '+', '@', "L ", "AT+" or "$G" is text that carries no report
//   (flags 5), a line of 40 or 41 comma-separated fields is an LXR record (flags 4); any
//   other line loses its first byte (flags 1) and what remains is cut again.
// - Text without a line end that counts waits for more bytes until kMaxLineWithoutEnd bytes
//   are buffered, then loses its first byte (flags 1).
// - Waiting (flags 0) consumes nothing; everything else consumes at least one byte.
//
// Every decision depends only on the bytes buffered from the front, and a wait happens only
// while fewer are buffered than the decision needs (a line end and the byte after it lie
// within the first kMaxLineWithoutEnd bytes): the units do not depend on how the input was
// split into insertData calls.
//
// Two calls end the waiting, each until the next insertData:
// - linkQuiet(): a live link has been quiet for kLinkQuietTimeMs, far longer than any gap
//   inside one unit. A binary candidate still waiting for its end fails (flags 3), and a line
//   whose LF is the last buffered byte counts. Text without a line end keeps waiting.
// - finish(): the input has ended (a played file). Besides what linkQuiet does, a CR as the
//   last byte counts, and text without a line end is a last line (as long as any line may
//   be; a longer one loses its first byte).
//
// How it keeps every byte cheap, whatever the bytes:
// - MAVLink is parsed byte by byte by a parser of this cutter's own, inline, and the report
//   is read from the parser's message where it lies. Inside a candidate that failed, each
//   start byte begins another candidate over mostly the same bytes: there the checksum is
//   first taken from running checksums of the buffer (tX25Windows), and only a candidate
//   that passes is parsed.
// - An ASTERIX record's body is not walked by the detector (asterixDetectRecord): its end
//   follows from LEN, and the decoder reads the record once.
// - When a line loses its first byte, the bytes after it that would each be dropped in turn
//   (up to a start byte or a suffix that is a line of its own) are found in one pass over
//   the line; each is then dropped without looking at the line again.
class tProtoProcessor {
 public:
  // Text without a line end waits for it until this many bytes are buffered, then loses its
  // first byte. The longest line a device sends is an LXR record, which may pass 200 bytes.
  static constexpr size_t kMaxLineWithoutEnd = kLxrMaxFrameSize;
  // The longest line that is cut as a line: its end and the byte after it lie within the
  // first kMaxLineWithoutEnd bytes, so no read size can make it wait past that limit.
  static constexpr size_t kMaxLineLength = kMaxLineWithoutEnd - 2;
  // A live link silent for this long has sent the last byte of its last unit.
  static constexpr unsigned kLinkQuietTimeMs = 200;

  // Appends received bytes (any value, zero included). Ends linkQuiet and finish.
  void insertData(std::string bytes);

  // Cuts at most one unit from the front. `flags` tells what was cut (see tProcessFlagSet);
  // `text` is the unit's text when flags are not empty: the consumed bytes for a binary unit
  // or a dropped byte, the line without its terminator plus one "\n" for a line. An empty
  // buffer leaves `text` untouched.
  tProtoFrame getNextFrame(std::string& text, tProcessFlagSet& flags);

  // The live link has been quiet for kLinkQuietTimeMs: the units still waiting are cut as
  // the rules above say.
  void linkQuiet();
  // The input has ended: calling getNextFrame until it gives empty flags empties the buffer.
  void finish();

  // Bytes inserted and not yet consumed.
  size_t getBufferedSize() const { return m_buffer.size() - m_readPos; }

 private:
  tProtoFrame cutAsterix(std::string& text, tProcessFlagSet& flags);
  tProtoFrame cutGdl90(std::string& text, tProcessFlagSet& flags);
  tProtoFrame cutMavlink(std::string& text, tProcessFlagSet& flags);
  tProtoFrame cutText(std::string& text, tProcessFlagSet& flags);
  // The complete unit of `length` bytes at the read position, decoded.
  tProtoFrame takeAsterix(std::string& text, tProcessFlagSet& flags, size_t length);
  tProtoFrame takeGdl90(std::string& text, tProcessFlagSet& flags, size_t length);

  // Where the line at the read position ends and how long its terminator is; false when
  // its end is not known yet.
  bool findLineEnd(size_t& lineEnd, size_t& terminatorLength);
  // Fields of the line [read position, lineEnd) split at ','.
  size_t countCommaFields(size_t lineEnd);

  // Feeds the MAVLink candidate of `length` bytes at the read position to this cutter's
  // parser, from idle; true when its last byte completes a good message (m_mavlinkMessage).
  bool parseMavlink(size_t length);
  // Whether the candidate's checksum matches, from the running checksums.
  bool mavlinkChecksumMatches(size_t length);
  // After the line [read position, lineEnd) with `commas` commas lost its first byte: how
  // far the bytes after it are each dropped in turn.
  void findDropRun(size_t lineEnd, size_t commas);

  void consume(std::string& text, size_t length);
  void dropFirstByte(std::string& text, tProcessFlagSet& flags, tProcessFlags kind);
  const uint8_t* front() const {
    return reinterpret_cast<const uint8_t*>(m_buffer.data()) + m_readPos;
  }

  // A waiting candidate fails now rather than wait for more bytes.
  bool giveUpWaiting() const { return m_linkQuiet || m_inputEnded; }

  std::string m_buffer;
  size_t m_readPos = 0;  // bytes before it are consumed; moved out when they pile up
  bool m_linkQuiet = false;
  bool m_inputEnded = false;
  // No CR or LF lies in [m_readPos, m_scanPos): searched bytes are not searched again.
  size_t m_scanPos = 0;
  // Commas in [m_commaFrom, m_commaLineEnd), kept while a line is dropped byte by byte.
  size_t m_commaFrom = 0;
  size_t m_commaLineEnd = std::string::npos;
  size_t m_commaCount = 0;
  // Bytes in [m_readPos, m_dropRunEnd) are dropped as text, one per call (until insertData).
  size_t m_dropRunEnd = 0;

  // The message the parser receives into; the report is read from it.
  mavlink_message_t m_mavlinkMessage{};
  // MAVLink candidates that start before it are screened by their checksum first.
  size_t m_mavlinkScreenEnd = 0;
  tX25Windows m_x25;
};
