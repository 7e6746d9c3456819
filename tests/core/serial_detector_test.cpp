// The port probe against the simulated device on a real pseudo-terminal (strict rates, so a
// request at the wrong rate is never heard), and against a scripted far end on a bare
// pseudo-terminal for answers the simulator does not give.
#include "serial_detector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/devsim_process.h"
#include "proto/slip_reference.h"
#include "test_clock.h"

namespace {

using nTestDevsim::tDevsimProcess;
using tDef = tSerialDetector::tSerialDef;
using nTestSlip::putLe32;
using nTestSlip::referenceCrc;
using nTestSlip::tBytes;

// Passed to packetLine as its first argument for every frame the scripted bootloader sends back.
constexpr uint8_t kSlipDirFromDevice = 1;

// lastProbe and nowNs count nanoseconds, so milliseconds are scaled by this before use.
constexpr int64_t kNsPerMs = 1000000;
// Older than the minimum interval between two probes of a port.
constexpr int64_t kLongAgoNs = 5000 * kNsPerMs;

// detectPort returns a record unchanged when its last probe is too recent (a fresh record
// included), so the record is aged 5 s first to force a real probe on the real clock.
tDef probeNow(std::string const& port, int baud) {
  tDef def(port);
  def.baud = baud;
  def.lastProbe = tSerialDetector::nowNs() - kLongAgoNs;
  return tSerialDetector().detectPort(def);
}

// ---- port list

TEST(SerialDetectorPorts, RemoteManagementConsolesAreNotOffered) {
  // Only the two entries whose description carries the console's exact text are dropped; the
  // lowercase one on ttyS2 is kept, so the match is case-sensitive.
  const std::vector<serial::PortInfo> ports = {
      {"/dev/ttyS0", "Intel(R) Active Management Technology - SOL (COM3)", "PCI VID:PID=8086:a13d"},
      {"/dev/ttyUSB0", "USB Serial", "USB VID:PID=0403:6015"},
      {"/dev/ttyS1", "Active Management Technology", "n/a"},
      {"/tmp/devsim/port", "Extra port", "n/a"},
      {"/dev/ttyS2", "active management technology", "n/a"},  // not the console's text
  };
  // The names come back in input order, and an empty list gives an empty result.
  EXPECT_EQ(tSerialDetector::offeredPortNames(ports),
            (std::vector<std::string>{"/dev/ttyUSB0", "/tmp/devsim/port", "/dev/ttyS2"}));
  EXPECT_TRUE(tSerialDetector::offeredPortNames({}).empty());
}

// The extra port reaches the list only through the environment variable, so the test sets it for
// the two queries and then restores it.
TEST(SerialDetectorPorts, ListsASimulatedDeviceAndReportsTheAnswer) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  // getenv may point into storage that setenv overwrites, so the old value is copied into `saved`
  // before the variable changes.
  const char* const previous = std::getenv("TRAVONEL_EXTRA_PORTS");
  const std::string saved = previous != nullptr ? previous : "";
  setenv("TRAVONEL_EXTRA_PORTS", devsim.link().c_str(), 1);
  int answered = 0;
  // The callback counts its calls: one query must call it exactly once.
  const std::vector<std::string> names = tSerialDetector().queryPortNames([&] { ++answered; });
  // Leaving out the callback must not change the list that is found.
  const std::vector<std::string> withoutCallback = tSerialDetector().queryPortNames();
  // The variable is restored before any check, so later tests see the environment as it was, unset
  // included.
  if (previous != nullptr) {
    setenv("TRAVONEL_EXTRA_PORTS", saved.c_str(), 1);
  } else {
    unsetenv("TRAVONEL_EXTRA_PORTS");
  }
  EXPECT_NE(std::find(names.begin(), names.end(), devsim.link()), names.end());
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(withoutCallback, names);
}

// ---- when a port is probed at all

