/*
 * Checks the date and time-of-day splitters against table cases. A DDMMYY number is split into
 * day, month and a year in the 2000s, and a microsecond count is split into the hour, minute,
 * second and millisecond of its day.
 */
#include "proto/time_helpers.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeDate, SplitsDdMmYy) {
  struct Case {
    uint32_t date;
    uint8_t day;
    uint8_t month;
    uint16_t year;
  };
  const Case kCases[] = {
      {230394, 23, 3, 2094},  // 23 March, YY 94: the century is always 2000
      {10100, 1, 1, 2000},    // leading zero of the day dropped by the number
      {311299, 31, 12, 2099},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.date);
    // parseYear takes a pointer to int, while parseDay and parseMonth take a uint32_t, so the same
    // date is also held as a signed copy.
    const int signedDate = static_cast<int>(c.date);
    EXPECT_EQ(parseDay(&c.date), c.day);
    EXPECT_EQ(parseMonth(&c.date), c.month);
    EXPECT_EQ(parseYear(&signedDate), c.year);
  }
}

TEST(TimeOfDay, SplitsMicroseconds) {
  struct Case {
    const char* name;
    uint64_t us;
    uint8_t h;
    uint8_t m;
    uint8_t s;
    uint16_t ms;
  };
  // Worked case: 3723004000 us is 3723 s and 4 ms, which is 1 h, 2 min and 3 s.
  const Case kCases[] = {
      {"1:02:03.004", 3723004000ull, 1, 2, 3, 4},
      {"sub-millisecond dropped", 999ull, 0, 0, 0, 0},
      {"last millisecond of a day", 86399999999ull, 23, 59, 59, 999},
      // 2024-01-01T12:34:56.789Z as microseconds since 1970: the hour of that day.
      {"full UTC time", 1704112496789000ull, 12, 34, 56, 789},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The outputs are preset to 0xEE and 0xEEEE so that any field the function leaves unwritten
    // fails the comparison, instead of matching a zero case by chance.
    uint8_t h = 0xEE, m = 0xEE, s = 0xEE;
    uint16_t ms = 0xEEEE;
    timeGetHrMinSecFromUtcTimestamp(c.us, &h, &m, &s, &ms);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(ms, c.ms);
  }
}

}  // namespace
