// The device settings without a window, against the simulated device on a pseudo-terminal:
// what one reading brings (rows, descriptions, re-read values, information), each time
// limit from both sides, writing with the device's answers, the loan of the serial
// source's port with its run rate, restoring defaults and the settings-file rules.
#include "settings_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/devsim_process.h"
#include "core/temp_dir.h"
#include "core/wx_environment.h"
#include "data_sources/data_source_serial.h"
#include "event_journal.h"
#include "serial.h"

namespace {

using nTestDevsim::tDevsimProcess;
using std::chrono::steady_clock;

::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment());

constexpr uint16_t kPortTimeoutMs = 200;  // as the serial source's port
constexpr auto kBorrowWait = std::chrono::seconds(30);
// Comes after its limit even on a loaded machine.
constexpr int kLateMs = 3000;
const char kTrafficLine[] = "*H11 TRAFFIC LINE";
const std::string kSsid = "Travonel-06-000123-network";

// A clock at a quarter of the real pace: an answer that comes well within a time limit
// stays within it however loaded the machine is.
class tSlowClock final : public aClock {
 public:
  static constexpr int kDivisor = 4;
  tSteadyTime steadyNow() override { return m_start + (std::chrono::steady_clock::now() - m_start) / kDivisor; }
  tWallTime wallNow() override { return std::chrono::system_clock::now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, tSteadyTime deadline,
                 std::function<bool()> const& done) override {
    while (!done()) {
      if (steadyNow() >= deadline) return false;
      changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  const tSteadyTime m_start = std::chrono::steady_clock::now();
};

// A device already in configuration mode, and the program's port on its far end.
class tConfigDevice {
 public:
  explicit tConfigDevice(std::vector<std::string> options = {}) : m_devsim(withConfig(options)) {
    if (m_devsim.started()) m_port = std::make_unique<tSerial>(m_devsim.link(), 115200, kPortTimeoutMs);
  }
  bool ready() const { return m_port && m_port->isOpen(); }
  tSerial& port() { return *m_port; }
  tDevsimProcess& devsim() { return m_devsim; }
  std::string command(const std::string& line) { return m_devsim.command(line); }
  // The commands the device received, one a line.
  std::vector<std::string> received() const {
    std::vector<std::string> lines;
    std::istringstream text(m_devsim.received());
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // A setting's value as the device holds it now.
  // Answers still owed to earlier commands are passed over.
  std::string query(const std::string& key) {
    m_port->flushInput();
    m_port->writeLine("AT+" + key + "?");
    const std::string prefix = "AT+" + key + "=";
    const auto deadline = steady_clock::now() + nTestDevsim::kDeadline;
    std::string line;
    while (steady_clock::now() < deadline) {
      if (m_port->readLine(line, 0) > 0 && line.compare(0, prefix.size(), prefix) == 0) {
        return line.substr(prefix.size());
      }
    }
    return "<no answer>";
  }

 private:
  static std::vector<std::string> withConfig(std::vector<std::string> options) {
    options.insert(options.end(), {"--mode", "config"});
    return options;
  }
  tDevsimProcess m_devsim;
  std::unique_ptr<tSerial> m_port;
};

const tSettingsModel::tRow* rowOf(const tSettingsModel& model, const std::string& key) {
  for (const auto& row : model.rows()) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

size_t indexOf(const tSettingsModel& model, const std::string& key) {
  for (size_t i = 0; i < model.rows().size(); ++i) {
    if (model.rows()[i].key == key) return i;
  }
  ADD_FAILURE() << "no row " << key;
  return model.rows().size();
}

void setRow(tSettingsModel& model, const std::string& key, const std::string& bytes) {
  model.setValue(indexOf(model, key), bytes);
}

std::string valueOf(const tSettingsModel& model, const std::string& key) {
  const auto* row = rowOf(model, key);
  return row ? row->value : "<no row>";
}

TEST(SettingsModel, OneReadingBringsRowsDescriptionsAndInformation) {
  tConfigDevice device;
  ASSERT_TRUE(device.ready());
  tSettingsModel model;
  model.fill(device.port());

  struct Expected {
    const char* key;
    std::string value;
    const char* description;
    bool masked;
  };
  // In the order of the bulk answer; the device's help gives the descriptions. Hidden
  // settings (SERIAL_NUMBER, DEVICE, FIRMWARE_VERSION*) and one nobody describes
  // (HW_REVISION) get no row; LED_MODE is known from the help text alone.
  const Expected kRows[] = {
      {"BAUDRATE", "0", "Run mode baud rate (0: 115200, 1: 921600, 2: 3000000)", false},
      {"PROTOCOL", "0", "Run mode output protocol", false},
      {"KEST", "1", "Aircraft messages as text records", false},
      {"STATS", "0", "Statistics messages", false},
      {"GNSS", "1", "GNSS messages (0: off, 1: RMC only, 2: full)", false},
      {"SQUAWK", "7000", "Own squawk code", false},
      {"IDENT", "TRAVONEL", "Own flight number", false},
      {"WLAN_MODE", "0", "WLAN mode (0: off, 1: access point, 2: station)", false},
      {"WLAN_SSID", kSsid, "WLAN network name", false},  // re-read whole
      {"WLAN_PASS", "********", "WLAN password", true},
      {"LED_MODE", "1", "Status LED (0: off, 1: on, 2: blink on traffic)", false},
  };
  ASSERT_EQ(model.rows().size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    SCOPED_TRACE(kRows[i].key);
    const auto& row = model.rows()[i];
    EXPECT_EQ(row.key, kRows[i].key);
    EXPECT_EQ(row.value, kRows[i].value);
    EXPECT_EQ(row.description, kRows[i].description);
    EXPECT_EQ(row.masked, kRows[i].masked);
    EXPECT_FALSE(row.truncated);
  }
  EXPECT_EQ(model.values().at("DEVICE"), "NX-50");
  EXPECT_EQ(model.values().at("SERIAL_NUMBER"), "06-000123");
  EXPECT_EQ(model.values().at("FIRMWARE_VERSION"), "20100003");
  EXPECT_EQ(model.values().at("FIRMWARE_VERSION_NX"), "10100002");
  EXPECT_TRUE(model.deviceAnswered());
  EXPECT_EQ(device.received(),
            (std::vector<std::string>{"AT+FIRMWARE_VERSION?", "AT+HELP", "AT+SETTINGS?",
                                      "AT+SETTINGS?", "AT+WLAN_SSID?", "AT+DEVICE?",
                                      "AT+SERIAL_NUMBER?", "AT+FIRMWARE_VERSION?",
                                      "AT+FIRMWARE_VERSION_NX?"}));
}

TEST(SettingsModel, WithoutHelpTheBuiltInDescriptionsFollowTheMajorVersion) {
  const char* const kV1Protocol = "Protocol in RUN state (0: KEST, 1: MAVLink, 2: ASTERIX)";
  const char* const kV2Protocol =
      "Protocol in RUN state (0: None, 1: RAW, 2: CSV, 3: MAVLink, 4: ASTERIX)";
  struct Case {
    const char* firmware;
    const char* protocol;
  };
  const Case kCases[] = {
      {"10100002", kV1Protocol},
      {"20100003", kV2Protocol},
      {"2.1.0", kV1Protocol},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.firmware);
    tConfigDevice device({"--firmware", c.firmware});
    ASSERT_TRUE(device.ready());
    ASSERT_EQ(device.command("fault AT+HELP silence"), "ok");
    tSettingsModel model;
    model.fill(device.port());
    const auto* protocol = rowOf(model, "PROTOCOL");
    ASSERT_NE(protocol, nullptr);
    EXPECT_EQ(protocol->description, c.protocol);
    EXPECT_EQ(valueOf(model, "BAUDRATE"), "0");
    EXPECT_EQ(rowOf(model, "BAUDRATE")->description,
              std::string("Baudrate in RUN state (0: 115200bps, 1: 921600bps, 2: 3000000bps)"));
    EXPECT_EQ(rowOf(model, "LED_MODE"), nullptr);  // only the help text knows it
    EXPECT_EQ(rowOf(model, "SERIAL_NUMBER"), nullptr);
    // Nothing is marked truncated: the bulk answer's text is all there is.
    EXPECT_EQ(valueOf(model, "WLAN_SSID"), kSsid.substr(0, 12));
    EXPECT_FALSE(rowOf(model, "WLAN_SSID")->truncated);
  }
}

// One reading against a device with one fault; the clock runs slow for an answer that is
// meant to come in time.
struct tLimitCase {
  const char* name;
  std::string fault;
  bool slowClock;
  std::function<void(const tSettingsModel&)> check;
};

void readWithFaults(const std::vector<tLimitCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tConfigDevice device;
    ASSERT_TRUE(device.ready());
    ASSERT_EQ(device.command("fault " + c.fault), "ok");
    tSlowClock slow;
    tSettingsModel model(c.slowClock ? static_cast<aClock&>(slow) : clockSystem());
    model.fill(device.port());
    c.check(model);
  }
}

// A device answers in order: after a late answer come the later ones, so each check looks at
// what the late answer decided and no further.
TEST(SettingsModel, HelpTimeLimitsFromBothSides) {
  const auto ledRow = [](bool expected) {
    return [expected](const tSettingsModel& model) { EXPECT_EQ(rowOf(model, "LED_MODE") != nullptr, expected); };
  };
  const std::string late = std::to_string(kLateMs);
  readWithFaults({
      {"help in time", "AT+HELP delay 1000", true, ledRow(true)},
      {"help too late",
       "AT+HELP delay " + std::to_string(tSettingsModel::kHelpFirstLineTimeoutMs + kLateMs), false,
       ledRow(false)},
      {"help lines in time", "AT+HELP gap 250", true, ledRow(true)},
      {"help lines too slow", "AT+HELP gap " + late, false, ledRow(false)},
  });
}

TEST(SettingsModel, QueryTimeLimitsFromBothSides) {
  const auto ssid = [](bool whole) {
    return [whole](const tSettingsModel& model) {
      const auto* row = rowOf(model, "WLAN_SSID");
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->value, whole ? kSsid : kSsid.substr(0, 12));
      // Known to be shortened: it must never be written back.
      EXPECT_EQ(row->truncated, !whole);
    };
  };
  const auto device = [](const tSettingsModel& model) { EXPECT_EQ(model.values().at("DEVICE"), "NX-50"); };
  const std::string late = std::to_string(kLateMs);
  readWithFaults({
      {"single query in time", "AT+WLAN_SSID? delay 250", true, ssid(true)},
      {"single query too late", "AT+WLAN_SSID? delay " + late, false, ssid(false)},
      {"information in time", "AT+DEVICE? delay 250", true, device},
      {"information too late: the bulk answer's value stands", "AT+DEVICE? delay " + late, false,
       device},
  });
}

TEST(SettingsModel, WritingReportsWhatTheDeviceDidNotTake) {
  tConfigDevice device;
  ASSERT_TRUE(device.ready());
  // The single query of the network name is never answered: its row keeps the shortened
  // text. The status LED's answer comes too late.
  ASSERT_EQ(device.command("fault AT+WLAN_SSID? silence"), "ok");
  ASSERT_EQ(device.command("fault AT+LED_MODE=2 delay " + std::to_string(kLateMs)), "ok");
  tSettingsModel model;
  model.fill(device.port());
  ASSERT_TRUE(rowOf(model, "WLAN_SSID") && rowOf(model, "WLAN_SSID")->truncated);
  setRow(model, "BAUDRATE", "7");   // no such code
  setRow(model, "SQUAWK", "9999");  // not octal
  setRow(model, "IDENT", "FINE");
  setRow(model, "LED_MODE", "2");
  setRow(model, "WLAN_PASS", "new secret");

  nTestWx::tLogCapture log;
  const tSettingsModel::tSaveReport report = model.save(device.port());
  EXPECT_EQ(report.rejected, (std::vector<std::string>{"BAUDRATE", "SQUAWK"}));
  EXPECT_EQ(report.unanswered, (std::vector<std::string>{"LED_MODE"}));
  EXPECT_EQ(report.unsent, (std::vector<std::string>{"WLAN_SSID"}));
  EXPECT_EQ(report.runBaud, 0u);
  EXPECT_FALSE(report.saved());

  ASSERT_EQ(device.command("fault clear"), "ok");
  EXPECT_EQ(device.query("BAUDRATE"), "0");
  EXPECT_EQ(device.query("SQUAWK"), "7000");
  EXPECT_EQ(device.query("IDENT"), "FINE");
  EXPECT_EQ(device.query("LED_MODE"), "2");  // taken, only its answer was late
  EXPECT_EQ(device.query("WLAN_SSID"), kSsid);  // not shortened by a write-back
  EXPECT_EQ(device.query("PROTOCOL"), "0");
  bool passwordWritten = false;
  for (const auto& line : device.received()) {
    EXPECT_NE(line.compare(0, 13, "AT+WLAN_SSID="), 0) << line;
    passwordWritten |= line == "AT+WLAN_PASS=new secret";
  }
  EXPECT_TRUE(passwordWritten);
  // The log names every setting written, but never a password.
  bool passwordLogged = false;
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.second.find("new secret"), std::string::npos) << line.second;
    passwordLogged |= line.second == "Setting: AT+WLAN_PASS=********";
  }
  EXPECT_TRUE(passwordLogged);
}

