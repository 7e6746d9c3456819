// The device helper against the simulated device (modes, rates, AT and SLIP answers), and
// against a scripted far end on a bare pseudo-terminal for answers no device should give.
#include "ui/nx.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/devsim_process.h"
#include "proto/loopback_line.h"
#include "proto/slip_reference.h"
#include "serial.h"

namespace {

using nTestDevsim::tDevsimProcess;
using nTestDevsim::waitUntil;
using nTestSlip::le32;
using nTestSlip::putLe32;
using nTestSlip::referenceCrc;
using nTestSlip::tBytes;

constexpr uint16_t kPortTimeoutMs = 200;
constexpr unsigned kRunBauds[] = {115200, 921600, 3000000};  // BAUDRATE 0, 1, 2

// Lays the words out back to back as little-endian 32-bit values, so five words make a 20-byte
// record; the tables below use the order serial, major, minor, length field, then the fields after
// the 16-byte header.
tBytes hwRecord(std::vector<uint32_t> const& words) {
  tBytes record;
  for (uint32_t word : words) putLe32(record, word);
  return record;
}

// ---- records

TEST(HwParams, Table) {
  constexpr uint32_t kUnset = tHwParams::kUnset;
  constexpr int64_t kUnsetPressure = tHwParams::kUnsetPressure;
  struct Case {
    const char* name;
    tBytes bytes;
    uint32_t sn, major, minor, alvl;
    int64_t pressure;
    uint32_t crc;
  };
  // After the header, minor 0 holds only the CRC at byte 16, minor 1 holds altitude level then CRC
  // at 20, and minor 2 holds altitude level, pressure at 20, and CRC at 24; a field the bytes do
  // not reach reads as unset, and the length field is not used to cut fields off.
  const Case kCases[] = {
      {"minor 0, 20 bytes", hwRecord({7, 1, 0, 0, 0xABCD}), 7, 1, 0, kUnset, kUnsetPressure,
       0xABCD},
      {"minor 1 needs 24 bytes for its CRC", hwRecord({7, 1, 1, 4, 55}), 7, 1, 1, 55,
       kUnsetPressure, kUnset},
      {"minor 1 whole", hwRecord({7, 1, 1, 4, 55, 0x1234}), 7, 1, 1, 55, kUnsetPressure, 0x1234},
      {"minor 2 whole", hwRecord({7, 1, 2, 8, 55, 101325, 0x99}), 7, 1, 2, 55, 101325, 0x99},
      {"minor 2 negative pressure", hwRecord({7, 1, 2, 8, 55, 0xFFFFFFFE, 0x99}), 7, 1, 2, 55, -1,
       0x99},
      {"minor 2 without its CRC", hwRecord({7, 1, 2, 8, 55, 101325}), 7, 1, 2, 55, 101325, kUnset},
      {"length field too small for the fields", hwRecord({7, 1, 2, 0, 55, 101325}), 7, 1, 2, 55,
       101325, kUnset},
      {"header only", hwRecord({7, 1, 2, 8}), 7, 1, 2, kUnset, kUnsetPressure, kUnset},
      {"shorter than the header", tBytes(15, 0), kUnset, kUnset, kUnset, kUnset, kUnsetPressure,
       kUnset},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built straight from the raw bytes, so a 15-byte buffer yields no field at all, not even the
    // serial.
    const tHwParams params(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(params.getSn(), c.sn);
    EXPECT_EQ(params.getMajor(), c.major);
    EXPECT_EQ(params.getMinor(), c.minor);
    EXPECT_EQ(params.getAlvl(), c.alvl);
    EXPECT_EQ(params.getPressure(), c.pressure);
    EXPECT_EQ(params.getCrc(), c.crc);
  }
}

TEST(HwParams, RawPressureAndFormatting) {
  struct Case {
    uint32_t raw;
    int64_t value;
  };
  // A raw word with the top bit set is read as one's complement: 0xFFFFFFFE flips to 1 and gives
  // -1, and 0x80000000 flips to 0x7FFFFFFF and gives -2147483647, while 0xFFFFFFFF comes back
  // unchanged as 4294967295.
  const Case kCases[] = {{0, 0},
                         {0x7FFFFFFF, 2147483647},
                         {0xFFFFFFFE, -1},
                         {0xFFFFFFFF, 4294967295},
                         {0x80000000, -2147483647}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(tHwParams::rawToSigned(c.raw), c.value);
  }
  // -1 and the unset serial and pressure of a default record all print as UNSET, while another
  // negative such as -5 goes through the format string.
  EXPECT_EQ(tHwParams::formatValEx(-1, "%" PRId64), "UNSET");
  const tHwParams unset;
  EXPECT_EQ(tHwParams::formatValEx(unset.getSn(), "%" PRId64), "UNSET");
  EXPECT_EQ(tHwParams::formatValEx(unset.getPressure(), "%" PRId64), "UNSET");
  EXPECT_EQ(tHwParams::formatValEx(101325, "%" PRId64 " Pa"), "101325 Pa");
  EXPECT_EQ(tHwParams::formatValEx(-5, "%" PRId64), "-5");
}

TEST(SlipPacket, EncodesEscapedAndParsesBack) {
  // Data whose CRC-16 bytes need escaping.
  tBytes data;
  // Walks the two-byte values until one has a reference CRC with 0xC0 as its low byte or 0xDB as
  // its high byte, so the encoder must escape bytes it did not get from the data.
  for (unsigned value = 0; value < 0x10000 && data.empty(); ++value) {
    const tBytes candidate = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    const uint16_t crc = referenceCrc(candidate);
    if ((crc & 0xFF) == 0xC0 || (crc >> 8) == 0xDB) data = candidate;
  }
  ASSERT_FALSE(data.empty());
  // Frame-end and escape bytes in the payload itself as well.
  data.insert(data.end(), {0xC0, 0xDB, 0x00});
  const tSlipPacket packet(kSlipFromDevice, 0xC0, true, data);
  const tBytes line = packet.Encode();
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.front(), 0xC0);
  EXPECT_EQ(line.back(), 0xC0);
  // Only the two delimiters remain unescaped, so every inner 0xC0 went out escaped.
  EXPECT_EQ(std::count(line.begin(), line.end(), 0xC0), 2);

  tLoopbackLine loop;
  loop.feed(line);
  tBytes buffer(64);
  // The packet is read back from the loopback line into 63 of the 64 bytes, with 500 ms to arrive;
  // the decoded length is the data plus kSlipOverhead.
  const size_t length = slipWaitForPacket(loop.port(), buffer.data(), 63, 500);
  ASSERT_EQ(length, data.size() + kSlipOverhead);
  // The decoded header carries the CRC as a little-endian word at byte 5.
  EXPECT_EQ(le32(buffer.data() + 5), referenceCrc(data));
  tSlipPacket parsed;
  ASSERT_TRUE(parsed.parseFromDecoded(buffer.data(), length));
  EXPECT_EQ(parsed.getDir(), kSlipFromDevice);
  // Re-encoding the parsed packet gives the same line, so nothing is lost in the round trip.
  EXPECT_EQ(parsed.Encode(), line);
}

TEST(SlipPacket, RejectsWhatIsNotAValidPacket) {
  const tSlipPacket original(kSlipFromDevice, 3, true, tBytes{0, 0, 0, 0, 9});
  tBytes raw = {0xC0, 1, 4, 2, 0};
  putLe32(raw, 0);
  // Bytes 3 and 4 give a length of 2, bytes 5 to 8 a zero CRC, and three data bytes follow, one
  // more than the length says.
  raw.insert(raw.end(), {5, 6, 0xC0});  // length field 2, but one byte more
  struct Case {
    const char* name;
    tBytes bytes;
  };
  const Case kCases[] = {
      {"size differs from the length field", raw},
      {"nine bytes", tBytes(9, 0)},
      {"nothing", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a copy of the original, so comparing encodings shows that a rejected
    // parse leaves the packet as it was.
    tSlipPacket packet = original;
    EXPECT_FALSE(packet.parseFromDecoded(c.bytes));
    EXPECT_EQ(packet.Encode(), original.Encode());
  }
}

TEST(SlipPacket, ResponseParts) {
  // The first four data bytes are read as the little-endian response code 2; the two bytes after
  // them are the response data.
  const tSlipPacket answer(kSlipFromDevice, 0, true, tBytes{2, 0, 0, 0, 0xAA, 0xBB});
  ASSERT_TRUE(answer.getResponseCode().has_value());
  EXPECT_EQ(*answer.getResponseCode(), 2u);
  unsigned length = 0;
  const uint8_t* data = answer.getResponseData(length);
  ASSERT_EQ(length, 2u);
  EXPECT_EQ(data[0], 0xAA);

  // Three bytes cannot hold a response code, so there is no code, and the data pointer is null
  // with its length reset to 0 from 99.
  const tSlipPacket tooShort(kSlipFromDevice, 0, true, tBytes{1, 2, 3});
  EXPECT_FALSE(tooShort.getResponseCode().has_value());
  length = 99;
  EXPECT_EQ(tooShort.getResponseData(length), nullptr);
  EXPECT_EQ(length, 0u);
}

// ---- the AT protocol against the simulated device

TEST(NxDevice, QueriesAndSets) {
  tDevsimProcess devsim({"--mode", "config"});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  tNx nx(serial);

  std::string value = "untouched";
  EXPECT_TRUE(nx.queryCmd("SERIAL_NUMBER", value));
  EXPECT_EQ(value, "06-000123");
  value = "untouched";
  // A failed query leaves the caller's string alone.
  EXPECT_FALSE(nx.queryCmd("NO_SUCH_KEY", value));  // answered "AT+ERROR"
  EXPECT_EQ(value, "untouched");
  bool flag = false;
  // The simulator holds "7000" here, which does not parse as a boolean, so the query fails.
  EXPECT_FALSE(nx.queryCmd("SQUAWK", flag));  // "7000" is no boolean

  EXPECT_TRUE(nx.isInConfig());
  EXPECT_FALSE(nx.isInRun());
  EXPECT_FALSE(nx.isInBoot());
  EXPECT_TRUE(nx.setCmd("SQUAWK", "1234"));
  EXPECT_TRUE(nx.queryCmd("SQUAWK", value));
  EXPECT_EQ(value, "1234");
  EXPECT_FALSE(nx.setCmd("BAUDRATE", "7"));
  EXPECT_TRUE(nx.execCmd("LOCK=0", {}));
  // Arguments are joined to the command with commas, as the text the simulator received shows.
  EXPECT_FALSE(nx.execCmd("SQUAWK", {"1", "2"}));
  EXPECT_NE(devsim.received().find("AT+SQUAWK,1,2\r\n"), std::string::npos);
}

TEST(NxDevice, RunToConfigAndBackAtEveryRunRate) {
  for (unsigned index = 0; index < 3; ++index) {
    const unsigned runBaud = kRunBauds[index];
    SCOPED_TRACE(runBaud);
    // With strict baud the simulator only answers at its own run rate, so the port is opened at
    // the rate with the same index.
    tDevsimProcess devsim({"--strict-baud", "--run-baud", std::to_string(index)});
    ASSERT_TRUE(devsim.started());
    tSerial serial(devsim.link(), static_cast<int>(runBaud), kPortTimeoutMs);
    tNx nx(serial);
    EXPECT_TRUE(nx.isInRun());

    ASSERT_TRUE(nx.runToConfig());
    EXPECT_EQ(devsim.status("mode"), "config");
    // Leaving run mode moves the port to the configuration rate; going back below restores the run
    // rate.
    EXPECT_EQ(serial.getBaud(), tNx::kConfigBaud);
    EXPECT_TRUE(nx.setCmd("IDENT", "H10TEST"));
    std::string value;
    EXPECT_TRUE(nx.queryCmd("IDENT", value));
    EXPECT_EQ(value, "H10TEST");

    EXPECT_TRUE(nx.configToRun());
    EXPECT_EQ(devsim.status("mode"), "run");
    EXPECT_EQ(serial.getBaud(), runBaud);
    EXPECT_TRUE(nx.isInRun());
  }
}

TEST(NxDevice, AlreadyInConfigAtTheConfigRateWritesNothing) {
  tDevsimProcess devsim({"--strict-baud", "--mode", "config", "--run-baud", "1"});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  tNx nx(serial);
  ASSERT_TRUE(nx.runToConfig());
  // The device already answered in configuration mode at this rate, so no switch command was sent.
  EXPECT_EQ(devsim.received().find("AT+CONFIG=1"), std::string::npos);
  // Nothing was saved, so the port stays where its owner put it.
  EXPECT_TRUE(nx.configToRun());
  EXPECT_EQ(serial.getBaud(), 115200u);
  EXPECT_EQ(devsim.status("mode"), "run");
}

TEST(NxDevice, DeviceLeftInConfigIsFoundFromTheRunRate) {
  tDevsimProcess devsim({"--strict-baud", "--mode", "config", "--run-baud", "2"});
  ASSERT_TRUE(devsim.started());
  // The port starts at the run rate although the device sits in configuration mode; runToConfig
  // still ends at the configuration rate, and configToRun returns the port to 3000000.
  tSerial serial(devsim.link(), 3000000, kPortTimeoutMs);
  tNx nx(serial);
  ASSERT_TRUE(nx.runToConfig());
  EXPECT_EQ(serial.getBaud(), tNx::kConfigBaud);
  EXPECT_TRUE(nx.configToRun());
  EXPECT_EQ(devsim.status("mode"), "run");
  EXPECT_EQ(serial.getBaud(), 3000000u);
}

TEST(NxDevice, SilentDeviceLeavesThePortAtItsRunRate) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "1"});
  ASSERT_TRUE(devsim.started());
  ASSERT_EQ(devsim.command("silence on"), "ok");
  tSerial serial(devsim.link(), 921600, kPortTimeoutMs);
  tNx nx(serial);
  // With no answer the switch fails and the port is not left at another rate.
  EXPECT_FALSE(nx.runToConfig());
  EXPECT_EQ(serial.getBaud(), 921600u);
  EXPECT_TRUE(nx.configToRun());  // not in configuration mode: nothing to leave
  EXPECT_EQ(serial.getBaud(), 921600u);
}

