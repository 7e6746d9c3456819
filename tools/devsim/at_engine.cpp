/*
 * Simulates a device's AT command interface. handle strips the "AT+" prefix and answerFirmware
 * dispatches the rest to a fixed command, a bulk or single query, or answerSet for an assignment.
 * Every answer is a list of lines plus the mode the device is in afterwards; the engine never
 * stores a mode, so the caller must apply the returned one. Settings live in a vector filled once
 * by the constructor, whose order HELP and SETTINGS? keep, and each entry keeps its default so
 * SETTINGS_DEFAULT can restore it.
 */
#include "at_engine.h"

#include <algorithm>

namespace nDevsim {
namespace {

// Indexed by the BAUDRATE value; answerSet admits only "0", "1" and "2" for it, so a stored index
// stays inside this table.
constexpr uint32_t kRunBauds[] = {115200, 921600, 3000000};  // BAUDRATE 0, 1, 2
constexpr uint32_t kServiceBaud = 115200;                    // configuration mode and bootloader
// answerSet refuses any longer value for every writable setting, not just the network name.
constexpr size_t kMaxValueLength = 63;   // the longest text setting (network name)
// Example: a 30-character network name appears in SETTINGS? as its first 12 characters, while a
// single query shows it whole.
constexpr size_t kBulkValueLength = 12;  // a truncated setting's share of the bulk answer
const char* const kPrefix = "AT+";
const char* const kOk = "AT+OK";
const char* const kError = "AT+ERROR";
const char* const kMasked = "********";

// Values are 8-bit text: anything but control characters.
bool isText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7F;
  });
}

// Four octal digits: "7000" passes, "7008" fails on the 8, "700" on its length.
bool isSquawk(const std::string& text) {
  return text.size() == 4 && text.find_first_not_of("01234567") == std::string::npos;
}

}  // namespace

const char* modeName(tMode mode) {
  switch (mode) {
    case tMode::kRun:
      return "run";
    case tMode::kConfig:
      return "config";
    case tMode::kBoot:
      return "boot";
  }
  return "?";
}

// Configuration and boot modes ignore the index; an index past the table falls back to the first
// rate. Example: run mode with index 1 gives 921600, with index 5 gives 115200.
uint32_t modeBaud(tMode mode, unsigned runBaudIndex) {
  if (mode != tMode::kRun) return kServiceBaud;
  return runBaudIndex < std::size(kRunBauds) ? kRunBauds[runBaudIndex] : kRunBauds[0];
}

// info entries get a null description, so answerSet refuses to write them and HELP leaves them
// out. Each default equals the starting value, so SETTINGS_DEFAULT brings BAUDRATE back to the
// identity's index, not to 0.
tAtEngine::tAtEngine(const tIdentity& identity) {
  const auto info = [&](const char* key, const std::string& value) {
    m_settings.push_back({key, value, value, nullptr, false, false});
  };
  const auto setting = [&](const char* key, const std::string& value, const char* description,
                           bool truncated = false, bool secret = false) {
    m_settings.push_back({key, value, value, description, truncated, secret});
  };
  info("SERIAL_NUMBER", identity.serialNumber);
  info("DEVICE", identity.device);
  info("FIRMWARE_VERSION", identity.firmware);
  info("FIRMWARE_VERSION_NX", identity.firmwareNx);
  info("HW_REVISION", "3");  // reported, but neither described nor known to the program
  setting("BAUDRATE", std::to_string(identity.runBaudIndex),
          "Run mode baud rate (0: 115200, 1: 921600, 2: 3000000)");
  setting("PROTOCOL", "0", "Run mode output protocol");
  setting("KEST", "1", "Aircraft messages as text records");
  setting("STATS", "0", "Statistics messages");
  setting("GNSS", "1", "GNSS messages (0: off, 1: RMC only, 2: full)");
  setting("SQUAWK", "7000", "Own squawk code");
  setting("IDENT", "TRAVONEL", "Own flight number");
  setting("WLAN_MODE", "0", "WLAN mode (0: off, 1: access point, 2: station)");
  // The only truncated entry.
  setting("WLAN_SSID", "Travonel-" + identity.serialNumber + "-network", "WLAN network name", true);
  // The only secret entry: shown() masks it in both bulk and single queries, yet configuration
  // mode can still assign it.
  setting("WLAN_PASS", "simulated-secret", "WLAN password", false, true);
  setting("LED_MODE", "1", "Status LED (0: off, 1: on, 2: blink on traffic)");
}

// Parses the stored decimal text back into a number, which answerSet keeps to "0".."2" and the
// constructor writes with std::to_string; 0 if the key were missing.
unsigned tAtEngine::runBaudIndex() const {
  for (const auto& setting : m_settings) {
    if (setting.key == "BAUDRATE") return static_cast<unsigned>(std::stoul(setting.value));
  }
  return 0;
}

// Linear search by exact key; null for an unknown key. The returned pointer points into
// m_settings, which only the constructor grows.
tAtEngine::tSetting* tAtEngine::find(const std::string& key) {
  for (auto& setting : m_settings) {
    if (setting.key == key) return &setting;
  }
  return nullptr;
}

std::string tAtEngine::shown(const tSetting& setting) {
  return setting.secret ? kMasked : setting.value;
}

