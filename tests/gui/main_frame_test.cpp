// The main frame's commands in the running application: playing a traffic log into the
// table, Start, Pause and Stop with the ribbon's answers, recording after the warning, the
// page switch.
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/app.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>
#include <wx/testing.h>

#include "app_events.h"
#include "core/devsim_process.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "dialog/connection.h"
#include "data_sources/proto_processor.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "plane_data.h"
#include "trafficgen.h"
#include "ui/ribbon.h"

using namespace nApp;
using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;
using nGuiTest::readFile;
using tIds = std::vector<int>;

void PrintTo(tDataSourceBase::tWorkerState state, std::ostream* os) { *os << static_cast<int>(state); }

namespace {

constexpr int kFastest = 10;  // playback speed: ten played seconds per second

struct tUnit {
  unsigned flags;
  std::string text;
  bool valid;
  int kind;
  uint32_t icao;
  bool operator==(const tUnit& o) const {
    return flags == o.flags && text == o.text && valid == o.valid && kind == o.kind && icao == o.icao;
  }
};

// Everything the stream cutter makes of a whole file.
std::vector<tUnit> cutAll(const std::string& bytes) {
  tProtoProcessor cutter;
  cutter.insertData(bytes);
  cutter.finish();
  std::vector<tUnit> units;
  for (;;) {
    std::string text;
    tProcessFlagSet flags;
    const tProtoFrame frame = cutter.getNextFrame(text, flags);
    if (flags.empty()) break;
    units.push_back({flags.bits(), text, frame.valid, frame.kind, frame.icao});
  }
  return units;
}

}  // namespace

class tMainFrameTest : public tAppTest {
 protected:
  void SetUp() override {
    tAppTest::SetUp();
    // the app's own route for window events, plus a note when the end-of-file notice was handled
    setWindowEventSink([this](int windowId, wxEventType type, const wxString& text) {
      wxTheApp->CallAfter([this, windowId, type, copy = text.ToStdWstring()] {
        if (wxWindow* window = wxWindow::FindWindowById(windowId)) {
          wxCommandEvent event(type, windowId);
          event.SetString(copy);
          window->GetEventHandler()->ProcessEvent(event);
        }
        if (type == wxMYEVT_DATASOURCE_EOF) m_eofHandled = true;
      });
    });
  }

  std::string writeLog(const char* name, unsigned aircraft, unsigned seconds, tTrafficFormat format) {
    _tTrafficScenario scenario;
    scenario.aircraft = aircraft;
    scenario.seconds = seconds;
    scenario.format = format;
    const std::string path = home() + "/" + name;
    std::ofstream(path, std::ios::binary) << trafficgenLog(scenario);
    return path;
  }

  void setSpeed(int speed) {
    auto* slider = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(kIdPlaybackSpeedSlider));
    ASSERT_NE(slider, nullptr);
    slider->SetValue(speed);
  }

  void open(const std::string& path) {
    wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnOpen)), tExpectFileDialog(path));
  }

  // A command the ribbon cannot offer in this state, sent as the button's click would be.
  void command(int id) {
    wxRibbonButtonBarEvent event(wxEVT_RIBBONBUTTONBAR_CLICKED, id);
    frame()->GetEventHandler()->ProcessEvent(event);
  }

  wxListCtrl* table() const { return dynamic_cast<wxListCtrl*>(wxWindow::FindWindowById(kIdAdsbTable)); }

  std::string status0() const { return frame()->GetStatusBar()->GetStatusText(0).ToStdString(); }

  tDataSourceBase::tWorkerState state() const { return frame()->getDataSource()->getState(); }

  std::atomic<bool> m_eofHandled{false};
};

