// ASTERIX encoders: records for other devices from target records of other formats.
#include <atomic>
#include <cmath>
#include <cstring>

#include "proto/proto_asterix.h"

namespace {

// Edition that asterixCreatePlaneFrame writes, set by asterixSetProtocol; the other encoders never
// read it.
std::atomic<bool> s_bEditionV210{true};
// Written as FRN 1, SAC in the high octet, by asterixCreateReportFrame and
// asterixCreatePlaneFrame.
std::atomic<uint16_t> s_uDataSource{0x00A1};  // SAC 0, SIC 0xA1 until a caller chooses

constexpr uint16_t kFlarmDataSource = 0x00A1;  // SAC 0, SIC 0xA1: traffic relayed from FLARM
constexpr size_t kHeaderOctets = 3;            // CAT and LEN
// Five octets hold FRNs 1 to 35 and four hold FRNs 1 to 28; the edition 2.1 items written here
// stop at FRN 30, the edition 0.26 ones at FRN 27.
constexpr size_t kFspecOctetsV210 = 5;         // the decoder tells editions by FSPEC length
constexpr size_t kFspecOctetsV026 = 4;
// Category 023 items stop at FRN 5, inside the first octet, whose FX is still set.
constexpr size_t kFspecOctetsCat23 = 2;  // the second octet stays empty
constexpr unsigned kItemBitsPerFspecOctet = 7;
constexpr uint8_t kCat23ReportTypeWithStatus = 1;
constexpr uint8_t kCat23GroundStationStatus = 0x18;
constexpr uint8_t kDescriptorIcaoAddress = 0x00;  // 24-bit ICAO address, 25 ft altitude
constexpr uint8_t kMopsVersion = 0x40;            // version 2 (DO-260B)
constexpr uint8_t kQualityUnknown = 0x00;

constexpr uint64_t kUsPerDay = 86400ULL * 1000000ULL;
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint64_t kTimeUnitsPerSecond = 128;

constexpr double kFtPerHeightLsb = 6.25;
constexpr double kFtPerFlightLevelLsb = 25.0;
constexpr double kMaxHeightFt = 150000.0;  // the largest height edition 2.1 may report
constexpr double kMinHeightFt = -1500.0;   // below the lowest land on earth
constexpr uint32_t kHeightAboveCap = 0x7FFF;
// Example: 45 degrees times 2^30/180 is 2^28, written 0x10000000 in edition 2.1.
constexpr double kPositionScaleV210 = 1073741824.0 / 180.0;  // LSB 180/2^30 degrees
constexpr double kPositionScaleV026 = 33554432.0 / 180.0;    // LSB 180/2^25 degrees
// Knots to LSBs: 100 kt is 100 × 16384 / 3600 ≈ 455.1, written as 455.
constexpr double kGroundSpeedScale = 16384.0 / 3600.0;       // LSB 2^-14 NM/s
constexpr double kTrackScale = 65536.0 / 360.0;
constexpr uint32_t kRangeExceeded = 0x8000;
constexpr int64_t kMax15 = 0x7FFF;
constexpr int64_t kMaxSigned15 = 0x3FFF;
constexpr int64_t kMinSigned15 = -0x4000;

// FLARM aircraft types 0 to 15 as ADS-B emitter categories.
constexpr uint8_t kEmitterFromFlarmType[16] = {0, 11, 1, 10, 16, 2,  15, 15,
                                               1, 2,  0, 12, 12, 13, 0,  23};

// Rounded to the nearest integer and held in [lo, hi]; never converts an out-of-range double.
int64_t roundClamped(double value, int64_t lo, int64_t hi) {
  // NaN falls to `lo`; infinities and values past either end go to the nearer end, so llround only
  // sees values strictly inside (lo, hi).
  if (std::isnan(value) || value <= static_cast<double>(lo)) return lo;
  if (value >= static_cast<double>(hi)) return hi;
  return std::llround(value);
}

uint32_t timeOfDay128(uint64_t timeUs) {
  // The time modulo one day, times 128, divided by 10^6 with truncation. Example: 12:00:00.5 is 43
  // 200 500 000 us, giving 5 529 664; the largest result, just under 86 400 × 128 = 11 059 200,
  // fits the 3-octet items.
  return static_cast<uint32_t>((timeUs % kUsPerDay) * kTimeUnitsPerSecond / kUsPerSecond);
}

uint32_t positionField(double degrees, double scale) {
  // Clamped to 32 bits and cast, so a negative angle becomes its two's complement: -45 degrees at
  // the 2.1 scale gives 0xF0000000.
  return static_cast<uint32_t>(roundClamped(degrees * scale, INT32_MIN, INT32_MAX));
}

uint32_t heightFieldV210(double ft) {
  // Above 150 000 ft the cap 0x7FFF; below -1500 ft the floor of -240 LSBs, 0xFF10 after the mask.
  // Example: 1000 ft is 160 LSBs, 0x00A0.
  if (ft > kMaxHeightFt) return kHeightAboveCap;
  return static_cast<uint32_t>(
             roundClamped(std::fmax(ft, kMinHeightFt) / kFtPerHeightLsb, INT16_MIN, INT16_MAX)) &
         0xFFFF;
}

uint32_t signed16Field(double value, double lsb) {
  // Used by the edition 0.26 height, flight level and rate items: 16-bit two's complement of
  // value/lsb. Example: 3500 ft at 25 ft is 140; -500 fpm at 6.25 is -80, 0xFFB0.
  return static_cast<uint32_t>(roundClamped(value / lsb, INT16_MIN, INT16_MAX)) & 0xFFFF;
}

// I021/155 of edition 2.1: a rate beyond 15 bits sets range-exceeded and keeps the nearest end.
uint32_t vrateFieldV210(double fpm) {
  // Clamped to 32 bits first so any double converts, then kept in 15-bit two's complement.
  // Example: -500 fpm is -80 LSBs, written 0x7FB0; 200 000 fpm is 32 000 LSBs, above 16 383, so
  // 0x8000 | 0x3FFF.
  const int64_t lsbs = roundClamped(fpm / kFtPerHeightLsb, INT32_MIN, INT32_MAX);
  if (lsbs > kMaxSigned15) return kRangeExceeded | static_cast<uint32_t>(kMaxSigned15);
  // The lower end -0x4000 keeps only its 15 bits, 0x4000, giving 0xC000 with range-exceeded.
  if (lsbs < kMinSigned15) return kRangeExceeded | (static_cast<uint32_t>(kMinSigned15) & 0x7FFF);
  return static_cast<uint32_t>(lsbs) & 0x7FFF;
}

uint32_t groundSpeedFieldV210(double kt) {
  // Negative speeds give 0; more than 0x7FFF LSBs (about 7200 kt) gives 0xFFFF, the top bit set
  // with the largest 15-bit value.
  const int64_t lsbs = roundClamped(kt * kGroundSpeedScale, 0, INT32_MAX);
  return lsbs > kMax15 ? 0xFFFF : static_cast<uint32_t>(lsbs);
}

uint32_t trackField(double deg) {
  // fmod keeps the sign, so a negative angle is moved into [0, 360): -90 gives 270, then 49 152. A
  // value that rounds to 65 536 just under 360 is masked to 0, the same direction.
  double turn = std::fmod(deg, 360.0);
  if (turn < 0) turn += 360.0;
  return static_cast<uint32_t>(roundClamped(turn * kTrackScale, 0, 0xFFFF + 1)) & 0xFFFF;
}

// Eight 6-bit characters: letters, digits, everything else a blank.
uint64_t identField(const char* text) {
  constexpr unsigned kChars = 8;
  constexpr uint64_t kBlank = 32;
  uint64_t bits = 0;
  bool ended = false;
  for (unsigned i = 0; i < kChars; ++i) {
    // No character is read after the first zero, so a shorter text is padded with blanks and a
    // longer one is cut at eight.
    const char c = ended ? '\0' : text[i];
    ended = ended || c == '\0';
    uint64_t code = kBlank;
    // Lower case maps to the upper-case codes and digits keep their ASCII values 48 to 57.
    // Example: "ab1" gives 1, 2, 49 and five blanks of 32.
    if (c >= 'A' && c <= 'Z') code = static_cast<uint64_t>(c - 'A' + 1);
    if (c >= 'a' && c <= 'z') code = static_cast<uint64_t>(c - 'a' + 1);
    if (c >= '0' && c <= '9') code = static_cast<uint64_t>(c);
    // The first character ends in the highest of the 48 bits that the identification item writes
    // as six octets.
    bits = (bits << 6) | code;
  }
  return bits;
}

// Collects items in FRN order, then writes CAT, LEN and an FSPEC of a fixed length.
class tRecordBuilder {
 public:
  // Octets are appended in call order, so items must come in ascending FRN order; `frn` counts
  // from 1. The FSPEC bit is set even for an item that does not fit, but then finish returns 0.
  void item(unsigned frn, uint64_t value, unsigned octets) {
    m_fspec |= uint64_t{1} << (frn - 1);
    if (m_length + octets > sizeof m_items) {
      m_overflow = true;
      return;
    }
    // The lowest `octets` octets of `value`, most significant first.
    for (unsigned i = octets; i-- > 0;)
      m_items[m_length++] = static_cast<uint8_t>(value >> (8 * i));
  }

