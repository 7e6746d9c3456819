#include "ui/nx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "serial.h"

namespace {

constexpr int kQueryAttempts = 10;          // about 2 s with the callers' 200 ms port time-out
constexpr int kReopenPauseMs = 300;         // a port that will not reopen gets a moment to return
constexpr int kAnswerTimeoutMs = 100;       // the device answers at once; the port waits longer
constexpr int kModeCommandRepeats = 3;      // the first may be lost while the device is busy
constexpr int kEnterConfigSettleMs = 1000;  // the device restarts its line in the new mode
constexpr int kLeaveConfigSettleMs = 200;
constexpr int kEnterBootSettleMs = 2000;  // a reboot into the bootloader
constexpr int kLeaveBootSettleMs = 1500;  // the bootloader starts the firmware
constexpr char kAnswerOk[] = "AT+OK";

constexpr uint8_t kCmdHello = 0;
constexpr uint8_t kCmdReadHwParams = 6;
constexpr uint8_t kCmdWriteHwParam = 7;
constexpr uint32_t kHwParamsReadOffset = 0;
constexpr uint32_t kHwParamsReadLength = 1000;  // more than any record holds
constexpr uint32_t kHwParamMajorMinorId = 4;    // byte offset of major, minor and length
constexpr uint32_t kStatusOk = 0;
constexpr size_t kStatusSize = 4;
constexpr uint16_t kSlipReceiveMax = 2000;  // beyond every answer of the AT-mode firmware

constexpr size_t kHwHeaderSize = 16;  // serial number, major, minor, length
constexpr size_t kHwAlvlEnd = 20;
constexpr size_t kHwPressureEnd = 24;
constexpr size_t kHwCrcSize = 4;
constexpr uint32_t kRawPressureSign = 0x80000000;

uint32_t readLe32(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

void appendLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// ---- tSlipPacket

tSlipPacket::tSlipPacket(_tSlipDir dir, uint8_t command, bool crc, const uint8_t* data,
                         size_t length)
    : m_dir(dir), m_command(command), m_data(data, data + length) {
  m_checksum = slipCalcChecksum(m_data.data(), static_cast<uint16_t>(m_data.size()), crc);
}

tSlipPacket::tSlipPacket(_tSlipDir dir, uint8_t command, bool crc, std::vector<uint8_t> const& data)
    : tSlipPacket(dir, command, crc, data.data(), data.size()) {}

bool tSlipPacket::parseFromDecoded(const uint8_t* packet, size_t size) {
  if (size > UINT16_MAX || !slipIsPacketValid(packet, static_cast<uint16_t>(size), true)) {
    return false;
  }
  m_dir = slipGetDir(packet);
  m_command = slipGetCmd(packet);
  m_checksum = slipGetChecksum(packet);
  const uint8_t* data = slipGetDataStart(packet);
  m_data.assign(data, data + slipGetDataLength(packet));
  return true;
}

bool tSlipPacket::parseFromDecoded(std::vector<uint8_t> const& packet) {
  return parseFromDecoded(packet.data(), packet.size());
}

std::vector<uint8_t> tSlipPacket::Encode() const {
  if (m_data.size() > kSlipMaxDataLength) return {};
  std::vector<uint8_t> out(slipMaxEncodedSize(m_data.size()));
  size_t length = 0;
  const auto put = [&](uint8_t byte) {
    length += static_cast<size_t>(slipEncodeByte(out.data() + length, byte));
  };
  out[length++] = kSlipEnd;
  put(m_dir);
  put(m_command);
  put(static_cast<uint8_t>(m_data.size()));
  put(static_cast<uint8_t>(m_data.size() >> 8));
  for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(m_checksum >> (8 * i)));
  for (uint8_t byte : m_data) put(byte);
  out[length++] = kSlipEnd;
  out.resize(length);
  return out;
}

std::optional<uint32_t> tSlipPacket::getResponseCode() const {
  if (m_data.size() < kStatusSize) return std::nullopt;
  return readLe32(m_data.data());
}

const uint8_t* tSlipPacket::getResponseData(unsigned& length) const {
  if (m_data.size() < kStatusSize) {
    length = 0;
    return nullptr;
  }
  length = static_cast<unsigned>(m_data.size() - kStatusSize);
  return m_data.data() + kStatusSize;
}

// ---- tHwParams

tHwParams::tHwParams(const uint8_t* data, size_t length) {
  if (length < kHwHeaderSize) return;
  m_sn = readLe32(data);
  m_major = readLe32(data + 4);
  m_minor = readLe32(data + 8);
  m_length = readLe32(data + 12);
  size_t crcOffset = kHwHeaderSize;
  if (m_minor != 0 && length >= kHwAlvlEnd) {
    m_alvl = readLe32(data + kHwHeaderSize);
    crcOffset = kHwAlvlEnd;
    if (m_minor != 1 && length >= kHwPressureEnd) {
      m_pressure = rawToSigned(readLe32(data + kHwAlvlEnd));
      crcOffset = kHwPressureEnd;
    }
  }
  // The length field comes from the device: the CRC must also lie inside what was given.
  const bool recordComplete = length >= uint64_t{m_length} + kHwAlvlEnd;
  if (recordComplete && crcOffset + kHwCrcSize <= length) m_crc = readLe32(data + crcOffset);
}

int64_t tHwParams::rawToSigned(uint32_t raw) {
  if ((raw & kRawPressureSign) == 0) return raw;
  if (raw == kUnset) return kUnsetPressure;
  return static_cast<int32_t>(raw + 1);
}

std::string tHwParams::formatValEx(int64_t value, const char* format) {
  if (value == -1 || value == kUnsetPressure) return "UNSET";
  const int length = std::snprintf(nullptr, 0, format, value);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, value);
  text.resize(static_cast<size_t>(length));
  return text;
}