TEST(SettingsModel, ValuesWithControlCharactersFromTheDeviceAreNotWritten) {
  tConfigDevice device;
  ASSERT_TRUE(device.ready());
  // The single query of the network name answers a value with a control character in it.
  ASSERT_EQ(device.command("fault AT+WLAN_SSID? answer AT+WLAN_SSID=Net\x01work"), "ok");
  tSettingsModel model;
  model.fill(device.port());
  const auto* ssid = rowOf(model, "WLAN_SSID");
  ASSERT_NE(ssid, nullptr);
  ASSERT_EQ(ssid->value, "Net\x01work");
  ASSERT_FALSE(ssid->truncated);

  nTestWx::tLogCapture log;
  const tSettingsModel::tSaveReport report = model.save(device.port());
  EXPECT_EQ(report.unsendable, (std::vector<std::string>{"WLAN_SSID"}));
  EXPECT_TRUE(report.unsent.empty());
  EXPECT_TRUE(report.rejected.empty());
  EXPECT_TRUE(report.unanswered.empty());
  EXPECT_FALSE(report.saved());
  for (const auto& line : device.received()) EXPECT_NE(line.compare(0, 13, "AT+WLAN_SSID="), 0) << line;
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged |= line.second == "Setting WLAN_SSID not written: it holds control characters";
  }
  EXPECT_TRUE(logged);
}

