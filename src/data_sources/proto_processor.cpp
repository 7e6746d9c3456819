#include "data_sources/proto_processor.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "proto/proto_asterix.h"
#include "proto/proto_gdl90.h"
#include "proto/proto_lxr_csv.h"
#include "mavlink.h"

namespace {

constexpr uint8_t kMavlinkStart = MAVLINK_STX_MAVLINK1;
constexpr uint8_t kGdl90Flag = nGdl90::kFlag;
constexpr char kLf = '\n';
constexpr char kCr = '\r';

constexpr size_t kMavlinkOverhead = MAVLINK_NUM_NON_PAYLOAD_BYTES_V1;
constexpr size_t kMavlinkMinBuffered = 6;  // start byte and header up to the message id
// LEN is at most 255: a record without a verdict after that many bytes never gets one.
constexpr size_t kAsterixMaxRecord = 255;
// The detector's raw count is one byte: a message without a verdict after that never closes.
constexpr size_t kGdl90MaxRaw = 256;
constexpr size_t kLxrMinFields = 40;  // 39 or 40 columns, each followed by a comma
constexpr size_t kLxrMaxFields = 41;

// Whether a MAVLink v1 header (start byte to message id) can begin a message that parses:
// the common message set defines the id, and the payload is no longer than that message's.
// A shorter payload is one whose trailing zeros were cut.
bool isMavlinkHeaderPossible(const uint8_t* header) {
  const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(header[5]);
  return entry != nullptr && header[1] <= entry->len;
}

// Commas in [begin, end): an LXR line holds 40 of them in some 300 bytes, so sixteen bytes
// are compared at a time.
size_t countCommas(const char* begin, const char* end) {
  size_t count = 0;
#ifdef __SSE2__
  constexpr size_t kVector = sizeof(__m128i);
  const __m128i comma = _mm_set1_epi8(',');
  for (; static_cast<size_t>(end - begin) >= kVector; begin += kVector) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, comma)));
    // Sixteen bits counted in place: the portable build has no population-count instruction.
    hits = hits - ((hits >> 1) & 0x5555U);
    hits = (hits & 0x3333U) + ((hits >> 2) & 0x3333U);
    hits = (hits + (hits >> 4)) & 0x0F0FU;
    count += (hits + (hits >> 8)) & 0x1FU;
  }
#endif
  return count + static_cast<size_t>(std::count(begin, end, ','));
}

// The first CR or LF in [begin, end), or end: one pass for both, sixteen bytes at a time.
const char* findLineBreak(const char* begin, const char* end) {
#ifdef __SSE2__
  constexpr size_t kVector = sizeof(__m128i);
  const __m128i cr = _mm_set1_epi8(kCr);
  const __m128i lf = _mm_set1_epi8(kLf);
  for (; static_cast<size_t>(end - begin) >= kVector; begin += kVector) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin));
    const int hits =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    if (hits != 0) return begin + __builtin_ctz(static_cast<unsigned>(hits));
  }
#endif
  for (; begin < end; ++begin) {
    if (*begin == kCr || *begin == kLf) return begin;
  }
  return end;
}

bool isBinaryStart(uint8_t byte) {
  return byte == kMavlinkStart || byte == nAsterix::kCategory21 ||
         byte == nAsterix::kCategory23 || byte == kGdl90Flag;
}

enum class tLineKind { kRecord, kTextLine, kLxr, kDropped };

// What a line is by its first bytes: a device record, a text line, or neither (kDropped).
tLineKind classifyByStart(const char* line, size_t length) {
  if (length >= 3 && line[0] == '#' && line[2] == ':') return tLineKind::kRecord;
  // Lines shown as text: device messages, traffic log banners, AT answers, NMEA sentences.
  auto startsWith = [&](const char* prefix, size_t n) {
    return length >= n && std::memcmp(line, prefix, n) == 0;
  };
  if (startsWith("*", 1) || startsWith("+", 1) || startsWith("@", 1) || startsWith("L ", 2) ||
      startsWith("AT+", 3) || startsWith("$G", 2)) {
    return tLineKind::kTextLine;
  }
  return tLineKind::kDropped;
}

bool isLxrFieldCount(size_t fields) { return fields >= kLxrMinFields && fields <= kLxrMaxFields; }

