/*
 * Holds the device's settings and talks to the device for them over a serial port borrowed from a
 * data source. open sends the device into configuration mode, switches the port to the
 * configuration rate and calls fill. fill picks the description table by firmware major version,
 * lets the device's help text override it, collects the bulk answer twice, re-queries shortened
 * values and builds the visible rows. save writes rows back one command at a time, and close
 * returns the device to run mode and the port to the run rate. m_rows, m_values and m_runBaud
 * carry state between these calls, and import and export move row values to and from settings
 * files as UTF-8.
 */
#include "settings_model.h"

#include <thread>
#include <utility>

#include <wx/log.h>

#include "data_sources/data_source_serial.h"
#include "proto/at_settings.h"
#include "serial.h"

namespace {

// Every query is built as "AT+KEY?" and every set as "AT+KEY=value", and readSetting expects
// answers that begin "AT+KEY=".
const char kPrefix[] = "AT+";
const char kAnswerOk[] = "AT+OK";
const char kAnswerError[] = "AT+ERROR";
// sizeof counts the terminating NUL, hence the minus one. readSetAnswer compares only this prefix,
// so "AT+ERROR" followed by any detail still counts as a refusal.
constexpr size_t kAnswerErrorLength = sizeof kAnswerError - 1;
constexpr int kSingleRead = 0;  // readLine time-out: one attempt within the port's time-out

tSettingDescriptions makeDescriptionsV1() {
  tSettingDescriptions table;
  // Every built-in entry starts visible and not truncated; only the device's help text can mark
  // one truncated.
  const auto shown = [&](const char* key, const char* description) {
    table[key] = {description, true, false};
  };
  shown("RAW_S", "Display raw MODE-S frames in KEST protocol");
  shown("RAW_AC", "Display raw MODE-AC frames in KEST protocol");
  shown("RAW_S_EX", "Extended format for raw MODE-S frames");
  shown("RAW_AC_EX", "Extended format for raw MODE-AC frames");
  shown("EXTENDED_DF_SET", "Decode computation-intensive frames (DF 0, 4, 16, 20)");
  shown("KEST", "Display aircraft messages in KEST protocol");
  shown("STATS", "Display statistics messages in KEST protocol");
  shown("BAUDRATE", "Baudrate in RUN state (0: 115200bps, 1: 921600bps, 2: 3000000bps)");
  shown("PROTOCOL", "Protocol in RUN state (0: KEST, 1: MAVLink, 2: ASTERIX)");
  shown("GNSS", "0: GNSS message OFF, 1: RMC message only, 2: full message");
  shown("SQUAWK", "Squawk code of aircraft");
  shown("ICAO", "ICAO aircraft type designator");
  shown("IDENT", "Flight number");
  shown("EMITTER_CAT", "Category of sender");
  shown("ADSB_TX_ENABLED", "Enable ADS-B broadcasting");
  shown("ADSB_TX_ON_BOOT", "Sets on-boot value of 'ADSB_TX_ENABLED'");
  shown("ADSB_TX_SURFACE", "Transmit surface ADS-B frames");
  shown("CUSTOM_POSITION_MODE",
        "ADS-B OUT mode:\n0: Default mode,\n1: Send only predefined ADS-B OUT frames,\n2: Send "
        "only frames passed by 'AT+SEND_CUSTOM_MESSAGE' command");
  shown("WLAN_MODE", "WLAN connection mode (0: disabled, 1: Access Point, 2: Station mode)");
  shown("WLAN_PORT", "TCP port on which WLAN transmits data");
  shown("WLAN_SSID",
        "WLAN wireless network name - max 63 chars. \"{sn}\" translates to last 4 digits of "
        "serial number");
  shown("WLAN_PASS", "WLAN wireless network password - max 31 chars");
  shown("WLAN_POWER", "WLAN transmit power. Min: -128, max: 127");
  shown("EXTERNAL_ANTENNA",
        "Toggles antenna to be used (1: use external antenna, 0: use internal (PCB) antenna)");
  // These keys are kept in m_values but never become rows. The information keys among them are
  // queried on their own at the end of fill.
  for (const char* key : {"BOOT", "CONFIG", "LOCK", "SERIAL_NUMBER", "FIRMWARE_VERSION",
                          "FIRMWARE_VERSION_NX", "FLARM_INFO", "DEVICE"}) {
    table[key] = {"", false, false};
  }
  return table;
}

// Holds only PROTOCOL. fill takes just its description over a known key and keeps that key's
// flags.
tSettingDescriptions makeDescriptionsV2() {
  return {{"PROTOCOL", {"Protocol in RUN state (0: None, 1: RAW, 2: CSV, 3: MAVLink, 4: ASTERIX)",
                        true, false}}};
}

void sleepMs(unsigned long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// fill copies the V1 table on every call, so the merges it makes never reach these globals.
const tSettingDescriptions g_mSettingDescriptionsV1 = makeDescriptionsV1();
const tSettingDescriptions g_mSettingDescriptionsV2 = makeDescriptionsV2();

const char* const tSettingsModel::kInfoKeys[4] = {"DEVICE", "SERIAL_NUMBER", "FIRMWARE_VERSION",
                                                  "FIRMWARE_VERSION_NX"};

tSettingsModel::tSettingsModel(aClock& clock) : m_clock(clock) {}

tSettingsModel::~tSettingsModel() { close(); }

int64_t tSettingsModel::elapsedMs(aClock::tSteadyTime since) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.steadyNow() - since).count();
}

