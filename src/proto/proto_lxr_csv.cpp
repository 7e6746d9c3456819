/*
 * Reads and writes comma-separated LXR records held in tLxrData. lxrParseFrame cuts a line into
 * columns with tColumns and fills the record in a fixed column order. lxrCreateFrame writes a
 * record back in the same order through tWriter, under the C locale. The lxrSet and lxrUpdate
 * functions fill a record between writes. lxrGetGnssData and the tProtoFrame constructor turn a
 * parsed record's fix marker and DDMMSSmmm coordinate texts into a position. Process-wide atomic
 * flags set by the visibility setters decide whether lxrUpdateWaypoint and lxrUpdateFlightInfo
 * write their fields.
 */
#include "proto/proto_lxr_csv.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "proto/gnss_data.h"
#include "proto/plain_decimal.h"
#include "proto/proto_frame.h"
#include "proto/string_extensions.h"

namespace {

constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kTimeTicksPerSecond = 128;  // the time column counts 1/128 s
constexpr uint8_t kEmptyStatisticsCount = 1;  // an empty count column means one message
// Coordinate texts: DDMMSSmmm, i.e. degrees * 10^7 + minutes * 10^5 + seconds * 10^3 + ms.
constexpr uint64_t kDegreeScale = 10000000;
constexpr uint64_t kMinuteScale = 100000;
constexpr uint64_t kSecondScale = 1000;
constexpr float kSecondsPerMinute = 60.0f;
constexpr float kMinutesPerDegree = 60.0f;
constexpr double kWaypointScale = 1e7;  // waypoint texts are degrees * 10^7
constexpr double kMaxLatitude = 90.0;
constexpr double kMaxLongitude = 180.0;
constexpr int kFixQualityGps = 1;  // what a 'G' marker stands for in the GNSS state

// Atomics because the setters and the record updates may run on different threads; plain reads and
// writes use sequentially consistent loads and stores.
std::atomic<bool> s_bRegistrationInfoVisible{false};
std::atomic<bool> s_bGnssSpeedInfoVisible{false};
std::atomic<bool> s_bDilutionVisible{false};
std::atomic<bool> s_bNextWaypointVisible{false};
std::atomic<bool> s_bFlightInfoVisible{false};

// Records always use a decimal point, whatever the user's locale says.
locale_t cLocale() {
  // Created once; a function-local static is initialised thread-safely, and the handle is shared
  // by strtof_l and uselocale for the life of the process.
  static const locale_t s_hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return s_hLocale;
}

// Walks the columns of a zero-terminated copy of the line; a column ends at a comma or at
// the end of the copy. Past the end every read gives zero.
class tColumns {
 public:
  // Example: "02,A,,5" records commas at 2, 4 and 5, and m_scannedTo ends at 7, the line's size.
  explicit tColumns(std::string line) : m_line(std::move(line)) {
    // A record's commas, found in one pass rather than one search per column: sixteen
    // bytes compared at a time, each comma's place taken from the mask.
    const size_t size = m_line.size();
#ifdef __SSE2__
    constexpr size_t kVector = sizeof(__m128i);
    const __m128i comma = _mm_set1_epi8(',');
    // A chunk can hold up to sixteen commas, so a chunk is scanned only while m_commas still has
    // room for sixteen more; otherwise the scalar loop below takes over.
    while (size - m_scannedTo >= kVector && m_commaCount + kVector <= kKnownCommas) {
      const __m128i chunk =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_line.data() + m_scannedTo));
      // Each bit of the mask is one byte equal to a comma. `hits &= hits - 1` clears the lowest
      // set bit, and ctz gives that bit's offset. Example: commas at chunk offsets 2 and 4 give
      // mask 0b10100, so offsets 2 then 4 are recorded.
      for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, comma)));
           hits != 0; hits &= hits - 1) {
        m_commas[m_commaCount++] = m_scannedTo + static_cast<size_t>(__builtin_ctz(hits));
      }
      m_scannedTo += kVector;
    }
