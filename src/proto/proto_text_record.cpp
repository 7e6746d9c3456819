// The device's own text records: '#', a letter, ':' and comma-separated values. The layout
// of a record is told by its number of fields alone (the tag counts as field 0).
#include <atomic>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "proto/plain_decimal.h"
#include "proto/proto_frame.h"

namespace {

// The fields of the line as nUtils::split gives them, looked at in place: nothing is copied
// but an ident and the rare number that the quick readers leave to the C library.
using tFields = std::vector<std::string_view>;

tFields splitFields(std::string_view line) {
  size_t count = 1;
  for (const char c : line) count += (c == ',' || c == ':') ? 1 : 0;
  tFields fields;
  fields.reserve(count);
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ',' && line[i] != ':') continue;
    fields.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// tProtoFrame's field parsers on a field in place.
double realOf(std::string_view field) {
  double value = 0;
  if (plainDecimal(field.data(), field.data() + field.size(), &value)) return value;
  return tProtoFrame::parseDouble(std::string(field));
}

int intOf(std::string_view field) {
  int value = 0;
  if (plainInteger(field.data(), field.data() + field.size(), &value)) return value;
  return tProtoFrame::parseInt(std::string(field));
}

int hexOf(std::string_view field) {
  int value = 0;
  if (plainHexInteger(field.data(), field.data() + field.size(), &value)) return value;
  return tProtoFrame::parseHexUint(std::string(field));
}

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

bool parseGnss(const tFields& f, tProtoFrame& frame) {
  if (f.size() != kGnssFields && f.size() != kGnssFieldsWithExtra) return false;
  frame.kind = tProtoFrame::kOwnPosition;
  frame.pos.lat = realOf(f[1]);
  frame.pos.lon = realOf(f[2]);
  frame.altGeo = realOf(f[3]);
  if (f.size() == kGnssFieldsWithExtra) frame.gnssExtra = intOf(f[4]);
  return true;
}

bool parseTime(const tFields& f, tProtoFrame& frame) {
  // One count for the whole program, never reset; atomic so that wrapping is defined.
  static std::atomic<int> lFrameCnt{0};
  const size_t n = f.size();
  if (n == kTimeFieldsShort || n == kTimeFieldsMedium || n == kTimeFieldsLong) {
    frame.time = intOf(f[1]);
  } else if (n == kTimeFieldsCounted) {
    frame.time = lFrameCnt.fetch_add(1, std::memory_order_relaxed);
  } else {
    return false;
  }
  frame.kind = tProtoFrame::kTime;
  return true;
}

// The device sends no fractional rate; a field without an integer leaves the rate unset.
double parseFps(std::string_view text) {
  const int value = intOf(text);
  return value == INT_MIN ? NAN : static_cast<double>(value);
}

void parseFlags(std::string_view text, tProtoFrame& frame) {
  const int value = hexOf(text);
  if (value != -1) frame.flags = value;
}

bool parseAircraft(const tFields& f, tProtoFrame& frame) {
  frame.kind = tProtoFrame::kAircraft;
  const size_t n = f.size();
  const bool basic = n == kAircraftFieldsBasic;
  const bool withIdent = n == kAircraftFieldsIdent || n == kAircraftFieldsIdentPlus;
  const bool withFlags = n == kAircraftFieldsFlags;
  const bool full = n >= kAircraftFieldsFull;
  if (!basic && !withIdent && !withFlags && !full) return false;

  // An address that does not parse would file the report under a made-up aircraft.
  const int icao = hexOf(f[1]);
  if (icao == -1) return false;
  frame.icao = static_cast<uint32_t>(icao);

  if (basic || withIdent) {
    frame.pos.lat = realOf(f[2]);
    frame.pos.lon = realOf(f[3]);
    frame.altBaro = realOf(f[4]);
    frame.track = realOf(f[5]);
    frame.velo = realOf(f[6]);
    frame.dst = realOf(f[7]);
    if (basic) {
      frame.sigs = realOf(f[8]);
      return true;
    }
    frame.vrate = realOf(f[8]);
    frame.ident.assign(f[9].data(), f[9].size());
    frame.squawk = intOf(f[10]);
    frame.sigs = realOf(f[11]);
    return true;
  }

  parseFlags(f[2], frame);
  frame.ident.assign(f[3].data(), f[3].size());
  frame.squawk = intOf(f[4]);
  frame.pos.lat = realOf(f[5]);
  frame.pos.lon = realOf(f[6]);
  frame.altBaro = realOf(f[7]);
  frame.track = realOf(f[8]);
  frame.velo = realOf(f[9]);
  frame.vrate = realOf(f[10]);
  if (withFlags) {
    frame.dst = realOf(f[11]);
    frame.sigs = realOf(f[12]);
    frame.fps = parseFps(f[13]);
    return true;
  }
  frame.sigs = realOf(f[11]);
  frame.sigq = realOf(f[12]);
  frame.fps = parseFps(f[13]);
  frame.nicNac = hexOf(f[14]);
  if (n >= kAircraftFieldsAltGeo) frame.altGeo = realOf(f[15]);
  if (n >= kAircraftFieldsEcat) frame.ecat = intOf(f[16]);
  return true;
}

}  // namespace

tProtoFrame::tProtoFrame(std::string line) {
  const tFields fields = splitFields(line);
  const std::string_view tag = fields[0];
  if (tag == "#G") {
    valid = parseGnss(fields, *this);
  } else if (tag == "#T" || tag == "#S") {
    valid = parseTime(fields, *this);
  } else if (tag == "#A" || tag == "#M" || tag == "#U") {
    valid = parseAircraft(fields, *this);
  }
}