// ---- the loan

bool tSettingsModel::open(std::shared_ptr<tDataSourceSerial> source,
                          std::chrono::milliseconds maxWait) {
  // A second open first hands back the earlier loan, returning that device to run mode.
  close();
  if (!source) return false;
  tSerial* port = source->borrow(maxWait);
  if (port == nullptr) return false;
  m_source = std::move(source);
  m_port = port;
  // Clears a run rate left from an earlier loan, so close falls back to this loan's borrow rate.
  m_runBaud = 0;
  m_borrowBaud = port->getBaud();
  // When the port reports no rate, the source's configured rate is used instead.
  if (m_borrowBaud == 0) m_borrowBaud = static_cast<unsigned>(m_source->getBaud());
  // Sent at the run rate. The settle pause and the flush drop whatever the device sends during the
  // switch, before the port moves to kConfigBaud.
  port->writeLine("AT+CONFIG=1");
  sleepMs(kEnterConfigSettleMs);
  port->flushInput();
  port->changeBaud(kConfigBaud);
  fill(*port);
  // Discards answers that arrive after fill's reads have stopped.
  port->flushInput();
  return true;
}

void tSettingsModel::close() {
  if (!m_source || m_port == nullptr) return;
  m_port->writeLine("AT+CONFIG=0");
  sleepMs(kLeaveConfigSettleMs);
  m_port->flushInput();
  // Back to the rate the device runs at now; the source's own rate may be out of date
  // after an earlier change of BAUDRATE.
  m_port->changeBaud(m_runBaud != 0 ? m_runBaud : m_borrowBaud);
  m_port = nullptr;
  m_source->release();
  m_source.reset();
}

tSettingsModel::tSaveReport tSettingsModel::saveAll() {
  if (m_port == nullptr) return tSaveReport();
  wxLogMessage("Saving settings");
  tSaveReport report = save(*m_port);
  // A save without an accepted BAUDRATE reports 0 and keeps any rate set earlier.
  if (report.runBaud != 0) m_runBaud = report.runBaud;
  return report;
}

void tSettingsModel::restoreDefaults() {
  if (m_port == nullptr) return;
  // fill rebuilds every row afterwards, so edits that were not saved are discarded.
  m_port->writeLine("AT+SETTINGS_DEFAULT");
  sleepMs(kDefaultsSettleMs);
  m_port->flushInput();
  fill(*m_port);
  // The defaults may hold another run rate: the port must follow it on close.
  if (const auto baud = m_values.find("BAUDRATE"); baud != m_values.end()) {
    if (const auto rate = atSettingsRunBaud(baud->second)) m_runBaud = *rate;
  }
}

// ---- the conversation

int tSettingsModel::readLineWithin(tSerial& port, std::string& line, int timeoutMs) {
  // Repeats single reads until one returns a line or -1, measuring the wait on m_clock. Because
  // the time check follows the read, there is always at least one attempt, even with a timeout of
  // 0.
  const auto start = m_clock.steadyNow();
  for (;;) {
    const int length = port.readLine(line, kSingleRead);
    if (length != 0) {
      if (length > 0) ++m_linesHeard;
      return length;
    }
    if (elapsedMs(start) >= timeoutMs) return 0;
  }
}