#endif
    // Handles the bytes left after the vector loop, or the whole line without SSE2. It stops once
    // 64 commas are known, leaving m_scannedTo just past the last one recorded.
    for (; m_scannedTo < size && m_commaCount < kKnownCommas; ++m_scannedTo) {
      if (m_line[m_scannedTo] == ',') m_commas[m_commaCount++] = m_scannedTo;
    }
  }

  bool atEnd() const { return m_pos >= m_line.size(); }
  bool columnEmpty() const { return atEnd() || m_line[m_pos] == ','; }

  // No digits give 0; a value beyond 32 bits gives INT_MIN.
  int readInt() {
    const char* begin = m_line.c_str() + m_pos;
    int plain = 0;
    if (plainInteger(begin, m_line.c_str() + m_line.size(), &plain)) {
      skipColumn();
      return plain;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    skipColumn();
    // An empty column, as in ",,", reaches here with no digits and reads as 0.
    if (end == begin) return 0;
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return INT_MIN;
    return static_cast<int>(value);
  }

  // No digits give 0; a value beyond the float range gives NaN.
  float readFloat() {
    const char* begin = m_line.c_str() + m_pos;
    float plain = 0;
    if (plainDecimal(begin, m_line.c_str() + m_line.size(), &plain)) {
      skipColumn();
      return plain;
    }
    char* end = nullptr;
    errno = 0;
    // Uses the C locale so that "3.5" parses the same whatever the thread's locale is.
    const float value = strtof_l(begin, &end, cLocale());
    skipColumn();
    if (end == begin) return 0.0f;
    // Only overflow, which returns an infinity, is mapped to NaN; an underflow keeps the small
    // value strtof_l returned.
    if (errno == ERANGE && std::isinf(value)) return std::numeric_limits<float>::quiet_NaN();
    return value;
  }

  char readChar() {
    // Only the column's first character is kept; the rest of the column is skipped.
    const char value = columnEmpty() ? '\0' : m_line[m_pos];
    skipColumn();
    return value;
  }

  // Cut to the field's size and terminated.
  void readText(char* field, size_t size) {
    const size_t end = columnEnd();
    // One byte is kept for the terminator, so `size` must be at least 1. Example: a ten-character
    // column read into a 9-byte field keeps its first eight characters.
    const size_t length = std::min(end - m_pos, size - 1);
    std::memcpy(field, m_line.data() + m_pos, length);
    field[length] = '\0';
    skipColumn();
  }

  void skipColumn() {
    const size_t end = columnEnd();
    // At the last column m_pos stops at the line's size, so atEnd holds and every later read
    // yields 0, NaN-free zero or an empty text.
    m_pos = end < m_line.size() ? end + 1 : end;
  }

 private:
  // m_pos only grows, so m_nextComma only moves forward. Commas past the 64 recorded are found by
  // searching from the later of m_pos and m_scannedTo.
  size_t columnEnd() {
    while (m_nextComma < m_commaCount && m_commas[m_nextComma] < m_pos) ++m_nextComma;
    if (m_nextComma < m_commaCount) return m_commas[m_nextComma];
    const size_t comma = m_line.find(',', std::max(m_pos, m_scannedTo));
    return comma == std::string::npos ? m_line.size() : comma;
  }

  // A record has 40 or 41 columns; a longer line's further commas are searched for.
  static constexpr size_t kKnownCommas = 64;

  std::string m_line;
  size_t m_pos = 0;  // never beyond the line's size
  size_t m_commas[kKnownCommas];
  size_t m_commaCount = 0;
  size_t m_scannedTo = 0;  // every comma before it is in m_commas
  size_t m_nextComma = 0;  // the first known comma at or after m_pos
};

// Column 3: units of 1/128 s, in 64 bits so that no value overflows.
int64_t ticksToUs(int ticks) { return static_cast<int64_t>(ticks) * kUsPerSecond / kTimeTicksPerSecond; }

// Rounds to the nearest tick so that a parsed time is written back unchanged.
unsigned long long usToTicks(int64_t us) {
  // Only called with a non-negative value. Example: 7812 µs gives 0 * 128 + (7812 * 128 + 500000)
  // / 1000000 = 1 tick, so the 1-tick case above round-trips.
  const auto u = static_cast<unsigned long long>(us);
  return u / kUsPerSecond * kTimeTicksPerSecond +
         (u % kUsPerSecond * kTimeTicksPerSecond + kUsPerSecond / 2) / kUsPerSecond;
}

