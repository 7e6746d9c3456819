/*
 * Decodes ASTERIX category 21 records (ADS-B reports, in editions 2.1 and 0.26) and category 23
 * records (ground station service messages), then maps them to protocol frames. The tFrame
 * constructor reads the header and folds the FSPEC into a presence word in which FRN n is bit n−1.
 * It then takes SAC and SIC and hands the rest to the category's decoder. Each decoder reads
 * through a tItemReader clamped to the record and returns the octets it used. A record is valid
 * only when that count ends exactly at LEN, and tProtoFrame turns a valid record into an aircraft
 * or a time frame.
 */
#include "proto/proto_asterix.h"

#include <algorithm>
#include <array>

#include "proto/bit_processing.h"
#include "proto/proto_frame.h"

namespace nAsterix {

namespace {

constexpr size_t kHeaderOctets = 3;             // CAT and LEN
constexpr size_t kDataSourceOctets = 2;         // SAC and SIC
constexpr size_t kMaxFspecOctets = 7;           // 49 items: more than either category defines
constexpr size_t kFspecOctetsV210 = 5;          // edition 2.1 always sends five
constexpr size_t kFspecOctetsV026 = 4;          // edition 0.26 always sends four
constexpr unsigned kItemBitsPerFspecOctet = 7;  // the eighth is FX
constexpr uint8_t kFxBit = 0x01;
constexpr int kMaxGeometricHeightFt = 150000;  // the largest height edition 2.1 may report
constexpr uint32_t kGroundSpeedRangeExceeded = 0x8000;
constexpr uint32_t kGroundSpeedMax15 = 0x7FFF;
constexpr unsigned kServiceStatisticOctets = 6;  // each repetition of I023/120

constexpr double kLsbPositionHighRes = 180.0 / 1073741824.0;  // 180/2^30 degrees
constexpr double kLsbPositionV026 = 180.0 / 33554432.0;       // 180/2^25 degrees
constexpr double kLsbGroundSpeedKt = 3600.0 / 16384.0;        // 2^-14 NM/s in knots
constexpr double kLsbTrackAngle = 360.0 / 65536.0;            // degrees

// A big-endian field reader that never passes the end of its run: a read beyond it returns
// 0 and marks the run as overrun, which turns the result into "not valid".
class tItemReader {
 public:
  tItemReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

  // 1 to 4 octets as one unsigned big-endian number.
  uint32_t read(unsigned octets) {
    const uint8_t* p = take(octets);
    if (p == nullptr) return 0;
    uint32_t value = 0;
    for (unsigned i = 0; i < octets; ++i) value = (value << 8) | p[i];
    return value;
  }
  // The start of `octets` octets, or nullptr after an overrun.
  const uint8_t* take(size_t octets) {
    // m_pos never passes m_length, so the subtraction cannot wrap. The overrun is sticky: every
    // later take fails as well, and consumed stays -1.
    if (m_overrun || m_length - m_pos < octets) {
      m_overrun = true;
      return nullptr;
    }
    m_pos += octets;
    return m_data + m_pos - octets;
  }
  // -1 makes the frame invalid, because tFrame requires a count of zero or more.
  int consumed() const { return m_overrun ? -1 : static_cast<int>(m_pos); }
  // Sets `bit` in `presence` unless a read has failed: an item cut off was not decoded.
  void mark(uint32_t& presence, uint32_t bit) const {
    // After an overrun, fields are still assigned values built from zero reads, but their bits
    // stay clear. Only the presence bits tell which fields hold data.
    if (!m_overrun) presence |= bit;
  }