// On a clock that stands still, so the edges are exact.
TEST(SerialDetectorProbe, RecentOrFutureProbeReturnsTheRecordUnchanged) {
  // lastProbeAgo is subtracted from the clock's time, so each case lands on a known side of the
  // 1.2 s edge.
  struct Case {
    const char* name;
    std::chrono::nanoseconds lastProbeAgo;  // negative: in the future
    bool probed;
  };
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const Case kCases[] = {
      {"probed 1.0 s ago", milliseconds(1000), false},
      {"probed just under 1.2 s ago", milliseconds(1200) - nanoseconds(1), false},
      {"clock reads earlier than the last probe", -milliseconds(60000), false},
      {"probed 1.2 s ago", milliseconds(1200), true},
      {"probed 2 s ago", milliseconds(2000), true},
  };
  // The detector gets this clock, so its idea of now equals `now` exactly and the 1.2 s edge can
  // be hit to the nanosecond.
  tTestClock clock;
  // Same scale as lastProbe: nanoseconds since the epoch of the clock's wall time.
  const int64_t now =
      std::chrono::duration_cast<nanoseconds>(clock.wallNow().time_since_epoch()).count();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tDef def("/nonexistent/travonel-port");
    def.serialNumber = "06-000123";
    def.deviceName = "Scanning...";
    def.baud = 921600;
    def.found = true;
    def.bootloader = true;
    // With a negative interval, for example -60000 ms, lastProbe is now plus 60 s, a probe in the
    // future.
    def.lastProbe = now - c.lastProbeAgo.count();
    // A fresh detector on the test clock; the port path does not exist, so a real probe fails to
    // open.
    const tDef result = tSerialDetector(clock).detectPort(def);
    EXPECT_EQ(result.port, def.port);
    if (!c.probed) {
      EXPECT_EQ(result.serialNumber, def.serialNumber);
      EXPECT_EQ(result.deviceName, def.deviceName);
      EXPECT_EQ(result.baud, def.baud);
      EXPECT_EQ(result.found, def.found);
      EXPECT_EQ(result.bootloader, def.bootloader);
      EXPECT_EQ(result.lastProbe, def.lastProbe);
    } else {
      // A port that does not open: no device, everything cleared.
      EXPECT_EQ(result.serialNumber, "");
      EXPECT_EQ(result.deviceName, "");
      EXPECT_EQ(result.baud, 115200);
      EXPECT_FALSE(result.found);
      EXPECT_FALSE(result.bootloader);
      // A probe that ran stamps the record with the clock's time even though it found nothing.
      EXPECT_EQ(result.lastProbe, now);
    }
  }
}

TEST(SerialDetectorProbe, NewRecordIsNotProbedAtOnce) {
  const tDef def("/nonexistent/travonel-port");
  // A new record starts at 115200 baud with a lastProbe value that detectPort treats as too
  // recent.
  EXPECT_EQ(def.baud, 115200);
  const tDef result = tSerialDetector().detectPort(def);
  EXPECT_EQ(result.lastProbe, def.lastProbe);
}

// ---- against the simulated device