// ---- tNx: AT protocol

bool tNx::queryCmd(std::string const& key, std::string& value) {
  const std::string prefix = "AT+" + key + "=";
  bool found = false;
  m_serial.flushInput();
  for (int attempt = 0; attempt < kQueryAttempts && !found && !m_stop.stopRequested(); ++attempt) {
    if (!m_serial.reconnect() && !pause(kReopenPauseMs)) break;
    m_serial.writeLine("AT+" + key + "?");
    std::string line;
    if (m_serial.readLine(line, kAnswerTimeoutMs) > 0 &&
        line.compare(0, prefix.size(), prefix) == 0) {
      value = line.substr(prefix.size());
      found = true;
    }
  }
  m_serial.flushInput();
  return found;
}

bool tNx::queryCmd(std::string const& key, bool& value) {
  std::string text;
  if (!queryCmd(key, text) || (text != "1" && text != "0")) return false;
  value = text == "1";
  return true;
}

bool tNx::isInConfig() {
  bool config = false;
  return queryCmd("CONFIG", config) && config;
}

bool tNx::isInRun() {
  bool config = true;
  return queryCmd("CONFIG", config) && !config;
}

bool tNx::isInBoot() {
  bool boot = false;
  return queryCmd("BOOT", boot) && boot;
}

void tNx::writeTimes(std::string const& line, int times) {
  for (int i = 0; i < times; ++i) m_serial.writeLine(line);
}

void tNx::restoreRunBaud() {
  if (m_savedBaud != 0) m_serial.changeBaud(m_savedBaud);
}

bool tNx::pause(int ms) { return m_stop.sleepFor(std::chrono::milliseconds(ms)); }

void tNx::leaveConfigNow() {
  // Configuration mode listens at its own rate, whether or not the port followed it yet.
  if (m_savedBaud != 0) m_serial.changeBaud(kConfigBaud);
  writeTimes("AT+CONFIG=0", kModeCommandRepeats);
  // Out before the owner closes the port. The rate stays: changed at once, it would go out
  // under bytes the device has not taken yet.
  m_serial.flush();
}

bool tNx::runToConfig() {
  const unsigned portBaud = m_serial.getBaud();
  bool config = false;
  const bool answered = queryCmd("CONFIG", config);
  if (answered && config) {
    m_configAsked = true;
    return true;
  }
  if (m_stop.stopRequested()) return false;
  if (!answered && portBaud != kConfigBaud) {
    // A device still in configuration mode answers at its rate only.
    m_serial.changeBaud(kConfigBaud);
    if (isInConfig()) {
      m_savedBaud = portBaud;
      m_configAsked = true;
      return true;
    }
    m_serial.changeBaud(portBaud);
    if (m_stop.stopRequested()) return false;
  }
  m_savedBaud = portBaud;
  m_configAsked = true;
  // Asked for at the rate the device runs at; it answers there, then moves to kConfigBaud.
  writeTimes("AT+CONFIG=1", kModeCommandRepeats);
  if (!pause(kEnterConfigSettleMs)) return false;  // stopped: configToRun sends the way out
  m_serial.changeBaud(kConfigBaud);
  if (isInConfig()) return true;
  // Not in configuration mode: the device still talks at the run rate.
  restoreRunBaud();
  return false;
}

bool tNx::configToRun() {
  const bool inConfig = !m_stop.stopRequested() && isInConfig();
  if (m_stop.stopRequested()) {
    // No time to ask: leave blind, so the device never stays in configuration mode.
    if (m_configAsked) leaveConfigNow();
    return false;
  }
  if (!inConfig) {
    restoreRunBaud();
    return true;
  }
  writeTimes("AT+CONFIG=0", kModeCommandRepeats);
  if (!pause(kLeaveConfigSettleMs)) return false;  // stopped: the rate is the owner's
  restoreRunBaud();
  // At another rate silence proves nothing: only the run-mode answer does.
  if (m_savedBaud != 0 && m_savedBaud != kConfigBaud) return isInRun();
  return !isInConfig();
}