TEST(NxDevice, QueryReopensALostPort) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  ASSERT_EQ(devsim.command("unplug"), "ok");
  char buffer[8];
  // Reads fail once the simulator has dropped the link; after the replug the same tSerial object
  // must serve the query.
  ASSERT_TRUE(waitUntil([&] { return serial.read(buffer, sizeof buffer) < 0; }));
  ASSERT_EQ(devsim.command("replug"), "ok");
  tNx nx(serial);
  std::string value;
  EXPECT_TRUE(nx.queryCmd("DEVICE", value));
  EXPECT_EQ(value, "NX-50");
}

// ---- bootloader and binary records

TEST(NxDevice, BootloaderRecordsExchange) {
  // The serial "06-000123" given here comes back below as the number 6000123.
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "1", "--serial", "06-000123"});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 921600, kPortTimeoutMs);
  tNx nx(serial);
  ASSERT_TRUE(nx.toBoot());
  EXPECT_EQ(devsim.status("mode"), "boot");

  // The record's type belongs to the firmware updater: here it is just its 80 bytes.
  alignas(8) unsigned char helloBytes[tNx::kHelloRecordSize];
  // Bytes the hello answer does not write keep 0xEE, which the older-bootloader test checks.
  std::memset(helloBytes, 0xEE, sizeof helloBytes);
  ASSERT_TRUE(nx.getHelloData(*reinterpret_cast<_tHelloDataV4*>(helloBytes)));
  EXPECT_EQ(le32(helloBytes), 4u);  // protocol id
  EXPECT_STREQ(reinterpret_cast<char*>(helloBytes + 8), "1.2.3");
  EXPECT_EQ(le32(helloBytes + 20), 2u);  // product id
  EXPECT_EQ(le32(helloBytes + 24), 2u);  // hardware id
  EXPECT_EQ(le32(helloBytes + 76), 0u);  // no device behind it

  tHwParams params;
  ASSERT_TRUE(nx.getHwParams(params));
  EXPECT_EQ(params.getSn(), 6000123u);
  EXPECT_EQ(params.getMajor(), 1u);
  EXPECT_EQ(params.getMinor(), 2u);
  EXPECT_EQ(params.getAlvl(), 0u);
  EXPECT_EQ(params.getPressure(), 101325);
  // The CRC covers the six words in front of it, the first 24 bytes of a minor 2 record.
  EXPECT_EQ(params.getCrc(), referenceCrc(hwRecord({6000123, 1, 2, 8, 0, 101325})));

  // The first argument is a byte offset into the record: 16 is the altitude level and 20 the
  // pressure.
  EXPECT_TRUE(nx.setHwParam(16, 42u));          // altitude level
  EXPECT_TRUE(nx.setHwParam(20, 0xFFFFFFFEu));  // pressure -1 in one's complement
  ASSERT_TRUE(nx.getHwParams(params));
  EXPECT_EQ(params.getAlvl(), 42u);
  EXPECT_EQ(params.getPressure(), -1);

  // Dropping to minor 1 rebuilds the record with length field 4, keeping the altitude level,
  // losing the pressure, and taking a CRC over five words.
  ASSERT_TRUE(nx.setHwParamMajorMinor(3, 1));
  ASSERT_TRUE(nx.getHwParams(params));
  EXPECT_EQ(params.getMajor(), 3u);
  EXPECT_EQ(params.getMinor(), 1u);
  EXPECT_EQ(params.getAlvl(), 42u);
  EXPECT_EQ(params.getPressure(), tHwParams::kUnsetPressure);
  EXPECT_EQ(params.getCrc(), referenceCrc(hwRecord({6000123, 3, 1, 4, 42})));

  EXPECT_FALSE(nx.setHwParam(1000, 1u));  // refused: beyond the record

  ASSERT_TRUE(nx.bootToRun());
  EXPECT_EQ(devsim.status("mode"), "run");
  // Back in run mode the port is at the run rate 921600 again.
  EXPECT_EQ(serial.getBaud(), 921600u);
}

