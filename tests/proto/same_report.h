// Comparing two reports field for field, for tests that run an old and a new decoding path.
#pragma once

#include <cmath>
#include <string>

#include "proto/proto_frame.h"

namespace nTestReports {

// Whether two decoders gave the same report for the unit `text`: every field alike, NaN
// equal to NaN. A seven-field time record carries a count that the whole program shares,
// not a value of its bytes, so its time differs between two decoders by design.
inline bool sameReport(const std::string& text, const tProtoFrame& a, const tProtoFrame& b) {
  auto sameReal = [](double x, double y) { return (std::isnan(x) && std::isnan(y)) || x == y; };
  constexpr size_t kCountedTimeFields = 7;
  const bool counted = a.kind == tProtoFrame::kTime && text.size() > 1 && text[0] == '#' &&
                       (text[1] == 'T' || text[1] == 'S') &&
                       nUtils::split(text, ",:").size() == kCountedTimeFields;
  return a.valid == b.valid && a.icao == b.icao && a.ident == b.ident && a.kind == b.kind &&
         (counted || a.time == b.time) && a.gnssExtra == b.gnssExtra && a.flags == b.flags &&
         a.squawk == b.squawk && a.nicNac == b.nicNac && a.ecat == b.ecat &&
         sameReal(a.pos.lat, b.pos.lat) && sameReal(a.pos.lon, b.pos.lon) &&
         sameReal(a.altBaro, b.altBaro) && sameReal(a.altGeo, b.altGeo) &&
         sameReal(a.track, b.track) && sameReal(a.velo, b.velo) && sameReal(a.vrate, b.vrate) &&
         sameReal(a.dst, b.dst) && sameReal(a.sigs, b.sigs) && sameReal(a.sigq, b.sigq) &&
         sameReal(a.fps, b.fps) && a.fromLxr == b.fromLxr;
}

}  // namespace nTestReports