// DDMMSSmmm (or DDDMMSSmmm) and a hemisphere letter; false when the text has no digits.
bool readCoordinate(const char* text, size_t size, char negative, double* degrees) {
  // Example: "473015500N" gives v = 473015500, so 47 degrees, 30 minutes and 15.5 seconds. The
  // fraction is (30 + 15.5 / 60) / 60 ≈ 0.5043, about 47.5043 degrees. The fraction is computed in
  // float.
  const size_t length = strnlen(text, size);
  size_t i = 0;
  uint64_t v = 0;
  // A text field holds at most 12 digits: far from overflowing 64 bits.
  while (i < length && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  // An empty or non-numeric field returns here, and the caller leaves the matching GNSS flag
  // unset.
  if (i == 0) return false;
  const float minutes = static_cast<float>(v / kMinuteScale % 100);
  const float seconds = static_cast<float>(v / kSecondScale % 100) +
                        static_cast<float>(v % kSecondScale) / static_cast<float>(kSecondScale);
  const float fraction = (minutes + seconds / kSecondsPerMinute) / kMinutesPerDegree;
  *degrees = static_cast<double>(v / kDegreeScale) + fraction;
  // The hemisphere is taken from the text's last character, whatever precedes it.
  if (text[length - 1] == negative) *degrees = -*degrees;
  return true;
}

// Degrees to DDMMSSmmm with `digits` digits and the hemisphere letter; an impossible
// coordinate gives an empty text.
void writeCoordinate(char* text, size_t size, double degrees, double maxDegrees, int digits,
                     char positive, char negative) {
  // NaN, infinity or an out-of-range value leaves an empty field, which readCoordinate then
  // rejects.
  if (!std::isfinite(degrees) || std::fabs(degrees) > maxDegrees) {
    text[0] = '\0';
    return;
  }
  const double a = std::fabs(degrees);
  const double wholeDegrees = std::floor(a);
  const double m = (a - wholeDegrees) * kMinutesPerDegree;
  const double wholeMinutes = std::floor(m);
  const double s = (m - wholeMinutes) * kSecondsPerMinute;
  const double wholeSeconds = std::floor(s);
  // Every part is cut toward zero, so a coordinate is never written past its true value.
  const uint64_t value = static_cast<uint64_t>(wholeDegrees) * kDegreeScale +
                         static_cast<uint64_t>(wholeMinutes) * kMinuteScale +
                         static_cast<uint64_t>(wholeSeconds) * kSecondScale +
                         static_cast<uint64_t>((s - wholeSeconds) * kSecondScale);
  // Example: -8.25 with 10 digits gives 8 degrees, 15 minutes and 0 seconds. That is 81500000,
  // written as "0081500000W".
  std::snprintf(text, size, "%0*llu%c", digits, static_cast<unsigned long long>(value),
                degrees < 0 ? negative : positive);
}

void writeWaypoint(char* text, size_t size, double degrees, double maxDegrees, char positive,
                   char negative) {
  if (!std::isfinite(degrees) || std::fabs(degrees) > maxDegrees) {
    text[0] = '\0';
    return;
  }
  // At most 180 * 10^7: fits 32 bits.
  const auto value = static_cast<uint32_t>(std::fabs(degrees) * kWaypointScale);
  std::snprintf(text, size, "%u%c", static_cast<unsigned>(value), degrees < 0 ? negative : positive);
}

// Appends to a bounded buffer; remembers when something did not fit.
class tWriter {
 public:
  // A zero-size buffer starts in overflow, so nothing is ever written into it.
  tWriter(char* buffer, size_t size) : m_buffer(buffer), m_size(size), m_overflow(size == 0) {}

  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    if (m_overflow) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(m_buffer + m_length, m_size - m_length, format, args);
    va_end(args);
    // vsnprintf returns the length it needed, so n at or above the room left means the text was
    // cut. The overflow flag stays set and makes every later add return at once.
    if (n < 0 || static_cast<size_t>(n) >= m_size - m_length) {
      m_overflow = true;
      return;
    }
    m_length += static_cast<size_t>(n);
  }
  // A '\0' character or a NaN value writes an empty column. Every helper ends its column with a
  // comma.
  void character(char c) { c == '\0' ? add(",") : add("%c,", c); }
  void real(float v) { std::isnan(v) ? add(",") : add("%.2f,", static_cast<double>(v)); }
  // Reads at most `size` bytes of the field even when it has no terminator.
  void text(const char* t, size_t size) { add("%.*s,", static_cast<int>(strnlen(t, size)), t); }

  int finish() {
    if (m_overflow) {
      // A record that did not fit leaves an empty string and returns -1. A success returns the
      // length without the terminator.
      if (m_size > 0) m_buffer[0] = '\0';
      return -1;
    }
    return static_cast<int>(m_length);
  }

 private:
  char* m_buffer;
  size_t m_size;
  size_t m_length = 0;
  bool m_overflow;
};

