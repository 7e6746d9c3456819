// The updater's transport on an in-memory line: the receiver's sorting, checks, unwrapping
// and resends, and the buffered sender's record and forwarding.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "proto/slip.h"
#include "proto/slip_reference.h"
#include "proto/updater_lib.h"
#include "proto/updater_slip_buffered.h"

namespace {

using nTestSlip::escaped;
using nTestSlip::rawPacket;
using nTestSlip::referenceCrc;
using nTestSlip::tBytes;

constexpr uint8_t kCanary = 0xA5;

// A line whose clock moves 1 ms on every reading; the installed callback table logs.
class tTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_port.readByte = [](const _tSerialPort* port, unsigned char* out) {
      auto* self = static_cast<tTransportTest*>(port->context);
      if (self->m_input.empty()) return false;
      *out = self->m_input.front();
      self->m_input.pop_front();
      return true;
    };
    m_port.writeByte = [](const _tSerialPort* port, unsigned char byte) {
      static_cast<tTransportTest*>(port->context)->m_sent.push_back(byte);
    };
    m_port.getMs = [](const _tSerialPort* port) {
      return static_cast<tTransportTest*>(port->context)->m_nowMs++;
    };
    m_port.context = this;
    m_callbacks.cbLog = [](const char* text, void* user) {
      static_cast<tTransportTest*>(user)->m_log.push_back(text);
    };
    m_callbacks.pUser = this;
    s_pCallbacks = &m_callbacks;
    s_isVerbose = false;
    uwMalformedCounter = 0;
    slipBufferedInit(&m_port);
    std::memset(m_buffer, kCanary, sizeof m_buffer);
  }
  void TearDown() override { s_pCallbacks = nullptr; }

  void feed(tBytes const& bytes) { m_input.insert(m_input.end(), bytes.begin(), bytes.end()); }
  void feedText(std::string const& text) { m_input.insert(m_input.end(), text.begin(), text.end()); }
  // An answer as the bootloader sends it.
  void feedAnswer(uint8_t command, uint32_t status, tBytes const& payload = {}) {
    feed(escaped(answer(command, status, payload)));
  }
  static tBytes answer(uint8_t command, uint32_t status, tBytes const& payload = {}) {
    tBytes data;
    nTestSlip::putLe32(data, status);
    data.insert(data.end(), payload.begin(), payload.end());
    return rawPacket(1, command, data, referenceCrc(data));
  }
  int receive() { return tryRecv(&m_port, m_buffer, kUpdaterReceiveRoom); }
  size_t count(std::string const& line) const {
    size_t n = 0;
    for (auto const& l : m_log) n += l == line;
    return n;
  }
  tBytes received(size_t length) const { return tBytes(m_buffer, m_buffer + length); }

  _tSerialPort m_port{};
  _tUpdaterCallbacks m_callbacks{};
  std::deque<uint8_t> m_input;
  tBytes m_sent;
  uint64_t m_nowMs = 5000;
  std::vector<std::string> m_log;
  uint8_t m_buffer[kUpdaterReceiveRoom + 1 + 8];  // the room, its extra byte and a canary
};

TEST_F(tTransportTest, AtErrorResendsTheLastTextAfterAPause) {
  serialBufferedWriteStr("AT+BOOT?\r\n");
  feedText("AT+ERROR\r\n");
  const uint64_t before = m_nowMs;
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(std::string(m_sent.begin(), m_sent.end()), "AT+BOOT?\r\nAT+BOOT?\r\n");
  EXPECT_GE(m_nowMs - before, kUpdaterResendPauseMs);
  EXPECT_EQ(count("Resending last packet"), 1u);
  EXPECT_TRUE(m_input.empty());  // the LF was discarded with the rest of the input
}

TEST_F(tTransportTest, MalformedRequestAnsweredTwentyOneTimesAborts) {
  const tBytes data = {1, 2, 3};
  ASSERT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, PC_SLIP_UC_PROGRAM_DATA, data.data(), 3));
  const tBytes first = m_sent;
  for (int i = 0; i < kUpdaterMaxRetries; ++i) {
    feedAnswer(PC_SLIP_UC_PROGRAM_DATA, 1);
    ASSERT_EQ(receive(), kUpdaterInputNone) << i;
  }
  feedAnswer(PC_SLIP_UC_PROGRAM_DATA, 3);
  EXPECT_EQ(receive(), kUpdaterInputAbort);
  EXPECT_EQ(count("Malformed SLIP request packet"), kUpdaterMaxRetries + 1u);
  EXPECT_EQ(count("Resending last packet"), size_t{kUpdaterMaxRetries});
  EXPECT_EQ(count("ERR: Maximum number of retries reached"), 1u);
  EXPECT_EQ(uwMalformedCounter, kUpdaterMaxRetries + 1);
  // Every resend is the first transmission again, byte for byte.
  ASSERT_EQ(m_sent.size(), first.size() * (kUpdaterMaxRetries + 1));
  for (size_t i = 0; i < m_sent.size(); ++i) ASSERT_EQ(m_sent[i], first[i % first.size()]) << i;
}

