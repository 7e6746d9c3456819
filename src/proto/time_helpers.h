// Date numbers written DDMMYY and times in microseconds.
#pragma once

#include <cstdint>

uint8_t parseDay(const uint32_t* date);
uint8_t parseMonth(const uint32_t* date);
uint16_t parseYear(const int* date);  // 2000 + YY
// Splits the time of day of a UTC time in microseconds.
void timeGetHrMinSecFromUtcTimestamp(uint64_t timeUs, uint8_t* hours, uint8_t* minutes,
                                     uint8_t* seconds, uint16_t* milliseconds);