template <size_t N>
void copyText(char (&field)[N], const char* text) {
  // A null text is stored as an empty one.
  strCopyMax(field, text != nullptr ? text : "", static_cast<uint16_t>(N));
}

}  // namespace

// The record is reset first, so columns missing from a short line keep their defaults. The line
// ends at its first CR, LF or NUL. It always returns true, and the column order must match
// lxrCreateFrame.
bool lxrParseFrame(const char* line, size_t length, tLxrData* record) {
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
  // A line that ended before this column leaves the default count. An empty or out-of-range column
  // means one message. Any other value is cast to 8 bits, so 300 becomes 44.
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
  // The extraText1 column exists only from kLxrExtraTextVersion on; for older versions the next
  // column is extraText2, as lxrCreateFrame writes it.
  if (record->version >= kLxrExtraTextVersion) {
    c.readText(record->extraText1, sizeof record->extraText1);
  }
  c.readText(record->extraText2, sizeof record->extraText2);
  c.readText(record->extraText3, sizeof record->extraText3);
  return true;
}

bool lxrParseFrame(const char* line, tLxrData* record) {
  return lxrParseFrame(line, std::strlen(line), record);
}

void lxrGetGnssData(const tLxrData* record, _tGnssData* gnss) {
  *gnss = _tGnssData{};
  if (record->fix != kLxrFix) return;
  gnss->flags |= kGnssFlagFixQuality;
  gnss->fixQuality = kFixQualityGps;
  if (readCoordinate(record->latitude, sizeof record->latitude, 'S', &gnss->latitude)) {
    gnss->flags |= kGnssFlagLatitude;
  }
  if (readCoordinate(record->longitude, sizeof record->longitude, 'W', &gnss->longitude)) {
    gnss->flags |= kGnssFlagLongitude;
  }
  // Height is flagged whenever there is a fix, even when the altitude column held NaN.
  gnss->height = record->altitude;
  gnss->flags |= kGnssFlagHeight;
}

tProtoFrame::tProtoFrame(tLxrData const& data) {
  fromLxr = true;
  _tGnssData gnss;
  lxrGetGnssData(&data, &gnss);
  // Without a fix the frame keeps its default kind and stays invalid; only fromLxr is set.
  if (!gnssHasFlag(&gnss, kGnssFlagFixQuality)) return;
  kind = kOwnPosition;
  valid = true;
  if (gnssHasFlag(&gnss, kGnssFlagHeight)) altGeo = gnss.height;
  if (gnssHasPosition(&gnss)) pos = nApp::tLatLon(gnss.latitude, gnss.longitude);
  const size_t identLength = strnlen(data.staticText1, sizeof data.staticText1);
  if (identLength > 0) ident.assign(data.staticText1, identLength);
}

int lxrCreateFrame(const tLxrData* record, char* buffer, size_t size, unsigned number) {
  tWriter w(buffer, size);
  // Switches this thread to the C locale so "%.2f" writes a decimal point, and restores the
  // previous locale before returning.
  const locale_t previous = uselocale(cLocale());
  w.add("%02d,", record->version);
  w.character(record->statisticsChar);
  // A negative time writes an empty column. Example: 1,000,000 µs is written as "00000128".
  if (record->timeUs < 0) {
    w.add(",");
  } else {
    w.add("%08llu,", usToTicks(record->timeUs));
  }
  w.text(record->uniqueIdent, sizeof record->uniqueIdent);
  w.character(record->fix);
  w.text(record->longitude, sizeof record->longitude);
  w.text(record->latitude, sizeof record->latitude);
  w.real(record->altitude);
  for (float v : record->gnssValues) w.real(v);
  // A count of one writes an empty column, the reverse of the parse rule.
  if (record->statisticsCount == kEmptyStatisticsCount) {
    w.add(",");
  } else {
    w.add("%d,", record->statisticsCount);
  }
  // The caller's sequence number fills column 15, which parsing skips.
  w.add("%04u,", number);
  w.text(record->staticText1, sizeof record->staticText1);
  w.text(record->staticText2, sizeof record->staticText2);
  w.character(record->staticChar);
  for (char v : record->flightInfo) w.character(v);
  w.text(record->waypointLongitude, sizeof record->waypointLongitude);
  w.text(record->waypointLatitude, sizeof record->waypointLatitude);
  w.real(record->waypointValue);
  for (float v : record->accelerometer) w.real(v);
  for (float v : record->gyro) w.real(v);
  for (float v : record->magnetometer) w.real(v);
  w.real(record->pressure);
  w.real(record->temperature);
  w.add("%d,", record->staticNumber);
  if (record->version >= kLxrExtraTextVersion) {
    w.text(record->extraText1, sizeof record->extraText1);
  }
  w.text(record->extraText2, sizeof record->extraText2);
  w.text(record->extraText3, sizeof record->extraText3);
  // The record ends with a bare carriage return; no line feed is added.
  w.add("\r");
  uselocale(previous);
  return w.finish();
}