// A status other than "resend" ends the update at once, nothing sent again. So does one that
// answers no request on the line: it refused one counted as done already, which one cannot
// be told, and nothing written since can be trusted.
TEST_F(tTransportTest, ARefusalEndsTheUpdateAtOnce) {
  struct tCase {
    const char* name;
    uint8_t sent;
    uint8_t refused;
    const char* logged;
  };
  const tCase kCases[] = {
      {"the request on the line", PC_SLIP_UC_PROGRAM_BEGIN, PC_SLIP_UC_PROGRAM_BEGIN, "UB ERROR: 30 - 00000002"},
      {"an earlier request", PROGRAM_FINISH, PROGRAM_DATA, "UB ERROR: 12 - 00000002"},
  };
  for (const tCase& c : kCases) {
    SCOPED_TRACE(c.name);
    m_log.clear();
    ASSERT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, c.sent, nullptr, 0));
    m_sent.clear();
    feedAnswer(c.refused, 2);
    EXPECT_EQ(receive(), kUpdaterInputAbort);
    EXPECT_EQ(count(c.logged), 1u);
    EXPECT_TRUE(m_sent.empty());
  }
}

TEST_F(tTransportTest, ForwardedAnswersAreUnwrapped) {
  const tBytes iv(16, 0x11);
  const auto sendForwarded = [&](uint8_t command) {
    ASSERT_TRUE(slipBufferedSendPacket(true, kSlipToDevice, command, iv.data(), 16));
  };
  // Status 0, then the device's own answer to IV in received form.
  sendForwarded(IV);
  feedAnswer(FORWARD, 0, answer(IV, 0));
  ASSERT_EQ(receive(), kUpdaterInputPacket);
  const tBytes inner = answer(IV, 0);
  EXPECT_EQ(inner.size(), 14u);
  EXPECT_EQ(received(inner.size()), inner);
  // A forwarding answer with nothing inside answers no request.
  sendForwarded(IV);
  feedAnswer(FORWARD, 0);
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_FALSE(slipBufferedRequest().isAnswered);
  // The device's refusal inside a good wrapping is the device's refusal.
  sendForwarded(PC_SLIP_UC_PROGRAM_DATA);
  feedAnswer(FORWARD, 0, answer(PC_SLIP_UC_PROGRAM_DATA, 2));
  EXPECT_EQ(receive(), kUpdaterInputAbort);
  EXPECT_EQ(count("UB ERROR: 31 - 00000002"), 1u);
  // The host's refusal of the wrapping answers the forwarded request too.
  feedAnswer(FORWARD, 3);
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(count("Malformed SLIP request packet"), 1u);
  // A broken inner packet is malformed like any other.
  tBytes broken = answer(IV, 0);
  broken[9] ^= 1;
  sendForwarded(IV);
  m_sent.clear();
  feedAnswer(FORWARD, 0, broken);
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(count("Malformed SLIP packet"), 1u);
  EXPECT_FALSE(m_sent.empty());  // resent
}

TEST_F(tTransportTest, ForwardedRequestsGoWrappedWhole) {
  const tBytes data = {0, 0, 0, 0, 0xC0, 0xDB, 7, 8};
  ASSERT_TRUE(slipBufferedSendPacket(true, kSlipToDevice, PC_SLIP_UC_PROGRAM_DATA, data.data(),
                                     static_cast<uint16_t>(data.size())));
  const tBytes innerLine = escaped(rawPacket(0, PC_SLIP_UC_PROGRAM_DATA, data, referenceCrc(data)));
  EXPECT_EQ(innerLine.size(), 18u + 2);  // two data bytes needed escaping
  EXPECT_EQ(m_sent, escaped(rawPacket(0, FORWARD, innerLine, referenceCrc(innerLine))));
  // The record holds the outer packet: a resend repeats it.
  const tBytes first = m_sent;
  ASSERT_TRUE(slipBufferedResendPacket());
  EXPECT_EQ(tBytes(m_sent.begin() + first.size(), m_sent.end()), first);
}