TEST(NxDevice, HelloOfAnOlderBootloaderKeepsTheRest) {
  tDevsimProcess devsim({"--mode", "boot", "--boot-protocol", "3"});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  tNx nx(serial);
  EXPECT_TRUE(nx.isInBoot());
  alignas(8) unsigned char helloBytes[tNx::kHelloRecordSize];
  std::memset(helloBytes, 0xEE, sizeof helloBytes);
  // A protocol 3 bootloader writes less of the record, so byte 76 still holds the 0xEE fill.
  ASSERT_TRUE(nx.getHelloData(*reinterpret_cast<_tHelloDataV4*>(helloBytes)));
  EXPECT_EQ(le32(helloBytes), 3u);
  EXPECT_EQ(le32(helloBytes + 76), 0xEEEEEEEEu);
}

TEST(NxDevice, NoSlipAnswerOutsideTheBootloader) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  tNx nx(serial);
  tHwParams params;
  EXPECT_FALSE(nx.getHwParams(params));
  // A failed read leaves the record unset.
  EXPECT_EQ(params.getSn(), tHwParams::kUnset);
}

// ---- answers a device should not give, from a scripted far end

// Answers every line it receives with the same text.
class tScriptedDevice {
 public:
  explicit tScriptedDevice(std::string answer) : m_answer(std::move(answer)) {
    // The master end stays here and the slave path is what tSerial opens; any failing step throws,
    // so a test never runs against a half-made terminal.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    m_path = name;
    // The thread starts only once the master and path are ready, since loop reads m_master.
    m_thread = std::thread([this] { loop(); });
  }
  // Stops and joins the thread before closing the master, so loop never polls a closed descriptor.
  ~tScriptedDevice() {
    m_stop = true;
    m_thread.join();
    ::close(m_master);
  }
  std::string const& path() const { return m_path; }
  int lines() const { return m_lines; }

