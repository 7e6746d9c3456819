// The device's settings without any window: the conversation that reads them (help text,
// bulk answer, single queries, firmware major version), writes them back and restores the
// defaults, the loan of the serial source's port around it, and the rules by which settings
// files fill and take the values. The settings dialog only shows what this holds.
//
// Device text (keys, values, descriptions) is kept as the bytes the device sent; windows and
// files see it through atSettingsBytesToUtf8, so every byte survives both ways.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proto/clock.h"
#include "settings_file.h"
#include "ui/nx.h"

class tDataSourceSerial;
class tSerial;

// One setting's description record.
struct tSettingDescription {
  std::string description;
  bool visible = true;     // a hidden setting is read but never shown, written or exported
  bool truncated = false;  // the bulk answer may shorten it: read it again on its own
};
using tSettingDescriptions = std::map<std::string, tSettingDescription>;

// The built-in descriptions: for every firmware, and the ones that replace them when the
// firmware's major version is above 1. Read-only after static initialisation.
extern const tSettingDescriptions g_mSettingDescriptionsV1;
extern const tSettingDescriptions g_mSettingDescriptionsV2;

class tSettingsModel {
 public:
  static constexpr char kMasked[] = "********";  // how the device shows a password
  static constexpr unsigned kConfigBaud = tNx::kConfigBaud;
  static constexpr int kQueryTimeoutMs = 500;      // a single query's answer
  static constexpr int kHelpFirstLineTimeoutMs = 2000;
  static constexpr int kHelpLineTimeoutMs = 500;
  // A set answer may wait while the device stores the value: as long as a query's.
  static constexpr int kSetAnswerTimeoutMs = 500;
  static constexpr unsigned long kEnterConfigSettleMs = 300;
  static constexpr unsigned long kLeaveConfigSettleMs = 100;
  static constexpr unsigned long kDefaultsSettleMs = 50;
  // The information the dialog shows in its labels, in this order of queries.
  static const char* const kInfoKeys[4];

  struct tRow {
    std::string key;
    std::string value;
    std::string description;
    bool masked = false;     // the device gave "********": a password it does not reveal
    bool truncated = false;  // still the bulk answer's shortened text: never written back
  };

  struct tSaveReport {
    std::vector<std::string> rejected;    // the device answered "AT+ERROR..."
    std::vector<std::string> unanswered;  // no answer within kSetAnswerTimeoutMs
    std::vector<std::string> unsent;      // still truncated: not written
    std::vector<std::string> unsendable;  // read from the device with control characters: not written
    unsigned runBaud = 0;                 // the rate of a BAUDRATE the device took; 0 none
    bool saved() const {
      return rejected.empty() && unanswered.empty() && unsent.empty() && unsendable.empty();
    }
  };

  struct tImportReport {
    tSettingsFileError error = tSettingsFileError::kNone;
    std::vector<std::string> refused;  // values no set command may carry: not taken
  };

  enum class tValueCheck { kOk, kNotEightBit, kControl };

  // The clock times every answer.
  explicit tSettingsModel(aClock& clock = clockSystem());
  ~tSettingsModel();
  tSettingsModel(tSettingsModel const&) = delete;
  tSettingsModel& operator=(tSettingsModel const&) = delete;

  // Borrows the source's port within `maxWait`, puts the device into configuration mode
  // and reads everything. False, with nothing borrowed, without a source or a free port.
  bool open(std::shared_ptr<tDataSourceSerial> source, std::chrono::milliseconds maxWait);
  // Returns the device to run mode, the port to the run rate and the port to its source.
  // Does nothing when nothing is borrowed.
  void close();
  tSerial* port() const { return m_port; }

  // Writes every row to the device on the borrowed port and keeps the accepted run rate.
  tSaveReport saveAll();
  // Restores the device's defaults on the borrowed port and reads everything again.
  void restoreDefaults();
  // The run rate of an accepted or restored BAUDRATE; 0 while there is none, and the port
  // then returns to the rate it had when it was borrowed.
  unsigned runBaud() const { return m_runBaud; }

  // The conversation, on any port.
  bool readSetting(tSerial& port, const std::string& key, std::string& value);
  uint8_t getMajorVersion(tSerial& port);
  void fill(tSerial& port);
  tSaveReport save(tSerial& port);

  const std::vector<tRow>& rows() const { return m_rows; }
  // The information queries' answers by key (DEVICE, SERIAL_NUMBER, ...): only those that
  // came, merged into the bulk answer's values.
  const std::map<std::string, std::string>& values() const { return m_values; }
  // Whether the device said anything at all during the last fill.
  bool deviceAnswered() const { return m_linesHeard > 0; }

  // Whether `bytes` may be a setting's value.
  static tValueCheck checkValue(const std::string& bytes);
  // The device bytes of a value typed or read as UTF-8, when it may be a setting's value;
  // `bytes` is set only on kOk.
  static tValueCheck fromText(const std::string& utf8, std::string& bytes);
  // A new value for a row; a changed value is no longer the shortened one.
  void setValue(size_t row, const std::string& bytes);

  // The settings file's text: every shown value except passwords and values still
  // shortened.
  std::string exportText() const;
  // Takes a settings file's values into the rows: the common set, then, when the borrowed
  // port can tell the device's serial number, the device's own set. Nothing is written to
  // the device. On an error nothing changes.
  tImportReport importText(const std::string& bytes);

 private:
  // One line within `timeoutMs` of the clock: its length, 0 for none, -1 for a closed port.
  int readLineWithin(tSerial& port, std::string& line, int timeoutMs);
  // "AT+OK", "AT+ERROR..." or nothing within kSetAnswerTimeoutMs.
  enum class tAnswer { kOk, kError, kNone };
  tAnswer readSetAnswer(tSerial& port);
  void applySet(const std::map<std::string, std::string>& set, tImportReport& report);
  int64_t elapsedMs(aClock::tSteadyTime since) const;

  aClock& m_clock;
  std::shared_ptr<tDataSourceSerial> m_source;
  tSerial* m_port = nullptr;
  unsigned m_borrowBaud = 0;
  unsigned m_runBaud = 0;
  std::vector<tRow> m_rows;
  std::map<std::string, std::string> m_values;
  size_t m_linesHeard = 0;
};
