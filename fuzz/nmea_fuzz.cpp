// The NMEA parser on arbitrary lines. Besides memory errors it checks that a rejected line
// changes nothing, that an accepted one only adds flags, and that every flagged field holds
// a value its parser may give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "proto/gnss_data.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkRanges(const _tGnssData& s) {
  auto has = [&](uint32_t flag) { return (s.flags & flag) != 0; };
  if (has(kGnssFlagTime)) check(s.time >= 0 && s.time <= 240000000);
  if (has(kGnssFlagDate)) check(s.date >= 0 && s.date <= 319999);
  if (has(kGnssFlagLatitude)) check(s.latitude >= -90.0 && s.latitude <= 90.0);
  if (has(kGnssFlagLongitude)) check(s.longitude >= -180.0 && s.longitude <= 180.0);
  check(has(kGnssFlagLatitude) == has(kGnssFlagLongitude));  // merged only together
  if (has(kGnssFlagSpeed)) check(s.speed >= 0.0f);
  if (has(kGnssFlagCourse)) check(s.course >= 0.0f && s.course <= 360.0f);
  if (has(kGnssFlagFixQuality)) check(s.fixQuality >= 0);
  if (has(kGnssFlagSatellites)) check(s.satellites >= 0);
  if (has(kGnssFlagExtended)) check(s.extendedSentence <= 1);
  check(!has(kGnssFlagSpare));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* line = reinterpret_cast<const char*>(data);
  _tGnssData state{};
  const _tGnssData before = state;
  bool accepted = gnssProcessInputLine(line, size, &state);
  if (!accepted) {
    check(std::memcmp(&state, &before, sizeof(state)) == 0);
    return 0;
  }
  checkRanges(state);

  // A second merge of the same line changes nothing more.
  _tGnssData again = state;
  check(gnssProcessInputLine(line, size, &again));
  check(std::memcmp(&state, &again, sizeof(state)) == 0);

  char text[kGnssIsoTimestampSize];
  int length = gnssWriteIsoTimestamp(&state, kGnssTimeFromState, text, sizeof(text));
  check(length >= 0 && static_cast<size_t>(length) == std::strlen(text));
  return 0;
}