// Lines that are not the answer, such as late bulk lines, are counted and skipped. For example,
// with key WLAN_SSID the prefix is "AT+WLAN_SSID=", and the line "AT+WLAN_SSID=abc" gives "abc".
bool tSettingsModel::readSetting(tSerial& port, const std::string& key, std::string& value) {
  const std::string prefix = kPrefix + key + "=";
  const auto start = m_clock.steadyNow();
  port.writeLine(kPrefix + key + "?");
  for (;;) {
    std::string line;
    const int length = port.readLine(line, kSingleRead);
    if (length < 0) return false;  // a closed port answers nothing
    if (length > 0) {
      ++m_linesHeard;
      if (line.compare(0, prefix.size(), prefix) == 0) {
        value = line.substr(prefix.size());
        return true;
      }
    }
    if (elapsedMs(start) >= kQueryTimeoutMs) return false;
  }
}

uint8_t tSettingsModel::getMajorVersion(tSerial& port) {
  std::string version;
  return atSettingsMajorVersion(readSetting(port, "FIRMWARE_VERSION", version) ? &version
                                                                               : nullptr);
}

void tSettingsModel::fill(tSerial& port) {
  m_rows.clear();
  m_values.clear();
  m_linesHeard = 0;

  // A local copy, so the V2 and help merges apply to this fill only.
  tSettingDescriptions table = g_mSettingDescriptionsV1;
  if (getMajorVersion(port) > 1) {
    for (const auto& [key, setting] : g_mSettingDescriptionsV2) {
      const auto known = table.find(key);
      if (known == table.end()) {
        table.emplace(key, setting);
      } else {
        known->second.description = setting.description;
      }
    }
  }

  // The device's own help overrides the built-in descriptions and adds settings.
  port.writeLine("AT+HELP");
  std::string line;
  // Help is parsed only when its first line arrives within 2000 ms. It then runs line by line,
  // each within 500 ms, until a line fails to parse or nothing comes; the flush drops whatever
  // remains.
  if (readLineWithin(port, line, kHelpFirstLineTimeoutMs) > 0 && atSettingsIsHelpStart(line)) {
    _tAtSettingHelp help;
    while (readLineWithin(port, line, kHelpLineTimeoutMs) > 0 && atSettingsParseHelp(line, help)) {
      // operator[] creates a default record for a key the device alone knows, so that key is
      // visible and not truncated.
      tSettingDescription& setting = table[help.key];  // a new one is visible
      setting.description = help.description;
      setting.truncated = help.truncated;
    }
    port.flushInput();
  }

  // Two passes: a line lost in the first is likely there in the second.
  std::vector<std::string> order;
  // Each pass stops at the first empty single read; the second pass flushes first so its answers
  // start clean.
  for (int pass = 0; pass < 2; ++pass) {
    port.flushInput();
    port.writeLine("AT+SETTINGS?");
    while (port.readLine(line, kSingleRead) > 0) {
      ++m_linesHeard;
      atSettingsCollect(line, m_values, order);
    }
  }

  for (const std::string& key : order) {
    const auto known = table.find(key);
    // A key missing from the table keeps its value in m_values but gets no row.
    if (known == table.end()) continue;
    std::string& value = m_values[key];
    bool truncated = known->second.truncated;
    // Hidden keys are re-read as well, since the visibility test comes after. If the re-read
    // fails, the row keeps its truncated flag, so save and export both skip it.
    if (truncated) {
      std::string whole;
      if (readSetting(port, key, whole)) {
        truncated = false;
        value = whole;
      }
    }
    if (!known->second.visible) continue;
    tRow row;
    row.key = key;
    row.value = value;
    row.description = known->second.description;
    // Only a value exactly equal to kMasked marks the row as a password.
    row.masked = value == kMasked;
    row.truncated = truncated;
    m_rows.push_back(std::move(row));
  }

  // An answered information query overwrites the bulk value; an unanswered one leaves it as it
  // was.
  for (const char* key : kInfoKeys) {
    std::string value;
    if (readSetting(port, key, value)) m_values[key] = value;
  }
}

tSettingsModel::tAnswer tSettingsModel::readSetAnswer(tSerial& port) {
  const auto start = m_clock.steadyNow();
  for (;;) {
    std::string line;
    const int length = port.readLine(line, kSingleRead);
    // When readLine returns 0 the line is empty and matches neither answer, so the loop goes on
    // until the time-out.
    if (length < 0) return tAnswer::kNone;
    if (line == kAnswerOk) return tAnswer::kOk;
    if (line.compare(0, kAnswerErrorLength, kAnswerError) == 0) return tAnswer::kError;
    if (elapsedMs(start) >= kSetAnswerTimeoutMs) return tAnswer::kNone;
  }
}

