/*
 * Frames GDL 90 messages between flag octets, with escape stuffing and a CRC-CCITT frame check.
 * Input goes through gdl90DetectFrame, which finds the end of a frame byte by byte, then tFrame,
 * which unstuffs it, checks the FCS and reads heartbeat, traffic and ownship reports, then the
 * tProtoFrame constructor, which turns that into a common report. Output goes the other way:
 * fillReport lays out a report and gdl90CreateMessageOfType adds id and FCS and stuffs the frame.
 * The only shared state is the heartbeat counter, which gdl90Init resets.
 */
#include "proto/proto_gdl90.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "proto/bit_processing.h"
#include "proto/proto_frame.h"

namespace {

using nGdl90::kEscape;
using nGdl90::kEscapeXor;
using nGdl90::kFlag;
using nGdl90::kMaxMessageOctets;

// The FCS follows the message, low octet first, both when read and when written.
constexpr size_t kFcsOctets = 2;
constexpr size_t kHeartbeatOctets = 7;  // id, two status bytes, time stamp, message counts
constexpr size_t kReportOctets = 28;    // id and 27 data octets
constexpr size_t kOwnshipGeoAltOctets = 5;
constexpr size_t kCallsignOctets = 8;

constexpr uint8_t kUtcOk = 0x01;              // status byte 2, bit 0
constexpr uint8_t kTimeStampBit16 = 0x80;     // status byte 2, bit 7
constexpr uint32_t kTimeStampHigh = 0x10000;  // the value of that bit
constexpr uint8_t kUatInitialized = 0x01;     // status byte 1, bit 0
constexpr uint8_t kGpsPositionValid = 0x80;   // status byte 1, bit 7

// Misc nibble: bit 3 airborne, the low two bits the track type, 0 meaning no valid track.
constexpr uint8_t kMiscAirborne = 0x8;
constexpr uint8_t kMiscTrackType = 0x3;
constexpr uint32_t kNoAltitude = 0xFFF;
constexpr uint32_t kNoVerticalVelocity = 0x800;
constexpr uint32_t kMaxHorizontalVelocity = 0xFFE;  // "4094 kt or more"
// Altitude code = (ft + 1000) / 25: 5000 ft is code 240; code 4095 means no altitude, so 4094 is
// the top.
constexpr int kAltitudeOffsetFt = 1000;
constexpr int kAltitudeStepFt = 25;
constexpr int kMaxAltitudeCode = 4094;
constexpr int kVerticalVelocityStepFpm = 64;
// 32 576 fpm is 509 steps of 64; anything faster is sent as 510.
constexpr double kMaxVerticalVelocityFpm = 32576;  // beyond: the largest codes, +-510
constexpr int kMaxVerticalVelocityCode = 510;
constexpr int kOwnshipGeoAltStepFt = 5;
constexpr uint16_t kVerticalMetricsUnknown = 0x7FFF;  // no warning, VFOM not available

// The standard's resolution is 180/2^23 degrees; the largest code, 2^23 - 1, is just short
// of 180 degrees.
constexpr double kPositionUnits = 8388608.0;  // 2^23
// 256 track codes per turn, 1.40625 degrees each, so 90 degrees is code 64.
constexpr double kTrackStepDeg = 360.0 / 256.0;

constexpr uint32_t kMask24 = 0xFFFFFF;
constexpr uint32_t kMask12 = 0xFFF;

// Detector steps.
enum : int { kStepIdle = 0, kStepMessage = 1, kStepId = 2, kStepEscaped = 3 };

// The message ids the detector accepts, each with its message's octets (id included, FCS
// not): the standard's ids and the extension id 0x65. Anything else after a flag is noise.
struct tAcceptedId {
  uint8_t id;
  size_t octets;
};
constexpr tAcceptedId kAcceptedIds[] = {
    {nGdl90::kIdHeartbeat, kHeartbeatOctets},
    {2, 19},                 // initialisation
    {7, kMaxMessageOctets},  // uplink data: its 436 octets are more than the detector takes
    {9, 3},                  // height above terrain
    {nGdl90::kIdOwnshipReport, kReportOctets},
    {nGdl90::kIdOwnshipGeometricAltitude, kOwnshipGeoAltOctets},
    {nGdl90::kIdTrafficReport, kReportOctets},
    {30, 22},    // basic UAT report
    {31, 38},    // long UAT report
    {0x65, 39},  // extension: the longest is the device identification
};

// Per id value, its message's octets with the FCS, 0 for an id not accepted: one look-up.
constexpr std::array<uint8_t, 256> buildMaxOctets() {
  // Each entry is a uint8_t, so the longest message with its FCS must fit one.
  static_assert(kMaxMessageOctets + kFcsOctets <= UINT8_MAX, "a count fits an octet");
  std::array<uint8_t, 256> table{};
  for (const tAcceptedId& entry : kAcceptedIds) {
    // An accepted id's entry is at least 2, its FCS, so 0 only ever means not accepted.
    table[entry.id] = static_cast<uint8_t>(entry.octets + kFcsOctets);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kMaxOctets = buildMaxOctets();

bool isAcceptedId(uint8_t id) { return kMaxOctets[id] != 0; }

// Message octets of the traffic and ownship reports as bit offsets (id is octet 0).
constexpr unsigned kBitAddress = 2 * 8;
constexpr unsigned kBitLat = 5 * 8;
constexpr unsigned kBitLon = 8 * 8;
constexpr unsigned kBitAltitude = 11 * 8;
// Altitude spans octet 11 and the high nibble of octet 12; misc is the low nibble of 12.
constexpr unsigned kBitMisc = 12 * 8 + 4;
constexpr unsigned kBitNic = 13 * 8;
constexpr unsigned kBitNacp = 13 * 8 + 4;
constexpr unsigned kBitHorizontalVelocity = 14 * 8;
// Horizontal velocity takes octet 14 and the high nibble of 15; vertical velocity the low nibble
// of 15 and octet 16.
constexpr unsigned kBitVerticalVelocity = 15 * 8 + 4;
constexpr unsigned kBitTrack = 17 * 8;
constexpr unsigned kBitEmitter = 18 * 8;
// Octets 19 to 26.
constexpr size_t kCallsignOctet = 19;

// The FCS of the GDL 90 interface document: CRC-CCITT, polynomial 0x1021, register 0,
// each octet shifted in at the low end while the high byte is reduced through the table.
constexpr uint16_t kFcsPoly = 0x1021;
constexpr std::array<uint16_t, 256> buildFcsTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    // Each entry is the register after the octet i is shifted through the high byte eight times.
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = ((crc << 1) ^ ((crc & 0x8000U) != 0 ? kFcsPoly : 0U)) & 0xFFFFU;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kFcsTable = buildFcsTable();

uint16_t frameCheck(const uint8_t* message, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    // Runs over the unstuffed message, id included, flags and FCS left out; an empty message gives
    // 0.
    crc = static_cast<uint16_t>(kFcsTable[crc >> 8] ^ (crc << 8) ^ message[i]);
  }
  return crc;
}

std::atomic<uint32_t> s_nHeartbeatsSent{0};

// Rounds after clamping, so no value is out of range for the conversion.
long clampRound(double value, double low, double high) {
  // Callers test for NaN before calling.
  return std::lround(std::clamp(value, low, high));
}

}  // namespace

// FCS included; 0 for an id the detector does not accept.
size_t gdl90MaxMessageOctets(uint8_t id) { return kMaxOctets[id]; }

int gdl90DetectFrame(uint8_t byte, _tGdl90Detector* state) {
  // A rejected frame leaves the detector idle, so counts never run on past a verdict.
  auto reject = [state] {
    state->step = kStepIdle;
    return -1;
  };
  // Results: -1 idle or rejected, 0 inside a frame, 1 on the closing flag. rawCount counts bytes
  // on the wire from the opening flag, escapes and closing flag included; messageCount counts
  // unstuffed octets, FCS included.
  switch (state->step) {
    case kStepIdle:
      if (byte == kFlag) {
        state->step = kStepId;
        state->rawCount = 1;
        state->messageCount = 0;
      }
      return -1;
    case kStepId:
      // The byte after a flag must be a listed id; otherwise the frame is dropped and the detector
      // waits for the next flag.
      if (!isAcceptedId(byte)) return reject();
      state->step = kStepMessage;
      ++state->rawCount;
      ++state->messageCount;
      return 0;
    case kStepMessage:
      ++state->rawCount;
      if (byte == kEscape) {
        state->step = kStepEscaped;
        return 0;
      }
      if (byte == kFlag) {
        state->step = kStepIdle;
        // The closing flag ends the frame whatever its length: the per-id lengths only decide
        // acceptance here.
        return 1;
      }
      // Too many octets without a flag are rejected, so a lost flag does not keep the detector
      // inside a frame.
      if (++state->messageCount > kMaxMessageOctets) return reject();
      return 0;
    case kStepEscaped:
      // Only a stuffed flag or escape may follow an escape.
      if (byte != (kEscape ^ kEscapeXor) && byte != (kFlag ^ kEscapeXor)) return reject();
      state->step = kStepMessage;
      ++state->rawCount;
      // The unstuffed octet counts once, though two bytes arrived.
      if (++state->messageCount > kMaxMessageOctets) return reject();
      return 0;
    default:
      return reject();
  }
}

int gdl90DecodeByte(const uint8_t* in, size_t available, uint8_t* out) {
  // Returns the bytes consumed: 1 for a plain byte, 2 for an escape pair, 0 when nothing is
  // available or an escape is the last byte. The second byte of a pair is not checked here.
  if (available == 0) return 0;
  if (in[0] != kEscape) {
    *out = in[0];
    return 1;
  }
  if (available < 2) return 0;
  *out = static_cast<uint8_t>(in[1] ^ kEscapeXor);
  return 2;
}

int gdl90EncodeByte(uint8_t byte, uint8_t* out) {
  // `out` needs room for two octets.
  if (byte == kEscape || byte == kFlag) {
    out[0] = kEscape;
    out[1] = static_cast<uint8_t>(byte ^ kEscapeXor);
    return 2;
  }
  out[0] = byte;
  return 1;
}

namespace nGdl90 {

tFrame::tFrame(const uint8_t* frame, size_t length) {
  // Every early return leaves the fields as the class initialises them, so no report comes of the
  // frame.
  if (length < 2 || frame[0] != kFlag) return;
  uint8_t message[kMaxMessageOctets];
  size_t count = 0;
  size_t pos = 1;
  for (;;) {
    if (pos >= length) return;  // no closing flag
    if (frame[pos] == kFlag) break;
    // The next octet would not fit in the buffer.
    if (count == kMaxMessageOctets) return;
    // An escape must be followed by an octet of the frame, not by its end.
    const int used = gdl90DecodeByte(frame + pos, length - pos, &message[count]);
    // 0 means an escape at the end of the bytes; an escape right before the closing flag is also
    // refused.
    if (used == 0 || (used == 2 && frame[pos + 1] == kFlag)) return;
    pos += static_cast<size_t>(used);
    ++count;
  }
  // At least an id and two FCS octets.
  if (count < 1 + kFcsOctets) return;
  const size_t messageLength = count - kFcsOctets;
  const uint16_t received =
      static_cast<uint16_t>(message[messageLength] | (message[messageLength + 1] << 8));
  // A bad FCS does not stop the parse: the report is still filled, and tProtoFrame marks it not
  // valid.
  crcValid = received == frameCheck(message, messageLength);
  switch (message[0]) {
    case kIdHeartbeat:
      if (parseTimestamp(message, messageLength)) kind = kHeartbeat;
      break;
    case kIdTrafficReport:
      if (parseTrafficReport(message, messageLength)) kind = kTraffic;
      break;
    case kIdOwnshipReport:
      if (parseTrafficReport(message, messageLength)) kind = kOwnship;
      break;
    // Other accepted ids, such as initialisation or uplink data, leave the kind unchanged.
    default:
      break;
  }
}

bool tFrame::parseTimestamp(const uint8_t* message, size_t length) {
  if (length < kHeartbeatOctets) return false;
  const uint8_t status2 = message[2];
  // Without "UTC OK" the time stamp is not a time of day.
  timeValid = (status2 & kUtcOk) != 0;
  if (timeValid) {
    // 17-bit time stamp: bit 16 from status byte 2, the low 16 bits little-endian in octets 3 and
    // 4. Example: status 0x81 with octets 0x20, 0x51 gives 0x10000 | 0x5120 = 86 304.
    addressOrTime = ((status2 & kTimeStampBit16) != 0 ? kTimeStampHigh : 0U) |
                    static_cast<uint32_t>(message[3] | (message[4] << 8));
  }
  // True even without UTC OK; the time check is left to timeValid.
  return true;
}

bool tFrame::parseTrafficReport(const uint8_t* message, size_t length) {
  if (length < kReportOctets) return false;
  addressOrTime = bpExtractBits(message, kBitAddress, 24);
  const uint32_t rawLat = bpExtractBits(message, kBitLat, 24);
  const uint32_t rawLon = bpExtractBits(message, kBitLon, 24);
  const uint32_t nic = bpExtractBits(message, kBitNic, 4);
  // The standard sends "no position" as latitude, longitude and NIC all zero.
  positionValid = rawLat != 0 || rawLon != 0 || nic != 0;
  if (positionValid) {
    // Times 180/2^23: a raw 0x200000 (2^21) is 45 degrees.
    lat = bpFixSignInt(static_cast<int>(rawLat), 24) * (180.0 / kPositionUnits);
    lon = bpFixSignInt(static_cast<int>(rawLon), 24) * (180.0 / kPositionUnits);
  } else {
    lat = lon = std::numeric_limits<double>::quiet_NaN();
  }
  const uint32_t rawAltitude = bpExtractBits(message, kBitAltitude, 12);
  altitudeValid = rawAltitude != kNoAltitude;
  altitude =
      altitudeValid ? static_cast<int>(rawAltitude) * kAltitudeStepFt - kAltitudeOffsetFt : 0;
  const uint32_t misc = bpExtractBits(message, kBitMisc, 4);
  airborne = (misc & kMiscAirborne) != 0;
  trackValid = (misc & kMiscTrackType) != 0;
  horizontalVelocity = bpExtractBits(message, kBitHorizontalVelocity, 12);
  const uint32_t rawVertical = bpExtractBits(message, kBitVerticalVelocity, 12);
  verticalVelocityValid = rawVertical != kNoVerticalVelocity;
  verticalVelocity = verticalVelocityValid ? bpFixSignInt(static_cast<int>(rawVertical), 12) *
                                                 kVerticalVelocityStepFpm
                                           : 0;
  // The track code is read only with a non-zero track type.
  track = trackValid ? bpExtractBits(message, kBitTrack, 8) * kTrackStepDeg : 0.0;
  emitterCategory = bpExtractBits(message, kBitEmitter, 8);
  // callsign has a ninth octet for the terminator.
  std::memcpy(callsign, message + kCallsignOctet, kCallsignOctets);
  callsign[kCallsignOctets] = '\0';
  // Trailing blanks are cut; inner blanks stay.
  for (size_t i = kCallsignOctets; i > 0 && callsign[i - 1] == ' '; --i) callsign[i - 1] = '\0';
  return true;
}

}  // namespace nGdl90

tProtoFrame::tProtoFrame(nGdl90::tFrame const& frame) {
  using nGdl90::tFrame;
  switch (frame.kind) {
    case tFrame::kHeartbeat:
      // The report keeps kind kNone and valid false.
      if (!frame.timeValid) return;  // no time of day: no report
      kind = kTime;
      // Seconds from the heartbeat time stamp, 0 to 131 071.
      time = static_cast<int>(frame.addressOrTime);
      break;
    case tFrame::kTraffic:
      kind = kAircraft;
      icao = frame.addressOrTime;
      ident.assign(frame.callsign, strnlen(frame.callsign, sizeof(frame.callsign)));
      if (frame.trackValid) track = frame.track;
      // One knot per code; the no-velocity code leaves velo NaN.
      if (frame.horizontalVelocity != nGdl90::kNoHorizontalVelocity)
        velo = frame.horizontalVelocity;
      if (frame.verticalVelocityValid) vrate = frame.verticalVelocity;
      break;
    case tFrame::kOwnship:
      // Ownship gives only position and altitude: no address, ident or motion.
      kind = kOwnPosition;
      break;
    default:
      return;
  }
  if (frame.kind != tFrame::kHeartbeat) {
    // Stored as barometric whichever altitude the sender chose.
    if (frame.altitudeValid) altBaro = frame.altitude;
    if (frame.positionValid) pos = nApp::tLatLon(frame.lat, frame.lon);
  }
  // valid depends only on the FCS.
  valid = frame.crcValid;
}

// ---- Encoders ----

namespace {

using nGdl90::_tGdl90Target;

// 24-bit two's complement of the clamped angle. 180 degrees of longitude wraps to the code
// of -180, the same meridian.
uint32_t positionCode(double degrees, double limit) {
  // Example: latitude -45 is -2 097 152 codes, masked to 0xE00000; the limit is 90 for latitude,
  // 180 for longitude.
  const long code = clampRound(degrees * kPositionUnits / 180.0, -limit * kPositionUnits / 180.0,
                               limit * kPositionUnits / 180.0);
  return static_cast<uint32_t>(code) & kMask24;
}

// Report data in the layout the decoder reads; `message` has room for kReportOctets.
void fillReport(uint8_t* message, uint8_t id, const _tGdl90Target& target, double altitudeFt,
                uint8_t trackType) {
  // Octets not written below, such as octet 27, stay zero.
  std::memset(message, 0, kReportOctets);
  message[0] = id;  // octet 1 stays 0: no alert, ADS-B with ICAO address
  bpInsertBits(message, kBitAddress, 24, static_cast<int>(target.address & kMask24));
  uint32_t nic = target.nic & 0xFU;
  uint32_t rawLat = 0;
  uint32_t rawLon = 0;
  if (std::isnan(target.lat) || std::isnan(target.lon)) {
    // All-zero latitude, longitude and NIC is the no-position signal the decoder tests.
    nic = 0;  // "no position"
  } else {
    rawLat = positionCode(target.lat, 90.0);
    rawLon = positionCode(target.lon, 180.0);
  }
  bpInsertBits(message, kBitLat, 24, static_cast<int>(rawLat));
  bpInsertBits(message, kBitLon, 24, static_cast<int>(rawLon));
  // NaN becomes 0xFFF; otherwise codes 0 to 4094, so below -1000 ft gives 0 and above 101 350 ft
  // gives 4094.
  const long altitudeCode =
      std::isnan(altitudeFt)
          ? kNoAltitude
          : clampRound((altitudeFt + kAltitudeOffsetFt) / kAltitudeStepFt, 0, kMaxAltitudeCode);
  bpInsertBits(message, kBitAltitude, 12, static_cast<int>(altitudeCode));
  const bool hasTrack = !std::isnan(target.trackDeg);
  // The track type is set only when a track is sent, so the decoder reads the track code only
  // then.
  const uint8_t misc =
      static_cast<uint8_t>((target.airborne ? kMiscAirborne : 0) | (hasTrack ? trackType : 0));
  bpInsertBits(message, kBitMisc, 4, misc);
  bpInsertBits(message, kBitNic, 4, static_cast<int>(nic));
  bpInsertBits(message, kBitNacp, 4, target.nacp & 0xF);
  // One code per knot, clamped at 4094.
  const long speedCode = std::isnan(target.groundSpeedKt)
                             ? nGdl90::kNoHorizontalVelocity
                             : clampRound(target.groundSpeedKt, 0, kMaxHorizontalVelocity);
  bpInsertBits(message, kBitHorizontalVelocity, 12, static_cast<int>(speedCode));
  long verticalCode = kNoVerticalVelocity;
  if (!std::isnan(target.vrateFpm)) {
    if (target.vrateFpm > kMaxVerticalVelocityFpm) {
      verticalCode = kMaxVerticalVelocityCode;
    } else if (target.vrateFpm < -kMaxVerticalVelocityFpm) {
      verticalCode = -kMaxVerticalVelocityCode;
    } else {
      // Example: -500 fpm is -7.8 steps, rounded to -8 and sent as 0xFF8 after the 12-bit mask.
      verticalCode = std::lround(target.vrateFpm / kVerticalVelocityStepFpm);
    }
  }
  bpInsertBits(message, kBitVerticalVelocity, 12,
               static_cast<int>(static_cast<uint32_t>(verticalCode) & kMask12));
  if (hasTrack) {
    double degrees = std::fmod(target.trackDeg, 360.0);
    if (degrees < 0) degrees += 360.0;
    // Rounding reaches 256 just under 360 degrees; the 8-bit mask wraps it to 0.
    bpInsertBits(message, kBitTrack, 8,
                 static_cast<int>(std::lround(degrees / kTrackStepDeg) & 0xFF));
  }
  bpInsertBits(message, kBitEmitter, 8, target.emitterCategory);
  // At most eight characters, padded with blanks that the decoder strips again.
  const size_t callsignLength = strnlen(target.callsign, kCallsignOctets);
  std::memcpy(message + kCallsignOctet, target.callsign, callsignLength);
  std::memset(message + kCallsignOctet + callsignLength, ' ', kCallsignOctets - callsignLength);
}

}  // namespace

// Resets the count that gdl90HeartbeatsSent returns.
void gdl90Init() { s_nHeartbeatsSent = 0; }

uint32_t gdl90HeartbeatsSent() { return s_nHeartbeatsSent; }

size_t gdl90CreateMessageOfType(uint8_t* out, size_t capacity, const uint8_t* data, size_t length,
                                uint8_t id) {
  // Data longer than kGdl90MaxDataOctets, or a null `data` with a non-zero length, gives 0.
  if (length > kGdl90MaxDataOctets || (length > 0 && data == nullptr)) return 0;
  uint8_t message[kMaxMessageOctets];
  message[0] = id;
  if (length > 0) std::memcpy(message + 1, data, length);
  const size_t messageLength = length + 1;
  const uint16_t fcs = frameCheck(message, messageLength);
  // FCS low octet first, as the decoder reads it.
  message[messageLength] = static_cast<uint8_t>(fcs & 0xFF);
  message[messageLength + 1] = static_cast<uint8_t>(fcs >> 8);
  // The frame is built whole here and copied only if it fits, so `out` is untouched when 0 is
  // returned.
  uint8_t frame[kGdl90MaxFrameBytes];
  size_t n = 0;
  frame[n++] = kFlag;
  for (size_t i = 0; i < messageLength + kFcsOctets; ++i) {
    // Flag and escape octets, in the FCS too, become two bytes each.
    n += static_cast<size_t>(gdl90EncodeByte(message[i], frame + n));
  }
  frame[n++] = kFlag;
  if (n > capacity) return 0;
  std::memcpy(out, frame, n);
  return n;
}

size_t gdl90CreateHeartbeatMsg(uint8_t* out, size_t capacity, uint32_t timeStamp,
                               bool gpsPositionValid, bool utcOk) {
  // Status 1 always says UAT initialised. Only bits 0 to 16 of the time stamp are sent: 86 304
  // (0x15120) gives status 2 bit 7 and octets 0x20, 0x51.
  const uint8_t data[kHeartbeatOctets - 1] = {
      static_cast<uint8_t>(kUatInitialized | (gpsPositionValid ? kGpsPositionValid : 0)),
      static_cast<uint8_t>((utcOk ? kUtcOk : 0) |
                           ((timeStamp & kTimeStampHigh) != 0 ? kTimeStampBit16 : 0)),
      static_cast<uint8_t>(timeStamp & 0xFF),
      static_cast<uint8_t>((timeStamp >> 8) & 0xFF),
      0,
      0,  // message counts
  };
  const size_t n =
      gdl90CreateMessageOfType(out, capacity, data, sizeof(data), nGdl90::kIdHeartbeat);
  // Counts only heartbeats that were written.
  if (n > 0) ++s_nHeartbeatsSent;
  return n;
}

size_t gdl90CreateOwnshipGeometricAltMsg(int altitudeFt, uint8_t* out, size_t capacity) {
  // Integer division truncates toward zero: 1003 ft is code 200, -7 ft code -1; sent high octet
  // first, unlike the heartbeat time stamp.
  const int code = std::clamp(altitudeFt / kOwnshipGeoAltStepFt, static_cast<int>(INT16_MIN),
                              static_cast<int>(INT16_MAX));
  const uint16_t raw = static_cast<uint16_t>(code);
  const uint8_t data[kOwnshipGeoAltOctets - 1] = {
      static_cast<uint8_t>(raw >> 8), static_cast<uint8_t>(raw & 0xFF),
      static_cast<uint8_t>(kVerticalMetricsUnknown >> 8),
      static_cast<uint8_t>(kVerticalMetricsUnknown & 0xFF)};
  return gdl90CreateMessageOfType(out, capacity, data, sizeof(data),
                                  nGdl90::kIdOwnshipGeometricAltitude);
}

size_t gdl90CreateTrafficReportMsg(uint8_t* out, size_t capacity,
                                   const nGdl90::_tGdl90Target& target,
                                   nGdl90::tAltitudeChoice altitude) {
  uint8_t message[kReportOctets];
  // Traffic reports send geometric or barometric altitude as chosen, always with track type true
  // track.
  const double altitudeFt =
      altitude == nGdl90::tAltitudeChoice::kGeo ? target.altGeoFt : target.altBaroFt;
  fillReport(message, nGdl90::kIdTrafficReport, target, altitudeFt,
             static_cast<uint8_t>(nGdl90::tTrackSource::kTrueTrack));
  // message[0] is skipped: gdl90CreateMessageOfType writes the id itself.
  return gdl90CreateMessageOfType(out, capacity, message + 1, kReportOctets - 1,
                                  nGdl90::kIdTrafficReport);
}

size_t gdl90CreateOwnshipReportMsg(uint8_t* out, size_t capacity,
                                   const nGdl90::_tGdl90Target& ownship,
                                   nGdl90::tTrackSource trackSource) {
  uint8_t message[kReportOctets];
  // Ownship reports always send barometric altitude, with the caller's track source.
  fillReport(message, nGdl90::kIdOwnshipReport, ownship, ownship.altBaroFt,
             static_cast<uint8_t>(trackSource));
  return gdl90CreateMessageOfType(out, capacity, message + 1, kReportOctets - 1,
                                  nGdl90::kIdOwnshipReport);
}
