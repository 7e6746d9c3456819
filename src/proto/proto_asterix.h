// ASTERIX records of the device: Category 021 ADS-B target reports (editions 2.1 and 0.26,
// told apart by an FSPEC of five or four octets) and Category 023 ground station service
// messages, of which only the time of day is used. Detector, decoder and encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nAsterix {

constexpr uint8_t kCategory21 = 0x15;
constexpr uint8_t kCategory23 = 0x17;

// Items of a Category 021 record; zero for every item the record does not carry.
struct tFields21 {
  // Bits of `presence`: which items were decoded.
  enum : uint32_t {
    kHasDescriptor = 0x1,
    kHasPosition = 0x2,
    kHasAddress = 0x4,
    kHasTimeOfDay = 0x8,
    kHasGeometricHeight = 0x10,
    kHasQuality = 0x20,
    kHasMopsVersion = 0x40,
    kHasMode3A = 0x80,
    kHasFlightLevel = 0x100,
    kHasBaroVerticalRate = 0x200,
    kHasGroundVector = 0x400,
    kHasIdent = 0x800,
    kHasEmitterCategory = 0x1000,
    kHasSignalOctet = 0x2000,
    kHasLinkTechnology = 0x4000,
    kHasReportTransmissionTime = 0x8000,
  };

  uint32_t presence;
  double lat;                         // degrees
  double lon;                         // degrees
  double groundSpeed;                 // knots
  double trackAngle;                  // degrees
  uint32_t targetAddress;             // 24-bit ICAO address
  uint32_t timeOfDay;                 // 1/128 s
  uint32_t timeOfReportTransmission;  // 1/128 s
  int geometricHeight;                // feet
  int flightLevelAltitude;            // feet
  int baroVerticalRate;               // feet per minute
  uint16_t targetReportDescriptor;    // first octet high, extension octet (or 0) low
  uint16_t mode3A;                    // as received, code in the low 12 bits
  uint8_t linkTechnology;             // edition 0.26 FRN 8
  uint8_t signalOctet;                // edition 0.26 FRN 28
  uint8_t nacV;
  uint8_t nacP;
  uint8_t nic;
  uint8_t nicBaro;
  uint8_t targetStatus;
  uint8_t mopsVersion;
  uint8_t emitterCategory;
  char ident[9];  // zero-terminated, trailing blanks removed

  // Decode the items after SAC and SIC (`fspec`: bit n-1 set when FRN n is present).
  // Return the octets consumed, or -1 when the items run past `length`.
  int fromBytesV210(const uint8_t* items, size_t length, uint64_t fspec);
  int fromBytesV026(const uint8_t* items, size_t length, uint64_t fspec);
  // Eight 6-bit characters from six octets; returns 6.
  int readIdent(const uint8_t* octets);
};

// Items of a Category 023 record.
struct tFields23 {
  static constexpr uint16_t kHasTimeOfDay = 1U << 3;  // FRN 4, I023/070

  uint16_t presence;  // low 16 bits of the FSPEC presence word
  uint8_t reportType;
  uint8_t sid;
  uint8_t styp;
  uint8_t groundStationStatus;
  uint8_t serviceConfig;  // first octet of I023/101
  uint8_t serviceStatus;
  uint8_t operationalRange;
  uint32_t timeOfDay;  // 1/128 s

  // As tFields21::fromBytesV210.
  int fromBytes(const uint8_t* items, size_t length, uint64_t fspec);
};

// One decoded record.
struct tFrame {
  uint8_t category;
  bool valid;  // decoded completely, its length matching LEN
  uint8_t sic;
  uint8_t sac;
  union {
    tFields21 cat21;  // category 21
    tFields23 cat23;  // category 23
  };

  // The record starting at its CAT octet must hold at least its LEN octets, as a record
  // that the detector has completed does.
  explicit tFrame(const uint8_t* record);
  // Decodes from at most `available` octets; a record longer than that is not valid.
  tFrame(const uint8_t* record, size_t available);
};

}  // namespace nAsterix

// Detector state, zero (idle) before the first byte.
struct _tAsterixDetector {
  int step;  // 0 idle, 1 after CAT, 2 after LEN high, 3 FSPEC, 4 SAC, 5 SIC, 6 record body
  uint16_t recordLength;
  uint16_t count;  // bytes accepted, CAT and LEN included
  bool isSac0SicA1;
  bool isSic81Or97;
};

// Feed one byte. -1: idle, the byte rejected the record or started one; 0: incomplete;
// on the last byte of a record: 2 (SIC 0x81 or 0x97), 3 (SAC 0, SIC 0xA1), 1 (SAC 1, SIC 0xA1).
int asterixDetectFrame(uint8_t byte, _tAsterixDetector* state);

// What asterixDetectFrame says of the record that starts at `record[0]`, fed to a fresh
// detector byte after byte until its first non-zero result: that result, with `*index` the
// byte that gave it; or 0 with `*index` = `available` when the bytes ran out first. The
// same verdict at the same byte, but the record's body, which the detector only counts, is
// not walked: its end follows from LEN.
int asterixDetectRecord(const uint8_t* record, size_t available, size_t* index);

// Encoders: records for other devices. Each returns the record's length, or 0 when it does
// not fit in `capacity`. A time is in microseconds; only its time of day is written.

constexpr size_t kAsterixMaxEncodedLen = 64;  // the longest record an encoder writes

// A traffic target as a FLARM receiver gives it. NaN numbers are not written.
struct _tAsterixFlarmTarget {
  uint32_t address;  // 24 bits
  double lat;        // degrees
  double lon;        // degrees
  double altGeoFt;   // GNSS altitude
  double vrateFpm;
  double groundSpeedKt;
  double trackDeg;
  uint8_t aircraftType;  // FLARM aircraft type, 0 to 15
  bool noTrack;          // asks not to be tracked
  bool stealth;          // asks to keep its identity private
  char ident[9];         // zero-terminated
};

// The device's own target record. NaN numbers and a negative Mode 3/A code are not written.
struct _tAsterixTarget {
  uint32_t address;  // 24 bits
  double lat;        // degrees
  double lon;        // degrees
  double altGeoFt;   // geometric height
  double altBaroFt;  // pressure altitude, written as flight level
  double vrateFpm;
  double groundSpeedKt;
  double trackDeg;
  int mode3A;  // four octal digits in 12 bits
  uint8_t emitterCategory;
  char ident[9];  // zero-terminated
};

// Edition for asterixCreatePlaneFrame (non-zero: 2.1, zero: 0.26) and the data source
// (SAC high octet, SIC low octet) that the encoders write, except asterixPlaneFromFlarm.
void asterixSetProtocol(int edition, uint16_t dataSource);
// Category 023 record: report type, time of day when given, ground station status for type 1.
size_t asterixCreateReportFrame(uint8_t* buffer, size_t capacity, uint8_t reportType,
                                std::optional<uint64_t> timeUs);
// Category 021 edition 2.1 record with SAC 0 and SIC 0xA1.
size_t asterixPlaneFromFlarm(const _tAsterixFlarmTarget& target, std::optional<uint64_t> timeUs,
                             uint8_t* buffer, size_t capacity);
// Category 021 record of the edition chosen with asterixSetProtocol.
size_t asterixCreatePlaneFrame(const _tAsterixTarget& target, std::optional<uint64_t> timeUs,
                               uint8_t* buffer, size_t capacity);
