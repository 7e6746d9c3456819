#include "serial_detector.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "proto/crc.h"
#include "proto/slip.h"
#include "serial.h"
#include "ui/nx.h"

namespace {

constexpr uint16_t kPortTimeoutMs = 200;
constexpr int kRunBauds[] = {115200, 921600, 3000000};  // BAUDRATE 0, 1, 2
constexpr size_t kRunBaudCount = sizeof kRunBauds / sizeof kRunBauds[0];
constexpr int kConfigRequestRepeats = 3;  // the first may be lost while the device is busy
constexpr int kConfigRequestGapMs = 20;
constexpr int kConfigSettleMs = 100;  // the device answers, then changes its line rate
constexpr int kSingleRead = 0;        // readLine time-out: exactly one attempt

// The bootloader's hello request: direction 0, command 0, no data, checksum 0.
const uint8_t kHelloRequest[] = {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0};
constexpr size_t kSlipHeaderSize = 8;  // direction, command, length, checksum
constexpr size_t kSlipLengthOffset = 2;
constexpr size_t kSlipChecksumOffset = 4;
// The hello's data: a status word, then the record with the product id and the hardware id.
constexpr size_t kHelloProductIdOffset = 24;
constexpr size_t kHelloHardwareIdOffset = 28;
constexpr size_t kHelloMinData = kHelloHardwareIdOffset + 4;
constexpr size_t kHelloMaxData = 256;          // beyond any hello record: no hello at all
constexpr size_t kMaxBytesBeforeHello = 1024;  // line noise before the reply's delimiter
// Every byte of the reply, escapes included, is counted against this.
constexpr size_t kMaxHelloLineBytes =
    kMaxBytesBeforeHello + 2 * (kSlipHeaderSize + kHelloMaxData) + 2;
const char kUnknownSerialNumber[] = "xxxxxxxxxx";
const char kSerialNumberAnswer[] = "AT+SERIAL_NUMBER=";

int64_t wallNs(aClock& clock) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wallNow().time_since_epoch())
      .count();
}

uint32_t readLe32(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

// An unsigned decimal number read as std::stoul reads it, without its exceptions.
bool parseUnsigned(std::string const& text, unsigned long& value) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long number = std::strtoul(start, &end, 10);
  if (end == start || errno == ERANGE) return false;
  value = number;
  return true;
}

// The configuration requests go out at each run rate in turn, the record's first: a device
// running fast never hears a request sent at another rate.
std::vector<int> configAttemptBauds(int recordBaud) {
  std::vector<int> bauds;
  if (std::find(std::begin(kRunBauds), std::end(kRunBauds), recordBaud) != std::end(kRunBauds)) {
    bauds.push_back(recordBaud);
  }
  for (int baud : kRunBauds) {
    if (baud != recordBaud) bauds.push_back(baud);
  }
  return bauds;
}

enum class tConfigOutcome { kNoPort, kNoAnswer, kAnswered, kBadBaudAnswer };

// One attempt to reach the device's configuration mode with requests sent at `requestBaud`.
tConfigOutcome probeConfig(tSerialDetector::tSerialDef& def, int requestBaud, aClock& clock) {
  tSerial serial(def.port, requestBaud, kPortTimeoutMs);
  if (!serial.isOpen()) return tConfigOutcome::kNoPort;
  for (int i = 0; i < kConfigRequestRepeats; ++i) {
    serial.writeLine("AT+CONFIG=1");
    clockSleep(clock, std::chrono::milliseconds(kConfigRequestGapMs));
  }
  clockSleep(clock, std::chrono::milliseconds(kConfigSettleMs));
  // Configuration mode talks at its own rate, whatever the run rate.
  serial.changeBaud(tNx::kConfigBaud);
  serial.flushInput();
  tNx nx(serial, clock);
  if (!nx.isInConfig()) return tConfigOutcome::kNoAnswer;
  if (!nx.queryCmd("SERIAL_NUMBER", def.serialNumber)) {
    nx.configToRun();  // it is in configuration mode: never leave it there
    return tConfigOutcome::kNoAnswer;
  }
  std::string answer;
  if (nx.queryCmd("BAUDRATE", answer)) {
    unsigned long index = 0;
    if (!parseUnsigned(answer, index)) {
      nx.configToRun();
      return tConfigOutcome::kBadBaudAnswer;
    }
    if (index < kRunBaudCount) {
      def.baud = kRunBauds[index];
      def.found = true;
    }
  } else {
    def.baud = tSerialDetector::kDefaultBaud;
    def.found = true;
  }
  if (!nx.queryCmd("DEVICE", def.deviceName)) def.deviceName.clear();
  nx.configToRun();
  return tConfigOutcome::kAnswered;
}

