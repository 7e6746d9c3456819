/*
 * Turns one simulated unit into the bytes a device sends in a given format: text records through
 * printf in the C locale, ASTERIX, GDL90 and LXR frames from the decoder modules' own builders,
 * and MAVLink v1 frames assembled here around a little-endian payload. Each entry point switches
 * on the format and returns an empty string for a format that can't carry that unit, or when
 * printC or the LXR builder fails. The encoder carries the MAVLink sequence number from call to
 * call, so frames must be encoded in send order to be numbered consecutively. Times are the UTC
 * seconds of the day, scaled to microseconds or milliseconds where a payload or builder takes
 * them.
 */
#include "trafficgen_encode.h"

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <locale.h>

#include "mavlink.h"
#include "proto/gnss_data.h"
#include "proto/proto_asterix.h"
#include "proto/proto_gdl90.h"
#include "proto/proto_lxr_csv.h"

namespace {

constexpr uint64_t kUsPerSecond = 1000000;
constexpr size_t kTextRecordMax = 256;  // the longest text record is about 120 characters

// SAC 0, SIC 0xA1: a data source that the stream cutter's detector accepts.
constexpr uint16_t kAsterixDataSource = 0x00A1;
constexpr int kAsterixEdition21 = 1;
constexpr uint8_t kAsterixReportTypeWithStatus = 1;

constexpr uint8_t kGdl90Nic = 8;   // < 0.1 NM containment
constexpr uint8_t kGdl90Nacp = 9;  // < 30 m accuracy

constexpr uint8_t kMavlinkSystemId = 1;
constexpr uint8_t kMavlinkComponentId = 156;  // the ADS-B receiver component
// Unit conversions for the MAVLink payload: 304.8 mm to a foot, 0.508 cm/s to one ft/min, degrees
// times 1e7, and centidegrees.
constexpr double kMmPerFt = 304.8;
constexpr double kCmPerSecPerKnot = 51.4444444;
constexpr double kCmPerSecPerFpm = 0.508;
constexpr double kDegE7 = 1e7;
constexpr double kCdegPerDeg = 100.0;
// 2024-06-01 00:00:00 UTC: the day every scenario plays on.
constexpr uint64_t kScenarioDayUnixS = 1717200000;
// All six validity flags, as every one of those fields is filled in.
constexpr uint16_t kMavlinkAllFieldsValid = ADSB_FLAGS_VALID_COORDS | ADSB_FLAGS_VALID_ALTITUDE |
                                            ADSB_FLAGS_VALID_HEADING | ADSB_FLAGS_VALID_VELOCITY |
                                            ADSB_FLAGS_VALID_CALLSIGN | ADSB_FLAGS_VALID_SQUAWK;
constexpr uint8_t kMavlinkAltitudePressure = 0;

constexpr char kLxrReceiverName[] = "RECV";
constexpr char kLxrUniqueIdent[] = "SIM0001";
// Every LXR record carries these sea-level standard-atmosphere values.
constexpr float kStandardPressureHpa = 1013.25f;
constexpr float kStandardTemperatureC = 15.0f;
constexpr unsigned kLxrNumberModulo = 10000;  // column 15 has four digits

// printf in the C locale: a decimal comma would split a record's fields.
__attribute__((format(printf, 1, 2))) std::string printC(const char* fmt, ...) {
  // Created on first use and kept for the process; uselocale switches only the calling thread, and
  // the previous locale is restored after formatting.
  static const locale_t s_hCLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char buffer[kTextRecordMax];
  const locale_t previous = uselocale(s_hCLocale);
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  uselocale(previous);
  // vsnprintf returns the length it wanted, so a record that would not fit in 256 bytes gives an
  // empty string rather than a cut one.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string bytes(const uint8_t* data, size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

// 43200 seconds become 43 200 000 000 microseconds.
uint64_t timeUs(int timeOfDay) { return static_cast<uint64_t>(timeOfDay) * kUsPerSecond; }

// The four decimal digits of a squawk as the 12-bit octal code.
int squawkCode(int squawk) {
  // Each decimal digit is taken as an octal digit: 1200 gives 1*512 + 2*64 = 640.
  return (squawk / 1000 % 10) * 512 + (squawk / 100 % 10) * 64 + (squawk / 10 % 10) * 8 +
         squawk % 10;
}

// Little-endian: the low byte first.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A MAVLink v1 frame: start byte, header, payload, X.25 checksum with the CRC-extra byte.
std::string mavlinkFrame(_tTrafficEncoder* encoder, uint32_t msgid, const uint8_t* payload,
                         uint8_t length) {
  // The entry supplies the CRC-extra byte; an unknown message id gives an empty string.
  const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(msgid);
  if (entry == nullptr) return std::string();
  uint8_t frame[MAVLINK_NUM_NON_PAYLOAD_BYTES_V1 + MAVLINK_MAX_PAYLOAD_LEN];
  frame[0] = MAVLINK_STX_MAVLINK1;
  frame[1] = length;
  // Stored in one byte, so frames from one encoder count up modulo 256.
  frame[2] = encoder->mavlinkSeq++;
  frame[3] = kMavlinkSystemId;
  frame[4] = kMavlinkComponentId;
  frame[5] = static_cast<uint8_t>(msgid);
  std::memcpy(frame + 6, payload, length);
  // The checksum covers length through the last payload byte, leaving out the start byte, then
  // takes in the CRC extra; it is stored little-endian after the payload.
  uint16_t crc = mavlink_crc_calculate(frame + 1, MAVLINK_CORE_HEADER_MAVLINK1_LEN + length);
  crc = mavlink_crc_accumulate(entry->crc_extra, crc);
  put16(frame + 6 + length, crc);
  return bytes(frame, MAVLINK_NUM_NON_PAYLOAD_BYTES_V1 + length);
}

// lround rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
int32_t rounded(double v) { return static_cast<int32_t>(std::lround(v)); }

// Position and pressure altitude only; the other values start as NaN and callers fill in those
// they have.
nGdl90::_tGdl90Target gdl90Target(uint32_t address, double lat, double lon, double altBaroFt) {
  nGdl90::_tGdl90Target t{};
  t.address = address;
  t.lat = lat;
  t.lon = lon;
  t.altBaroFt = altBaroFt;
  t.altGeoFt = NAN;
  t.groundSpeedKt = NAN;
  t.vrateFpm = NAN;
  t.trackDeg = NAN;
  t.airborne = true;
  t.nic = kGdl90Nic;
  t.nacp = kGdl90Nacp;
  return t;
}

}  // namespace

std::string trafficgenEncodeTime(_tTrafficEncoder* encoder, tTrafficFormat format,
                                 int timeOfDay) {
  switch (format) {
    case tTrafficFormat::kText:
      // For example "#T:43200\r\n".
      return printC("#T:%d\r\n", timeOfDay);
    case tTrafficFormat::kAsterix: {
      uint8_t record[kAsterixMaxEncodedLen];
      // Protocol edition and data source are set again before each frame is built.
      asterixSetProtocol(kAsterixEdition21, kAsterixDataSource);
      const size_t n = asterixCreateReportFrame(record, sizeof record,
                                                kAsterixReportTypeWithStatus, timeUs(timeOfDay));
      return bytes(record, n);
    }
    case tTrafficFormat::kGdl90: {
      uint8_t frame[kGdl90MaxFrameBytes];
      const size_t n = gdl90CreateHeartbeatMsg(frame, sizeof frame,
                                               static_cast<uint32_t>(timeOfDay), true, true);
      return bytes(frame, n);
    }
    case tTrafficFormat::kMavlink: {
      // Booted at midnight: its boot time is the time of day, like every other format's.
      uint8_t payload[MAVLINK_MSG_ID_SYSTEM_TIME_LEN];
      // UNIX time in microseconds from the scenario day's start plus the time of day; boot time in
      // milliseconds is the time of day, so 43200 gives 43 200 000.
      put64(payload, (kScenarioDayUnixS + static_cast<uint64_t>(timeOfDay)) * kUsPerSecond);
      put32(payload + 8, static_cast<uint32_t>(timeOfDay) * 1000u);
      return mavlinkFrame(encoder, MAVLINK_MSG_ID_SYSTEM_TIME, payload, sizeof payload);
    }
    default:
      return std::string();
  }
}

// The encoder goes unused: none of these formats numbers its frames here.
std::string trafficgenEncodeOwnPosition(_tTrafficEncoder*, tTrafficFormat format,
                                        _tTrafficOwnPosition const& own, int timeOfDay) {
  switch (format) {
    case tTrafficFormat::kText:
      // For example "#G:46.050000,14.510000,1000\r\n".
      return printC("#G:%.6f,%.6f,%.0f\r\n", own.lat, own.lon, own.altFt);
    case tTrafficFormat::kGdl90: {
      uint8_t frame[kGdl90MaxFrameBytes];
      const size_t n =
          gdl90CreateOwnshipReportMsg(frame, sizeof frame, gdl90Target(0, own.lat, own.lon, own.altFt),
                                      nGdl90::tTrackSource::kNone);
      return bytes(frame, n);
    }
    case tTrafficFormat::kLxr: {
      // A fresh record each call: static info, ident, statistics for this second, a GNSS fix with
      // latitude, longitude and height, then standard pressure and temperature.
      tLxrData record{};
      lxrSetStaticInfo(&record, kLxrExtraTextVersion, kLxrReceiverName, 0, "", 0);
      lxrSetUniqueObjectIdent(&record, kLxrUniqueIdent);
      lxrUpdateMessageStatistics(&record, 0, static_cast<int64_t>(timeUs(timeOfDay)), 1);
      _tGnssData gnss{};
      gnss.flags = kGnssFlagFixQuality | kGnssFlagLatitude | kGnssFlagLongitude | kGnssFlagHeight;
      gnss.fixQuality = 1;
      gnss.latitude = own.lat;
      gnss.longitude = own.lon;
      // The report reads the altitude column as feet, like the own-position text record.
      gnss.height = static_cast<float>(own.altFt);
      lxrUpdateGnssData(&record, &gnss);
      lxrUpdatePressure(&record, kStandardPressureHpa);
      lxrUpdateTemperature(&record, kStandardTemperatureC);
      char line[kLxrMaxFrameSize];
      const int n = lxrCreateFrame(&record, line, sizeof line,
                                   static_cast<unsigned>(timeOfDay) % kLxrNumberModulo);
      if (n <= 0) return std::string();
      // The builder ends the line with CR; the device sends CR LF like its other lines.
      return std::string(line, static_cast<size_t>(n)) + "\n";
    }
    default:
      return std::string();
  }
}

std::string trafficgenEncodeAircraft(_tTrafficEncoder* encoder, tTrafficFormat format,
                                     _tTrafficAircraft const& a, int timeOfDay) {
  switch (format) {
    case tTrafficFormat::kText:
      // Address in six hex digits, a 0 in the second field, squawk zero-padded to four digits,
      // position to five decimals, then the rest in this order.
      return printC("#A:%06X,%X,%s,%04d,%.5f,%.5f,%.0f,%.1f,%.1f,%.0f,%d,%d,%d,%X,%.0f,%d\r\n",
                      a.icao, 0u, a.ident, a.squawk, a.lat, a.lon, a.altBaroFt, a.trackDeg,
                      a.speedKt, a.vrateFpm, a.signalStrength, a.signalQuality,
                      a.framesPerSecond, static_cast<unsigned>(a.nicNac), a.altGeoFt,
                      a.emitterCategory);
    case tTrafficFormat::kAsterix: {
      _tAsterixTarget t{};
      t.address = a.icao;
      t.lat = a.lat;
      t.lon = a.lon;
      t.altGeoFt = a.altGeoFt;
      t.altBaroFt = a.altBaroFt;
      t.vrateFpm = a.vrateFpm;
      t.groundSpeedKt = a.speedKt;
      t.trackDeg = a.trackDeg;
      // ASTERIX takes the octal code, so squawk 1200 goes in as 640.
      t.mode3A = squawkCode(a.squawk);
      t.emitterCategory = a.emitterCategory;
      std::memcpy(t.ident, a.ident, sizeof t.ident);
      uint8_t record[kAsterixMaxEncodedLen];
      asterixSetProtocol(kAsterixEdition21, kAsterixDataSource);
      const size_t n = asterixCreatePlaneFrame(t, timeUs(timeOfDay), record, sizeof record);
      return bytes(record, n);
    }
    case tTrafficFormat::kGdl90: {
      nGdl90::_tGdl90Target t = gdl90Target(a.icao, a.lat, a.lon, a.altBaroFt);
      t.altGeoFt = a.altGeoFt;
      t.groundSpeedKt = a.speedKt;
      t.vrateFpm = a.vrateFpm;
      t.trackDeg = a.trackDeg;
      t.emitterCategory = a.emitterCategory;
      std::memcpy(t.callsign, a.ident, sizeof t.callsign);
      uint8_t frame[kGdl90MaxFrameBytes];
      const size_t n =
          gdl90CreateTrafficReportMsg(frame, sizeof frame, t, nGdl90::tAltitudeChoice::kBaro);
      return bytes(frame, n);
    }
    case tTrafficFormat::kMavlink: {
      // Zeroed, then each field written little-endian at its offset; signed values keep two's
      // complement, so -1000 ft/min gives -508 cm/s, stored as 0xFE04.
      uint8_t p[MAVLINK_MSG_ID_ADSB_VEHICLE_LEN] = {};
      put32(p + 0, a.icao);
      // 46.05 degrees becomes 460500000.
      put32(p + 4, static_cast<uint32_t>(rounded(a.lat * kDegE7)));
      put32(p + 8, static_cast<uint32_t>(rounded(a.lon * kDegE7)));
      put32(p + 12, static_cast<uint32_t>(rounded(a.altBaroFt * kMmPerFt)));
      put16(p + 16, static_cast<uint32_t>(rounded(a.trackDeg * kCdegPerDeg)));
      put16(p + 18, static_cast<uint32_t>(rounded(a.speedKt * kCmPerSecPerKnot)));
      put16(p + 20, static_cast<uint32_t>(rounded(a.vrateFpm * kCmPerSecPerFpm)));
      put16(p + 22, kMavlinkAllFieldsValid);
      // The squawk goes in as its decimal value, not the octal code ASTERIX uses.
      put16(p + 24, static_cast<uint32_t>(a.squawk));
      p[26] = kMavlinkAltitudePressure;
      std::memcpy(p + 27, a.ident, MAVLINK_MSG_ADSB_VEHICLE_FIELD_CALLSIGN_LEN);
      p[36] = a.emitterCategory;
      p[37] = 0;  // heard this second
      return mavlinkFrame(encoder, MAVLINK_MSG_ID_ADSB_VEHICLE, p, sizeof p);
    }
    default:
      return std::string();
  }
}
