// An aircraft report as the decoders leave it, for the overlay's tests: position, geometric
// altitude in feet, track, distance from the receiver and flags as given.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "proto/proto_frame.h"

namespace nTestGfx {

inline tProtoFrame aircraftReport(uint32_t icao, double lat, double lon, double altFeet, double track,
                                  double km = NAN, int flags = INT_MIN) {
  tProtoFrame f;
  f.valid = true;
  f.kind = tProtoFrame::kAircraft;
  f.icao = icao;
  f.pos = nApp::tLatLon(lat, lon);
  f.altGeo = altFeet;
  f.track = track;
  f.dst = km;
  f.flags = flags;
  return f;
}

}  // namespace nTestGfx