void lxrSetStaticInfo(tLxrData* record, uint8_t version, const char* text1, char character,
                      const char* text2, int number) {
  record->version = version;
  copyText(record->staticText1, text1);
  record->staticChar = character;
  copyText(record->staticText2, text2);
  record->staticNumber = number;
}

void lxrSetUniqueObjectIdent(tLxrData* record, const char* text) {
  copyText(record->uniqueIdent, text);
}

void lxrUpdateMessageStatistics(tLxrData* record, char character, int64_t timeUs,
                                uint8_t count) {
  record->statisticsChar = character;
  record->timeUs = timeUs;
  record->statisticsCount = count;
}

void lxrUpdateFlightInfo(tLxrData* record, char info1, char info2, char info3, char info4) {
  // When hidden, the earlier flight-info characters stay in the record unchanged.
  if (!s_bFlightInfoVisible) return;
  record->flightInfo[0] = info1;
  record->flightInfo[1] = info2;
  record->flightInfo[2] = info3;
  record->flightInfo[3] = info4;
}

void lxrUpdateGnssData(tLxrData* record, const _tGnssData* gnss) {
  // The GNSS value columns are always set to NaN here, so they are written as empty columns.
  for (float& v : record->gnssValues) v = std::numeric_limits<float>::quiet_NaN();
  if (!gnssIsFixed(gnss)) {
    record->fix = kLxrNoFix;
    record->latitude[0] = '\0';
    record->longitude[0] = '\0';
    record->altitude = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  record->fix = kLxrFix;
  writeCoordinate(record->latitude, sizeof record->latitude, gnss->latitude, kMaxLatitude, 9,
                  'N', 'S');
  writeCoordinate(record->longitude, sizeof record->longitude, gnss->longitude, kMaxLongitude,
                  10, 'E', 'W');
  // Height less geoid separation is what the altitude column carries.
  record->altitude = gnss->height - gnss->geoidSeparation;
}

void lxrUpdateWaypoint(tLxrData* record, double longitude, double latitude, float value) {
  // When hidden, the waypoint fields are cleared so the next record writes them as empty columns.
  if (!s_bNextWaypointVisible) {
    record->waypointLongitude[0] = '\0';
    record->waypointLatitude[0] = '\0';
    record->waypointValue = std::numeric_limits<float>::quiet_NaN();
    return;
  }
  writeWaypoint(record->waypointLongitude, sizeof record->waypointLongitude, longitude,
                kMaxLongitude, 'E', 'W');
  writeWaypoint(record->waypointLatitude, sizeof record->waypointLatitude, latitude,
                kMaxLatitude, 'N', 'S');
  record->waypointValue = value;
}

void lxrUpdatePressure(tLxrData* record, float pressure) { record->pressure = pressure; }

void lxrUpdateTemperature(tLxrData* record, float temperature) {
  record->temperature = temperature;
}

void lxrUpdateAccelerometer(tLxrData* record, float x, float y, float z) {
  record->accelerometer[0] = x;
  record->accelerometer[1] = y;
  record->accelerometer[2] = z;
}

void lxrUpdateGyro(tLxrData* record, float x, float y, float z) {
  record->gyro[0] = x;
  record->gyro[1] = y;
  record->gyro[2] = z;
}

void lxrUpdateMagnetometer(tLxrData* record, float x, float y, float z) {
  record->magnetometer[0] = x;
  record->magnetometer[1] = y;
  record->magnetometer[2] = z;
}

void lxrSetRegistrationInfoVisibility(bool visible) { s_bRegistrationInfoVisible = visible; }
void lxrSetGnssSpeedInfoVisibility(bool visible) { s_bGnssSpeedInfoVisible = visible; }
void lxrSetDilutionVisibility(bool visible) { s_bDilutionVisible = visible; }
void lxrSetNextWaypointVisibility(bool visible) { s_bNextWaypointVisible = visible; }
void lxrSetFlightInfoVisiblity(bool visible) { s_bFlightInfoVisible = visible; }
