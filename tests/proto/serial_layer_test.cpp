#include "proto/serial_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "proto/loopback_line.h"

namespace {

constexpr uint32_t kLineTimeoutMs = 500;
constexpr char kCanary = '#';

TEST(SerialReadStr, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    uint16_t maximum;
    bool expected;
    std::string line;  // what the buffer holds up to its terminator, when there is one
    size_t leftOver;   // bytes still on the line afterwards
  };
  const Case kCases[] = {
      {"line ended by CR LF leaves the LF", "OK\r\n", 16, true, "OK", 1},
      {"line ended by LF alone", "AT+OK\n", 16, true, "AT+OK", 0},
      {"line end first is consumed and fails", "\nOK\r\n", 16, false, "", 4},
      {"max - 1 characters and CR fit", "ABC\r", 4, true, "ABC", 0},
      {"max characters without an end fail", "ABCD\r", 4, false, "", 1},
      {"maximum 0 reads nothing", "AB\r", 0, false, "", 3},
      {"no line end within the time-out", "AB", 16, false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    line.feedText(c.bytes);
    char buffer[20];
    std::memset(buffer, kCanary, sizeof buffer);
    EXPECT_EQ(serialReadStr(line.port(), buffer, c.maximum, kLineTimeoutMs), c.expected);
    if (c.expected) {
      EXPECT_STREQ(buffer, c.line.c_str());
    } else {
      // Nothing past the caller's room is ever touched, and no terminator is added.
      EXPECT_EQ(std::memchr(buffer, '\0', sizeof buffer), nullptr);
    }
    EXPECT_EQ(buffer[c.maximum], kCanary);
    EXPECT_EQ(line.pending(), c.leftOver);
  }
}

TEST(SerialReadStr, SecondCallOnCrLfConsumesTheLf) {
  tLoopbackLine line;
  line.feedText("OK\r\nAT\r\n");
  char buffer[16];
  ASSERT_TRUE(serialReadStr(line.port(), buffer, sizeof buffer, kLineTimeoutMs));
  EXPECT_STREQ(buffer, "OK");
  EXPECT_FALSE(serialReadStr(line.port(), buffer, sizeof buffer, kLineTimeoutMs));
  ASSERT_TRUE(serialReadStr(line.port(), buffer, sizeof buffer, kLineTimeoutMs));
  EXPECT_STREQ(buffer, "AT");
}

TEST(SerialReadStr, WaitsAcrossSilencesWithinTheTimeOut) {
  tLoopbackLine line;
  line.feedText("A");
  line.silence(kLineTimeoutMs / 2);
  line.feedText("B\r");
  char buffer[8];
  ASSERT_TRUE(serialReadStr(line.port(), buffer, sizeof buffer, kLineTimeoutMs));
  EXPECT_STREQ(buffer, "AB");

  line.feedText("A");
  line.silence(kLineTimeoutMs + 1);
  line.feedText("B\r");
  EXPECT_FALSE(serialReadStr(line.port(), buffer, sizeof buffer, kLineTimeoutMs));
  EXPECT_EQ(line.pending(), 2u);
}

TEST(SerialGetDelta, Table) {
  struct Case {
    const char* name;
    uint64_t startMs;
    uint64_t nowMs;
    uint32_t expected;
  };
  const Case kCases[] = {
      {"same time", 5000, 5000, 0},
      {"later clock", 5000, 5250, 250},
      {"stamp one above the clock wraps", 5001, 5000, 0xFFFFFFFE},
      {"difference beyond 32 bits is cut", 0, (uint64_t{1} << 32) + 7, 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    line.nowMs = c.nowMs;
    EXPECT_EQ(serialGetDelta(line.port(), c.startMs), c.expected);
  }
}

TEST(SerialWrite, BytesStringsAndFormattedText) {
  tLoopbackLine line;
  const uint8_t bytes[] = {0x00, 0xC0, 0xFF};
  serialWriteBytes(line.port(), bytes, sizeof bytes);
  serialWriteStr(line.port(), "AT+CONFIG?");
  serialWriteByte(line.port(), '\r');
  serialPrintf(line.port(), "AT+%s=%d", "SQUAWK", 7000);
  const std::string expected = std::string("\x00\xC0\xFF", 3) + "AT+CONFIG?\rAT+SQUAWK=7000";
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), expected);
}

TEST(SerialWrite, PrintfCutsAtItsBuffer) {
  tLoopbackLine line;
  const std::string longText(300, 'x');
  serialPrintf(line.port(), "%s", longText.c_str());
  EXPECT_EQ(line.sent.size(), kSerialPrintfBufferSize - 1);
}

TEST(SerialRead, ReadByteAndFlush) {
  tLoopbackLine line;
  line.feedText("ab");
  unsigned char byte = 0;
  ASSERT_TRUE(serialReadByte(line.port(), &byte));
  EXPECT_EQ(byte, 'a');
  line.feedText("cdef");
  serialFlushRecv(line.port());
  EXPECT_EQ(line.pending(), 0u);
  byte = 'z';
  EXPECT_FALSE(serialReadByte(line.port(), &byte));
  EXPECT_EQ(byte, 'z');
}

// A device that never pauses: traffic keeps coming while the flush reads. The flush takes
// what came within its time, or its bytes on a clock that does not move, and no more.
TEST(SerialRead, FlushEndsOnADeviceThatNeverPauses) {
  struct Case {
    const char* name;
    uint32_t msPerByte;
    size_t fed;
    size_t left;
  };
  const Case kCases[] = {
      {"clock stands still", 0, kSerialFlushMaxBytes + 100, 100},
      {"one byte a millisecond", 1, 2000, 2000 - kSerialFlushMaxMs},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLoopbackLine line;
    line.msPerByte = c.msPerByte;
    line.feed(std::vector<uint8_t>(c.fed, 'x'));
    const uint64_t startMs = line.nowMs;
    serialFlushRecv(line.port());
    EXPECT_EQ(line.pending(), c.left);
    EXPECT_LE(line.nowMs - startMs, kSerialFlushMaxMs);
  }
}

TEST(SerialChangeBaud, CallsTheCallbackOnlyWhenThereIsOne) {
  tLoopbackLine line;
  serialChangeBaud(line.port(), 921600);  // no callback: nothing happens

  static unsigned s_uBaud = 0;
  line.block()->changeBaud = [](const _tSerialPort*, unsigned baud) { s_uBaud = baud; };
  serialChangeBaud(line.port(), 921600);
  EXPECT_EQ(s_uBaud, 921600u);
}

TEST(SerialOpenClose, CallTheBlocksCallbacks) {
  tLoopbackLine line;
  static unsigned s_uOpened = 0;
  static bool s_bClosed = false;
  line.block()->open = [](const _tSerialPort*, unsigned baud) { s_uOpened = baud; };
  line.block()->close = [](const _tSerialPort*) { s_bClosed = true; };
  serialOpen(line.port(), 115200);
  serialClose(line.port());
  EXPECT_EQ(s_uOpened, 115200u);
  EXPECT_TRUE(s_bClosed);
}

}  // namespace