TEST_F(tMainFrameTest, OpenPlaysATrafficLogIntoTheTable) {
  const std::string path = writeLog("traffic.kvl", 6, 600, tTrafficFormat::kMix);
  setSpeed(kFastest);
  open(path);

  ASSERT_NE(dynamic_cast<tDataSourceFile*>(frame()->getDataSource().get()), nullptr);
  EXPECT_EQ(state(), tDataSourceBase::kRun);
  ASSERT_NE(table(), nullptr);
  EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 6; })) << table()->GetItemCount();
  const std::regex refresh("ADS-B Update time: [0-9]+ms, planes: 6");
  EXPECT_TRUE(pumpUntil([&] { return std::regex_match(status0(), refresh); })) << status0();

  pumpPending();
  EXPECT_EQ(ribbonBarIds(kIdBtnOpen), (tIds{kIdBtnOpen, kIdBtnPause, kIdBtnStop}));
  for (int id : {kIdBtnOpen, kIdBtnPause, kIdBtnStop, kIdBtnConnect}) EXPECT_TRUE(isRibbonButtonEnabled(id)) << id;
  for (int id : {kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile}) EXPECT_FALSE(isRibbonButtonEnabled(id)) << id;

  // closing while the file plays ends its worker and the application cleanly
  closeApp();
  const std::string log = readFile(logPath());
  EXPECT_NE(log.find("Playback from log file: " + path), std::string::npos) << log;
  EXPECT_NE(log.find("App closed"), std::string::npos) << log;
}

TEST_F(tMainFrameTest, StartPauseAndStopDriveTheSourceAndTheRibbon) {
  setSpeed(kFastest);
  open(writeLog("traffic.kvl", 4, 600, tTrafficFormat::kText));
  ASSERT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 4; }));

  struct Step {
    const char* name;
    int click;
    tDataSourceBase::tWorkerState state;
    tIds offline;
  };
  const Step kSteps[] = {
      {"Pause", kIdBtnPause, tDataSourceBase::kPause, {kIdBtnOpen, kIdBtnStart, kIdBtnStop}},
      {"Start after Pause", kIdBtnStart, tDataSourceBase::kRun, {kIdBtnOpen, kIdBtnPause, kIdBtnStop}},
      {"Stop", kIdBtnStop, tDataSourceBase::kStop, {kIdBtnOpen, kIdBtnStart, kIdBtnStop}},
      {"Start after Stop", kIdBtnStart, tDataSourceBase::kRun, {kIdBtnOpen, kIdBtnPause, kIdBtnStop}},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(isRibbonButtonEnabled(s.click));
    EXPECT_TRUE(clickRibbonButton(s.click));
    EXPECT_EQ(state(), s.state);
    pumpPending();
    EXPECT_EQ(ribbonBarIds(kIdBtnOpen), s.offline);
    for (int id : s.offline) EXPECT_TRUE(isRibbonButtonEnabled(id)) << id;
    if (s.state == tDataSourceBase::kStop) {
      // a stopped playback rewinds and forgets its aircraft
      EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 0; }));
      const std::regex none("ADS-B Update time: [0-9]+ms, planes: 0");
      EXPECT_TRUE(pumpUntil([&] { return std::regex_match(status0(), none); })) << status0();
    }
    if (s.state == tDataSourceBase::kRun) {
      EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 4; }));
    }
  }
}

TEST_F(tMainFrameTest, RecordingAskedForAndDeclinedChangesNothing) {
  const std::string path = home() + "/declined.kvl";
  struct Case {
    const char* name;
    int warningAnswer;
    bool askForFile;
    int fileAnswer;
  };
  const Case kCases[] = {
      {"No to the warning", wxNO, false, wxID_OK},
      {"Cancel in the file dialog", wxYES, true, wxID_CANCEL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.askForFile) {
      wxTEST_DIALOG(command(kIdBtnLogToFile), wxExpectModal<wxMessageDialog>(c.warningAnswer),
                    tExpectFileDialog(path, c.fileAnswer));
    } else {
      wxTEST_DIALOG(command(kIdBtnLogToFile), wxExpectModal<wxMessageDialog>(c.warningAnswer));
    }
    pumpPending();
    EXPECT_FALSE(frame()->getFileLog());
    EXPECT_FALSE(wxFileExists(path));
    EXPECT_EQ(ribbonBarIds(kIdBtnConnect).back(), kIdBtnLogToFile);
  }
}