TEST(SerialDetectorDevsim, Table) {
  // recordBaud is the rate in the record before the probe; baud, found, bootloader and the names
  // are what the probe must report.
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool silent;
    int recordBaud;
    bool found;
    bool bootloader;
    const char* serialNumber;
    const char* deviceName;
    int baud;
    const char* modeAfter;
  };
  // From these cases, run-baud 0, 1 and 2 correspond to 115200, 921600 and 3000000. A wrong rate
  // in the record, such as 3000000 for a device at 115200, is still corrected by the probe.
  const Case kCases[] = {
      {"run mode at 115200",
       {"--run-baud", "0"},
       false,
       115200,
       true,
       false,
       "06-000123",
       "NX-50",
       115200,
       "run"},
      {"run mode at 921600",
       {"--run-baud", "1", "--device", "QL-2"},
       false,
       115200,
       true,
       false,
       "06-000123",
       "QL-2",
       921600,
       "run"},
      {"run mode at 3000000",
       {"--run-baud", "2", "--serial", "07-000042"},
       false,
       115200,
       true,
       false,
       "07-000042",
       "NX-50",
       3000000,
       "run"},
      {"run mode at 115200, record says 3000000",
       {"--run-baud", "0"},
       false,
       3000000,
       true,
       false,
       "06-000123",
       "NX-50",
       115200,
       "run"},
      {"configuration mode, runs at 921600",
       {"--mode", "config", "--run-baud", "1"},
       false,
       921600,
       true,
       false,
       "06-000123",
       "NX-50",
       921600,
       "run"},
      {"configuration mode, record says 3000000",
       {"--mode", "config", "--run-baud", "2"},
       false,
       3000000,
       true,
       false,
       "06-000123",
       "NX-50",
       3000000,
       "run"},
      {"bootloader with a hello",
       {"--mode", "boot", "--product-id", "2", "--hardware-id", "1"},
       false,
       115200,
       true,
       true,
       "0201xxxxxx",
       "",
       115200,
       "boot"},
      {"silent port", {"--run-baud", "1"}, true, 921600, false, false, "", "", 115200, "run"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the strict-rate flag, and its own options are appended after it.
    std::vector<std::string> options = {"--strict-baud"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    tDevsimProcess devsim(options);
    ASSERT_TRUE(devsim.started());
    // A silenced device answers nothing, so the probe finds nothing and resets the rate to 115200.
    if (c.silent) {
      ASSERT_EQ(devsim.command("silence on"), "ok");
    }
    const tDef result = probeNow(devsim.link(), c.recordBaud);
    EXPECT_EQ(result.port, devsim.link());
    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(result.bootloader, c.bootloader);
    EXPECT_EQ(result.serialNumber, c.serialNumber);
    EXPECT_EQ(result.deviceName, c.deviceName);
    EXPECT_EQ(result.baud, c.baud);
    // Configuration-mode devices must be back in run mode after the probe, while a bootloader
    // stays in boot.
    EXPECT_EQ(devsim.status("mode"), c.modeAfter);
  }
}

// A record that last found its device in the bootloader, probed once the device runs again
// (the same record, here carried over to a port whose device runs): nothing of the bootloader
// stays.
TEST(SerialDetectorDevsim, EachProbeStartsTheRecordAfresh) {
  tDevsimProcess inBootloader({"--strict-baud", "--mode", "boot", "--product-id", "2", "--hardware-id", "1"});
  ASSERT_TRUE(inBootloader.started());
  // This first probe leaves bootloader set and a serial number built from the hello ids.
  tDef record = probeNow(inBootloader.link(), 115200);
  ASSERT_TRUE(record.found);
  ASSERT_TRUE(record.bootloader);

  tDevsimProcess running({"--strict-baud", "--run-baud", "1"});
  ASSERT_TRUE(running.started());
  record.port = running.link();
  // The first probe stamped lastProbe with the current time; without aging it again, detectPort
  // would return the bootloader record unchanged.
  record.lastProbe = tSerialDetector::nowNs() - kLongAgoNs;
  const tDef result = tSerialDetector().detectPort(record);
  EXPECT_TRUE(result.found);
  EXPECT_FALSE(result.bootloader);
  EXPECT_EQ(result.serialNumber, "06-000123");
  EXPECT_EQ(result.baud, 921600);
}

// A port already opened by another holder must read as no device.
TEST(SerialDetectorDevsim, PortHeldByAnotherIsNoDevice) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  serial::Serial holder(devsim.link(), 115200, serial::Timeout());
  const tDef result = probeNow(devsim.link(), 115200);
  EXPECT_FALSE(result.found);
  EXPECT_EQ(result.serialNumber, "");
  // The probe sends nothing at all to a port it cannot open.
  EXPECT_EQ(devsim.received(), "");
}

// ---- against a scripted far end

// A SLIP frame as the bootloader sends it.
std::string slipFrame(tBytes const& data, uint32_t checksum, uint16_t lengthField) {
  // The checksum and the length field are separate parameters, so a case can make either one
  // disagree with the data.
  return nTestSlip::packetLine(kSlipDirFromDevice, 0, data, checksum, lengthField);
}

