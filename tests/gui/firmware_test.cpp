// The firmware dialog in the running application against the simulated device: opened by
// the Firmware command while a serial source is connected, a KFW file picked, Load, the log
// pane, the gauge and the buttons through a run; success, runs one after another while the
// device's traffic flows, a failing device, Cancel half-way, closing refused during a run, a
// device unplugged during a run, a wrong file and a device that is being reconnected.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "core/devsim_process.h"
#include "data_sources/data_source_serial.h"
#include "app_events.h"
#include "dialog/firmware.h"
#include "gui_harness.h"
#include "kfw_build.h"
#include "main_frame.h"
#include "proto/updater_lib.h"
#include "trafficgen.h"
#include "ui/ribbon.h"

using nDialog::tFirmware;
using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;

namespace {

constexpr int kDeviceBaud = 115200;
constexpr uint32_t kNewUc = 10401007;

// Runs `drive` on the firmware dialog in place of its modal loop.
class tDriveFirmware : public wxExpectModalBase<tFirmware, tDriveFirmware> {
 public:
  explicit tDriveFirmware(std::function<int(tFirmware*)> drive) : m_drive(std::move(drive)) {}

 protected:
  int OnInvoked(tFirmware* dialog) const override { return m_drive(dialog); }

 private:
  std::function<int(tFirmware*)> m_drive;
};

std::vector<std::string> lines(const wxString& text) {
  std::vector<std::string> out;
  std::istringstream stream(text.ToStdString());
  for (std::string line; std::getline(stream, line);) out.push_back(line);
  return out;
}

bool contains(std::vector<std::string> const& all, std::string const& line) {
  return std::find(all.begin(), all.end(), line) != all.end();
}

void click(wxButton* button) {
  wxCommandEvent event(wxEVT_BUTTON, button->GetId());
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

class tFirmwareTest : public tAppTest {
 protected:
  void TearDown() override {
    tAppTest::TearDown();
    m_device.reset();
  }

  // A container with a new device microcontroller image of `chunks` chunks.
  std::string writeContainer(const std::string& name, uint32_t chunks) {
    _tKfwBuildSpec spec;
    spec.productId = 2;
    spec.hardwareId = 2;
    spec.uc = kfwMakeVersion(kNewUc, "gui uC");
    kfwAddComponent(spec, tKfwComponent::kDevUc, chunks, 256, 3);
    const auto bytes = kfwBuild(spec);
    const std::string path = home() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // The device, and a serial source on it installed as Connect would.
  void connect(std::vector<std::string> options, const std::string& kfw,
               const std::string& traffic = std::string()) {
    options.insert(options.end(), {"--kfw", kfw});
    m_device = std::make_unique<nTestDevsim::tDevsimProcess>(options, traffic);
    ASSERT_TRUE(m_device->started());
    frame()->setDataSource(std::make_shared<tDataSourceSerial>(m_device->link(), kDeviceBaud));
    ribbon()->enableOnlineBtns(true);
    ribbon()->changeConnectBtn(false);
    pumpPending();
  }

  tDataSourceSerial* source() const {
    return dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get());
  }

  // Opens the dialog with the Firmware button; `drive` works it.
  void withDialog(std::function<void(tFirmware*)> drive) {
    bool driven = false;
    wxTEST_DIALOG(
        {
          ASSERT_TRUE(isRibbonButtonEnabled(nApp::kIdBtnFirmware));
          EXPECT_TRUE(clickRibbonButton(nApp::kIdBtnFirmware));
          pumpPending();
        },
        tDriveFirmware([&](tFirmware* dialog) {
          dialog->Show();
          drive(dialog);
          driven = true;
          return wxID_CANCEL;
        }));
    EXPECT_TRUE(driven);
  }

  static void pick(tFirmware* dialog, const std::string& path) {
    wxFilePickerCtrl* picker = dialog->getFilePicker();
    picker->SetPath(path);
    wxFileDirPickerEvent event(wxEVT_FILEPICKER_CHANGED, picker, picker->GetId(), path);
    picker->GetEventHandler()->ProcessEvent(event);
  }

  // Load, then wait until the run has ended and the dialog is idle again.
  static std::vector<std::string> run(tFirmware* dialog) {
    EXPECT_TRUE(dialog->getLoadButton()->IsEnabled());
    click(dialog->getLoadButton());
    EXPECT_FALSE(dialog->getLoadButton()->IsEnabled());
    waitIdle(dialog);
    return lines(dialog->getLogPane()->GetValue());
  }

  static void waitIdle(tFirmware* dialog) {
    EXPECT_TRUE(pumpUntil([&] {
      const auto all = lines(dialog->getLogPane()->GetValue());
      return !dialog->getCancelButton()->IsEnabled() &&
             (contains(all, tFirmware::kSuccess) || contains(all, tFirmware::kFailure));
    }));
  }

  nlohmann::json state() const {
    const std::string answer = m_device->command("state");
    return answer.compare(0, 3, "ok ") == 0 ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }

  std::unique_ptr<nTestDevsim::tDevsimProcess> m_device;
};

TEST_F(tFirmwareTest, UpdatesTheDeviceWithProgressAndAClearResult) {
  const std::string kfw = writeContainer("update.kfw", 24);
  connect({}, kfw);
  withDialog([&](tFirmware* dialog) {
    EXPECT_EQ(dialog->GetTitle(), "Firmware updater");
    auto* quick = dynamic_cast<wxCheckBox*>(dialog->FindWindow(tFirmware::kIdQuickUpdate));
    ASSERT_NE(quick, nullptr);
    EXPECT_FALSE(quick->IsShown());
    EXPECT_FALSE(dialog->getLoadButton()->IsEnabled());
    EXPECT_FALSE(dialog->getCancelButton()->IsEnabled());
    EXPECT_TRUE(pumpUntil([&] { return !dialog->getLogPane()->IsEmpty(); }));
    EXPECT_EQ(dialog->getLogPane()->GetValue(), "\nStarted new update log.");

    pick(dialog, kfw);
    EXPECT_TRUE(dialog->getLoadButton()->IsEnabled());
    EXPECT_FALSE(dialog->getCancelButton()->IsEnabled());
    std::vector<int> gauge;
    click(dialog->getLoadButton());
    EXPECT_TRUE(dialog->getCancelButton()->IsEnabled());
    EXPECT_FALSE(dialog->getFilePicker()->IsEnabled());
    // The source lends its port: the worker pauses for the run.
    EXPECT_TRUE(pumpUntil([&] { return source()->getState() == tDataSourceBase::kPause; }));
    EXPECT_TRUE(pumpUntil([&] {
      gauge.push_back(dialog->getGauge()->GetValue());
      return !dialog->getCancelButton()->IsEnabled();
    }));
    waitIdle(dialog);
    const auto log = lines(dialog->getLogPane()->GetValue());
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "");
    EXPECT_EQ(log[1], "Started new update log.");
    EXPECT_EQ(log[2], "Reading firmware file:");
    EXPECT_EQ(log[3], "\t" + kfw);
    EXPECT_EQ(log[4], "Initiating update...");
    EXPECT_EQ(log.back(), tFirmware::kSuccess);
    // The updater's messages each stand on a line of their own, after a tab.
    for (size_t i = 5; i + 1 < log.size(); ++i) EXPECT_EQ(log[i].front(), '\t') << log[i];
    EXPECT_TRUE(contains(log, "\tLeaving BOOT mode..."));
    EXPECT_FALSE(contains(log, tFirmware::kFailure));
    EXPECT_EQ(dialog->getGauge()->GetValue(), 100);
    EXPECT_TRUE(std::any_of(gauge.begin(), gauge.end(), [](int v) { return v > 0 && v < 100; }));
    EXPECT_TRUE(dialog->getLoadButton()->IsEnabled());  // ready for another run
    // The port went back: the source runs again, at its own rate.
    EXPECT_TRUE(pumpUntil([&] { return source()->getState() == tDataSourceBase::kRun; }));
  });
  const auto s = state();
  EXPECT_EQ(s["mode"], "run");
  EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
  EXPECT_EQ(s["components"]["uc"]["matches"], true);
}

// As a user would: Load after Load on a device that talks all the while, binary traffic
// among it. TRAVONEL_FIRMWARE_REPEATS sets the number of runs (20 for the long trial).
TEST_F(tFirmwareTest, UpdatesAgainAndAgainWhileTrafficFlows) {
  constexpr int kDefaultRuns = 2;
  const char* runsText = std::getenv("TRAVONEL_FIRMWARE_REPEATS");
  const int runs = runsText != nullptr ? std::atoi(runsText) : kDefaultRuns;
  _tTrafficScenario scenario;
  scenario.aircraft = 40;
  scenario.seconds = 30;
  scenario.garbage = true;
  const std::string kfw = writeContainer("update.kfw", 8);
  connect({"--bytes-per-second", "8000"}, kfw, trafficgenLog(scenario));
  int succeeded = 0;
  withDialog([&](tFirmware* dialog) {
    pick(dialog, kfw);
    for (int i = 0; i < runs; ++i) {
      SCOPED_TRACE(i);
      // The source has its port back and reads the traffic again.
      ASSERT_TRUE(pumpUntil([&] { return source()->getState() == tDataSourceBase::kRun; }));
      ASSERT_TRUE(pumpUntil([&] { return state()["mode"] == "run"; }));
      dialog->getLogPane()->Clear();
      const auto log = run(dialog);
      EXPECT_EQ(log.back(), tFirmware::kSuccess) << testing::PrintToString(log);
      EXPECT_FALSE(contains(log, "\tResending last packet"));
      succeeded += log.back() == tFirmware::kSuccess;
      EXPECT_EQ(state()["components"]["uc"]["matches"], true);
    }
  });
  EXPECT_EQ(succeeded, runs);
  EXPECT_TRUE(pumpUntil([&] { return state()["mode"] == "run"; }));
  EXPECT_EQ(state()["versions"]["uc"]["version"], kNewUc);
}

// Unplugged during a run: the log says so at once, and once the device is back (in its
// bootloader, its image half written) the next Load takes it.
TEST_F(tFirmwareTest, UnpluggedDuringARunAndBack) {
  const std::string kfw = writeContainer("update.kfw", 200);
  connect({}, kfw);
  withDialog([&](tFirmware* dialog) {
    pick(dialog, kfw);
    click(dialog->getLoadButton());
    ASSERT_TRUE(pumpUntil([&] { return dialog->getGauge()->GetValue() >= 47; }));
    ASSERT_EQ(m_device->command("unplug"), "ok");
    waitIdle(dialog);
    const auto lost = lines(dialog->getLogPane()->GetValue());
    EXPECT_TRUE(contains(lost, "\tERR: The device was disconnected (its serial port reported an error)"))
        << testing::PrintToString(lost);
    EXPECT_TRUE(contains(lost, "Firmware update has not been done correctly. Errors occured."));
    EXPECT_EQ(lost.back(), tFirmware::kFailure);

    ASSERT_EQ(m_device->command("replug"), "ok");
    ASSERT_TRUE(pumpUntil([&] {
      auto* monitor = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(nApp::kIdMonitor));
      return monitor != nullptr && monitor->GetValue().Contains("Reconnected.");
    }));
    dialog->getLogPane()->Clear();
    const auto again = run(dialog);
    EXPECT_EQ(again.back(), tFirmware::kSuccess) << testing::PrintToString(again);
  });
  EXPECT_TRUE(pumpUntil([&] { return state()["mode"] == "run"; }));
  EXPECT_EQ(state()["versions"]["uc"]["version"], kNewUc);
}