 private:
  const uint8_t* m_data;
  size_t m_length;
  size_t m_pos = 0;
  bool m_overrun = false;
};

// An FSPEC octet's seven item bits in presence-word order: bit 8 (FRN 1 of the octet) first.
constexpr std::array<uint8_t, 256> buildItemBits() {
  std::array<uint8_t, 256> table{};
  for (unsigned octet = 0; octet < table.size(); ++octet) {
    for (unsigned bit = 0; bit < kItemBitsPerFspecOctet; ++bit) {
      // Example: octet 0xA1 holds FRN 1 and FRN 3, so its entry is 0b101. The FX bit never enters,
      // because the last bit tested is 0x80 >> 6 = 0x02.
      if (octet & (0x80U >> bit)) table[octet] = static_cast<uint8_t>(table[octet] | (1U << bit));
    }
  }
  return table;
}
constexpr std::array<uint8_t, 256> kItemBits = buildItemBits();

// FRNs count from 1; FRN 1 is bit 0.
bool hasFrn(uint64_t fspec, unsigned frn) { return ((fspec >> (frn - 1)) & 1U) != 0; }

int signed16(uint32_t value) { return bpFixSignInt(static_cast<int>(value & 0xFFFF), 16); }
// The mask drops bit 15, the range-exceeded flag of I021/155, before width 15 goes to
// bpFixSignInt.
int signed15(uint32_t value) { return bpFixSignInt(static_cast<int>(value & 0x7FFF), 15); }
int64_t signed32(uint32_t value) {
  // Example: 0xFFFFFFFF gives -1, and 0x80000000 gives -2147483648.
  return value < 0x80000000U ? static_cast<int64_t>(value)
                             : static_cast<int64_t>(value) - 0x100000000LL;
}
// LSB 6.25 ft (or ft/min), cut toward zero as the device does.
int times6p25(int value) { return value * 25 / 4; }

// I021/090 in both of its octets; an FX on the second is not followed.
void readQuality(tItemReader& reader, tFields21& f) {
  const uint32_t first = reader.read(1);
  // Example: first octet 0x4B gives NACv 2 and NIC 5. Its FX bit is set, so the second octet is
  // read.
  f.nacV = static_cast<uint8_t>(first >> 5);
  f.nic = static_cast<uint8_t>((first >> 1) & 0x0F);
  if (first & kFxBit) {
    const uint32_t second = reader.read(1);
    f.nicBaro = static_cast<uint8_t>(second >> 7);
    f.nacP = static_cast<uint8_t>((second >> 1) & 0x0F);
  }
  reader.mark(f.presence, tFields21::kHasQuality);
}

void readIdentItem(tItemReader& reader, tFields21& f) {
  // When fewer than six octets remain, ident is left as it was and the reader is marked overrun.
  if (const uint8_t* octets = reader.take(6)) {
    f.readIdent(octets);
    reader.mark(f.presence, tFields21::kHasIdent);
  }
}

}  // namespace

namespace {
// A 6-bit identification character: up to 26 the letters ('@' for 0), 48 to 57 the digits,
// anything else a blank.
constexpr std::array<char, 64> buildIdentChars() {
  constexpr uint32_t kLastLetter = 26;
  constexpr uint32_t kFirstDigit = 48;
  constexpr uint32_t kLastDigit = 57;
  std::array<char, 64> table{};
  for (uint32_t code = 0; code < table.size(); ++code) {
    if (code <= kLastLetter) {
      table[code] = static_cast<char>('@' + code);
    } else if (code >= kFirstDigit && code <= kLastDigit) {
      table[code] = static_cast<char>(code);
    } else {
      table[code] = ' ';
    }
  }
  return table;
}
constexpr std::array<char, 64> kIdentChars = buildIdentChars();
}  // namespace

int tFields21::readIdent(const uint8_t* octets) {
  constexpr unsigned kChars = 8;
  constexpr unsigned kBitsPerChar = 6;
  uint64_t bits = 0;  // the six octets, big-endian
  // The six octets give 48 bits, which are eight 6-bit codes with the first character in the top
  // bits.
  for (unsigned i = 0; i < kChars * kBitsPerChar / 8; ++i) bits = (bits << 8) | octets[i];
  for (unsigned i = 0; i < kChars; ++i) {
    const auto code = static_cast<uint32_t>((bits >> ((kChars - 1 - i) * kBitsPerChar)) & 0x3F);
    // Example: code 1 gives 'A', 48 gives '0' and 32 gives a blank.
    ident[i] = kIdentChars[code];
  }
  ident[kChars] = '\0';
  // Only trailing blanks are cut, so "ABC     " becomes "ABC" and an all-blank ident becomes
  // empty. The buffer needs at least nine chars.
  for (int i = kChars - 1; i >= 0 && ident[i] == ' '; --i) ident[i] = '\0';
  return 6;
}

// Items must be read in FRN order, since each one follows the previous in the record. An FRN
// present in the FSPEC with no branch here (for example 3 to 6, 8 to 10 or 20) is not read. Its
// octets are then left over, the count falls short of LEN, and the record is invalid.
int tFields21::fromBytesV210(const uint8_t* items, size_t length, uint64_t fspec) {
  tItemReader reader(items, length);
  if (hasFrn(fspec, 2)) {  // I021/040; a second extension is not followed
    const uint32_t first = reader.read(1);
    const uint32_t extension = (first & kFxBit) ? reader.read(1) : 0;
    targetReportDescriptor = static_cast<uint16_t>((first << 8) | extension);
    reader.mark(presence, kHasDescriptor);
  }
  if (hasFrn(fspec, 7)) {  // I021/131
    // Example: 0x20000000 is 536870912 × 180/2^30 = 90°, and 0xE0000000 is -90°.
    lat = static_cast<double>(signed32(reader.read(4))) * kLsbPositionHighRes;
    lon = static_cast<double>(signed32(reader.read(4))) * kLsbPositionHighRes;
    reader.mark(presence, kHasPosition);
  }
  if (hasFrn(fspec, 11)) {  // I021/080
    targetAddress = reader.read(3);
    reader.mark(presence, kHasAddress);
  }
  for (unsigned frn = 12; frn <= 15; ++frn) {  // I021/073 to I021/076: the latest one wins
    if (!hasFrn(fspec, frn)) continue;
    const bool highPrecision = frn == 13 || frn == 15;
    // Shifting the 4-octet form right by 8 keeps its upper 24 bits. Both forms therefore land in
    // the same field.
    timeOfDay = highPrecision ? reader.read(4) >> 8 : reader.read(3);
    reader.mark(presence, kHasTimeOfDay);
  }
  if (hasFrn(fspec, 16)) {  // I021/140
    // The clip works upward only. Raw 0x7FFF would give 204793 ft and is cut to 150000.
    geometricHeight = std::min(times6p25(signed16(reader.read(2))), kMaxGeometricHeightFt);
    reader.mark(presence, kHasGeometricHeight);
  }
  if (hasFrn(fspec, 17)) readQuality(reader, *this);  // I021/090
  if (hasFrn(fspec, 18)) {                            // I021/210
    mopsVersion = static_cast<uint8_t>(reader.read(1));
    reader.mark(presence, kHasMopsVersion);
  }
  if (hasFrn(fspec, 19)) {  // I021/070
    mode3A = static_cast<uint16_t>(reader.read(2));
    reader.mark(presence, kHasMode3A);
  }
  if (hasFrn(fspec, 21)) {  // I021/145
    // The LSB is 25 ft, so raw 1400 gives 35000 ft.
    flightLevelAltitude = signed16(reader.read(2)) * 25;
    reader.mark(presence, kHasFlightLevel);
  }
  if (hasFrn(fspec, 23)) targetStatus = static_cast<uint8_t>(reader.read(1));  // I021/200
  if (hasFrn(fspec, 24)) {  // I021/155: range-exceeded bit, then 15-bit two's complement
    baroVerticalRate = times6p25(signed15(reader.read(2)));
    reader.mark(presence, kHasBaroVerticalRate);
  }
  if (hasFrn(fspec, 26)) {  // I021/160: range-exceeded bit, 15-bit speed; 16-bit track
    const uint32_t speed = reader.read(2);
    const uint32_t track = reader.read(2);
    // With the range-exceeded bit set, the speed is the 15-bit maximum, about 7199.8 kt. Otherwise
    // raw 2048 gives 2048 × 3600/16384 = 450 kt, and a track of 16384 gives 90°.
    const uint32_t speed15 = (speed & kGroundSpeedRangeExceeded) ? kGroundSpeedMax15 : speed;
    groundSpeed = speed15 * kLsbGroundSpeedKt;
    trackAngle = track * kLsbTrackAngle;
    reader.mark(presence, kHasGroundVector);
  }
  if (hasFrn(fspec, 28)) {  // I021/077
    timeOfReportTransmission = reader.read(3);
    reader.mark(presence, kHasReportTransmissionTime);
  }
  if (hasFrn(fspec, 29)) readIdentItem(reader, *this);  // I021/170
  if (hasFrn(fspec, 30)) {                              // I021/020
    emitterCategory = static_cast<uint8_t>(reader.read(1));
    reader.mark(presence, kHasEmitterCategory);
  }
  return reader.consumed();
}

// This edition puts the items at other FRNs and always has four FSPEC octets. The same rule
// applies: an FRN with no branch leaves octets unread, and the record is then invalid.
int tFields21::fromBytesV026(const uint8_t* items, size_t length, uint64_t fspec) {
  tItemReader reader(items, length);
  if (hasFrn(fspec, 2)) {
    targetReportDescriptor = static_cast<uint16_t>(reader.read(2));
    reader.mark(presence, kHasDescriptor);
  }
  if (hasFrn(fspec, 3)) {
    timeOfDay = reader.read(3);
    reader.mark(presence, kHasTimeOfDay);
  }
  if (hasFrn(fspec, 4)) {
    // Example: 0x01000000 is 16777216 × 180/2^25 = 90°.
    lat = static_cast<double>(signed32(reader.read(4))) * kLsbPositionV026;
    lon = static_cast<double>(signed32(reader.read(4))) * kLsbPositionV026;
    reader.mark(presence, kHasPosition);
  }
  if (hasFrn(fspec, 5)) {
    targetAddress = reader.read(3);
    reader.mark(presence, kHasAddress);
  }
  if (hasFrn(fspec, 6)) {
    geometricHeight = times6p25(signed16(reader.read(2)));
    reader.mark(presence, kHasGeometricHeight);
  }
  if (hasFrn(fspec, 8)) {
    linkTechnology = static_cast<uint8_t>(reader.read(1));
    reader.mark(presence, kHasLinkTechnology);
  }
  if (hasFrn(fspec, 10)) {
    flightLevelAltitude = signed16(reader.read(2)) * 25;
    reader.mark(presence, kHasFlightLevel);
  }
  if (hasFrn(fspec, 14)) {
    baroVerticalRate = times6p25(signed16(reader.read(2)));
    reader.mark(presence, kHasBaroVerticalRate);
  }
  if (hasFrn(fspec, 16)) {
    // Both values are read as unsigned 16-bit numbers, and no range bit is looked at.
    groundSpeed = reader.read(2) * kLsbGroundSpeedKt;
    trackAngle = reader.read(2) * kLsbTrackAngle;
    reader.mark(presence, kHasGroundVector);
  }
  if (hasFrn(fspec, 18)) readIdentItem(reader, *this);
  if (hasFrn(fspec, 27)) {
    mode3A = static_cast<uint16_t>(reader.read(2));
    reader.mark(presence, kHasMode3A);
  }
  if (hasFrn(fspec, 28)) {
    signalOctet = static_cast<uint8_t>(reader.read(1));
    reader.mark(presence, kHasSignalOctet);
  }
  return reader.consumed();
}

int tFields23::fromBytes(const uint8_t* items, size_t length, uint64_t fspec) {
  tItemReader reader(items, length);
  // Unlike category 21, presence is copied straight from the low 16 FSPEC bits, not from
  // successful reads. An overrun still fails the frame through the returned count.
  presence = static_cast<uint16_t>(fspec & 0xFFFF);
  if (hasFrn(fspec, 2)) reportType = static_cast<uint8_t>(reader.read(1));  // I023/000
  if (hasFrn(fspec, 3)) {                                                   // I023/015
    const uint32_t service = reader.read(1);
    sid = static_cast<uint8_t>(service >> 4);
    styp = static_cast<uint8_t>(service & 0x0F);
  }
  if (hasFrn(fspec, 4)) timeOfDay = reader.read(3);                                  // I023/070
  if (hasFrn(fspec, 5)) groundStationStatus = static_cast<uint8_t>(reader.read(1));  // I023/100
  if (hasFrn(fspec, 6)) {                                                            // I023/101
    serviceConfig = static_cast<uint8_t>(reader.read(1));
    // The extension octet is read only to step over it; its value is dropped.
    if (serviceConfig & kFxBit) reader.read(1);
  }
  if (hasFrn(fspec, 7)) operationalRange = static_cast<uint8_t>(reader.read(1));  // I023/200
  if (hasFrn(fspec, 8)) serviceStatus = static_cast<uint8_t>(reader.read(1));     // I023/110
  // The repetition count is read first. Six octets per repetition are then skipped, a count of 0
  // skips nothing, and too many overrun.
  if (hasFrn(fspec, 9)) reader.take(kServiceStatisticOctets * reader.read(1));    // I023/120
  return reader.consumed();
}

// Uses the record's own LEN as the number of available octets, so the caller must hold the whole
// record.
tFrame::tFrame(const uint8_t* record) : tFrame(record, bpExtractBits(record + 1, 0, 16)) {}

tFrame::tFrame(const uint8_t* record, size_t available)
    : category(0), valid(false), sic(0), sac(0), cat21() {
  // Every early return below leaves valid false.
  if (available < kHeaderOctets) return;
  category = record[0];
  // cat23 is reset only for category 23 records.
  if (category == kCategory23) cat23 = tFields23();
  const size_t recordLength = bpExtractBits(record + 1, 0, 16);
  // Never read past LEN, whatever the FSPEC claims.
  const size_t end = std::min(recordLength, available);

  size_t pos = kHeaderOctets;
  uint64_t fspec = 0;
  size_t fspecOctets = 0;
  // fspecOctets counts the octets read. An FX bit on the seventh octet rejects the record, and so
  // does reaching end before the FX chain stops.
  for (bool more = true; more; ++fspecOctets) {
    if (fspecOctets == kMaxFspecOctets || pos >= end) return;
    const uint8_t octet = record[pos++];
    // Octet k's seven bits land at bit 7k, so FRN 8, the first item of the second octet, is bit 7.
    fspec |= uint64_t{kItemBits[octet]} << (fspecOctets * kItemBitsPerFspecOctet);
    more = (octet & kFxBit) != 0;
  }
  // FRN 1 is the data source identifier: without it, or without two octets for it, the record is
  // dropped.
  if (!hasFrn(fspec, 1) || end - pos < kDataSourceOctets) return;
  sac = record[pos];
  sic = record[pos + 1];
  pos += kDataSourceOctets;

  int consumed = 0;
  if (category == kCategory21) {
    // The edition is chosen by FSPEC length alone. Any other length decodes nothing, so consumed
    // stays 0 and the record is valid only if it ends right after SAC and SIC.
    if (fspecOctets == kFspecOctetsV210) {
      consumed = cat21.fromBytesV210(record + pos, end - pos, fspec);
    } else if (fspecOctets == kFspecOctetsV026) {
      consumed = cat21.fromBytesV026(record + pos, end - pos, fspec);
    }
  } else if (category == kCategory23) {
    consumed = cat23.fromBytes(record + pos, end - pos, fspec);
  }
  // Three conditions must all hold: no overrun, LEN within the available octets, and the items
  // ending exactly at LEN. Octets left over after the last decoded item also fail the record.
  valid = consumed >= 0 && recordLength <= available &&
          pos + static_cast<size_t>(consumed) == recordLength;
}

}  // namespace nAsterix