  // LEN counts the whole record, header and FSPEC included, high octet first.
  size_t finish(uint8_t category, size_t fspecOctets, uint8_t* buffer, size_t capacity) const {
    const size_t total = kHeaderOctets + fspecOctets + m_length;
    if (m_overflow || total > capacity) return 0;
    buffer[0] = category;
    buffer[1] = static_cast<uint8_t>(total >> 8);
    buffer[2] = static_cast<uint8_t>(total);
    for (size_t octet = 0; octet < fspecOctets; ++octet) {
      // FX on every octet but the last, so empty trailing octets are still written and the FSPEC
      // length stays fixed. Octet n carries FRNs 7n+1 to 7n+7, the lowest in 0x80. Example:
      // Category 023 with FRNs 1, 2, 4 and 5 gives 0xD9, then 0x00.
      uint8_t bits = octet + 1 < fspecOctets ? 0x01 : 0x00;  // FX
      for (unsigned bit = 0; bit < kItemBitsPerFspecOctet; ++bit) {
        if ((m_fspec >> (octet * kItemBitsPerFspecOctet + bit)) & 1U) bits |= 0x80U >> bit;
      }
      buffer[kHeaderOctets + octet] = bits;
    }
    std::memcpy(buffer + kHeaderOctets + fspecOctets, m_items, m_length);
    return total;
  }

