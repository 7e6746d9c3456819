// The device text record parser as it was before it read its fields in place, kept only as
// the reference the parser is compared with (a test and the text record fuzz target). Not
// used by the program.
#pragma once

#include <atomic>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "proto/proto_frame.h"

namespace nReferenceTextRecord {

namespace nDetail {

using tFields = std::vector<std::string>;

// Field counts of the layouts; the tag is field 0.
constexpr size_t kGnssFields = 4;
constexpr size_t kGnssFieldsWithExtra = 6;
constexpr size_t kTimeFieldsShort = 2;
constexpr size_t kTimeFieldsMedium = 3;
constexpr size_t kTimeFieldsLong = 8;
constexpr size_t kTimeFieldsCounted = 7;  // carries no usable time: numbered instead
constexpr size_t kAircraftFieldsBasic = 10;
constexpr size_t kAircraftFieldsIdent = 12;
constexpr size_t kAircraftFieldsIdentPlus = 13;
constexpr size_t kAircraftFieldsFlags = 15;
constexpr size_t kAircraftFieldsFull = 16;
constexpr size_t kAircraftFieldsAltGeo = 17;
constexpr size_t kAircraftFieldsEcat = 18;

inline bool parseGnss(const tFields& f, tProtoFrame& frame) {
  if (f.size() != kGnssFields && f.size() != kGnssFieldsWithExtra) return false;
  frame.kind = tProtoFrame::kOwnPosition;
  frame.pos.lat = tProtoFrame::parseDouble(f[1]);
  frame.pos.lon = tProtoFrame::parseDouble(f[2]);
  frame.altGeo = tProtoFrame::parseDouble(f[3]);
  if (f.size() == kGnssFieldsWithExtra) frame.gnssExtra = tProtoFrame::parseInt(f[4]);
  return true;
}

inline bool parseTime(const tFields& f, tProtoFrame& frame) {
  // One count for the whole program, never reset; atomic so that wrapping is defined.
  static std::atomic<int> lFrameCnt{0};
  const size_t n = f.size();
  if (n == kTimeFieldsShort || n == kTimeFieldsMedium || n == kTimeFieldsLong) {
    frame.time = tProtoFrame::parseInt(f[1]);
  } else if (n == kTimeFieldsCounted) {
    frame.time = lFrameCnt.fetch_add(1, std::memory_order_relaxed);
  } else {
    return false;
  }
  frame.kind = tProtoFrame::kTime;
  return true;
}

// The device sends no fractional rate; a field without an integer leaves the rate unset.
inline double parseFps(const std::string& text) {
  const int value = tProtoFrame::parseInt(text);
  return value == INT_MIN ? NAN : static_cast<double>(value);
}

inline void parseFlags(const std::string& text, tProtoFrame& frame) {
  const int value = tProtoFrame::parseHexUint(text);
  if (value != -1) frame.flags = value;
}

inline bool parseAircraft(const tFields& f, tProtoFrame& frame) {
  frame.kind = tProtoFrame::kAircraft;
  const size_t n = f.size();
  const bool basic = n == kAircraftFieldsBasic;
  const bool withIdent = n == kAircraftFieldsIdent || n == kAircraftFieldsIdentPlus;
  const bool withFlags = n == kAircraftFieldsFlags;
  const bool full = n >= kAircraftFieldsFull;
  if (!basic && !withIdent && !withFlags && !full) return false;

  // An address that does not parse would file the report under a made-up aircraft.
  const int icao = tProtoFrame::parseHexUint(f[1]);
  if (icao == -1) return false;
  frame.icao = static_cast<uint32_t>(icao);

  if (basic || withIdent) {
    frame.pos.lat = tProtoFrame::parseDouble(f[2]);
    frame.pos.lon = tProtoFrame::parseDouble(f[3]);
    frame.altBaro = tProtoFrame::parseDouble(f[4]);
    frame.track = tProtoFrame::parseDouble(f[5]);
    frame.velo = tProtoFrame::parseDouble(f[6]);
    frame.dst = tProtoFrame::parseDouble(f[7]);
    if (basic) {
      frame.sigs = tProtoFrame::parseDouble(f[8]);
      return true;
    }
    frame.vrate = tProtoFrame::parseDouble(f[8]);
    frame.ident = f[9];
    frame.squawk = tProtoFrame::parseInt(f[10]);
    frame.sigs = tProtoFrame::parseDouble(f[11]);
    return true;
  }

  parseFlags(f[2], frame);
  frame.ident = f[3];
  frame.squawk = tProtoFrame::parseInt(f[4]);
  frame.pos.lat = tProtoFrame::parseDouble(f[5]);
  frame.pos.lon = tProtoFrame::parseDouble(f[6]);
  frame.altBaro = tProtoFrame::parseDouble(f[7]);
  frame.track = tProtoFrame::parseDouble(f[8]);
  frame.velo = tProtoFrame::parseDouble(f[9]);
  frame.vrate = tProtoFrame::parseDouble(f[10]);
  if (withFlags) {
    frame.dst = tProtoFrame::parseDouble(f[11]);
    frame.sigs = tProtoFrame::parseDouble(f[12]);
    frame.fps = parseFps(f[13]);
    return true;
  }
  frame.sigs = tProtoFrame::parseDouble(f[11]);
  frame.sigq = tProtoFrame::parseDouble(f[12]);
  frame.fps = parseFps(f[13]);
  frame.nicNac = tProtoFrame::parseHexUint(f[14]);
  if (n >= kAircraftFieldsAltGeo) frame.altGeo = tProtoFrame::parseDouble(f[15]);
  if (n >= kAircraftFieldsEcat) frame.ecat = tProtoFrame::parseInt(f[16]);
  return true;
}

}  // namespace nDetail


// The report the line gave before the parser read its fields in place.
inline tProtoFrame decode(std::string line) {
  tProtoFrame frame;
  const nDetail::tFields fields = nUtils::split(line, ",:");
  const std::string& tag = fields[0];
  if (tag == "#G") {
    frame.valid = nDetail::parseGnss(fields, frame);
  } else if (tag == "#T" || tag == "#S") {
    frame.valid = nDetail::parseTime(fields, frame);
  } else if (tag == "#A" || tag == "#M" || tag == "#U") {
    frame.valid = nDetail::parseAircraft(fields, frame);
  }
  return frame;
}

}  // namespace nReferenceTextRecord
