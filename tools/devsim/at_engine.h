// The device's AT command set: modes, the settings table, and the answer to each line.
// Pure logic: the device loop sends the answer lines and applies the mode it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nDevsim {

enum class tMode { kRun, kConfig, kBoot };

const char* modeName(tMode mode);
// The line rate of a mode: run mode's follows the BAUDRATE index.
uint32_t modeBaud(tMode mode, unsigned runBaudIndex);

struct tIdentity {
  std::string serialNumber;
  std::string device;
  std::string firmware;
  std::string firmwareNx;
  unsigned runBaudIndex = 0;
};

struct tAtAnswer {
  std::vector<std::string> lines;  // without their CR LF
  tMode mode = tMode::kRun;        // the device's mode once the answer has gone out
  bool bootloaderStarts = false;   // rebooted into the bootloader, which announces itself
};

class tAtEngine {
 public:
  explicit tAtEngine(const tIdentity& identity);

  // One received line without its line end, in run or configuration mode (the bootloader
  // answers its own); lines that are no AT command get no answer.
  tAtAnswer handle(const std::string& line, tMode mode);
  unsigned runBaudIndex() const;
  // After a firmware update: what "AT+FIRMWARE_VERSION?" and "AT+INFO" tell.
  void setFirmwareVersion(const std::string& version);

 private:
  struct tSetting {
    std::string key;
    std::string value;
    std::string defaultValue;
    const char* description;  // null: read-only information, not in the help text
    bool truncated;           // the bulk answer shortens it
    bool secret;              // always answered masked
  };

  void answerFirmware(const std::string& command, tAtAnswer& answer);
  void answerSet(const std::string& key, const std::string& value, tAtAnswer& answer);
  tSetting* find(const std::string& key);
  static std::string shown(const tSetting& setting);

  std::vector<tSetting> m_settings;
};

}  // namespace nDevsim
