// LXR records: one comma-separated line of 39 columns (40 from record version 2 on), each
// column followed by a comma, describing the receiver's platform: GNSS fix and position,
// altitude, sensors, flight information, a next waypoint and static texts. Parser, the
// GNSS view of a record, and a builder with its setters.
#pragma once

#include <cstddef>
#include <cstdint>

struct _tGnssData;

// Text fields hold at most size - 1 characters and a terminator.
constexpr size_t kLxrLongitudeSize = 13;
constexpr size_t kLxrLatitudeSize = 12;
constexpr size_t kLxrStaticText1Size = 9;
constexpr size_t kLxrStaticText2Size = 21;
constexpr size_t kLxrUniqueIdentSize = 60;
constexpr size_t kLxrExtraTextSize = 11;
constexpr int kLxrGnssValueCount = 5;    // columns 9 to 13
constexpr int kLxrFlightInfoCount = 4;   // columns 19 to 22
constexpr uint8_t kLxrExtraTextVersion = 2;  // column 38 exists from this record version on
constexpr char kLxrFix = 'G';
constexpr char kLxrNoFix = 'N';

struct tLxrData {
  float accelerometer[3];  // x, y, z
  float gyro[3];
  float magnetometer[3];
  float pressure;
  float temperature;
  char fix;  // kLxrFix or kLxrNoFix
  float gnssValues[kLxrGnssValueCount];
  char longitude[kLxrLongitudeSize];  // DDDMMSSmmm and 'E' or 'W'
  char latitude[kLxrLatitudeSize];    // DDMMSSmmm and 'N' or 'S'
  float altitude;
  char waypointLongitude[kLxrLongitudeSize];
  char waypointLatitude[kLxrLatitudeSize];
  float waypointValue;
  uint8_t version;
  char staticText1[kLxrStaticText1Size];  // the report's ident
  char staticText2[kLxrStaticText2Size];
  char staticChar;
  char uniqueIdent[kLxrUniqueIdentSize];
  int staticNumber;
  char flightInfo[kLxrFlightInfoCount];
  char statisticsChar;
  int64_t timeUs;  // sent in units of 1/128 s
  uint8_t statisticsCount;
  char extraText1[kLxrExtraTextSize];
  char extraText2[kLxrExtraTextSize];
  char extraText3[kLxrExtraTextSize];
  int reserved;  // nothing uses it
};

// Longest record the builder writes: every column at its widest ("%.2f" of the largest
// float takes 43 characters), a carriage return and the terminator.
constexpr size_t kLxrMaxFrameSize = 1536;

// Zeroes the record and fills it from one line of `length` characters; reading stops at
// the length, a CR, an LF or a NUL, whichever comes first. Columns missing at the end stay
// zero. Always true: validity is the record's fix marker.
bool lxrParseFrame(const char* line, size_t length, tLxrData* record);
// The same for a zero-terminated line.
bool lxrParseFrame(const char* line, tLxrData* record);

// Clears `gnss` and fills fix, position and altitude from the record. A coordinate text
// without digits leaves its flag clear.
void lxrGetGnssData(const tLxrData* record, _tGnssData* gnss);

// Writes the record as one line ending in CR, terminated, into `buffer` of `size` bytes;
// `number` fills column 15. Returns the length written, or -1 (and an empty text when
// size allows) when it does not fit.
int lxrCreateFrame(const tLxrData* record, char* buffer, size_t size, unsigned number);

void lxrSetStaticInfo(tLxrData* record, uint8_t version, const char* text1, char character,
                      const char* text2, int number);
void lxrSetUniqueObjectIdent(tLxrData* record, const char* text);
void lxrUpdateMessageStatistics(tLxrData* record, char character, int64_t timeUs,
                                uint8_t count);
void lxrUpdateFlightInfo(tLxrData* record, char info1, char info2, char info3, char info4);
void lxrUpdateGnssData(tLxrData* record, const _tGnssData* gnss);
void lxrUpdateWaypoint(tLxrData* record, double longitude, double latitude, float value);
void lxrUpdatePressure(tLxrData* record, float pressure);
void lxrUpdateTemperature(tLxrData* record, float temperature);
void lxrUpdateAccelerometer(tLxrData* record, float x, float y, float z);
void lxrUpdateGyro(tLxrData* record, float x, float y, float z);
void lxrUpdateMagnetometer(tLxrData* record, float x, float y, float z);

// Program-wide switches, all off at start; only the waypoint and flight information ones
// change what the setters store.
void lxrSetRegistrationInfoVisibility(bool visible);
void lxrSetGnssSpeedInfoVisibility(bool visible);
void lxrSetDilutionVisibility(bool visible);
void lxrSetNextWaypointVisibility(bool visible);
void lxrSetFlightInfoVisiblity(bool visible);
