// The LXR record parser as it was before it found a line's columns in one pass, kept only
// as the reference the parser is compared with (a test). Not used by the program.
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

#include "proto/proto_lxr_csv.h"

namespace nReferenceLxr {

constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kTimeTicksPerSecond = 128;
constexpr uint8_t kEmptyStatisticsCount = 1;

// Records always use a decimal point, whatever the user's locale says.
inline locale_t cLocale() {
  static const locale_t s_hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return s_hLocale;
}

// Walks the columns of a zero-terminated copy of the line; a column ends at a comma or at
// the end of the copy. Past the end every read gives zero.
class tColumns {
 public:
  explicit tColumns(std::string line) : m_line(std::move(line)) {}

  bool atEnd() const { return m_pos >= m_line.size(); }
  bool columnEmpty() const { return atEnd() || m_line[m_pos] == ','; }

  // No digits give 0; a value beyond 32 bits gives INT_MIN.
  int readInt() {
    const char* begin = m_line.c_str() + m_pos;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    skipColumn();
    if (end == begin) return 0;
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return INT_MIN;
    return static_cast<int>(value);
  }

  // No digits give 0; a value beyond the float range gives NaN.
  float readFloat() {
    const char* begin = m_line.c_str() + m_pos;
    char* end = nullptr;
    errno = 0;
    const float value = strtof_l(begin, &end, cLocale());
    skipColumn();
    if (end == begin) return 0.0f;
    if (errno == ERANGE && std::isinf(value)) return std::numeric_limits<float>::quiet_NaN();
    return value;
  }

  char readChar() {
    const char value = columnEmpty() ? '\0' : m_line[m_pos];
    skipColumn();
    return value;
  }

  // Cut to the field's size and terminated.
  void readText(char* field, size_t size) {
    const size_t end = columnEnd();
    const size_t length = std::min(end - m_pos, size - 1);
    std::memcpy(field, m_line.data() + m_pos, length);
    field[length] = '\0';
    skipColumn();
  }

  void skipColumn() {
    const size_t end = columnEnd();
    m_pos = end < m_line.size() ? end + 1 : end;
  }

 private:
  size_t columnEnd() const {
    const size_t comma = m_line.find(',', m_pos);
    return comma == std::string::npos ? m_line.size() : comma;
  }

  std::string m_line;
  size_t m_pos = 0;  // never beyond the line's size
};

// Column 3: units of 1/128 s, in 64 bits so that no value overflows.
inline int64_t ticksToUs(int ticks) { return static_cast<int64_t>(ticks) * kUsPerSecond / kTimeTicksPerSecond; }

// What the LXR parser read from a line before it found its columns in one pass and read
// short numbers the quick way.
inline bool parse(const char* line, size_t length, tLxrData* record) {
  *record = tLxrData{};
  size_t end = 0;
  while (end < length && line[end] != '\r' && line[end] != '\n' && line[end] != '\0') ++end;
  tColumns c(std::string(line, end));
  record->version = static_cast<uint8_t>(c.readInt());
  record->statisticsChar = c.readChar();
  record->timeUs = ticksToUs(c.readInt());
  c.readText(record->uniqueIdent, sizeof record->uniqueIdent);
  record->fix = c.readChar();
  c.readText(record->longitude, sizeof record->longitude);
  c.readText(record->latitude, sizeof record->latitude);
  record->altitude = c.readFloat();
  for (float& v : record->gnssValues) v = c.readFloat();
  if (!c.atEnd()) {
    const bool empty = c.columnEmpty();
    const int count = c.readInt();
    record->statisticsCount =
        empty || count == INT_MIN ? kEmptyStatisticsCount : static_cast<uint8_t>(count);
  }
  c.skipColumn();  // column 15: a sequence number nobody keeps
  c.readText(record->staticText1, sizeof record->staticText1);
  c.readText(record->staticText2, sizeof record->staticText2);
  record->staticChar = c.readChar();
  for (char& v : record->flightInfo) v = c.readChar();
  c.readText(record->waypointLongitude, sizeof record->waypointLongitude);
  c.readText(record->waypointLatitude, sizeof record->waypointLatitude);
  record->waypointValue = c.readFloat();
  for (float& v : record->accelerometer) v = c.readFloat();
  for (float& v : record->gyro) v = c.readFloat();
  for (float& v : record->magnetometer) v = c.readFloat();
  record->pressure = c.readFloat();
  record->temperature = c.readFloat();
  const int number = c.readInt();
  record->staticNumber = number == INT_MIN ? 0 : number;
  if (record->version >= kLxrExtraTextVersion) {
    c.readText(record->extraText1, sizeof record->extraText1);
  }
  c.readText(record->extraText2, sizeof record->extraText2);
  c.readText(record->extraText3, sizeof record->extraText3);
  return true;
}

// Bit for bit, every field: a float by its bits (NaN included), a text by all its bytes.
inline bool sameRecord(const tLxrData& a, const tLxrData& b) {
  auto sameFloats = [](const float* x, const float* y, size_t n) {
    return std::memcmp(x, y, n * sizeof(float)) == 0;
  };
  return sameFloats(a.accelerometer, b.accelerometer, 3) && sameFloats(a.gyro, b.gyro, 3) &&
         sameFloats(a.magnetometer, b.magnetometer, 3) && sameFloats(&a.pressure, &b.pressure, 1) &&
         sameFloats(&a.temperature, &b.temperature, 1) && a.fix == b.fix &&
         sameFloats(a.gnssValues, b.gnssValues, kLxrGnssValueCount) &&
         std::memcmp(a.longitude, b.longitude, sizeof a.longitude) == 0 &&
         std::memcmp(a.latitude, b.latitude, sizeof a.latitude) == 0 &&
         sameFloats(&a.altitude, &b.altitude, 1) &&
         std::memcmp(a.waypointLongitude, b.waypointLongitude, sizeof a.waypointLongitude) == 0 &&
         std::memcmp(a.waypointLatitude, b.waypointLatitude, sizeof a.waypointLatitude) == 0 &&
         sameFloats(&a.waypointValue, &b.waypointValue, 1) && a.version == b.version &&
         std::memcmp(a.staticText1, b.staticText1, sizeof a.staticText1) == 0 &&
         std::memcmp(a.staticText2, b.staticText2, sizeof a.staticText2) == 0 &&
         a.staticChar == b.staticChar &&
         std::memcmp(a.uniqueIdent, b.uniqueIdent, sizeof a.uniqueIdent) == 0 &&
         a.staticNumber == b.staticNumber &&
         std::memcmp(a.flightInfo, b.flightInfo, sizeof a.flightInfo) == 0 &&
         a.statisticsChar == b.statisticsChar && a.timeUs == b.timeUs &&
         a.statisticsCount == b.statisticsCount &&
         std::memcmp(a.extraText1, b.extraText1, sizeof a.extraText1) == 0 &&
         std::memcmp(a.extraText2, b.extraText2, sizeof a.extraText2) == 0 &&
         std::memcmp(a.extraText3, b.extraText3, sizeof a.extraText3) == 0 && a.reserved == b.reserved;
}

}  // namespace nReferenceLxr
