#include "proto/time_helpers.h"

namespace {
constexpr uint32_t kTwoDigits = 100;
constexpr uint16_t kCentury = 2000;  // two-digit years of the GNSS date are this century's
constexpr uint64_t kUsPerMs = 1000;
constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kMinutesPerHour = 60;
constexpr uint64_t kHoursPerDay = 24;
}  // namespace

uint8_t parseDay(const uint32_t* date) {
  return static_cast<uint8_t>(*date / (kTwoDigits * kTwoDigits) % kTwoDigits);
}

uint8_t parseMonth(const uint32_t* date) {
  return static_cast<uint8_t>(*date / kTwoDigits % kTwoDigits);
}

uint16_t parseYear(const int* date) {
  const int yy = *date % static_cast<int>(kTwoDigits);
  return static_cast<uint16_t>(kCentury + (yy < 0 ? -yy : yy));
}

void timeGetHrMinSecFromUtcTimestamp(uint64_t timeUs, uint8_t* hours, uint8_t* minutes,
                                     uint8_t* seconds, uint16_t* milliseconds) {
  const uint64_t ms = timeUs / kUsPerMs;
  const uint64_t totalSeconds = ms / kMsPerSecond;
  const uint64_t totalMinutes = totalSeconds / kSecondsPerMinute;
  *milliseconds = static_cast<uint16_t>(ms % kMsPerSecond);
  *seconds = static_cast<uint8_t>(totalSeconds % kSecondsPerMinute);
  *minutes = static_cast<uint8_t>(totalMinutes % kMinutesPerHour);
  // Reduced to the hour of the day: a full UTC time would not fit the byte otherwise.
  *hours = static_cast<uint8_t>(totalMinutes / kMinutesPerHour % kHoursPerDay);
}