 private:
  uint64_t m_fspec = 0;
  // Room for the fullest item set written here: 44 octets in edition 2.1, 36 in edition 0.26.
  uint8_t m_items[kAsterixMaxEncodedLen] = {};
  size_t m_length = 0;
  bool m_overflow = false;
};

// Only NaN counts as missing; infinities pass on to the clamps of the field functions.
bool hasNumber(double value) { return !std::isnan(value); }

uint64_t positionItem(double lat, double lon, double scale) {
  // Latitude fills the upper four octets, longitude the lower four.
  return (uint64_t{positionField(lat, scale)} << 32) | positionField(lon, scale);
}

// The edition 2.1 items that both target kinds share from FRN 2 to FRN 18.
void addHeadV210(tRecordBuilder& record, double lat, double lon, uint32_t address,
                 double altGeoFt, std::optional<uint64_t> timeUs) {
  // Descriptor, address, quality and MOPS version are written for every target; position needs
  // both coordinates.
  record.item(2, kDescriptorIcaoAddress, 1);
  if (hasNumber(lat) && hasNumber(lon)) {
    record.item(7, positionItem(lat, lon, kPositionScaleV210), 8);
  }
  record.item(11, address & 0xFFFFFF, 3);
  if (timeUs) {
    // FRNs 12 and 14 get the same time of day.
    record.item(12, timeOfDay128(*timeUs), 3);
    record.item(14, timeOfDay128(*timeUs), 3);
  }
  if (hasNumber(altGeoFt)) record.item(16, heightFieldV210(altGeoFt), 2);
  record.item(17, kQualityUnknown, 1);
  record.item(18, kMopsVersion, 1);
}

// The edition 2.1 items that both target kinds share, from FRN 24 on.
void addTailV210(tRecordBuilder& record, double vrateFpm, double groundSpeedKt, double trackDeg,
                 std::optional<uint64_t> timeUs) {
  if (hasNumber(vrateFpm)) record.item(24, vrateFieldV210(vrateFpm), 2);
  if (hasNumber(groundSpeedKt) && hasNumber(trackDeg)) {
    // Speed in the upper 16 bits, track in the lower 16; both must be numbers.
    record.item(26, (groundSpeedFieldV210(groundSpeedKt) << 16) | trackField(trackDeg), 4);
  }
  if (timeUs) record.item(28, timeOfDay128(*timeUs), 3);
}

}  // namespace

void asterixSetProtocol(int edition, uint16_t dataSource) {
  // Two separate atomic stores: an encoder running meanwhile may see the new edition with the old
  // data source, or the reverse.
  s_bEditionV210 = edition != 0;
  s_uDataSource = dataSource;
}