// The hello answer: status 0, then the 80-byte record with product and hardware id.
tBytes helloData(uint32_t productId, uint32_t hardwareId) {
  // Layout: a 4-byte status, then an 80-byte record with the protocol word at its start and the
  // two ids 20 bytes in, so the ids sit at bytes 24 to 31 of the 84-byte result.
  constexpr size_t kStatusBytes = 4;
  constexpr size_t kIdsAt = 20;  // where the record holds the product id, then the hardware id
  constexpr size_t kRecordBytes = 80;
  tBytes data;
  putLe32(data, 0);  // status
  putLe32(data, 4);  // protocol
  // Pads with zeros up to byte 24, where the product id goes.
  data.resize(kStatusBytes + kIdsAt, 0);
  putLe32(data, productId);
  putLe32(data, hardwareId);
  // Pads the tail to 84 bytes, so the length field of a good hello is 84.
  data.resize(kStatusBytes + kRecordBytes, 0);
  return data;
}

// The checksum and length are taken from the data itself, giving a hello the detector should
// accept.
std::string goodHello(uint32_t productId, uint32_t hardwareId) {
  const tBytes data = helloData(productId, hardwareId);
  return slipFrame(data, referenceCrc(data), static_cast<uint16_t>(data.size()));
}

// A device on a bare pseudo-terminal: text lines are answered by `answer`, a SLIP frame by
// `hello`; while `stream` is set it sends filler bytes without end.
class tScriptedPort {
 public:
  using tAnswer = std::function<std::string(std::string const& line)>;
  // Limits the filler stream, so a probe that never stops reading still ends.
  static constexpr auto kMaxStream = std::chrono::seconds(20);  // a failing test still ends