TEST(SettingsModel, SilentOrVanishedDeviceCostsSecondsNotAHang) {
  tConfigDevice device;
  ASSERT_TRUE(device.ready());
  tSettingsModel model;
  model.fill(device.port());
  ASSERT_FALSE(model.rows().empty());
  ASSERT_EQ(device.command("silence on"), "ok");
  setRow(model, "SQUAWK", "1234");
  const auto report = model.save(device.port());
  EXPECT_TRUE(report.rejected.empty());
  EXPECT_EQ(report.unanswered.size(), model.rows().size() - 1);  // all but the password
  EXPECT_FALSE(report.saved());

  model.fill(device.port());
  EXPECT_TRUE(model.rows().empty());
  EXPECT_TRUE(model.values().empty());
  EXPECT_FALSE(model.deviceAnswered());

  ASSERT_EQ(device.command("unplug"), "ok");
  device.port().writeLine("AT+CONFIG?");  // finds the line gone and closes the port
  model.fill(device.port());
  EXPECT_FALSE(model.deviceAnswered());
  std::string value;
  EXPECT_FALSE(model.readSetting(device.port(), "SQUAWK", value));
}

// ---- the loan of a running serial source's port

std::vector<std::string> sourceDevice(unsigned baudIndex) {
  return {"--strict-baud", "--run-baud", std::to_string(baudIndex), "--line-interval-ms", "20"};
}