size_t asterixCreateReportFrame(uint8_t* buffer, size_t capacity, uint8_t reportType,
                                std::optional<uint64_t> timeUs) {
  tRecordBuilder record;
  record.item(1, s_uDataSource, 2);
  record.item(2, reportType, 1);
  if (timeUs) record.item(4, timeOfDay128(*timeUs), 3);
  // Only report type 1 carries the ground station status, FRN 5.
  if (reportType == kCat23ReportTypeWithStatus) record.item(5, kCat23GroundStationStatus, 1);
  return record.finish(nAsterix::kCategory23, kFspecOctetsCat23, buffer, capacity);
}

size_t asterixPlaneFromFlarm(const _tAsterixFlarmTarget& target, std::optional<uint64_t> timeUs,
                             uint8_t* buffer, size_t capacity) {
  tRecordBuilder record;
  record.item(1, kFlarmDataSource, 2);
  addHeadV210(record, target.lat, target.lon, target.address, target.altGeoFt, timeUs);
  addTailV210(record, target.vrateFpm, target.groundSpeedKt, target.trackDeg, timeUs);
  // noTrack wins over stealth, and either replaces the identity; an empty ident is still written,
  // as eight blanks.
  const char* ident = target.noTrack ? "NOTRACK" : target.stealth ? "STEALTH" : target.ident;
  record.item(29, identField(ident), 6);
  // Aircraft types 16 and above have no table entry and give emitter category 0.
  const uint8_t emitter = target.aircraftType < 16 ? kEmitterFromFlarmType[target.aircraftType] : 0;
  record.item(30, emitter, 1);
  return record.finish(nAsterix::kCategory21, kFspecOctetsV210, buffer, capacity);
}

size_t asterixCreatePlaneFrame(const _tAsterixTarget& target, std::optional<uint64_t> timeUs,
                               uint8_t* buffer, size_t capacity) {
  tRecordBuilder record;
  const bool hasPosition = hasNumber(target.lat) && hasNumber(target.lon);
  // Any negative code means no Mode 3/A item; the 12-bit mask keeps only the code's low bits.
  const bool hasMode3A = target.mode3A >= 0;
  const bool hasIdent = target.ident[0] != '\0';
  record.item(1, s_uDataSource, 2);
  // Edition 0.26 puts the same quantities under other FRNs, with no quality, MOPS or emitter item.
  if (!s_bEditionV210) {
    // Two zero descriptor octets.
    record.item(2, 0, 2);
    if (timeUs) record.item(3, timeOfDay128(*timeUs), 3);
    if (hasPosition) record.item(4, positionItem(target.lat, target.lon, kPositionScaleV026), 8);
    record.item(5, target.address & 0xFFFFFF, 3);
    if (hasNumber(target.altGeoFt))
      record.item(6, signed16Field(target.altGeoFt, kFtPerHeightLsb), 2);
    if (hasNumber(target.altBaroFt))
      record.item(10, signed16Field(target.altBaroFt, kFtPerFlightLevelLsb), 2);
    if (hasNumber(target.vrateFpm))
      record.item(14, signed16Field(target.vrateFpm, kFtPerHeightLsb), 2);
    if (hasNumber(target.groundSpeedKt) && hasNumber(target.trackDeg)) {
      // Unlike edition 2.1, the speed is only clamped to 16 bits, with no range-exceeded marking.
      const auto speed =
          static_cast<uint64_t>(roundClamped(target.groundSpeedKt * kGroundSpeedScale, 0, 0xFFFF));
      record.item(16, (speed << 16) | trackField(target.trackDeg), 4);
    }
    if (hasIdent) record.item(18, identField(target.ident), 6);
    if (hasMode3A) record.item(27, static_cast<uint32_t>(target.mode3A) & 0x0FFF, 2);
    return record.finish(nAsterix::kCategory21, kFspecOctetsV026, buffer, capacity);
  }
  addHeadV210(record, target.lat, target.lon, target.address, target.altGeoFt, timeUs);
  if (hasMode3A) record.item(19, static_cast<uint32_t>(target.mode3A) & 0x0FFF, 2);
  if (hasNumber(target.altBaroFt))
    record.item(21, signed16Field(target.altBaroFt, kFtPerFlightLevelLsb), 2);
  addTailV210(record, target.vrateFpm, target.groundSpeedKt, target.trackDeg, timeUs);
  if (hasIdent) record.item(29, identField(target.ident), 6);
  // Always written, so the fifth FSPEC octet is never empty in edition 2.1.
  record.item(30, target.emitterCategory, 1);
  return record.finish(nAsterix::kCategory21, kFspecOctetsV210, buffer, capacity);
}
