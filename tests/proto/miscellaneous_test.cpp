/*
 * Tests the miscellaneous helpers: appending a comma, CRC hex and CRLF to a text; filling an int
 * array with an arithmetic sequence; and the host byte-order check.
 */
#include "proto/miscellaneous.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "proto/crc.h"

namespace {

TEST(MiscAddCrcStr, AppendsCommaHexAndLineEnd) {
  char text[32] = "123456789";
  // The return value is the number of characters appended. ",B129\r\n" is 7.
  EXPECT_EQ(MISC_add_crc_str(text), 7);
  EXPECT_STREQ(text, "123456789,B129\r\n");

  // Leading zero digits are dropped: find a text whose CRC_16 is below 0x1000.
  char probe[32];
  // Tries "X0", "X1" and so on until one has a CRC below 0x1000, so its hex form has fewer than
  // four digits and zero padding would show.
  for (int i = 0;; ++i) {
    std::snprintf(probe, sizeof probe, "X%d", i);
    if (CRC_16(reinterpret_cast<const uint8_t*>(probe), static_cast<int>(std::strlen(probe))) <
        0x1000)
      break;
  }
  const uint16_t crc =
      CRC_16(reinterpret_cast<const uint8_t*>(probe), static_cast<int>(std::strlen(probe)));
  char expected[48];
  std::snprintf(expected, sizeof expected, "%s,%X\r\n", probe, crc);
  const size_t before = std::strlen(probe);
  EXPECT_EQ(MISC_add_crc_str(probe), static_cast<int>(std::strlen(expected) - before));
  EXPECT_STREQ(probe, expected);
}

TEST(MiscPointersArray, Table) {
  struct Case {
    int start;
    int step;
    int count;
    std::vector<int> expected;
  };
  const Case kCases[] = {
      {10, 5, 4, {10, 15, 20, 25}},
      {0, -3, 3, {0, -3, -6}},
      {7, 1, 0, {}},
      {7, 1, -2, {}},
      {INT_MAX - 1, 1, 2, {INT_MAX - 1, INT_MAX}},  // the next step would overflow: not taken
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.count);
    // Pre-filled with -99 so any slot the call did not write stays visible. Counts of 0 or below
    // write nothing.
    std::vector<int> out(4, -99);
    MISC_create_pointers_array(out.data(), c.start, c.step, c.count);
    for (size_t i = 0; i < out.size(); ++i)
      EXPECT_EQ(out[i], i < c.expected.size() ? c.expected[i] : -99);
  }
}

TEST(MiscHost, LittleEndian) {
  // Expects 1 on a little-endian host.
  EXPECT_EQ(MISC_check_endian(), 1);
  MISC_do_nothing();
}

}  // namespace