class tSession {
 public:
  explicit tSession(unsigned baudIndex = 0, long sourceBaud = 115200)
      : m_devsim(sourceDevice(baudIndex), std::string(kTrafficLine) + "\r\n") {
    if (m_devsim.started()) m_source = std::make_shared<tDataSourceSerial>(m_devsim.link(), sourceBaud);
  }
  // Running, its start-up exchange over: traffic shows.
  bool started() { return m_source && m_source->getState() == tDataSourceBase::kRun && trafficFlows(); }
  tDevsimProcess& devsim() { return m_devsim; }
  std::shared_ptr<tDataSourceSerial> const& source() { return m_source; }
  // Traffic that came after everything shown so far.
  bool trafficFlows() { return monitorShows(kTrafficLine, m_journal.entries().size()); }
  // Whether the monitor shows `text` in what it got from entry `from` on.
  bool monitorShows(const std::string& text, size_t from = 0) {
    const std::string prefix = tEventJournal::kMonitorPrefix;
    return m_journal.waitFor([&](tEventJournal::tEntries const& entries) {
      std::string shown;
      for (size_t i = from; i < entries.size(); ++i) {
        if (entries[i].compare(0, prefix.size(), prefix) == 0) shown += entries[i].substr(prefix.size());
      }
      return shown.find(text) != std::string::npos;
    });
  }