TEST_F(tMainFrameTest, LogToFileRecordsATrafficLogThatReplaysIdentically) {
  const std::string played = writeLog("played.kvl", 3, 20, tTrafficFormat::kMix);
  const std::string recorded = home() + "/recorded.kvl";

  // Recording is an online command; with no device here, a played file feeds the writer.
  wxTEST_DIALOG(command(kIdBtnLogToFile), wxExpectModal<wxMessageDialog>(wxYES),
                tExpectFileDialog(recorded));
  ASSERT_TRUE(frame()->getFileLog());
  pumpPending();
  EXPECT_EQ(ribbonBarIds(kIdBtnConnect).back(), kIdBtnStopLogToFile);

  setSpeed(kFastest);
  open(played);
  // to the end of the file; the console page may offer to play it again
  wxTEST_DIALOG(EXPECT_TRUE(pumpUntil([&] { return m_eofHandled.load(); })),
                wxExpectModal<wxMessageDialog>(wxNO).Optional());
  ASSERT_TRUE(isRibbonButtonEnabled(kIdBtnStopLogToFile));
  clickRibbonButton(kIdBtnStopLogToFile);
  EXPECT_FALSE(frame()->getFileLog());
  pumpPending();
  EXPECT_EQ(ribbonBarIds(kIdBtnConnect).back(), kIdBtnLogToFile);

  // The recording holds, between its banners, the text of every unit the cutter made of
  // the played file: cut again, it gives the same units and reports.
  const std::string bytes = readFile(recorded);
  const std::string startMark = "--------------------- Log started: ";
  const std::string stopMark = "\r\nL --------------------- Log stopped: ";
  const size_t start = bytes.find(startMark);
  ASSERT_NE(start, std::string::npos) << bytes.substr(0, 200);
  const size_t bodyStart = bytes.find("\r\n\r\n", start) + 4;
  const size_t bodyEnd = bytes.rfind(stopMark);
  ASSERT_NE(bodyEnd, std::string::npos);
  ASSERT_GE(bodyEnd, bodyStart + 2);
  const std::string body = bytes.substr(bodyStart, bodyEnd - 2 - bodyStart);

  const std::vector<tUnit> original = cutAll(readFile(played));
  std::string texts;
  for (const tUnit& u : original) texts += u.text;
  EXPECT_EQ(body, texts);
  const std::vector<tUnit> replayed = cutAll(body);
  ASSERT_EQ(replayed.size(), original.size());
  size_t reports = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replayed[i], original[i]);
    reports += original[i].valid ? 1 : 0;
  }
  EXPECT_GT(reports, 3u * 20u);

  // and the application plays it like the original
  wxTEST_DIALOG(
      {
        open(recorded);
        EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 3; }));
        clickRibbonButton(kIdBtnStop);
        pumpPending();
      },
      wxExpectModal<wxMessageDialog>(wxNO).Optional());
}

TEST_F(tMainFrameTest, RibbonPagesSwitchTheBook) {
  auto* book = dynamic_cast<wxSimplebook*>(wxWindow::FindWindowById(kIdConsolePage)->GetParent());
  ASSERT_NE(book, nullptr);
  EXPECT_EQ(book->GetCurrentPage()->GetId(), kIdConsolePage);
  struct Case { size_t page; int shown; };
  for (const Case& c : {Case{1, kIdMapTab}, Case{0, kIdConsolePage}}) {
    SCOPED_TRACE(c.page);
    wxRibbonBarEvent event(wxEVT_RIBBONBAR_PAGE_CHANGED, kIdRibbon, ribbon()->GetPage(c.page));
    event.SetEventObject(ribbon());
    ribbon()->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(book->GetCurrentPage()->GetId(), c.shown);
  }
}

namespace {

constexpr int kConfigBaud = 115200;  // the device's rate in configuration mode, BAUDRATE 0
const char* const kPlainTitle = "Travonel ver. 1.17.1";

// Answers the connection dialog with a port and rate, as choosing a row and OK would.
class tExpectConnection : public wxExpectModalBase<nDialog::tConnection, tExpectConnection> {
 public:
  tExpectConnection(std::string port, int baud) : m_port(std::move(port)), m_baud(baud) {}