// The answer starts in the caller's mode, so commands that do not switch modes return it
// unchanged. A line shorter than three characters fails the compare and gets no lines at all, not
// AT+ERROR.
tAtAnswer tAtEngine::handle(const std::string& line, tMode mode) {
  tAtAnswer answer;
  answer.mode = mode;
  // Line noise (and a garbled command) is no command: a device stays quiet about it.
  if (line.compare(0, 3, kPrefix) != 0) return answer;
  // Everything after the prefix is the command: "AT+SQUAWK=1200" becomes "SQUAWK=1200".
  answerFirmware(line.substr(3), answer);
  return answer;
}

// The constructor always adds FIRMWARE_VERSION, so find cannot return null here. Only the current
// value changes.
void tAtEngine::setFirmwareVersion(const std::string& version) {
  find("FIRMWARE_VERSION")->value = version;
}

// Exact commands are tested first, so "CONFIG=1" never reaches answerSet and "SETTINGS?" never
// reaches the single query. A trailing '?' wins over '=' because the query branch comes before the
// assignment branch.
void tAtEngine::answerFirmware(const std::string& command, tAtAnswer& answer) {
  const bool inConfig = answer.mode == tMode::kConfig;
  if (command == "CONFIG?") {
    // Reports the mode that was passed in.
    answer.lines.push_back(inConfig ? "AT+CONFIG=1" : "AT+CONFIG=0");
  } else if (command == "CONFIG=1" || command == "CONFIG=0") {
    answer.lines.push_back(kOk);
    // No precondition: either value switches from whatever mode was passed in.
    answer.mode = command == "CONFIG=1" ? tMode::kConfig : tMode::kRun;
  } else if (command == "BOOT?") {
    answer.lines.push_back("AT+BOOT=0");
  } else if (command == "REBOOT_BOOTLOADER") {
    answer.lines.push_back(kOk);
    // The caller acts on both the boot mode and the flag that the bootloader is starting.
    answer.mode = tMode::kBoot;
    answer.bootloaderStarts = true;
  } else if (command == "LOCK=1" || command == "LOCK=0") {
    answer.lines.push_back(kOk);  // the lock means something to the bootloader only
  } else if (command == "INFO") {
    // These three lookups rely on the constructor's read-only entries, which always exist.
    answer.lines.push_back("Device: " + find("DEVICE")->value);
    answer.lines.push_back("Serial number: " + find("SERIAL_NUMBER")->value);
    answer.lines.push_back("Firmware version: " + find("FIRMWARE_VERSION")->value);
  } else if (command == "HELP") {
    // Only described settings are listed. Example line: "AT+WLAN_SSID=[...] [WLAN network name]".
    answer.lines.push_back("SETTINGS:");
    for (const auto& setting : m_settings) {
      if (setting.description == nullptr) continue;
      answer.lines.push_back(kPrefix + setting.key + "=" + (setting.truncated ? "[...] " : "") +
                             "[" + setting.description + "]");
    }
  } else if (command == "SETTINGS?") {
    // Lists every entry, read-only ones included, with secrets masked and truncated values cut.
    for (const auto& setting : m_settings) {
      const std::string value = shown(setting);
      answer.lines.push_back(kPrefix + setting.key + "=" +
                             (setting.truncated ? value.substr(0, kBulkValueLength) : value));
    }
  } else if (command == "SETTINGS_DEFAULT") {
    // Outside configuration mode nothing is reset.
    if (!inConfig) {
      answer.lines.push_back(kError);
      return;
    }
    // Read-only entries are reset too, to their own defaults.
    for (auto& setting : m_settings) setting.value = setting.defaultValue;
    answer.lines.push_back(kOk);
  } else if (!command.empty() && command.back() == '?') {
    // "SQUAWK?" looks up "SQUAWK"; a bare "?" looks up an empty key and gets AT+ERROR. Read-only
    // entries answer here too.
    const tSetting* setting = find(command.substr(0, command.size() - 1));
    answer.lines.push_back(setting != nullptr ? kPrefix + setting->key + "=" + shown(*setting)
                                              : kError);
  } else if (const size_t equals = command.find('='); equals != std::string::npos) {
    // Splits at the first '=': "IDENT=AB=C" assigns "AB=C" to IDENT.
    answerSet(command.substr(0, equals), command.substr(equals + 1), answer);
  } else {
    // Anything else, for example "REBOOT", gets AT+ERROR.
    answer.lines.push_back(kError);
  }
}

// One combined check; any failure answers AT+ERROR and leaves the value alone. An empty value
// passes where no extra rule applies ("IDENT=" clears the flight number), but fails for BAUDRATE
// and SQUAWK.
void tAtEngine::answerSet(const std::string& key, const std::string& value, tAtAnswer& answer) {
  tSetting* setting = find(key);
  const bool valid = setting != nullptr && setting->description != nullptr &&
                     answer.mode == tMode::kConfig && value.size() <= kMaxValueLength &&
                     isText(value) &&
                     (key != "BAUDRATE" || value == "0" || value == "1" || value == "2") &&
                     (key != "SQUAWK" || isSquawk(value));
  if (!valid) {
    answer.lines.push_back(kError);
    return;
  }
  // The mode stays as passed in; a new BAUDRATE only shows through runBaudIndex and modeBaud when
  // the caller asks.
  setting->value = value;
  answer.lines.push_back(kOk);
}

}  // namespace nDevsim