// What a byte can mean to a dropped line's suffixes. kMayBeginUnit: the byte can begin a
// binary unit or a line that is not dropped (a line that begins with any other byte is
// dropped unless its commas make it an LXR record). kComma: a field ends there.
enum : uint8_t { kPlainByte = 0, kMayBeginUnit = 1, kComma = 2 };
constexpr std::array<uint8_t, 256> buildByteRoles() {
  std::array<uint8_t, 256> table{};
  for (const char c : {'#', '*', '+', '@', 'L', 'A', '$'}) table[static_cast<uint8_t>(c)] = kMayBeginUnit;
  for (const uint8_t b : {kMavlinkStart, nAsterix::kCategory21, nAsterix::kCategory23, kGdl90Flag}) {
    table[b] = kMayBeginUnit;
  }
  table[static_cast<uint8_t>(',')] = kComma;
  return table;
}
constexpr std::array<uint8_t, 256> kByteRoles = buildByteRoles();

}  // namespace

void tProtoProcessor::insertData(std::string bytes) {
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
    m_mavlinkScreenEnd = m_mavlinkScreenEnd > m_readPos ? m_mavlinkScreenEnd - m_readPos : 0;
    m_x25.dropFront(m_readPos);
    m_readPos = 0;
  }
  // A run was found with the line end that the bytes so far gave; new bytes may change
  // whether it counts (after finish or a quiet link).
  m_dropRunEnd = 0;
  if (m_buffer.empty()) {
    m_buffer = std::move(bytes);
  } else {
    m_buffer += bytes;
  }
  m_linkQuiet = false;
  m_inputEnded = false;
}

void tProtoProcessor::linkQuiet() { m_linkQuiet = true; }

void tProtoProcessor::finish() { m_inputEnded = true; }