 protected:
  int OnInvoked(nDialog::tConnection* dialog) const override {
    dialog->setResultSerial(m_port, m_baud);
    return wxID_OK;
  }

 private:
  std::string m_port;
  int m_baud;
};

// A device that sends `stream` in a loop, a line every few milliseconds.
std::vector<std::string> deviceOptions(const std::string& stream) {
  return {"--strict-baud", "--run-baud", "0", "--traffic", stream, "--line-interval-ms", "5"};
}

}  // namespace

class tConnectTest : public tMainFrameTest {
 protected:
  std::string writeStream(unsigned aircraft) {
    _tTrafficScenario scenario;
    scenario.aircraft = aircraft;
    scenario.seconds = 120;
    scenario.format = tTrafficFormat::kText;
    const std::string path = home() + "/device.stream";
    std::ofstream(path, std::ios::binary) << trafficgenStream(scenario);
    return path;
  }

  void connect(const std::string& port) {
    wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnConnect)), tExpectConnection(port, kConfigBaud));
    pumpPending();
  }
};

TEST_F(tConnectTest, AnOpenedPortTakesTheFrameOnlineAndDisconnectBack) {
  nTestDevsim::tDevsimProcess device(deviceOptions(writeStream(5)));
  ASSERT_TRUE(device.started());

  connect(device.link());
  ASSERT_NE(dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get()), nullptr);
  EXPECT_EQ(frame()->GetTitle(), "[" + device.link() + " @ 115200] " + kPlainTitle);
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings),
            (tIds{kIdBtnDisconnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile}));
  const std::map<int, bool> online = {
      {kIdBtnDisconnect, true}, {kIdBtnLogToFile, true}, {kIdBtnOpen, true},
      {kIdBtnSettings, true},   {kIdBtnFirmware, true},
      {kIdBtnStart, false},     {kIdBtnStop, false}};
  for (const auto& [id, enabled] : online) EXPECT_EQ(isRibbonButtonEnabled(id), enabled) << id;
  // the device's traffic reaches the table
  EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 5; })) << table()->GetItemCount();

  EXPECT_TRUE(clickRibbonButton(kIdBtnDisconnect));
  pumpPending();
  EXPECT_FALSE(frame()->getDataSource());
  EXPECT_EQ(frame()->GetTitle(), kPlainTitle);
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings), (tIds{kIdBtnConnect, kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile}));
  for (int id : {kIdBtnConnect, kIdBtnOpen}) EXPECT_TRUE(isRibbonButtonEnabled(id)) << id;
  for (int id : {kIdBtnSettings, kIdBtnFirmware, kIdBtnLogToFile}) EXPECT_FALSE(isRibbonButtonEnabled(id)) << id;
}

TEST_F(tConnectTest, APortThatDoesNotOpenLeavesTheFrameAsItWas) {
  setSpeed(kFastest);
  open(writeLog("traffic.kvl", 3, 600, tTrafficFormat::kText));
  const auto playing = frame()->getDataSource();

  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnConnect)),
                tExpectConnection(home() + "/no-such-port", kConfigBaud),
                wxExpectModal<wxMessageDialog>(wxOK).Describe("the port could not be opened"));
  pumpPending();
  EXPECT_EQ(frame()->getDataSource(), playing);
  EXPECT_EQ(state(), tDataSourceBase::kRun);
  EXPECT_EQ(frame()->GetTitle(), kPlainTitle);
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings).front(), kIdBtnConnect);
  EXPECT_EQ(ribbonBarIds(kIdBtnOpen), (tIds{kIdBtnOpen, kIdBtnPause, kIdBtnStop}));
  EXPECT_TRUE(isRibbonButtonEnabled(kIdBtnPause));
}