// A device that refuses a command, and one that takes every image but stays in its
// bootloader: the log says what went wrong, never that the update succeeded.
TEST_F(tFirmwareTest, FailingDeviceShowsTheErrorsAndNeverSuccess) {
  struct Case {
    const char* fault;
    std::string error;
    const char* mode;  // after the run and the dialog's "AT+LOCK=0"
  };
  const Case kCases[] = {
      {"48 status 2", "\tUB ERROR: 30 - 00000002", "run"},
      {"AT+LOCK=0 noreboot", std::string("\t") + kUpdaterStayedInBootloader, "boot"},
  };
  const std::string kfw = writeContainer("update.kfw", 4);
  connect({}, kfw);
  withDialog([&](tFirmware* dialog) {
    pick(dialog, kfw);
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.fault);
      ASSERT_TRUE(pumpUntil([&] { return source()->getState() == tDataSourceBase::kRun; }));
      ASSERT_EQ(m_device->command(std::string("fault ") + c.fault), "ok");
      dialog->getLogPane()->Clear();
      const auto log = run(dialog);
      EXPECT_TRUE(contains(log, c.error)) << testing::PrintToString(log);
      EXPECT_TRUE(contains(log, "Firmware update has not been done correctly. Errors occured."));
      EXPECT_EQ(log.back(), tFirmware::kFailure);
      EXPECT_FALSE(contains(log, tFirmware::kSuccess));
      EXPECT_EQ(dialog->getGauge()->GetValue(), 100);
      EXPECT_TRUE(pumpUntil([&] { return state()["mode"] == c.mode; }));
      ASSERT_EQ(m_device->command("fault clear"), "ok");
    }
  });
  // The refused update left the old firmware running; the second wrote the new one.
  EXPECT_EQ(state()["components"]["uc"]["matches"], true);
}