 private:
  tEventJournal m_journal;  // before the source, which sends to it
  tDevsimProcess m_devsim;
  std::shared_ptr<tDataSourceSerial> m_source;
};

TEST(SettingsSession, EditAndSaveThenTheSourceRunsAtTheNewRate) {
  tSession session;
  ASSERT_TRUE(session.started());
  tSettingsModel model;
  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  EXPECT_EQ(session.source()->getState(), tDataSourceBase::kPause);
  EXPECT_EQ(session.devsim().status("mode"), "config");
  EXPECT_EQ(model.port()->getBaud(), tSettingsModel::kConfigBaud);
  ASSERT_EQ(valueOf(model, "BAUDRATE"), "0");
  EXPECT_EQ(model.values().at("DEVICE"), "NX-50");

  setRow(model, "SQUAWK", "1234");
  setRow(model, "IDENT", "Z\xFCrich \xC3\xA9");  // a Latin-1 letter and UTF-8 bytes
  setRow(model, "BAUDRATE", "2");
  const auto report = model.saveAll();
  EXPECT_TRUE(report.saved());
  EXPECT_EQ(report.runBaud, 3000000u);
  EXPECT_EQ(model.runBaud(), 3000000u);
  model.close();
  EXPECT_EQ(model.port(), nullptr);
  EXPECT_EQ(session.source()->getState(), tDataSourceBase::kRun);
  EXPECT_EQ(session.devsim().status("mode"), "run");
  EXPECT_EQ(session.devsim().status("line_baud"), "3000000");
  EXPECT_TRUE(session.trafficFlows());  // readable only at the device's new rate

  // Read back on a second loan, then left without saving: the port stays at the rate the
  // device runs at, not the one the source was created with.
  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  EXPECT_EQ(valueOf(model, "SQUAWK"), "1234");
  EXPECT_EQ(valueOf(model, "IDENT"), "Z\xFCrich \xC3\xA9");
  EXPECT_EQ(valueOf(model, "BAUDRATE"), "2");
  model.close();
  EXPECT_EQ(session.devsim().status("line_baud"), "3000000");
  EXPECT_TRUE(session.trafficFlows());
}

