// The device helper: AT queries and the switches between run, configuration and bootloader
// mode over a tSerial, and the few SLIP requests the firmware answers in AT mode (hello and
// the hardware parameter record). Everything blocks the calling thread; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/clock.h"
#include "proto/slip.h"

class tSerial;
struct _tHelloDataV4;  // the bootloader's hello record, owned by the firmware updater

// One SLIP packet as an object.
class tSlipPacket {
 public:
  tSlipPacket() = default;
  // The checksum is taken over the data: CRC-16 when `crc`, else the XOR kind.
  tSlipPacket(_tSlipDir dir, uint8_t command, bool crc, const uint8_t* data, size_t length);
  tSlipPacket(_tSlipDir dir, uint8_t command, bool crc, std::vector<uint8_t> const& data);

  // Takes an unescaped received packet when it is valid with CRC-16; otherwise false and
  // the object is left as it was.
  bool parseFromDecoded(const uint8_t* packet, size_t size);
  bool parseFromDecoded(std::vector<uint8_t> const& packet);
  // The escaped packet as it goes on the line; empty when the data is too long for it.
  std::vector<uint8_t> Encode() const;

  _tSlipDir getDir() const { return m_dir; }
  // An answer's data starts with a 32-bit status (0: success); none with less than 4 bytes.
  std::optional<uint32_t> getResponseCode() const;
  // The answer after its status; null and 0 with less than 4 bytes of data.
  const uint8_t* getResponseData(unsigned& length) const;

 private:
  _tSlipDir m_dir = kSlipToDevice;
  uint8_t m_command = 0;
  uint32_t m_checksum = 0;
  std::vector<uint8_t> m_data;
};

// The device's hardware parameter record. Fields the record does not reach stay unset.
class tHwParams {
 public:
  static constexpr uint32_t kUnset = 0xFFFFFFFF;
  static constexpr int64_t kUnsetPressure = 0xFFFFFFFF;  // the raw unset value, unsigned

  tHwParams() = default;
  tHwParams(const uint8_t* data, size_t length);

  uint32_t getSn() const { return m_sn; }
  uint32_t getMajor() const { return m_major; }
  uint32_t getMinor() const { return m_minor; }
  uint32_t getAlvl() const { return m_alvl; }
  int64_t getPressure() const { return m_pressure; }
  uint32_t getCrc() const { return m_crc; }

  // The device stores the pressure in one's complement; 0xFFFFFFFF (negative zero) is unset.
  static int64_t rawToSigned(uint32_t raw);
  // "UNSET" for an unset value (-1, or the unset 32-bit pattern any getter returns), else the
  // value printed with `format`, which must take one 64-bit integer (PRId64).
  static std::string formatValEx(int64_t value, const char* format);

 private:
  uint32_t m_sn = kUnset;
  uint32_t m_minor = kUnset;
  uint32_t m_major = kUnset;
  uint32_t m_length = kUnset;
  uint32_t m_alvl = kUnset;
  int64_t m_pressure = kUnsetPressure;
  uint32_t m_crc = kUnset;
};

class tNx {
 public:
  // The port (and the clock or the stop signal) must outlive this object. Waits go through
  // `clock`.
  explicit tNx(tSerial& serial, aClock& clock = clockSystem())
      : m_serial(serial), m_ownStop(clock), m_stop(m_ownStop) {}
  // Waits go through `stop`'s clock. Once a stop is requested every wait ends at once, no
  // further query is made and the operations fail; configToRun then still sends the device
  // back to run mode, without waiting for it, and leaves the port's rate to its owner, which
  // is closing it.
  tNx(tSerial& serial, tStopSignal& stop) : m_serial(serial), m_stop(stop) {}
  tNx(tNx const&) = delete;
  tNx& operator=(tNx const&) = delete;

  // "AT+<key>?" answered by "AT+<key>=<value>"; `value` is written only on success.
  bool queryCmd(std::string const& key, std::string& value);
  // The answer must be exactly "1" or "0".
  bool queryCmd(std::string const& key, bool& value);
  bool isInConfig();
  bool isInRun();
  bool isInBoot();

  // Configuration mode talks at kConfigBaud: the switch is asked for at the port's rate,
  // the port then follows the device. configToRun puts the run rate back.
  bool runToConfig();
  bool configToRun();
  bool configToBoot();
  bool bootToRun();
  bool toBoot();
  // One attempt each; true on the answer "AT+OK".
  bool setCmd(std::string const& key, std::string const& value);
  bool execCmd(std::string const& name, std::vector<std::string> const& args);

  bool slipSend(tSlipPacket const& packet);
  // The next valid packet within kSlipAnswerTimeoutMs.
  bool slipReceive(tSlipPacket& packet);
  bool getHelloData(_tHelloDataV4& hello);
  bool getHwParams(tHwParams& params);
  bool setHwParam(uint32_t id, const uint8_t* data, uint32_t length);
  bool setHwParam(uint32_t id, uint32_t value);
  bool setHwParamMajorMinor(uint32_t major, uint32_t minor);

  static constexpr unsigned kConfigBaud = 115200;
  static constexpr size_t kHelloRecordSize = 80;
  static constexpr uint16_t kSlipAnswerTimeoutMs = 1000;

 private:
  void writeTimes(std::string const& line, int times);
  // Back to the run rate noted by runToConfig, if any.
  void restoreRunBaud();
  // Asks the device to leave configuration mode without waiting for it.
  void leaveConfigNow();
  // False when a stop request ended the pause.
  bool pause(int ms);
  // Sends one request and takes a successful answer's data after its status.
  bool request(uint8_t command, std::vector<uint8_t> const& data, std::vector<uint8_t>* answer);

  tSerial& m_serial;
  tStopSignal m_ownStop;  // never requested: the stop signal of a tNx made without one
  tStopSignal& m_stop;
  unsigned m_savedBaud = 0;
  bool m_configAsked = false;  // configuration mode was asked for, or found
};
