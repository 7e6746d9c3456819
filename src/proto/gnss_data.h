// NMEA 0183 sentences of a GNSS receiver (GGA, GSA, GST, RMC and the PUBX,00 position
// sentence) merged into one GNSS state. Parsing works on a bounded copy of the line and
// never throws; a sentence that fails its checksum or its piece count changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of `_tGnssData::flags`: a field is valid only while its bit is set.
enum : uint32_t {
  kGnssFlagTime = 0x1,
  kGnssFlagHeight = 0x2,  // height and geoid separation
  kGnssFlagDate = 0x4,
  kGnssFlagSatellites = 0x8,
  kGnssFlagSpeed = 0x10,
  kGnssFlagCourse = 0x20,
  kGnssFlagLatitude = 0x40,
  kGnssFlagLongitude = 0x80,
  kGnssFlagFixQuality = 0x100,
  kGnssFlagHdop = 0x200,
  kGnssFlagVdop = 0x400,
  kGnssFlagPdop = 0x800,
  kGnssFlagTdop = 0x1000,
  kGnssFlagSpare = 0x2000,
  kGnssFlagErrors = 0x4000,  // latitude, longitude and altitude errors
  kGnssFlagExtended = 0x8000,
};

constexpr int kGnssSystemCount = 6;             // GSA system ids 0 to 5
constexpr uint8_t kGnssSystemEntrySet = 0x80;  // marks a constellation entry as set

struct _tGnssData {
  uint32_t flags;
  int time;  // HHMMSSmmm
  double latitude;   // degrees, south negative
  double longitude;  // degrees, west negative
  float height;           // metres: altitude above mean sea level plus geoid separation
  float geoidSeparation;  // metres
  int date;               // DDMMYY
  int satellites;         // in use
  float speed;            // knots over ground
  float course;           // degrees over ground
  int fixQuality;         // as in GGA
  float hdop;
  float vdop;
  float pdop;
  float tdop;
  float spare;  // no sentence sets it
  float latError;  // standard deviations from GST, metres
  float lonError;
  float altError;
  uint8_t satellitesPerSystem[kGnssSystemCount];  // count | kGnssSystemEntrySet
  uint8_t extendedSentence;  // 1 when the last RMC or GSA carried its newer last field
};

enum tGnssSentence : int {
  kGnssNone = 0,
  kGnssGGA = 1,
  kGnssGSA = 2,
  kGnssGST = 3,
  kGnssGSV = 4,
  kGnssRMC = 5,
  kGnssVTG = 6,
  kGnssPubxPos = 7,
};

constexpr size_t kGnssLineCopySize = 200;  // a sentence is at most 82 characters; room to spare
constexpr int kGnssMaxSplitPieces = 25;    // PUBX,00, the longest, has 21 commas
constexpr int kGnssMaxPieces = kGnssMaxSplitPieces + 1;  // plus the checksum digits

// One sentence while it is parsed.
struct _tGnssFrame {
  const char* line;  // as received
  size_t lineLength;
  char copy[kGnssLineCopySize];
  char* pieces[kGnssMaxPieces];  // into `copy`
  int pieceCount;
  int type;  // tGnssSentence
  bool checksumOk;
  bool recognised;
};

// Parses one sentence of `length` characters (a CR LF may follow the checksum) and merges
// what it carries into the state. Returns true when the sentence was accepted.
bool gnssProcessInputLine(const char* line, size_t length, _tGnssData* state);

// Copy, split, checksum and type; false (type 0) when the line is rejected.
bool gnssPreprocessFrame(_tGnssFrame* frame, const char* line, size_t length);
bool gnssSplitFrame(_tGnssFrame* frame);
bool gnssCheckControlSum(_tGnssFrame* frame);
void gnssDetectFrameType(_tGnssFrame* frame);
// XOR of text[1] to text[length - 1]: the '$' is left out. 0 for a length below 2.
uint8_t gnssCalculateConstrolSum(const char* text, size_t length);

// Parses a recognised sentence into a zeroed scratch state; false when its piece count is
// not the sentence's.
bool gnssParseArguments(_tGnssData* scratch, const _tGnssFrame* frame);
bool gnssParseArgumentsGGA(_tGnssData* scratch, const _tGnssFrame* frame);
bool gnssParseArgumentsGsa(_tGnssData* scratch, const _tGnssFrame* frame);
bool gnssParseArgumentsGst(_tGnssData* scratch, const _tGnssFrame* frame);
bool gnssParseArgumentsRMC(_tGnssData* scratch, const _tGnssFrame* frame);
bool gnssParseArgumentsPubxPos(_tGnssData* scratch, const _tGnssFrame* frame);

// Field parsers: each sets its field and flag only when the text is valid.
bool gnssParseTime(const char* text, _tGnssData* state);
bool gnssParseDate(const char* text, _tGnssData* state);
// NMEA ddmm.mmmm (dddmm.mmmm) to degrees within 0 to `maxDegrees`.
bool gnssParseDegrees(const char* text, double maxDegrees, double* degrees);
bool gnssParseLatitude(const char* text, const char* hemisphere, _tGnssData* state);
bool gnssParseLongitude(const char* text, const char* hemisphere, _tGnssData* state);
bool gnssParseAltitude(const char* altitude, const char* altitudeUnit, const char* separation,
                       const char* separationUnit, _tGnssData* state);
bool gnssParseFixQuality(const char* text, _tGnssData* state);
bool gnssParseSatellites(const char* text, _tGnssData* state);
bool gnssParseVelocityOverGround(const char* text, _tGnssData* state);
bool gnssParseTrack(const char* text, _tGnssData* state);
bool gnssParseAccLatLonAlt(const char* lat, const char* lon, const char* alt,
                           _tGnssData* state);

// Copies every flagged field of `from` into `to` and sets its flag there.
void gnssUpdateState(const _tGnssData* from, _tGnssData* to);
bool gnssIsFixed(const _tGnssData* state);  // fix quality set and 1 to 5
bool gnssHasPosition(const _tGnssData* state);
bool gnssHasFlag(const _tGnssData* state, uint32_t flag);  // any bit of flag
int gnssTimeToMs(int time);  // HHMMSSmmm to milliseconds since midnight

constexpr int64_t kGnssTimeFromState = -1;
constexpr size_t kGnssIsoTimestampSize = 32;  // "2099-12-31T23:59:59.999Z" with room to spare
// Writes the state's date with a time of day, from the state when `timestampUs` is
// kGnssTimeFromState, else from that UTC time in microseconds. Returns the length written;
// 0 and an empty text when the date or the time is not set.
int gnssWriteIsoTimestamp(const _tGnssData* state, int64_t timestampUs, char* buffer,
                          size_t size);
