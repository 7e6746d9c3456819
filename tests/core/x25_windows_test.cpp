#include "data_sources/x25_windows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "mavlink.h"

namespace {

// Every window's register from the running checksums equals the checksum over the window,
// as the windows move along a buffer whose front is moved out now and then.
TEST(X25Windows, MatchTheChecksumOverTheWindow) {
  std::mt19937 rng(5);
  std::vector<uint8_t> buffer(4096);
  for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
  tX25Windows windows;
  size_t base = 0;  // buffer position of the windows' position 0
  for (int i = 0; i < 20000; ++i) {
    if (rng() % 500 == 0 && base + 600 < buffer.size()) {
      const size_t drop = rng() % 200;
      windows.dropFront(drop);
      base += drop;
    }
    const size_t from = base + rng() % 300;
    const size_t length = rng() % 700;  // past the tables' longest window too
    if (from + length > buffer.size()) continue;
    const auto initial = static_cast<uint16_t>(rng());
    const uint16_t expected = mavlink_crc_accumulate_buffer(initial, &buffer[from], length);
    ASSERT_EQ(windows.window(buffer.data() + base, from - base, from - base + length, initial),
              expected)
        << from << "+" << length;
  }
  windows.clear();
  EXPECT_EQ(windows.window(buffer.data(), 10, 10, 0x1234), 0x1234);
}

}  // namespace
