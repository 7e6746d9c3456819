// The stream cutter as it was before it was tuned for speed, kept only as the reference that
// the tuned cutter is compared with, unit for unit (tests and a fuzz target). Not used by the
// program. It parses MAVLink on the library's process-wide channel 0 under a lock.
#pragma once

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "data_sources/proto_processor.h"
#include "mavlink.h"
#include "proto/proto_asterix.h"
#include "proto/proto_gdl90.h"
#include "proto/proto_lxr_csv.h"
#include "proto/same_report.h"

namespace nReferenceCutter {

namespace nDetail {

constexpr uint8_t kMavlinkStart = MAVLINK_STX_MAVLINK1;
constexpr uint8_t kGdl90Flag = 0x7E;
constexpr char kLf = '\n';
constexpr char kCr = '\r';

constexpr size_t kMavlinkOverhead = MAVLINK_NUM_NON_PAYLOAD_BYTES_V1;
constexpr size_t kMavlinkMinBuffered = 6;  // start byte and header up to the message id
// LEN is at most 255: a record without a verdict after that many bytes never gets one.
constexpr size_t kAsterixMaxRecord = 255;
// The detector's raw count is one byte: a message without a verdict after that never closes.
constexpr size_t kGdl90MaxRaw = 256;
constexpr size_t kGdl90FcsOctets = 2;
constexpr size_t kLxrMinFields = 40;  // 39 or 40 columns, each followed by a comma
constexpr size_t kLxrMaxFields = 41;
constexpr uint8_t kMavlinkChannel = 0;

// The parser's channel state is one per process, while every source's worker cuts with a
// cutter of its own (and two sources overlap while one replaces the other).
inline std::mutex s_mMavlinkChannel;

// Each candidate starts from an idle parser: a bad frame must not leave state behind that
// makes the next good one fail.
inline bool parseMavlinkCandidate(const uint8_t* frame, size_t length, mavlink_message_t* message) {
  std::lock_guard<std::mutex> lock(s_mMavlinkChannel);
  mavlink_reset_channel_status(kMavlinkChannel);
  uint8_t complete = 0;
  for (size_t i = 0; i < length; ++i) {
    complete = mavlink_parse_char(kMavlinkChannel, frame[i], message, nullptr);
  }
  return complete == MAVLINK_FRAMING_OK;
}

// How many message octets (the id included, the FCS not) each GDL90 message id that the
// detector accepts carries; nothing longer is a message of that id.
struct tGdl90Length {
  uint8_t id;
  uint8_t octets;
};
constexpr tGdl90Length kGdl90Lengths[] = {
    {nGdl90::kIdHeartbeat, 7},
    {2, 19},  // initialisation
    {9, 3},   // height above terrain
    {nGdl90::kIdOwnshipReport, 28},
    {nGdl90::kIdOwnshipGeometricAltitude, 5},
    {nGdl90::kIdTrafficReport, 28},
    {30, 22},    // basic UAT report
    {31, 38},    // long UAT report
    {0x65, 39},  // extension: the longest is the device identification
};
// Uplink data (id 7, 436 octets) has no entry: the detector rejects it past its own limit.

inline size_t gdl90MaxOctets(uint8_t id) {
  for (const tGdl90Length& entry : kGdl90Lengths) {
    if (entry.id == id) return entry.octets;
  }
  return nGdl90::kMaxMessageOctets;
}

// Whether a MAVLink v1 header (start byte to message id) can begin a message that parses:
// the common message set defines the id, and the payload is no longer than that message's.
// A shorter payload is one whose trailing zeros were cut.
inline bool isMavlinkHeaderPossible(const uint8_t* header) {
  const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(header[5]);
  return entry != nullptr && header[1] <= entry->len;
}

}  // namespace nDetail

using namespace nDetail;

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
};


inline void tProtoProcessor::insertData(std::string bytes) {
  // Move the consumed bytes out once they are at least half of the buffer, so each byte is
  // moved a bounded number of times however the input is chunked.
  if (m_readPos > 0 && m_readPos * 2 >= m_buffer.size()) {
    m_buffer.erase(0, m_readPos);
    m_scanPos = m_scanPos > m_readPos ? m_scanPos - m_readPos : 0;
    if (m_commaLineEnd != std::string::npos && m_commaFrom >= m_readPos) {
      m_commaFrom -= m_readPos;
      m_commaLineEnd -= m_readPos;
    } else {
      m_commaLineEnd = std::string::npos;
    }
    m_readPos = 0;
  }
  if (m_buffer.empty()) {
    m_buffer = std::move(bytes);
  } else {
    m_buffer += bytes;
  }
  m_linkQuiet = false;
  m_inputEnded = false;
}