TEST_F(tConnectTest, RecordingALiveDeviceAfterTheWarning) {
  const std::string stream = writeStream(4);
  nTestDevsim::tDevsimProcess device(deviceOptions(stream));
  ASSERT_TRUE(device.started());
  connect(device.link());
  ASSERT_TRUE(isRibbonButtonEnabled(kIdBtnLogToFile));

  const std::string recorded = home() + "/live.kvl";
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnLogToFile)), wxExpectModal<wxMessageDialog>(wxYES),
                tExpectFileDialog(recorded));
  pumpPending();
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings).back(), kIdBtnStopLogToFile);
  // some traffic goes in
  const size_t bannerOnly = readFile(recorded).size();
  EXPECT_TRUE(pumpUntil([&] { return readFile(recorded).size() > bannerOnly + 2000; }));

  ASSERT_TRUE(isRibbonButtonEnabled(kIdBtnStopLogToFile));
  EXPECT_TRUE(clickRibbonButton(kIdBtnStopLogToFile));
  pumpPending();
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings).back(), kIdBtnLogToFile);
  EXPECT_TRUE(isRibbonButtonEnabled(kIdBtnLogToFile));

  // Every unit of the recording is one the device sent, as the cutter shows it.
  const std::string bytes = readFile(recorded);
  ASSERT_NE(bytes.rfind("Log stopped: "), std::string::npos);
  std::set<std::string> sent;
  for (const tUnit& u : cutAll(readFile(stream))) sent.insert(u.text);
  size_t aircraft = 0;
  const std::vector<tUnit> units = cutAll(bytes);
  for (const tUnit& u : units) {
    if (u.text.find("Log started: ") != std::string::npos || u.text.find("Log stopped: ") != std::string::npos ||
        u.text == "\n" || u.text == "\r") {
      continue;  // the banners and the empty lines around them
    }
    EXPECT_EQ(sent.count(u.text), 1u) << testing::PrintToString(u.text) << " flags " << u.flags;
    aircraft += u.valid && u.kind == tProtoFrame::kAircraft ? 1 : 0;
  }
  EXPECT_GT(aircraft, 10u);

  // and the recording plays back into the table
  wxTEST_DIALOG(
      {
        open(recorded);
        EXPECT_EQ(frame()->GetTitle(), kPlainTitle);
        EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 4; }));
        clickRibbonButton(kIdBtnStop);
        pumpPending();
      },
      wxExpectModal<wxMessageDialog>(wxNO).Optional());
}

TEST_F(tConnectTest, OpenAndConnectReplaceEachOther) {
  nTestDevsim::tDevsimProcess device(deviceOptions(writeStream(3)));
  ASSERT_TRUE(device.started());
  const std::string played = writeLog("traffic.kvl", 2, 600, tTrafficFormat::kText);
  setSpeed(kFastest);

  connect(device.link());
  ASSERT_NE(dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get()), nullptr);

  // Open while connected: the device is let go, the ribbon leaves online mode, the file plays
  open(played);
  pumpPending();
  ASSERT_NE(dynamic_cast<tDataSourceFile*>(frame()->getDataSource().get()), nullptr);
  EXPECT_EQ(state(), tDataSourceBase::kRun);
  EXPECT_EQ(frame()->GetTitle(), kPlainTitle);
  EXPECT_EQ(ribbonBarIds(kIdBtnSettings).front(), kIdBtnConnect);
  for (int id : {kIdBtnConnect, kIdBtnPause, kIdBtnStop}) EXPECT_TRUE(isRibbonButtonEnabled(id)) << id;
  EXPECT_FALSE(isRibbonButtonEnabled(kIdBtnLogToFile));
  EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 2; }));

  // Connect while the file plays: the playback ends, its buttons are disabled
  connect(device.link());
  ASSERT_NE(dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get()), nullptr);
  EXPECT_EQ(ribbonBarIds(kIdBtnOpen), (tIds{kIdBtnOpen, kIdBtnStart, kIdBtnStop}));
  for (int id : {kIdBtnStart, kIdBtnStop}) EXPECT_FALSE(isRibbonButtonEnabled(id)) << id;
  EXPECT_TRUE(isRibbonButtonEnabled(kIdBtnOpen));
  EXPECT_TRUE(pumpUntil([&] { return table()->GetItemCount() == 3; }));
}