// Reads the reply to the hello request by its length field. True with the reply's data
// (status word and record) when it arrived whole and its CRC matches.
bool readHello(tSerial& serial, std::vector<uint8_t>& data) {
  size_t lineBytes = 0;
  uint8_t byte = 0;
  const auto next = [&] { return ++lineBytes <= kMaxHelloLineBytes && serial.readByte(&byte); };
  do {
    if (!next() || lineBytes > kMaxBytesBeforeHello) return false;
  } while (byte != kSlipEnd);

  std::vector<uint8_t> packet;  // header and data, unescaped
  size_t expected = kSlipHeaderSize;
  for (;;) {
    if (!next()) return false;
    if (byte == kSlipEnd) {
      if (packet.empty()) continue;  // two delimiters in a row: this one opens the reply
      break;
    }
    if (byte == kSlipEsc) {
      if (!next()) return false;
      if (byte == kSlipEscEnd) {
        byte = kSlipEnd;
      } else if (byte == kSlipEscEsc) {
        byte = kSlipEsc;
      } else {
        return false;
      }
    }
    if (packet.size() == expected) return false;  // longer than its length field says
    packet.push_back(byte);
    if (packet.size() == kSlipHeaderSize) {
      const size_t length =
          packet[kSlipLengthOffset] | (size_t{packet[kSlipLengthOffset + 1]} << 8);
      if (length < kHelloMinData || length > kHelloMaxData) return false;
      expected = kSlipHeaderSize + length;
    }
  }
  if (packet.size() != expected) return false;
  const uint16_t length = static_cast<uint16_t>(expected - kSlipHeaderSize);
  const uint16_t crc = crc16(kCrc16Polynomial, kCrc16Initial, &packet[kSlipHeaderSize], length);
  if (crc != readLe32(&packet[kSlipChecksumOffset])) return false;
  data.assign(packet.begin() + kSlipHeaderSize, packet.end());
  return true;
}

// True when a bootloader answered; `def` then holds what it told.
bool probeBootloader(tSerialDetector::tSerialDef& def) {
  tSerial serial(def.port, tSerialDetector::kDefaultBaud, kPortTimeoutMs);
  if (!serial.isOpen()) return false;
  serial.writeLine("AT+BOOT?");
  std::string line;
  if (serial.readLine(line, kSingleRead) <= 0 || line != "AT+BOOT=1") return false;
  def.bootloader = true;
  serial.write(kHelloRequest, sizeof kHelloRequest);
  std::vector<uint8_t> hello;
  const bool helloValid = readHello(serial, hello);

  serial.writeLine("AT+SERIAL_NUMBER?");
  if (serial.readLine(line, kSingleRead) > 0 && line.rfind(kSerialNumberAnswer, 0) == 0) {
    def.serialNumber = line.substr(sizeof kSerialNumberAnswer - 1);
  } else if (helloValid) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02Xxxxxxx", readLe32(&hello[kHelloProductIdOffset]),
                  readLe32(&hello[kHelloHardwareIdOffset]));
    def.serialNumber = text;
  } else {
    def.serialNumber = kUnknownSerialNumber;
  }
  def.baud = tSerialDetector::kDefaultBaud;
  def.found = true;
  return true;
}

}  // namespace

int64_t tSerialDetector::nowNs() { return wallNs(clockSystem()); }

std::vector<std::string> tSerialDetector::offeredPortNames(
    std::vector<serial::PortInfo> const& ports) {
  std::vector<std::string> names;
  for (auto const& info : ports) {
    if (info.description.find(kHiddenPortText) == std::string::npos) names.push_back(info.port);
  }
  return names;
}

std::vector<std::string> tSerialDetector::queryPortNames(
    std::function<void()> const& onPortsFound) const {
  std::vector<std::string> names;
  try {
    names = offeredPortNames(serial::list_ports());
  } catch (...) {
    names.clear();
  }
  if (!names.empty() && onPortsFound) onPortsFound();
  return names;
}

tSerialDetector::tSerialDef tSerialDetector::detectPort(tSerialDef const& def) const {
  const int64_t now = wallNs(m_clock);
  const int64_t intervalNs = std::chrono::nanoseconds(kMinProbeInterval).count();
  if (now < def.lastProbe || now - def.lastProbe < intervalNs) return def;

  // What this probe finds, and nothing of what an earlier one found there.
  tSerialDef result = def;
  result.found = false;
  result.bootloader = false;
  try {
    bool tryBootloader = true;
    for (int baud : configAttemptBauds(def.baud)) {
      const tConfigOutcome outcome = probeConfig(result, baud, m_clock);
      if (outcome == tConfigOutcome::kNoPort || outcome == tConfigOutcome::kBadBaudAnswer) {
        tryBootloader = false;
        break;
      }
      if (outcome == tConfigOutcome::kAnswered) break;
    }
    if (!result.found && tryBootloader) probeBootloader(result);
  } catch (...) {
    result.found = false;  // a port that will not open, or anything else: no device
  }
  if (!result.found) {
    result.baud = kDefaultBaud;
    result.bootloader = false;
    result.serialNumber.clear();
    result.deviceName.clear();
  }
  result.lastProbe = wallNs(m_clock);
  return result;
}