inline void tProtoProcessor::linkQuiet() { m_linkQuiet = true; }

inline void tProtoProcessor::finish() { m_inputEnded = true; }

inline tProtoFrame tProtoProcessor::getNextFrame(std::string& text, tProcessFlagSet& flags) {
  flags = tProcessFlagSet();
  if (m_readPos >= m_buffer.size()) return tProtoFrame();
  text.clear();
  flags = tProcessFlags::kText;
  switch (front()[0]) {
    case kMavlinkStart:
      return cutMavlink(text, flags);
    case nAsterix::kCategory21:
    case nAsterix::kCategory23:
      return cutAsterix(text, flags);
    case kGdl90Flag:
      return cutGdl90(text, flags);
    default:
      return cutText(text, flags);
  }
}

inline void tProtoProcessor::consume(std::string& text, size_t length) {
  text.assign(m_buffer, m_readPos, length);
  m_readPos += length;
}

inline void tProtoProcessor::dropFirstByte(std::string& text, tProcessFlagSet& flags,
                                    tProcessFlags kind) {
  consume(text, 1);
  flags = kind == tProcessFlags::kBinary ? tProcessFlags::kText | tProcessFlags::kBinary
                                         : tProcessFlagSet(tProcessFlags::kText);
}

inline tProtoFrame tProtoProcessor::cutAsterix(std::string& text, tProcessFlagSet& flags) {
  const uint8_t* record = front();
  const size_t available = getBufferedSize();
  _tAsterixDetector detector{};
  asterixDetectFrame(record[0], &detector);  // enters the record; its -1 says nothing
  int verdict = 0;
  size_t index = 1;
  for (; index < available && index < kAsterixMaxRecord; ++index) {
    verdict = asterixDetectFrame(record[index], &detector);
    if (verdict != 0) break;
  }
  if (verdict == 0 && index < kAsterixMaxRecord && !giveUpWaiting()) {
    flags = tProcessFlagSet();
    return tProtoFrame();
  }
  if (verdict <= 0) {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
    return tProtoFrame();
  }
  const size_t length = index + 1;
  tProtoFrame report(nAsterix::tFrame(record, length));
  if (report.valid) {
    consume(text, length);
    flags = tProcessFlags::kBinary;
  } else {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
  }
  return report;
}

inline tProtoFrame tProtoProcessor::cutGdl90(std::string& text, tProcessFlagSet& flags) {
  const uint8_t* frame = front();
  const size_t available = getBufferedSize();
  _tGdl90Detector detector{};
  gdl90DetectFrame(frame[0], &detector);  // the opening flag
  int verdict = 0;
  size_t index = 1;
  // The id is never stuffed: the detector accepts no id that would need it.
  const size_t maxOctets = available > 1 ? gdl90MaxOctets(frame[1]) + kGdl90FcsOctets : 0;
  for (; index < available && index < kGdl90MaxRaw; ++index) {
    verdict = gdl90DetectFrame(frame[index], &detector);
    if (verdict == 0 && detector.messageCount > maxOctets) verdict = -1;  // longer than its id's
    if (verdict != 0) break;
  }
  if (verdict == 0 && index < kGdl90MaxRaw && !giveUpWaiting()) {
    flags = tProcessFlagSet();
    return tProtoFrame();
  }
  if (verdict != 1) {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
    return tProtoFrame();
  }
  const size_t length = index + 1;  // opening flag to closing flag, escapes included
  tProtoFrame report(nGdl90::tFrame(frame, length));
  consume(text, length);
  flags = tProcessFlags::kBinary;
  return report;
}

