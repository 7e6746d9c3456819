#include "bootloader.h"

#include <algorithm>
#include <cstring>

#include "sim_slip.h"

namespace nDevsim {
namespace {

constexpr uint8_t kDirToDevice = 0;
constexpr uint8_t kDirFromDevice = 1;
constexpr uint8_t kCmdHello = 0;
constexpr uint8_t kCmdGetHwParams = 6;
constexpr uint8_t kCmdSetHwParam = 7;
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusMalformed = 1;
constexpr uint32_t kStatusRefused = 2;

// The hello record: protocols up to 3 end before the host flag.
constexpr size_t kHelloSize = 80;
constexpr size_t kHelloSizeWithoutHostFlag = 76;
constexpr uint32_t kLastProtocolWithoutHostFlag = 3;
constexpr size_t kVersionTextSize = 12;
constexpr uint32_t kBootloaderVersion = 10203;          // 1.2.3
constexpr uint32_t kMicrocontrollerVersion = 10203004;  // 1.2.3 build 4
constexpr uint32_t kModuleVersion = 10203;              // FPGA and WIFI module: 1.2.3

// The hardware record: serial number, major, minor, length of the parameters, parameters
// (altitude level, pressure), CRC.
constexpr size_t kHwHeaderSize = 16;
constexpr size_t kHwCrcSize = 4;
constexpr uint32_t kHwMajor = 1;
constexpr uint32_t kHwMinor = 2;
constexpr uint32_t kHwAltitudeLevel = 0;
constexpr uint32_t kHwPressure = 101325;

void putLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void putText(uint8_t* out, const char* text) {
  std::memset(out, 0, kVersionTextSize);
  std::memcpy(out, text, std::min(std::strlen(text), kVersionTextSize - 1));
}

void putVersion(uint8_t* out, uint32_t version, const char* text) {
  putLe32(out, version);
  putText(out + 4, text);
}

std::string respond(uint8_t cmd, uint32_t status, const std::vector<uint8_t>& payload = {}) {
  std::vector<uint8_t> data(4 + payload.size());
  putLe32(data.data(), status);
  std::copy(payload.begin(), payload.end(), data.begin() + 4);
  return simSlipEncode(kDirFromDevice, cmd, data);
}

}  // namespace

tBootloader::tBootloader(const tBootIdentity& identity) : m_identity(identity) {
  uint8_t* record = m_hwRecord.data();
  putLe32(record, identity.serialNumber);
  putLe32(record + 4, kHwMajor);
  putLe32(record + 8, kHwMinor);
  putLe32(record + 12, 4 * kHwMinor);
  putLe32(record + 16, kHwAltitudeLevel);
  putLe32(record + 20, kHwPressure);
}

std::vector<uint8_t> tBootloader::helloRecord() const {
  std::vector<uint8_t> record(kHelloSize, 0);
  putLe32(&record[0], m_identity.protocolId);
  putLe32(&record[4], kBootloaderVersion);
  putText(&record[8], "1.2.3");
  putLe32(&record[20], m_identity.productId);
  putLe32(&record[24], m_identity.hardwareId);
  putVersion(&record[28], kMicrocontrollerVersion, "sim uC");
  putVersion(&record[44], kModuleVersion, "sim FPGA");
  putVersion(&record[60], kModuleVersion, "sim WIFI");
  putLe32(&record[76], 0);  // no device behind this bootloader
  if (m_identity.protocolId <= kLastProtocolWithoutHostFlag) {
    record.resize(kHelloSizeWithoutHostFlag);
  }
  return record;
}

std::vector<uint8_t> tBootloader::hwRecord() const {
  const size_t length =
      std::min<size_t>(getLe32(&m_hwRecord[12]), kHwRecordCapacity - kHwHeaderSize - kHwCrcSize);
  const size_t crcOffset = kHwHeaderSize + length;
  std::vector<uint8_t> record(m_hwRecord.begin(), m_hwRecord.begin() + crcOffset + kHwCrcSize);
  putLe32(&record[crcOffset], simCrc16(record.data(), crcOffset));
  return record;
}

std::string tBootloader::answer(const std::vector<uint8_t>& body, bool badEscape) {
  tSimPacket request;
  const tFrameCheck check = simSlipParse(body, badEscape, request);
  if (check == tFrameCheck::kNoCommand || request.dir != kDirToDevice) return std::string();
  if (check == tFrameCheck::kMalformed) return respond(request.cmd, kStatusMalformed);
  const std::vector<uint8_t>& data = request.data;
  switch (request.cmd) {
    case kCmdHello:
      return respond(kCmdHello, kStatusOk, helloRecord());
    case kCmdGetHwParams: {
      if (data.size() != 8) return respond(kCmdGetHwParams, kStatusMalformed);
      const std::vector<uint8_t> record = hwRecord();
      const uint32_t offset = getLe32(&data[0]);
      const uint32_t maxLength = getLe32(&data[4]);
      if (offset > record.size()) return respond(kCmdGetHwParams, kStatusRefused);
      const size_t end = offset + std::min<size_t>(maxLength, record.size() - offset);
      return respond(kCmdGetHwParams, kStatusOk,
                     std::vector<uint8_t>(record.begin() + offset, record.begin() + end));
    }
    case kCmdSetHwParam: {
      if (data.size() < 8) return respond(kCmdSetHwParam, kStatusMalformed);
      // The id is the byte offset of the parameter in the record.
      const uint32_t offset = getLe32(&data[0]);
      const uint32_t length = getLe32(&data[4]);
      if (data.size() - 8 != length) return respond(kCmdSetHwParam, kStatusMalformed);
      if (offset > kHwRecordCapacity - kHwCrcSize ||
          length > kHwRecordCapacity - kHwCrcSize - offset) {
        return respond(kCmdSetHwParam, kStatusRefused);
      }
      std::copy(data.begin() + 8, data.end(), m_hwRecord.begin() + offset);
      return respond(kCmdSetHwParam, kStatusOk);
    }
    default:
      return respond(request.cmd, kStatusRefused);
  }
}

}  // namespace nDevsim