  tScriptedPort(tAnswer answer, std::string hello, bool stream = false)
      : m_answer(std::move(answer)), m_hello(std::move(hello)), m_stream(stream) {
    // Non-blocking, so a full write returns at once and send retries instead of hanging.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    m_path = name;
    // Held open so the master never sees a hang-up between two probe attempts.
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios settings;
    if (m_slave < 0 || tcgetattr(m_slave, &settings) != 0) throw std::runtime_error("no slave");
    // Raw mode turns off echo and CR/LF translation, so bytes pass through unchanged in both
    // directions.
    cfmakeraw(&settings);
    tcsetattr(m_slave, TCSANOW, &settings);
    // Started last, once every member the loop reads has been set up.
    m_thread = std::thread([this] { loop(); });
  }
  // The loop is joined before the descriptors close, so it never polls or writes a closed one.
  ~tScriptedPort() {
    m_stop = true;
    m_thread.join();
    ::close(m_slave);
    ::close(m_master);
  }
  std::string const& path() const { return m_path; }
  // Returns a copy under the lock, because the loop thread appends lines while the test reads
  // them.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  bool received(std::string const& line) {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  // Retries partial writes every 1 ms, and gives up once m_stop is set so the destructor's join
  // cannot hang on a full terminal.
  void send(std::string const& bytes) {
    size_t done = 0;
    while (done < bytes.size() && !m_stop) {
      const ssize_t count = ::write(m_master, bytes.data() + done, bytes.size() - done);
      if (count > 0) {
        done += static_cast<size_t>(count);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }

  // Bytes inside a SLIP frame are ignored until its closing 0xC0, which triggers the scripted
  // hello. Outside a frame, 0xC0 opens one, CR is dropped, and LF completes a line.
  void take(char c) {
    if (m_inFrame) {
      if (c != '\xC0') return;
      m_inFrame = false;
      if (!m_hello.empty()) send(m_hello);
      return;
    }
    if (c == '\xC0') {
      m_inFrame = true;
      return;
    }
    if (c == '\r') return;
    if (c != '\n') {
      m_line += c;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Each line is recorded before it is answered, so received() also sees lines that get no
      // reply.
      m_lines.push_back(m_line);
    }
    // A serial-number request ends the filler stream, so its answer is not lost in noise.
    if (m_line == "AT+SERIAL_NUMBER?") m_stream = false;
    const std::string answer = m_answer(m_line);
    m_line.clear();
    // An empty answer means total silence, not an empty line.
    if (!answer.empty()) send(answer + "\r\n");
  }

  void loop() {
    // The 20 s cap runs from the thread's start, not from the start of the stream.
    const auto streamEnd = std::chrono::steady_clock::now() + kMaxStream;
    while (!m_stop) {
      if (m_stream && m_streamStarted && std::chrono::steady_clock::now() < streamEnd) {
        send(std::string(64, 'U'));
      }
      struct pollfd entry = {m_master, POLLIN, 0};
      // A 5 ms poll lets the loop notice m_stop, and keeps streaming, while no input arrives.
      if (poll(&entry, 1, 5) <= 0 || (entry.revents & POLLIN) == 0) continue;
      char chunk[256];
      const ssize_t count = ::read(m_master, chunk, sizeof chunk);
      for (ssize_t i = 0; i < count; ++i) {
        // A 0xC0 that arrives inside a frame is that frame's closing byte, so the noise starts
        // only once the first SLIP frame the detector sends is complete.
        if (chunk[i] == '\xC0' && m_inFrame) m_streamStarted = true;  // after the hello request
        take(chunk[i]);
      }
    }
  }

  tAnswer m_answer;
  std::string m_hello;
  std::atomic<bool> m_stream;
  // m_streamStarted, m_line and m_inFrame are touched only by the loop thread; m_lines is shared
  // with the test under m_mutex.
  bool m_streamStarted = false;
  int m_master = -1;
  int m_slave = -1;
  std::string m_path;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  std::string m_line;
  bool m_inFrame = false;
};

// A device in configuration mode whose BAUDRATE answer is given; not a bootloader.
tScriptedPort::tAnswer configDevice(std::string baudAnswer) {
  // Any line outside this script gets AT+ERROR, and CONFIG? always reports configuration mode.
  return [baudAnswer](std::string const& line) -> std::string {
    if (line == "AT+CONFIG=1" || line == "AT+CONFIG=0") return "AT+OK";
    if (line == "AT+CONFIG?") return "AT+CONFIG=1";
    if (line == "AT+SERIAL_NUMBER?") return "AT+SERIAL_NUMBER=77-000001";
    if (line == "AT+BAUDRATE?") return "AT+BAUDRATE=" + baudAnswer;
    if (line == "AT+DEVICE?") return "AT+DEVICE=QL-1";
    if (line == "AT+BOOT?") return "AT+BOOT=0";
    return "AT+ERROR";
  };
}

// A bootloader: it answers BOOT with `bootAnswer` and SERIAL_NUMBER with `serialAnswer`.
tScriptedPort::tAnswer bootDevice(std::string bootAnswer, std::string serialAnswer) {
  // Only BOOT and SERIAL_NUMBER are answered; every other line, the configuration commands
  // included, gets AT+ERROR.
  return [bootAnswer, serialAnswer](std::string const& line) -> std::string {
    if (line == "AT+BOOT?") return bootAnswer;
    if (line == "AT+SERIAL_NUMBER?") return serialAnswer;
    return "AT+ERROR";
  };
}

TEST(SerialDetectorScripted, BaudAnswers) {
  struct Case {
    const char* name;
    const char* baudAnswer;
    bool found;
    int baud;
    bool bootloaderAsked;
  };
  // Answers 0, 1 and 2 map to 115200, 921600 and 3000000. Index 5 is read but is not a run rate,
  // so the bootloader is asked; text that yields no number ends the probe.
  const Case kCases[] = {
      {"index 1", "1", true, 921600, false},
      {"a number with text after it reads as the number", "2abc", true, 3000000, false},
      {"leading blanks are skipped", " 0", true, 115200, false},
      {"index 5 is no run rate: the bootloader is asked", "5", false, 115200, true},
      {"a letter ends the probe at once", "x", false, 115200, false},
      {"empty", "", false, 115200, false},
      {"beyond unsigned long", "99999999999999999999999", false, 115200, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tScriptedPort port(configDevice(c.baudAnswer), "");
    const tDef result = probeNow(port.path(), 115200);
    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(result.baud, c.baud);
    EXPECT_FALSE(result.bootloader);
    // The serial number and device name are kept only when a run rate was found.
    EXPECT_EQ(result.serialNumber, c.found ? "77-000001" : "");
    EXPECT_EQ(result.deviceName, c.found ? "QL-1" : "");
    // The device was returned to run mode whatever it answered.
    EXPECT_TRUE(port.received("AT+CONFIG=0"));
    // BOOT? is sent only after a number that is not a run rate, as in the index-5 case.
    EXPECT_EQ(port.received("AT+BOOT?"), c.bootloaderAsked);
  }
}

TEST(SerialDetectorScripted, Bootloaders) {
  const tBytes data = helloData(2, 1);
  tBytes badData = data;
  // Byte 30 lies in the hardware id (bytes 28 to 31), while the checksum is still that of the
  // unchanged data, so the CRC no longer matches.
  badData[30] ^= 0x01;
  struct Case {
    const char* name;
    std::string bootAnswer;
    std::string serialAnswer;
    std::string hello;
    bool found;
    const char* serialNumber;
  };
  // The serial number is each id in uppercase hex with at least two digits, followed by six x: ids
  // 2 and 1 give 0201xxxxxx. With no usable hello it is ten x.
  const Case kCases[] = {
      {"good hello, no serial number", "AT+BOOT=1", "AT+ERROR", goodHello(2, 1), true,
       "0201xxxxxx"},
      {"space before the line end is trimmed", "AT+BOOT=1 ", "", goodHello(2, 1), true,
       "0201xxxxxx"},
      {"escaped ids", "AT+BOOT=1", "", goodHello(0xC0, 0xDB), true, "C0DBxxxxxx"},
      {"ids above 255 take more digits", "AT+BOOT=1", "", goodHello(0x12C, 1), true, "12C01xxxxxx"},
      {"serial number answered", "AT+BOOT=1", "AT+SERIAL_NUMBER=06-000999", goodHello(2, 1), true,
       "06-000999"},
      {"no hello", "AT+BOOT=1", "", "", true, "xxxxxxxxxx"},
      {"hello with a wrong CRC", "AT+BOOT=1", "",
       slipFrame(badData, referenceCrc(data), static_cast<uint16_t>(data.size())), true,
       "xxxxxxxxxx"},
      {"hello shorter than its length field", "AT+BOOT=1", "",
       slipFrame(data, referenceCrc(data), static_cast<uint16_t>(data.size() + 1)), true,
       "xxxxxxxxxx"},
      {"hello longer than its length field", "AT+BOOT=1", "",
       slipFrame(data, referenceCrc(tBytes(data.begin(), data.end() - 1)),
                 static_cast<uint16_t>(data.size() - 1)),
       true, "xxxxxxxxxx"},
      {"hello too short to hold the ids", "AT+BOOT=1", "",
       slipFrame(tBytes(data.begin(), data.begin() + 28),
                 referenceCrc(tBytes(data.begin(), data.begin() + 28)), 28),
       true, "xxxxxxxxxx"},
      {"a further digit is no bootloader", "AT+BOOT=12", "", goodHello(2, 1), false, ""},
      {"no answer at all", "", "", "", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tScriptedPort port(bootDevice(c.bootAnswer, c.serialAnswer), c.hello);
    const tDef result = probeNow(port.path(), 115200);
    EXPECT_EQ(result.found, c.found);
    // In every case here a found device is a bootloader, and none gets a device name.
    EXPECT_EQ(result.bootloader, c.found);
    EXPECT_EQ(result.serialNumber, c.serialNumber);
    EXPECT_EQ(result.deviceName, "");
    EXPECT_EQ(result.baud, 115200);
  }
}

// The filler begins after the hello request and lasts until the serial number is asked for or 20 s
// pass, yet the probe must still end and report a bootloader with ten x.
TEST(SerialDetectorScripted, EndlessNoiseAfterTheHelloRequestIsBounded) {
  tScriptedPort port(bootDevice("AT+BOOT=1", ""), "", true);
  const tDef result = probeNow(port.path(), 115200);
  EXPECT_TRUE(result.found);
  EXPECT_TRUE(result.bootloader);
  EXPECT_EQ(result.serialNumber, "xxxxxxxxxx");
}

}  // namespace
