// The bootloader's binary side: answers to SLIP requests (hello, reading and writing the
// hardware parameter record). Firmware programming commands are refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nDevsim {

struct tBootIdentity {
  uint32_t protocolId = 4;
  uint32_t productId = 2;
  uint32_t hardwareId = 2;
  uint32_t serialNumber = 0;  // the hardware record's
};

class tBootloader {
 public:
  explicit tBootloader(const tBootIdentity& identity);

  // The answer frame to one received frame (its unescaped bytes between the delimiters);
  // empty when there is nothing to answer.
  std::string answer(const std::vector<uint8_t>& body, bool badEscape);

 private:
  static constexpr size_t kHwRecordCapacity = 64;  // every record layout fits, CRC included

  std::vector<uint8_t> helloRecord() const;
  std::vector<uint8_t> hwRecord() const;

  tBootIdentity m_identity;
  std::array<uint8_t, kHwRecordCapacity> m_hwRecord{};
};

}  // namespace nDevsim