TEST_F(tTransportTest, ChunksGoOutAsOnePacket) {
  const tBytes index = {3, 0, 0, 0};
  const tBytes chunk = {0xC0, 0x11, 0xDB};
  ASSERT_TRUE(slipBufferedSendCrcChunkedPacket(false, kSlipToDevice, PROGRAM_DATA, 2, index.data(),
                                               4, chunk.data(), 3));
  const tBytes data = {3, 0, 0, 0, 0xC0, 0x11, 0xDB};
  EXPECT_EQ(m_sent, escaped(rawPacket(0, PROGRAM_DATA, data, referenceCrc(data))));
}

TEST_F(tTransportTest, DeviceLogLinesOnlyInVerboseMode) {
  feedText("Lbooting\r\n");
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(receive(), kUpdaterInputNone);  // the LF
  EXPECT_TRUE(m_log.empty());
  s_isVerbose = true;
  feedText("Lflash erased\r\n");
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(count("\tuC log:flash erased"), 1u);
}

TEST_F(tTransportTest, LineEndAfterAnAtLineCostsOneTurn) {
  feedText("AT+BOOT=1\r\n");
  EXPECT_EQ(receive(), kUpdaterInputAtLine);
  EXPECT_STREQ(reinterpret_cast<char*>(m_buffer), "AT+BOOT=1");
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_TRUE(m_input.empty());
}

TEST_F(tTransportTest, LinesAndPacketsThatOverflowTheRoomStayInTheBuffer) {
  feedText("A" + std::string(300, 'x') + "\r\n");
  EXPECT_EQ(receive(), kUpdaterInputNone);
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0], "AT timeout: A" + std::string(kUpdaterLogSize - 1 - 13, 'x'));
  EXPECT_EQ(m_buffer[kUpdaterReceiveRoom + 1], kCanary);

  m_input.clear();
  m_log.clear();
  ASSERT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, HELLO, nullptr, 0));
  feed(escaped(answer(HELLO, 0, tBytes(300, 0x11))));
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(m_log.front(), "SLIP Timeout");
  EXPECT_EQ(m_buffer[kUpdaterReceiveRoom + 1], kCanary);
}

TEST_F(tTransportTest, BrokenAnswersAreCountedAndResent) {
  struct Case {
    const char* name;
    tBytes line;
    const char* detail;  // verbose line before "Malformed SLIP packet"
  };
  tBytes badCrc = answer(IV, 0);
  badCrc[5] ^= 0x01;
  tBytes shortLength = answer(IV, 0);
  shortLength[3] = 3;
  const tBytes noStatus = rawPacket(1, IV, {0, 0}, referenceCrc({0, 0}));
  const Case kCases[] = {
      {"checksum", escaped(badCrc), "response cheksum 00000000, expected 00000001\r\n"},
      {"length field", escaped(shortLength), "response true packet size 14 != header's size 13\r\n"},
      {"no status word", escaped(noStatus), nullptr},
      {"two delimiters", {0xC0, 0xC0}, nullptr},
  };
  s_isVerbose = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_log.clear();
    m_sent.clear();
    ASSERT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, IV, nullptr, 0));
    const tBytes request = m_sent;
    m_sent.clear();
    uwMalformedCounter = 0;
    feed(c.line);
    EXPECT_EQ(receive(), kUpdaterInputNone);
    EXPECT_EQ(uwMalformedCounter, 1);
    EXPECT_EQ(count("Malformed SLIP packet"), 1u);
    if (c.detail != nullptr) {
      EXPECT_EQ(count(c.detail), 1u);
    }
    EXPECT_EQ(m_sent, request);
  }
}

TEST_F(tTransportTest, NoiseIsDroppedOneByteATurn) {
  feed({0x00, 0xFF, '\n', 'x'});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_TRUE(m_log.empty());
  EXPECT_TRUE(m_sent.empty());
}

TEST_F(tTransportTest, RequestsThatDoNotFitTheRecordAreNotSent) {
  // Every byte escapes: 2 * 9992 + 16 bytes on the line, more than the record holds.
  const tBytes data(kUpdaterRecordSize / 2, 0xC0);
  EXPECT_FALSE(slipBufferedSendPacket(false, kSlipToDevice, FPGA_META, data.data(),
                                      static_cast<uint16_t>(data.size())));
  EXPECT_FALSE(slipBufferedSendPacket(true, kSlipToDevice, FPGA_META, data.data(),
                                      static_cast<uint16_t>(data.size())));
  EXPECT_TRUE(m_sent.empty());
  // Without escapes it fits.
  const tBytes plain(kUpdaterRecordSize / 2, 0x11);
  EXPECT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, FPGA_META, plain.data(),
                                     static_cast<uint16_t>(plain.size())));
  EXPECT_EQ(m_sent.size(), plain.size() + 10);
}