namespace {
constexpr unsigned kTimeOfDayFractionBits = 7;  // 1/128 s
constexpr double kSignalOctetOffset = 700.0;    // how the device's FRN 28 octet is shown

int squawkFromMode3A(uint16_t code) {
  // Four octal digits in the low 12 bits, with the higher bits ignored. Example: 0x0F40 is 111 101
  // 000 000, which gives 7500.
  return ((code >> 9) & 7) * 1000 + ((code >> 6) & 7) * 100 + ((code >> 3) & 7) * 10 + (code & 7);
}
}  // namespace

// Only valid records count. Category 23 gives a time frame and category 21 gives an aircraft
// frame. Anything else, a service message without time or a report without target address returns
// before valid is set.
tProtoFrame::tProtoFrame(nAsterix::tFrame const& frame) {
  if (!frame.valid) return;
  if (frame.category == nAsterix::kCategory23) {
    const nAsterix::tFields23& f = frame.cat23;
    // A service message without a time says nothing about the clock.
    if (!(f.presence & nAsterix::tFields23::kHasTimeOfDay)) return;
    kind = kTime;
    // The LSB is 1/128 s, and the shift keeps whole seconds: 691200 gives 5400 s.
    time = static_cast<int>(f.timeOfDay >> kTimeOfDayFractionBits);
    valid = true;
    return;
  }
  if (frame.category != nAsterix::kCategory21) return;
  using nAsterix::tFields21;
  const tFields21& f = frame.cat21;
  if (!(f.presence & tFields21::kHasAddress)) return;
  kind = kAircraft;
  icao = f.targetAddress;
  if (f.presence & tFields21::kHasPosition) pos = nApp::tLatLon(f.lat, f.lon);
  // Geometric height wins. The flight level fills altBaro only when there is no geometric height,
  // so this constructor sets at most one of the two.
  if (f.presence & tFields21::kHasGeometricHeight) {
    altGeo = f.geometricHeight;
  } else if (f.presence & tFields21::kHasFlightLevel) {
    altBaro = f.flightLevelAltitude;
  }
  if (f.presence & tFields21::kHasMode3A) squawk = squawkFromMode3A(f.mode3A);
  if (f.presence & tFields21::kHasIdent) ident = f.ident;
  if (f.presence & tFields21::kHasBaroVerticalRate) vrate = f.baroVerticalRate;
  if (f.presence & tFields21::kHasGroundVector) {
    velo = f.groundSpeed;
    track = f.trackAngle;
  }
  // Only edition 0.26 fills the signal octet. Raw 50 gives 750.
  if (f.presence & tFields21::kHasSignalOctet) sigs = f.signalOctet + kSignalOctetOffset;
  valid = true;
}