TEST(SettingsSession, RestoredDefaultsBringTheirRunRate) {
  tSession session(1, 921600);
  ASSERT_TRUE(session.started());
  tSettingsModel model;
  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  ASSERT_EQ(valueOf(model, "BAUDRATE"), "1");
  setRow(model, "SQUAWK", "1234");
  setRow(model, "BAUDRATE", "2");
  ASSERT_TRUE(model.saveAll().saved());
  EXPECT_EQ(model.runBaud(), 3000000u);

  model.restoreDefaults();
  EXPECT_EQ(valueOf(model, "SQUAWK"), "7000");
  EXPECT_EQ(valueOf(model, "BAUDRATE"), "1");
  EXPECT_EQ(model.runBaud(), 921600u);
  model.close();
  EXPECT_EQ(session.devsim().status("line_baud"), "921600");
  EXPECT_TRUE(session.trafficFlows());
}

TEST(SettingsSession, NoLoanWithoutAFreePort) {
  tSettingsModel model;
  EXPECT_FALSE(model.open(nullptr, kBorrowWait));
  EXPECT_EQ(model.saveAll().runBaud, 0u);  // nothing to talk to: nothing happens
  model.restoreDefaults();
  model.close();

  tSession session;
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  tSettingsModel second;
  EXPECT_FALSE(second.open(session.source(), std::chrono::milliseconds(500)));  // lent already
  EXPECT_EQ(second.port(), nullptr);
  model.close();

  ASSERT_EQ(session.devsim().command("unplug"), "ok");
  ASSERT_TRUE(session.monitorShows("Reconnecting..."));
  EXPECT_FALSE(second.open(session.source(), std::chrono::milliseconds(500)));
  EXPECT_EQ(session.source()->getState(), tDataSourceBase::kRun);
}

// ---- settings files

TEST(SettingsSession, SettingsSurviveExportDefaultsAndImport) {
  tSession session;
  ASSERT_TRUE(session.started());
  nTestFiles::tTempDir dir;
  const std::string path = (dir / "settings.json").string();
  tSettingsModel model;
  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  setRow(model, "SQUAWK", "4321");
  setRow(model, "IDENT", "Z\xFCrich");
  setRow(model, "LED_MODE", "2");
  setRow(model, "WLAN_PASS", "typed secret");
  ASSERT_TRUE(model.saveAll().saved());

  std::string error;
  const std::string text = model.exportText();
  ASSERT_TRUE(settingsFileWrite(path, text, error)) << error;
  EXPECT_NE(text.find("\"IDENT\": \"Z\xC3\xBCrich\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"SQUAWK\": \"4321\""), std::string::npos) << text;
  EXPECT_EQ(text.find("WLAN_PASS"), std::string::npos) << text;  // never a password
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;

  model.restoreDefaults();
  ASSERT_EQ(valueOf(model, "SQUAWK"), "7000");
  ASSERT_EQ(valueOf(model, "IDENT"), "TRAVONEL");
  std::string bytes;
  ASSERT_TRUE(settingsFileRead(path, bytes, error)) << error;
  const auto imported = model.importText(bytes);
  EXPECT_EQ(imported.error, tSettingsFileError::kNone);
  EXPECT_TRUE(imported.refused.empty());
  EXPECT_EQ(valueOf(model, "SQUAWK"), "4321");
  // Importing changes only the rows; the device gets them when they are saved.
  EXPECT_EQ(session.devsim().received().find("AT+SQUAWK=4321", session.devsim().received().find(
                                                                   "AT+SETTINGS_DEFAULT")),
            std::string::npos);
  ASSERT_TRUE(model.saveAll().saved());
  model.close();

  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  EXPECT_EQ(valueOf(model, "SQUAWK"), "4321");
  EXPECT_EQ(valueOf(model, "IDENT"), "Z\xFCrich");
  EXPECT_EQ(valueOf(model, "LED_MODE"), "2");
  model.close();
}