bool tNx::configToBoot() {
  if (isInBoot()) return true;
  writeTimes("AT+REBOOT_BOOTLOADER", kModeCommandRepeats);
  return pause(kEnterBootSettleMs) && isInBoot();
}

bool tNx::bootToRun() {
  if (isInBoot()) {
    writeTimes("AT+LOCK=0", kModeCommandRepeats);
    if (!pause(kLeaveBootSettleMs)) return false;
    // The firmware answers at its run rate.
    restoreRunBaud();
  }
  return isInRun();
}

bool tNx::toBoot() {
  bool result = isInBoot();
  if (!result && runToConfig()) result = configToBoot();
  return result;
}

bool tNx::setCmd(std::string const& key, std::string const& value) {
  m_serial.flushInput();
  m_serial.writeLine("AT+" + key + "=" + value);
  std::string line;
  return m_serial.readLine(line, kAnswerTimeoutMs) > 0 && line == kAnswerOk;
}

bool tNx::execCmd(std::string const& name, std::vector<std::string> const& args) {
  std::string command = "AT+" + name;
  for (auto const& arg : args) command += "," + arg;
  m_serial.writeLine(command);
  std::string line;
  return m_serial.readLine(line, kAnswerTimeoutMs) > 0 && line == kAnswerOk;
}

// ---- tNx: SLIP requests

bool tNx::slipSend(tSlipPacket const& packet) {
  const std::vector<uint8_t> bytes = packet.Encode();
  return !bytes.empty() && m_serial.write(bytes.data(), static_cast<unsigned>(bytes.size()));
}

bool tNx::slipReceive(tSlipPacket& packet) {
  const _tSerialPort* port = m_serial.getSerialPort();
  if (port->readByte == nullptr) return false;  // the port never opened
  std::vector<uint8_t> buffer(size_t{kSlipReceiveMax} + 1);
  const size_t length =
      slipWaitForPacket(port, buffer.data(), kSlipReceiveMax, kSlipAnswerTimeoutMs);
  return length != 0 && packet.parseFromDecoded(buffer.data(), length);
}

bool tNx::request(uint8_t command, std::vector<uint8_t> const& data, std::vector<uint8_t>* answer) {
  if (!slipSend(tSlipPacket(kSlipToDevice, command, true, data))) return false;
  tSlipPacket response;
  if (!slipReceive(response) || response.getDir() != kSlipFromDevice) return false;
  const std::optional<uint32_t> status = response.getResponseCode();
  if (!status || *status != kStatusOk) return false;
  if (answer != nullptr) {
    unsigned length = 0;
    const uint8_t* bytes = response.getResponseData(length);
    answer->assign(bytes, bytes + length);
  }
  return true;
}

bool tNx::getHelloData(_tHelloDataV4& hello) {
  std::vector<uint8_t> answer;
  if (!request(kCmdHello, {}, &answer)) return false;
  // Older bootloaders send less than the whole record; the rest keeps what it held.
  std::memcpy(reinterpret_cast<unsigned char*>(&hello), answer.data(),
              std::min(answer.size(), kHelloRecordSize));
  return true;
}

bool tNx::getHwParams(tHwParams& params) {
  std::vector<uint8_t> data;
  appendLe32(data, kHwParamsReadOffset);
  appendLe32(data, kHwParamsReadLength);
  std::vector<uint8_t> answer;
  if (!request(kCmdReadHwParams, data, &answer)) return false;
  params = tHwParams(answer.data(), answer.size());
  return true;
}

bool tNx::setHwParam(uint32_t id, const uint8_t* bytes, uint32_t length) {
  std::vector<uint8_t> data;
  appendLe32(data, id);
  appendLe32(data, length);
  data.insert(data.end(), bytes, bytes + length);
  return request(kCmdWriteHwParam, data, nullptr);
}

bool tNx::setHwParam(uint32_t id, uint32_t value) {
  std::vector<uint8_t> bytes;
  appendLe32(bytes, value);
  return setHwParam(id, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool tNx::setHwParamMajorMinor(uint32_t major, uint32_t minor) {
  std::vector<uint8_t> bytes;
  appendLe32(bytes, major);
  appendLe32(bytes, minor);
  appendLe32(bytes, 4 * minor);  // the record's parameter length: one word per minor step
  return setHwParam(kHwParamMajorMinorId, bytes.data(), static_cast<uint32_t>(bytes.size()));
}