inline tProtoFrame tProtoProcessor::cutMavlink(std::string& text, tProcessFlagSet& flags) {
  const uint8_t* frame = front();
  const size_t available = getBufferedSize();
  if (available >= kMavlinkMinBuffered && !isMavlinkHeaderPossible(frame)) {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
    return tProtoFrame();
  }
  const size_t length =
      available < kMavlinkMinBuffered ? kMavlinkMinBuffered : frame[1] + kMavlinkOverhead;
  if (available < length) {
    if (giveUpWaiting()) {
      dropFirstByte(text, flags, tProcessFlags::kBinary);
    } else {
      flags = tProcessFlagSet();
    }
    return tProtoFrame();
  }
  mavlink_message_t message;
  if (!parseMavlinkCandidate(frame, length, &message)) {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
    return tProtoFrame();
  }
  consume(text, length);
  flags = tProcessFlags::kBinary;
  return tProtoFrame(message);
}

inline bool tProtoProcessor::findLineEnd(size_t& lineEnd, size_t& terminatorLength) {
  const size_t size = m_buffer.size();
  const char* data = m_buffer.data();
  const char* begin = data + std::max(m_scanPos, m_readPos);
  const char* end = data + size;
  const char* lf = static_cast<const char*>(std::memchr(begin, kLf, end - begin));
  const char* stop = lf != nullptr ? lf : end;
  const char* cr = static_cast<const char*>(std::memchr(begin, kCr, stop - begin));
  const size_t pos = (cr != nullptr ? cr : stop) - data;
  m_scanPos = pos;
  // Too far out to count whatever comes next: a line longer than that is never cut whole,
  // however the reads fall.
  if (pos - m_readPos > kMaxLineLength) return false;
  if (pos == size) {
    if (!m_inputEnded) return false;
    lineEnd = size;
    terminatorLength = 0;
    return true;
  }
  // A line end that is the last byte waits for the next one (a CR may still get its LF),
  // unless the input ended or the link went quiet after an LF.
  if (pos + 1 == size && !m_inputEnded && !(m_linkQuiet && data[pos] == kLf)) return false;
  lineEnd = pos;
  terminatorLength = data[pos] == kCr && pos + 1 < size && data[pos + 1] == kLf ? 2 : 1;
  return true;
}

inline size_t tProtoProcessor::countCommaFields(size_t lineEnd) {
  const char* data = m_buffer.data();
  if (m_commaLineEnd == lineEnd && m_commaFrom <= m_readPos) {
    // The same line, dropped from the front since: take out only the dropped commas.
    m_commaCount -= std::count(data + m_commaFrom, data + m_readPos, ',');
  } else {
    m_commaCount = std::count(data + m_readPos, data + lineEnd, ',');
    m_commaLineEnd = lineEnd;
  }
  m_commaFrom = m_readPos;
  return m_commaCount + 1;
}

inline tProtoFrame tProtoProcessor::cutText(std::string& text, tProcessFlagSet& flags) {
  size_t lineEnd = 0;
  size_t terminatorLength = 0;
  if (!findLineEnd(lineEnd, terminatorLength)) {
    if (getBufferedSize() >= kMaxLineWithoutEnd || m_inputEnded) {
      dropFirstByte(text, flags, tProcessFlags::kText);
    } else {
      flags = tProcessFlagSet();
    }
    return tProtoFrame();
  }
  const char* line = m_buffer.data() + m_readPos;
  const size_t length = lineEnd - m_readPos;
  auto startsWith = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    return length >= n && std::memcmp(line, prefix, n) == 0;
  };
  auto takeLine = [&]() {
    text.assign(line, length);
    text += kLf;
    m_readPos = lineEnd + terminatorLength;
  };

  if (length >= 3 && line[0] == '#' && line[2] == ':') {
    takeLine();
    flags = tProcessFlags::kRecord;
    return tProtoFrame(text);
  }
  // Lines shown as text: device messages, traffic log banners, AT answers, NMEA sentences.
  if (startsWith("*") || startsWith("+") || startsWith("@") || startsWith("L ") ||
      startsWith("AT+") || startsWith("$G")) {
    takeLine();
    flags = tProcessFlags::kText | tProcessFlags::kRecord;
    return tProtoFrame();
  }
  const size_t fields = countCommaFields(lineEnd);
  if (fields >= kLxrMinFields && fields <= kLxrMaxFields) {
    takeLine();
    flags = tProcessFlags::kRecord;
    tLxrData record;
    lxrParseFrame(text.data(), text.size(), &record);
    return tProtoFrame(record);
  }
  dropFirstByte(text, flags, tProcessFlags::kText);
  return tProtoFrame();
}

using nTestReports::sameReport;

}  // namespace nReferenceCutter