TEST_F(tFirmwareTest, CancelHalfWayAndNoCloseWhileRunning) {
  const std::string kfw = writeContainer("update.kfw", 200);
  connect({"--answer-delay-ms", "10"}, kfw);
  withDialog([&](tFirmware* dialog) {
    pick(dialog, kfw);
    click(dialog->getLoadButton());
    EXPECT_TRUE(pumpUntil([&] { return dialog->getGauge()->GetValue() >= 20; }));
    // The window's close box does nothing while a run is on.
    EXPECT_FALSE(dialog->Close());
    EXPECT_TRUE(dialog->IsShown());
    // No keeps it going...
    wxTEST_DIALOG(click(dialog->getCancelButton()), wxExpectModal<wxMessageDialog>(wxID_NO));
    EXPECT_FALSE(dialog->onUpdaterCancel());
    // ...Yes stops it after the current turn.
    wxTEST_DIALOG(click(dialog->getCancelButton()), wxExpectModal<wxMessageDialog>(wxID_YES));
    waitIdle(dialog);
    const auto log = lines(dialog->getLogPane()->GetValue());
    EXPECT_TRUE(contains(log, "Firmware update interrupted by user."));
    EXPECT_EQ(log.back(), tFirmware::kFailure);
    EXPECT_FALSE(dialog->onUpdaterCancel());  // cleared for the next run
    EXPECT_TRUE(pumpUntil([&] { return source()->getState() == tDataSourceBase::kRun; }));
    // Idle, it closes.
    EXPECT_TRUE(dialog->Close());
    EXPECT_FALSE(dialog->IsShown());
  });
  // Half an image keeps the device in its bootloader.
  EXPECT_EQ(state()["components"]["uc"]["state"], "begun");
}