tProtoFrame tProtoProcessor::getNextFrame(std::string& text, tProcessFlagSet& flags) {
  flags = tProcessFlagSet();
  if (m_readPos >= m_buffer.size()) return tProtoFrame();
  text.clear();
  flags = tProcessFlags::kText;
  if (m_readPos < m_dropRunEnd) {
    text.push_back(m_buffer[m_readPos++]);
    return tProtoFrame();
  }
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

void tProtoProcessor::consume(std::string& text, size_t length) {
  text.assign(m_buffer.data() + m_readPos, length);
  m_readPos += length;
}

void tProtoProcessor::dropFirstByte(std::string& text, tProcessFlagSet& flags,
                                    tProcessFlags kind) {
  text.push_back(m_buffer[m_readPos++]);  // text is empty: no string is built for one byte
  flags = kind == tProcessFlags::kBinary ? tProcessFlags::kText | tProcessFlags::kBinary
                                         : tProcessFlagSet(tProcessFlags::kText);
}

tProtoFrame tProtoProcessor::cutAsterix(std::string& text, tProcessFlagSet& flags) {
  const uint8_t* record = front();
  size_t index = 0;
  const int verdict =
      asterixDetectRecord(record, std::min(getBufferedSize(), kAsterixMaxRecord), &index);
  if (verdict == 0 && index < kAsterixMaxRecord && !giveUpWaiting()) {
    flags = tProcessFlagSet();
    return tProtoFrame();
  }
  if (verdict <= 0) {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
    return tProtoFrame();
  }
  return takeAsterix(text, flags, index + 1);
}

tProtoFrame tProtoProcessor::takeAsterix(std::string& text, tProcessFlagSet& flags,
                                         size_t length) {
  tProtoFrame report(nAsterix::tFrame(front(), length));  // the one report, never moved
  if (report.valid) {
    consume(text, length);
    flags = tProcessFlags::kBinary;
  } else {
    dropFirstByte(text, flags, tProcessFlags::kBinary);
  }
  return report;
}

tProtoFrame tProtoProcessor::cutGdl90(std::string& text, tProcessFlagSet& flags) {
  const uint8_t* frame = front();
  const size_t available = getBufferedSize();
  _tGdl90Detector detector{};
  gdl90DetectFrame(frame[0], &detector);  // the opening flag
  int verdict = 0;
  size_t index = 1;
  // The id is never stuffed: the detector accepts no id that would need it.
  const size_t maxOctets = available > 1 ? gdl90MaxMessageOctets(frame[1]) : 0;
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
  return takeGdl90(text, flags, index + 1);  // opening flag to closing flag, escapes included
}

tProtoFrame tProtoProcessor::takeGdl90(std::string& text, tProcessFlagSet& flags,
                                       size_t length) {
  tProtoFrame report(nGdl90::tFrame(front(), length));  // the one report, never moved
  consume(text, length);
  flags = tProcessFlags::kBinary;
  return report;
}

tProtoFrame tProtoProcessor::cutMavlink(std::string& text, tProcessFlagSet& flags) {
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
  const bool screened = m_readPos < m_mavlinkScreenEnd;
  if ((screened && !mavlinkChecksumMatches(length)) || !parseMavlink(length)) {
    if (!screened) m_mavlinkScreenEnd = m_readPos + length;
    dropFirstByte(text, flags, tProcessFlags::kBinary);
    return tProtoFrame();
  }
  consume(text, length);
  flags = tProcessFlags::kBinary;
  return tProtoFrame(m_mavlinkMessage);
}

bool tProtoProcessor::parseMavlink(size_t length) {
  const uint8_t* frame = front();
  // A candidate is fed whole from an idle parser, so the status lives for one candidate only
  // and stays in registers; a failed frame leaves nothing behind for the next one.
  mavlink_status_t status{};
  uint8_t verdict = MAVLINK_FRAMING_INCOMPLETE;
  for (size_t i = 0; i < length; ++i) {
    verdict = mavlink_frame_char_buffer(&m_mavlinkMessage, &status, frame[i], nullptr, nullptr);
  }
  return verdict == MAVLINK_FRAMING_OK;
}

bool tProtoProcessor::mavlinkChecksumMatches(size_t length) {
  const auto* data = reinterpret_cast<const uint8_t*>(m_buffer.data());
  const size_t start = m_readPos;
  const size_t checksumAt = start + length - MAVLINK_NUM_CHECKSUM_BYTES;
  // The header check has found the message's entry.
  const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(data[start + kMavlinkMinBuffered - 1]);
  // Over everything after the start byte up to the checksum, then the CRC-extra byte.
  uint16_t crc = m_x25.window(data, start + 1, checksumAt, X25_INIT_CRC);
  crc = mavlink_crc_accumulate(entry->crc_extra, crc);
  return crc == (data[checksumAt] | (data[checksumAt + 1] << 8));
}

bool tProtoProcessor::findLineEnd(size_t& lineEnd, size_t& terminatorLength) {
  const size_t size = m_buffer.size();
  const char* data = m_buffer.data();
  const char* begin = data + std::max(m_scanPos, m_readPos);
  const size_t pos = static_cast<size_t>(findLineBreak(begin, data + size) - data);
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

size_t tProtoProcessor::countCommaFields(size_t lineEnd) {
  const char* data = m_buffer.data();
  if (m_commaLineEnd == lineEnd && m_commaFrom <= m_readPos) {
    // The same line, dropped from the front since: take out only the dropped commas.
    m_commaCount -= countCommas(data + m_commaFrom, data + m_readPos);
  } else {
    m_commaCount = countCommas(data + m_readPos, data + lineEnd);
    m_commaLineEnd = lineEnd;
  }
  m_commaFrom = m_readPos;
  return m_commaCount + 1;
}

void tProtoProcessor::findDropRun(size_t lineEnd, size_t commas) {
  const char* data = m_buffer.data();
  size_t pos = m_readPos + 1;
  // The fields only lessen as the front moves on, and only past a comma: the line's own
  // count was no LXR record's.
  uint8_t role = kByteRoles[static_cast<uint8_t>(data[m_readPos])];
  for (; pos < lineEnd; ++pos) {
    if (role == kComma && isLxrFieldCount(--commas + 1)) break;
    const auto byte = static_cast<uint8_t>(data[pos]);
    role = kByteRoles[byte];
    if (role == kMayBeginUnit && (isBinaryStart(byte) || classifyByStart(data + pos, lineEnd - pos) !=
                                                             tLineKind::kDropped)) {
      break;
    }
  }
  m_dropRunEnd = pos;
  // The comma count at the run's end, for the cut that comes there.
  m_commaLineEnd = lineEnd;
  m_commaFrom = pos;
  m_commaCount = commas;
}

tProtoFrame tProtoProcessor::cutText(std::string& text, tProcessFlagSet& flags) {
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
  auto takeLine = [&]() {
    text.assign(line, length);
    text += kLf;
    m_readPos = lineEnd + terminatorLength;
  };
  tLineKind kind = classifyByStart(line, length);
  size_t fields = 0;
  if (kind == tLineKind::kDropped) {
    fields = countCommaFields(lineEnd);
    if (isLxrFieldCount(fields)) kind = tLineKind::kLxr;
  }
  switch (kind) {
    case tLineKind::kRecord:
      takeLine();
      flags = tProcessFlags::kRecord;
      return tProtoFrame(text);
    case tLineKind::kTextLine:
      takeLine();
      flags = tProcessFlags::kText | tProcessFlags::kRecord;
      return tProtoFrame();
    case tLineKind::kLxr: {
      takeLine();
      flags = tProcessFlags::kRecord;
      tLxrData record;
      lxrParseFrame(text.data(), text.size(), &record);
      return tProtoFrame(record);
    }
    case tLineKind::kDropped:
      break;
  }
  findDropRun(lineEnd, fields - 1);
  dropFirstByte(text, flags, tProcessFlags::kText);
  return tProtoFrame();
}
