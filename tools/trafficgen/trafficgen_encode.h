// The traffic generator's encoders: one unit of one kind in one concrete format, written by
// the decoder modules' own encoders (the device's text records and MAVLink v1 framing by
// hand, as nothing else writes them).
#pragma once

#include <cstdint>
#include <string>

#include "trafficgen.h"

// One aircraft's state at one second.
struct _tTrafficAircraft {
  uint32_t icao;
  char ident[9];
  int squawk;  // four octal digits read as a decimal number (code 7000 is 7000)
  double lat;  // degrees
  double lon;
  double altBaroFt;
  double altGeoFt;
  double trackDeg;
  double speedKt;
  double vrateFpm;
  uint8_t emitterCategory;
  int signalStrength;  // as the device's text records report them
  int signalQuality;
  int framesPerSecond;
  int nicNac;
};

// The receiver's own position.
struct _tTrafficOwnPosition {
  double lat;  // degrees
  double lon;
  double altFt;
};

// State that runs across units: the MAVLink sequence number.
struct _tTrafficEncoder {
  uint8_t mavlinkSeq = 0;
};

// Each returns the unit's bytes; a format that cannot carry the kind gives an empty string.
std::string trafficgenEncodeTime(_tTrafficEncoder* encoder, tTrafficFormat format,
                                 int timeOfDay);
std::string trafficgenEncodeOwnPosition(_tTrafficEncoder* encoder, tTrafficFormat format,
                                        _tTrafficOwnPosition const& own, int timeOfDay);
std::string trafficgenEncodeAircraft(_tTrafficEncoder* encoder, tTrafficFormat format,
                                     _tTrafficAircraft const& aircraft, int timeOfDay);