TEST(SettingsSession, ImportRules) {
  tSession session;
  ASSERT_TRUE(session.started());
  tSettingsModel model;
  ASSERT_TRUE(model.open(session.source(), kBorrowWait));
  const auto document = [](const std::string& sets) {
    return R"({"version":1,"settings":{"device":{)" + sets + "}}}";
  };
  struct Case {
    const char* name;
    std::string bytes;
    tSettingsFileError error;
    std::vector<std::string> refused;
    std::map<std::string, std::string> rows;  // after the import
  };
  const Case kCases[] = {
      {"common values", document(R"("any":{"SQUAWK":"1111","IDENT":"ABC"})"),
       tSettingsFileError::kNone, {}, {{"SQUAWK", "1111"}, {"IDENT", "ABC"}}},
      {"the device's own set overrides",
       document(R"("any":{"SQUAWK":"2222","IDENT":"ANY"},"06-000123":{"IDENT":"OWN"},)"
                R"("06-000999":{"SQUAWK":"3333"})"),
       tSettingsFileError::kNone, {}, {{"SQUAWK", "2222"}, {"IDENT", "OWN"}}},
      {"unknown keys and other types are skipped",
       document(R"("any":{"NO_SUCH":"1","SQUAWK":1234,"serial_number":"x","IDENT":"KEPT"})"),
       tSettingsFileError::kNone, {}, {{"SQUAWK", "2222"}, {"IDENT", "KEPT"}}},
      {"control characters and text beyond 8 bits are refused",
       document(R"("any":{"IDENT":"A\r\nAT+CONFIG=0","SQUAWK":"1\t2","LED_MODE":"\u20ac","GNSS":"2"})"),
       tSettingsFileError::kNone, {"SQUAWK", "IDENT", "LED_MODE"},
       {{"SQUAWK", "2222"}, {"IDENT", "KEPT"}, {"LED_MODE", "1"}, {"GNSS", "2"}}},
      {"8-bit text", document(R"("any":{"IDENT":"Z\u00fcrich"})"), tSettingsFileError::kNone, {},
       {{"IDENT", "Z\xFCrich"}}},
      {"a password goes into its masked row", document(R"("any":{"WLAN_PASS":"from file"})"),
       tSettingsFileError::kNone, {}, {{"WLAN_PASS", "from file"}}},
      {"wrong version", R"({"version":2,"settings":{"device":{"any":{"IDENT":"NO"}}}})",
       tSettingsFileError::kVersion, {}, {{"IDENT", "Z\xFCrich"}}},
      {"parse error", R"({"version":1,"settings":{"device":{"any":{"IDENT":"NO"}}})",
       tSettingsFileError::kParse, {}, {{"IDENT", "Z\xFCrich"}}},
      {"byte-order mark", "\xEF\xBB\xBF" + document(R"("any":{"IDENT":"BOM"})"),
       tSettingsFileError::kNone, {}, {{"IDENT", "BOM"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto report = model.importText(c.bytes);
    EXPECT_EQ(report.error, c.error);
    EXPECT_EQ(report.refused, c.refused);
    for (const auto& [key, value] : c.rows) EXPECT_EQ(valueOf(model, key), value) << key;
  }
  const auto* password = rowOf(model, "WLAN_PASS");
  ASSERT_NE(password, nullptr);
  EXPECT_TRUE(password->masked);
  ASSERT_TRUE(model.saveAll().saved());
  EXPECT_NE(session.devsim().received().find("AT+WLAN_PASS=from file\r\n"), std::string::npos);
  model.close();
}

}  // namespace