 private:
  void loop() {
    while (!m_stop) {
      struct pollfd entry = {m_master, POLLIN, 0};
      // The 20 ms poll timeout bounds how long the destructor waits for m_stop to be seen.
      if (poll(&entry, 1, 20) <= 0 || (entry.revents & POLLIN) == 0) continue;
      char chunk[256];
      const ssize_t count = ::read(m_master, chunk, sizeof chunk);
      // One answer per newline received, each counted in m_lines; a failed read returns -1 and
      // gives no iterations.
      for (ssize_t i = 0; i < count; ++i) {
        if (chunk[i] != '\n') continue;
        ++m_lines;
        const std::string line = m_answer + "\r\n";
        // A failing write ends the loop for good.
        if (::write(m_master, line.data(), line.size()) < 0) return;
      }
    }
  }

  std::string m_answer;
  std::string m_path;
  int m_master = -1;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_lines{0};
  std::thread m_thread;
};

TEST(NxAnswers, Table) {
  struct Case {
    const char* name;
    std::string answer;
    bool answered;
    std::string value;
    bool inConfig;
    bool inRun;
  };
  const Case kCases[] = {
      {"configuration mode", "AT+CONFIG=1", true, "1", true, false},
      {"run mode", "AT+CONFIG=0", true, "0", false, true},
      {"empty value", "AT+CONFIG=", true, "", false, false},
      {"two digits", "AT+CONFIG=01", true, "01", false, false},
      {"value with spaces", "AT+CONFIG=a b", true, "a b", false, false},
      {"another key", "AT+BOOT=1", false, "", false, false},
      {"no prefix", "CONFIG=1", false, "", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tScriptedDevice device(c.answer);
    tSerial serial(device.path(), 115200, kPortTimeoutMs);
    tNx nx(serial);
    std::string value = "untouched";
    // Only an answer starting "AT+CONFIG=" counts, whatever follows, even nothing or spaces;
    // another key or a missing prefix is no answer.
    EXPECT_EQ(nx.queryCmd("CONFIG", value), c.answered);
    EXPECT_EQ(value, c.answered ? c.value : "untouched");
    // Without an answer every attempt is made.
    if (!c.answered) {
      // Each attempt writes one line, so the far end counts ten.
      EXPECT_EQ(device.lines(), 10);
    }
    // Configuration mode needs exactly "1" and run mode exactly "0"; an empty value or "01" is
    // neither.
    EXPECT_EQ(nx.isInConfig(), c.inConfig);
    EXPECT_EQ(nx.isInRun(), c.inRun);
  }
}

}  // namespace