tSettingsModel::tSaveReport tSettingsModel::save(tSerial& port) {
  tSaveReport report;
  for (const tRow& row : m_rows) {
    // A password the device did not reveal and nobody replaced stays as it is.
    if (row.value == kMasked) continue;
    if (row.truncated) {
      wxLogWarning("Setting %s not written: its value was not read whole", row.key.c_str());
      report.unsent.push_back(row.key);
      continue;
    }
    // Only the device puts such a value into a row: the editor and an import refuse one.
    if (checkValue(row.value) != tValueCheck::kOk) {
      wxLogWarning("Setting %s not written: it holds control characters", row.key.c_str());
      report.unsendable.push_back(row.key);
      continue;
    }
    // A masked row whose password was replaced still logs kMasked, not the new value.
    wxLogDebug("Setting: %s", (kPrefix + row.key + "=" + (row.masked ? kMasked : row.value)).c_str());
    // An answer that came too late for the row before must not count for this one.
    port.flushInput();
    port.writeLine(kPrefix + row.key + "=" + row.value);
    switch (readSetAnswer(port)) {
      case tAnswer::kOk:
        if (row.key == "BAUDRATE") {
          // A BAUDRATE value that atSettingsRunBaud does not map leaves runBaud at 0.
          if (const auto rate = atSettingsRunBaud(row.value)) report.runBaud = *rate;
        }
        break;
      case tAnswer::kError:
        wxLogWarning("The device refused setting %s", row.key.c_str());
        report.rejected.push_back(row.key);
        break;
      case tAnswer::kNone:
        wxLogWarning("The device did not answer setting %s", row.key.c_str());
        report.unanswered.push_back(row.key);
        break;
    }
  }
  return report;
}

// ---- values and files

tSettingsModel::tValueCheck tSettingsModel::checkValue(const std::string& bytes) {
  return atSettingsIsSendable(bytes) ? tValueCheck::kOk : tValueCheck::kControl;
}

tSettingsModel::tValueCheck tSettingsModel::fromText(const std::string& utf8, std::string& bytes) {
  std::string converted;
  // kNotEightBit when the UTF-8 text has no device bytes; otherwise the converted bytes must also
  // pass checkValue.
  if (!atSettingsUtf8ToBytes(utf8, converted)) return tValueCheck::kNotEightBit;
  const tValueCheck check = checkValue(converted);
  if (check == tValueCheck::kOk) bytes = std::move(converted);
  return check;
}

void tSettingsModel::setValue(size_t row, const std::string& bytes) {
  // An out-of-range row is ignored. Storing the same value again keeps the truncated flag, so
  // retyping the shortened text does not make it writable.
  if (row >= m_rows.size() || m_rows[row].value == bytes) return;
  m_rows[row].value = bytes;
  m_rows[row].truncated = false;
}

std::string tSettingsModel::exportText() const {
  std::map<std::string, std::string> values;
  for (const tRow& row : m_rows) {
    // A password never goes to a file, and a shortened value would shorten the setting
    // wherever the file is imported.
    if (row.masked || row.truncated) continue;
    // Keys are converted as well, so the names in the file match those applySet looks up.
    values[atSettingsBytesToUtf8(row.key)] = atSettingsBytesToUtf8(row.value);
  }
  return settingsFileText(values);
}

void tSettingsModel::applySet(const std::map<std::string, std::string>& set,
                              tImportReport& report) {
  for (size_t i = 0; i < m_rows.size(); ++i) {
    // Only existing rows are matched. File members without a row, including hidden settings, are
    // ignored, and rows absent from the set stay unchanged.
    const auto member = set.find(atSettingsBytesToUtf8(m_rows[i].key));
    if (member == set.end()) continue;
    std::string bytes;
    if (fromText(member->second, bytes) != tValueCheck::kOk) {
      report.refused.push_back(m_rows[i].key);
      continue;
    }
    setValue(i, bytes);
  }
}

tSettingsModel::tImportReport tSettingsModel::importText(const std::string& bytes) {
  tImportReport report;
  nlohmann::json device;
  report.error = settingsFileParse(bytes, device);
  if (report.error != tSettingsFileError::kNone) return report;
  // The device's own set is applied after "any", so its values win for keys that both sets hold.
  applySet(settingsFileSet(device, "any"), report);
  std::string serialNumber;
  // The serial number is asked of the device again, not taken from m_values, so without a borrowed
  // port only "any" applies.
  if (m_port != nullptr && readSetting(*m_port, "SERIAL_NUMBER", serialNumber)) {
    applySet(settingsFileSet(device, atSettingsBytesToUtf8(serialNumber)), report);
  }
  return report;
}
