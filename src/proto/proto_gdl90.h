// GDL 90 data interface messages: byte-stuffed between 0x7E flags, a message id, the
// message data and a 16-bit frame check sequence. The heartbeat gives the time, the traffic
// report an aircraft, the ownship report the receiver's own position. Detector, decoder
// and encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace nGdl90 {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
constexpr uint8_t kEscapeXor = 0x20;

constexpr uint8_t kIdHeartbeat = 0;
constexpr uint8_t kIdOwnshipReport = 10;
constexpr uint8_t kIdOwnshipGeometricAltitude = 11;
constexpr uint8_t kIdTrafficReport = 20;

// The detector rejects a frame past this many unstuffed octets (id and FCS included).
constexpr size_t kMaxMessageOctets = 100;
constexpr uint32_t kNoHorizontalVelocity = 0xFFF;  // the standard's "no data"

// One decoded message.
struct tFrame {
  enum tKind : uint8_t { kHeartbeat = 0, kTraffic = 1, kOwnship = 2, kOther = 3 };

  bool crcValid = false;  // the FCS matched
  uint8_t kind = kOther;
  uint32_t addressOrTime = 0;  // heartbeat: s since 0000Z; reports: 24-bit address
  double lat = std::numeric_limits<double>::quiet_NaN();  // degrees, NaN when not valid
  double lon = std::numeric_limits<double>::quiet_NaN();
  int altitude = 0;  // feet
  bool airborne = false;
  bool positionValid = false;
  bool altitudeValid = false;
  bool verticalVelocityValid = false;
  bool trackValid = false;
  uint32_t horizontalVelocity = 0;  // knots, 12 bits as received
  int verticalVelocity = 0;         // feet per minute
  double track = 0;                 // degrees
  uint32_t emitterCategory = 0;
  char callsign[9] = {};   // zero-terminated, trailing blanks removed
  bool timeValid = false;  // heartbeat with "UTC OK": addressOrTime holds the time

  // Decodes one frame from its opening flag, reading at most `length` bytes and stopping at
  // the closing flag. A frame that is cut short, overlong, or shorter than its message id
  // requires has kind kOther.
  tFrame(const uint8_t* frame, size_t length);

  // `message` holds the unstuffed message, id first. Each returns false, changing nothing,
  // when the message is shorter than its layout.
  bool parseTrafficReport(const uint8_t* message, size_t length);
  bool parseTimestamp(const uint8_t* message, size_t length);
};

// What a traffic or ownship report is made from. NaN numbers are sent as "no data".
struct _tGdl90Target {
  uint32_t address;  // 24 bits
  double lat;        // degrees; NaN: no position (sent as 0, 0 with NIC 0)
  double lon;        // degrees
  double altBaroFt;  // pressure altitude
  double altGeoFt;   // geometric altitude
  double groundSpeedKt;
  double vrateFpm;
  double trackDeg;
  bool airborne;
  uint8_t nic;   // 4 bits
  uint8_t nacp;  // 4 bits
  uint8_t emitterCategory;
  char callsign[9];  // zero-terminated, up to eight characters
};

// Which altitude of the target a traffic report carries.
enum class tAltitudeChoice { kBaro, kGeo };
// What an ownship report's track field holds (misc bits value 3).
enum class tTrackSource : uint8_t {
  kNone = 0,
  kTrueTrack = 1,
  kMagneticHeading = 2,
  kTrueHeading = 3
};

}  // namespace nGdl90

// Detector state, zero (idle) before the first byte.
struct _tGdl90Detector {
  int step;              // 0 idle, 1 in the message, 2 after the opening flag, 3 after an escape
  uint8_t rawCount;      // bytes from the opening flag on, escapes included
  uint8_t messageCount;  // unstuffed octets, id included
};

// The most unstuffed octets (id and FCS included) a message of this id carries; 0 for an id
// the detector does not accept.
size_t gdl90MaxMessageOctets(uint8_t id);

// Feed one byte. -1: idle, the opening flag, or the byte rejected the frame (the detector is
// then idle again); 0: incomplete; 1: the closing flag, the frame is rawCount bytes long.
int gdl90DetectFrame(uint8_t byte, _tGdl90Detector* state);

// Undoes the stuffing of one octet from at most `available` bytes. Returns the bytes used
// (1, or 2 for an escape), or 0 when there is nothing or the escape is cut off.
int gdl90DecodeByte(const uint8_t* in, size_t available, uint8_t* out);
// Stuffs one octet into out (room for 2). Returns the bytes written.
int gdl90EncodeByte(uint8_t byte, uint8_t* out);

// Encoders: frames for other devices, flags included. Each returns the frame's length, or 0
// when it would not fit in `capacity`.
constexpr size_t kGdl90MaxDataOctets = nGdl90::kMaxMessageOctets - 3;      // less id and FCS
constexpr size_t kGdl90MaxFrameBytes = 2 + 2 * nGdl90::kMaxMessageOctets;  // all stuffed

// Resets the count of heartbeats sent. The FCS table is built at compile time.
void gdl90Init();
uint32_t gdl90HeartbeatsSent();
// Frames `length` data octets (at most kGdl90MaxDataOctets) under message id `id`.
size_t gdl90CreateMessageOfType(uint8_t* out, size_t capacity, const uint8_t* data, size_t length,
                                uint8_t id);
// `timeStamp`: s since 0000Z, 17 bits.
size_t gdl90CreateHeartbeatMsg(uint8_t* out, size_t capacity, uint32_t timeStamp,
                               bool gpsPositionValid, bool utcOk);
size_t gdl90CreateOwnshipGeometricAltMsg(int altitudeFt, uint8_t* out, size_t capacity);
size_t gdl90CreateTrafficReportMsg(uint8_t* out, size_t capacity,
                                   const nGdl90::_tGdl90Target& target,
                                   nGdl90::tAltitudeChoice altitude);
size_t gdl90CreateOwnshipReportMsg(uint8_t* out, size_t capacity,
                                   const nGdl90::_tGdl90Target& ownship,
                                   nGdl90::tTrackSource trackSource);