// In run mode the device's traffic flows around its answers, binary units full of
// delimiters and escapes among them: whatever comes before an answer, the answer is read as
// the AT line it is, and nothing is resent for the traffic.
TEST_F(tTransportTest, TrafficBeforeAnAnswerIsNotTakenForItsStart) {
  struct Case {
    const char* name;
    tBytes traffic;
  };
  const Case kCases[] = {
      {"delimiter and binary", {0xC0, 0x01, 0x15, 0xDB, 0xDC, 0x00, 0x7E, 0xC0, 0x10}},
      {"delimiter and text", {0xC0, 'P', 'F', 'L'}},
      {"escape", {0xDB, 0xDD}},
      {"'A' and binary", {'A', 0x93, 0xC0, 0x05}},
      {"'A' and text", {'A', 'D', 'S', 'B'}},
      {"'L' and text", {'L', 'X', 'R', ','}},
      {"text line", {'$', 'G', 'P', 'Z', 'D', 'A', ',', '\r', '\n'}},
  };
  s_isVerbose = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    m_log.clear();
    m_input.clear();
    serialBufferedWriteStr("AT+BOOT?\r\n");
    m_sent.clear();
    feed(c.traffic);
    feedText("AT+BOOT=0\r\n");
    // Text of the traffic may come as lines of its own; the answer follows them.
    std::string line;
    for (int turn = 0; turn < 40 && line.compare(0, 3, "AT+") != 0; ++turn) {
      if (receive() == kUpdaterInputAtLine) line = reinterpret_cast<char*>(m_buffer);
    }
    EXPECT_EQ(line, "AT+BOOT=0") << testing::PrintToString(m_log);
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(count("Resending last packet"), 0u);
    EXPECT_EQ(count("SLIP Timeout"), 0u);
  }
}

// An answer counts only for the request on the line: another command's answer, a second
// answer, an answer while an AT text is on the line, an AT error while a packet is.
TEST_F(tTransportTest, AnswersCountOnlyForTheRequestOnTheLine) {
  s_isVerbose = true;
  ASSERT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, PROGRAM_BEGIN, nullptr, 0));
  m_sent.clear();
  feedAnswer(PROGRAM_FINISH, 0);
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(count("Ignored an answer to 13: it answers no request on the line"), 1u);
  EXPECT_FALSE(slipBufferedRequest().isAnswered);
  feedText("AT+ERROR\r\n");
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(receive(), kUpdaterInputNone);  // the LF
  feedAnswer(PROGRAM_BEGIN, 0);
  EXPECT_EQ(receive(), kUpdaterInputPacket);
  feedAnswer(PROGRAM_BEGIN, 0);
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(count("Ignored a repeated answer to 11"), 1u);
  // A refusal that repeats the answer ends nothing either.
  feedAnswer(PROGRAM_BEGIN, 2);
  EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_TRUE(m_sent.empty());
  EXPECT_EQ(count("Resending last packet"), 0u);

  serialBufferedWriteStr("AT+LOCK=1\r\n");
  feedAnswer(PROGRAM_BEGIN, 0);
  for (int turn = 0; turn < 20 && !m_input.empty(); ++turn) EXPECT_EQ(receive(), kUpdaterInputNone);
  EXPECT_EQ(count("Malformed SLIP packet"), 0u);
}

// A request sent twice may be answered twice: its answer waits for the second one, or for a
// quiet line, so that the second is never taken for the answer to the next request.
TEST_F(tTransportTest, AnswerToARequestSentTwiceWaitsForItsRepeat) {
  for (bool repeated : {true, false}) {
    SCOPED_TRACE(repeated ? "second answer comes" : "line stays quiet");
    ASSERT_TRUE(slipBufferedSendPacket(false, kSlipToDevice, PC_SLIP_UC_PROGRAM_DATA, nullptr, 0));
    ASSERT_TRUE(slipBufferedResendPacket(false));
    EXPECT_EQ(slipBufferedRequest().transmissions, 2);
    feedAnswer(PC_SLIP_UC_PROGRAM_DATA, 0);
    EXPECT_EQ(receive(), kUpdaterInputNone);
    EXPECT_TRUE(slipBufferedRequest().isAnswered);
    if (repeated) feedAnswer(PC_SLIP_UC_PROGRAM_DATA, 0);
    ASSERT_EQ(receive(), kUpdaterInputPacket);
    EXPECT_EQ(slipGetCmd(m_buffer), PC_SLIP_UC_PROGRAM_DATA);
    EXPECT_TRUE(m_input.empty());
    EXPECT_EQ(receive(), kUpdaterInputNone);  // given once
  }
}

}  // namespace