TEST_F(tFirmwareTest, FilesAndPortsThatCannotBeUsed) {
  const std::string kfw = writeContainer("update.kfw", 2);
  connect({}, kfw);
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> expected;
  };
  const std::string broken = home() + "/broken.kfw";
  std::ofstream(broken, std::ios::binary) << std::string("\x02\x00 too short", 11);
  const Case kCases[] = {
      {"capital extension", home() + "/update.KFW", {"ERR: wrong file specified"}},
      {"empty path", "", {"ERR: wrong file specified"}},
      {"missing file", home() + "/missing.kfw",
       {"Could not open a file, please check specified path:", "\t'" + home() + "/missing.kfw'"}},
      {"not a container", broken, {"ERR: The file is too short for a KFW header (11 bytes)"}},
  };
  withDialog([&](tFirmware* dialog) {
    pick(dialog, kfw);  // Load is enabled once and stays so
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      dialog->getFilePicker()->SetPath(c.path);
      dialog->getLogPane()->Clear();
      const auto log = run(dialog);
      for (const auto& line : c.expected) EXPECT_TRUE(contains(log, line)) << line;
      EXPECT_EQ(log.back(), tFirmware::kFailure);
      EXPECT_FALSE(contains(log, "Initiating update..."));
    }
    // The device was never touched: the source kept running.
    EXPECT_EQ(source()->getState(), tDataSourceBase::kRun);

    // A lost port is being reconnected: it cannot be lent.
    EXPECT_EQ(m_device->command("unplug"), "ok");
    EXPECT_TRUE(pumpUntil([&] {
      auto* monitor = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(nApp::kIdMonitor));
      return monitor != nullptr && monitor->GetValue().Contains("Reconnecting...");
    }));
    dialog->getFilePicker()->SetPath(kfw);
    const auto log = run(dialog);
    EXPECT_TRUE(contains(log, "ERR: Couldn't access the device"));
    EXPECT_EQ(log.back(), tFirmware::kFailure);
    EXPECT_EQ(dialog->getGauge()->GetValue(), 100);
  });
}
