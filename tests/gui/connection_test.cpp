// The connection dialog in the running application, against the simulated device on a
// pseudo-terminal listed through TRAVONEL_EXTRA_PORTS: the probed list, Connect with the
// chosen port and baud rate, Disconnect, Cancel, and ending while a probe holds a port.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/confbase.h>
#include <wx/listctrl.h>
#include <wx/testing.h>

#include "../core/devsim_process.h"
#include "app_events.h"
#include "data_sources/data_source_serial.h"
#include "dialog/connection.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "trafficgen.h"
#include "ui/ribbon.h"

using nDialog::tConnection;
using nDialog::tPanelSerial;
using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;
using namespace nApp;

namespace {

const char* const kPlainTitle = "Travonel ver. 1.17.1";

// Runs `drive` on the connection dialog in place of its modal loop; its answer is what
// ShowModal returns.
class tDriveConnection : public wxExpectModalBase<tConnection, tDriveConnection> {
 public:
  explicit tDriveConnection(std::function<int(tConnection*)> drive) : m_drive(std::move(drive)) {}

 protected:
  int OnInvoked(tConnection* dialog) const override { return m_drive(dialog); }

 private:
  std::function<int(tConnection*)> m_drive;
};

template <class T>
T* findChild(wxWindow* window) {
  if (auto* found = dynamic_cast<T*>(window)) return found;
  for (wxWindow* child : window->GetChildren()) {
    if (T* found = findChild<T>(child)) return found;
  }
  return nullptr;
}

long rowOf(wxListCtrl* list, const std::string& port) {
  for (long i = 0; i < list->GetItemCount(); ++i) {
    if (list->GetItemText(i, 0) == port) return i;
  }
  return -1;
}

long selectedRow(wxListCtrl* list) { return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

// A click on one of the dialog's buttons; a disabled button takes none.
bool clickButton(wxDialog* dialog, int id) {
  auto* button = dynamic_cast<wxButton*>(dialog->FindWindow(id));
  if (button == nullptr || !button->IsEnabled()) return false;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
  return true;
}

bool isButtonEnabled(wxDialog* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  return button != nullptr && button->IsEnabled();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

class tConnectionTest : public tAppTest {
 protected:
  void TearDown() override {
    unsetenv("TRAVONEL_EXTRA_PORTS");
    tAppTest::TearDown();
    m_device.reset();
    m_secondDevice.reset();
  }

  // A second simulated device without traffic, listed after the first.
  nTestDevsim::tDevsimProcess& startSecondDevice() {
    m_secondDevice = std::make_unique<nTestDevsim::tDevsimProcess>(std::vector<std::string>{});
    EXPECT_TRUE(m_secondDevice->started());
    const std::string ports = std::string(std::getenv("TRAVONEL_EXTRA_PORTS")) + ":" + m_secondDevice->link();
    setenv("TRAVONEL_EXTRA_PORTS", ports.c_str(), 1);
    return *m_secondDevice;
  }

  // The simulated device, listed as an extra port.
  nTestDevsim::tDevsimProcess& startDevice(std::vector<std::string> options) {
    _tTrafficScenario scenario;
    scenario.aircraft = 4;
    scenario.seconds = 600;
    scenario.format = tTrafficFormat::kText;
    const std::string traffic = home() + "/device.kvl";
    std::ofstream(traffic, std::ios::binary) << trafficgenLog(scenario);
    options.insert(options.end(), {"--traffic", traffic});
    m_device = std::make_unique<nTestDevsim::tDevsimProcess>(options);
    EXPECT_TRUE(m_device->started());
    setenv("TRAVONEL_EXTRA_PORTS", m_device->link().c_str(), 1);
    return *m_device;
  }

  // Opens the dialog with Connect and hands it to `drive`; what ShowModal returned.
  int connectWith(std::function<int(tConnection*)> drive) {
    int answer = wxID_NONE;
    wxTEST_DIALOG(
        {
          EXPECT_TRUE(clickRibbonButton(kIdBtnConnect));
          pumpPending();
        },
        tDriveConnection([&](tConnection* dialog) {
          dialog->Show();
          answer = drive(dialog);
          return answer;
        }));
    return answer;
  }

  // Waits until the dialog has ended itself; its end code.
  static int ended(tConnection* dialog) {
    EXPECT_TRUE(pumpUntil([&] { return !dialog->IsShown(); }));
    return dialog->GetReturnCode();
  }

  static bool hasStoredTab() { return tConnection::openConfig()->HasEntry(tConnection::kLastTabKey); }

  // Waits until the device's probe has sent its first request: a probe of a silent device
  // then holds its port for several seconds.
  static bool probeStarted(nTestDevsim::tDevsimProcess const& device) {
    const size_t requests = count(device.received(), "AT+CONFIG=1");
    return pumpUntil([&] { return count(device.received(), "AT+CONFIG=1") > requests; });
  }

  // True once nothing holds the port any more.
  static bool portOpens(std::string const& port) {
    try {
      serial::Serial holder(port, 115200, serial::Timeout());
      return holder.isOpen();
    } catch (...) {
      return false;
    }
  }

  std::unique_ptr<nTestDevsim::tDevsimProcess> m_device;
  std::unique_ptr<nTestDevsim::tDevsimProcess> m_secondDevice;
};

TEST_F(tConnectionTest, ConnectsToTheProbedDeviceAndDisconnects) {
  const auto& device = startDevice({"--run-baud", "1", "--device", "NX-50 + WIFI"});
  const std::string port = device.link();
  EXPECT_FALSE(hasStoredTab());

  const int answer = connectWith([&](tConnection* dialog) -> int {
    auto* list = findChild<wxListCtrl>(dialog);
    EXPECT_NE(list, nullptr);
    if (list == nullptr) return wxID_CANCEL;
    EXPECT_FALSE(isButtonEnabled(dialog, wxID_OK));  // nothing chosen yet
    EXPECT_TRUE(frame()->m_portQueryPending);
    // probed: the device's run rate, serial number and own name
    const bool probed = pumpUntil([&] {
      const long row = rowOf(list, port);
      return row >= 0 && list->GetItemText(row, 1) == "921600" && list->GetItemText(row, 3) == "NX-50 + WIFI";
    });
    EXPECT_TRUE(probed);
    if (!probed) return wxID_CANCEL;
    const long row = rowOf(list, port);
    EXPECT_EQ(list->GetItemText(row, 2), "06-000123");
    EXPECT_FALSE(frame()->m_portQueryPending);  // the lister answered
    // the only row is chosen by itself, and stays chosen across rebuilds with its name
    EXPECT_EQ(selectedRow(list), row);
    EXPECT_TRUE(isButtonEnabled(dialog, wxID_OK));
    int rebuilds = 0;
    list->Bind(wxEVT_LIST_DELETE_ALL_ITEMS, [&rebuilds](wxListEvent& event) {
      ++rebuilds;
      event.Skip();
    });
    EXPECT_TRUE(pumpUntil([&] { return rebuilds >= 3; }));
    EXPECT_EQ(list->GetItemText(std::max(0L, selectedRow(list)), 0), port);
    EXPECT_TRUE(isButtonEnabled(dialog, wxID_OK));
    // nothing is stored while the list is rebuilt
    EXPECT_FALSE(hasStoredTab());
    EXPECT_TRUE(clickButton(dialog, wxID_OK));
    return ended(dialog);
  });
  ASSERT_EQ(answer, wxID_OK);

  long stored = -1;
  EXPECT_TRUE(tConnection::openConfig()->Read(tConnection::kLastTabKey, &stored));
  EXPECT_EQ(stored, 0);

  auto* source = dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getPortName(), port);
  EXPECT_EQ(source->getBaud(), 921600);
  EXPECT_EQ(frame()->GetTitle(), wxString("[" + port + " @ 921600] " + kPlainTitle));
  pumpPending();
  EXPECT_EQ(ribbonBarIds(kIdBtnDisconnect).front(), kIdBtnDisconnect);

  // the device's traffic reaches the table
  auto* table = dynamic_cast<wxListCtrl*>(wxWindow::FindWindowById(kIdAdsbTable));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(pumpUntil([&] { return table->GetItemCount() == 4; })) << table->GetItemCount();

  ASSERT_TRUE(isRibbonButtonEnabled(kIdBtnDisconnect));
  clickRibbonButton(kIdBtnDisconnect);
  pumpPending();
  EXPECT_FALSE(frame()->getDataSource());
  EXPECT_EQ(frame()->GetTitle(), kPlainTitle);
  EXPECT_EQ(ribbonBarIds(kIdBtnConnect).front(), kIdBtnConnect);
  EXPECT_TRUE(pumpUntil([&] { return table->GetItemCount() == 0; }));
}

TEST_F(tConnectionTest, ActivatingARowConnectsWithIt) {
  const auto& device = startDevice({});
  const std::string port = device.link();
  const int answer = connectWith([&](tConnection* dialog) -> int {
    auto* list = findChild<wxListCtrl>(dialog);
    if (list == nullptr || !pumpUntil([&] { return rowOf(list, port) >= 0; })) return wxID_CANCEL;
    wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
    event.SetEventObject(list);
    event.m_itemIndex = rowOf(list, port);
    list->GetEventHandler()->ProcessEvent(event);
    return ended(dialog);
  });
  ASSERT_EQ(answer, wxID_OK);
  EXPECT_EQ(frame()->GetTitle(), wxString("[" + port + " @ 115200] " + kPlainTitle));
}

TEST_F(tConnectionTest, CancelClearsThePortQueryFlagAndStoresNothing) {
  // Cancelled before the first listing: only Cancel can have cleared the flag.
  const int answer = connectWith([&](tConnection* dialog) -> int {
    EXPECT_TRUE(frame()->m_portQueryPending);
    EXPECT_FALSE(isButtonEnabled(dialog, wxID_OK));
    EXPECT_TRUE(clickButton(dialog, wxID_CANCEL));
    return ended(dialog);
  });
  EXPECT_EQ(answer, wxID_CANCEL);
  EXPECT_FALSE(frame()->m_portQueryPending);
  EXPECT_FALSE(frame()->getDataSource());
  EXPECT_FALSE(hasStoredTab());
  EXPECT_EQ(frame()->GetTitle(), kPlainTitle);
}

TEST_F(tConnectionTest, AStoredPageThisBuildLacksOpensTheSerialPage) {
  for (long stored : {1L, 7L, -3L}) {
    SCOPED_TRACE(stored);
    {
      auto config = tConnection::openConfig();
      config->Write(tConnection::kLastTabKey, stored);
      config->Flush();
    }
    const int answer = connectWith([&](tConnection* dialog) -> int {
      EXPECT_NE(findChild<tPanelSerial>(dialog), nullptr);
      EXPECT_TRUE(findChild<tPanelSerial>(dialog)->IsShown());
      EXPECT_FALSE(isButtonEnabled(dialog, wxID_OK));
      EXPECT_TRUE(clickButton(dialog, wxID_CANCEL));
      return ended(dialog);
    });
    EXPECT_EQ(answer, wxID_CANCEL);
  }
}

TEST_F(tConnectionTest, EndingWhileAProbeHoldsThePortWaitsForItAndThenConnects) {
  auto& device = startDevice({});
  const std::string port = device.link();
  const int answer = connectWith([&](tConnection* dialog) -> int {
    auto* list = findChild<wxListCtrl>(dialog);
    auto* panel = findChild<tPanelSerial>(dialog);
    if (list == nullptr || panel == nullptr) return wxID_CANCEL;
    if (!pumpUntil([&] { return rowOf(list, port) >= 0 && selectedRow(list) >= 0; })) return wxID_CANCEL;

    // A silent device keeps the next probe waiting for answers for a good while, with its
    // port held.
    EXPECT_EQ(device.command("silence on"), "ok");
    EXPECT_TRUE(probeStarted(device));
    EXPECT_TRUE(panel->isProbing());

    EXPECT_TRUE(panel->probeHolds(port));
    EXPECT_TRUE(clickButton(dialog, wxID_OK));
    // not ended yet, no second choice meanwhile, and the event loop goes on; Cancel would
    // still end it at once
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(isButtonEnabled(dialog, wxID_OK));
    EXPECT_TRUE(isButtonEnabled(dialog, wxID_CANCEL));
    bool ranMeanwhile = false;
    wxTheApp->CallAfter([&] { ranMeanwhile = panel->isProbing(); });
    const int code = ended(dialog);
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_FALSE(panel->isProbing());
    return code;
  });
  ASSERT_EQ(answer, wxID_OK);
  // The probe let go of the port before the dialog ended: the source opened it.
  auto* source = dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getPortName(), port);
  EXPECT_EQ(frame()->GetTitle(), wxString("[" + port + " @ 115200] " + kPlainTitle));
}

// Cancel, or the window's close box, ends the dialog at once while a probe holds a port;
// the probe goes on by itself, closes its port on its own thread, and its result is dropped.
TEST_F(tConnectionTest, CancelEndsAtOnceWhileAProbeHoldsAPort) {
  auto& device = startDevice({});
  ASSERT_EQ(device.command("silence on"), "ok");
  const std::string port = device.link();
  for (const bool closeBox : {false, true}) {
    SCOPED_TRACE(closeBox ? "close box" : "Cancel");
    const int answer = connectWith([&](tConnection* dialog) -> int {
      auto* panel = findChild<tPanelSerial>(dialog);
      if (panel == nullptr || !probeStarted(device)) return wxID_NONE;
      EXPECT_TRUE(panel->probeHolds(port));
      if (closeBox) {
        dialog->Close();
      } else {
        EXPECT_TRUE(clickButton(dialog, wxID_CANCEL));
      }
      EXPECT_FALSE(dialog->IsShown());  // ended before any other event was handled
      return dialog->GetReturnCode();
    });
    EXPECT_EQ(answer, wxID_CANCEL);
    EXPECT_FALSE(frame()->m_portQueryPending);
    EXPECT_FALSE(frame()->getDataSource());
    EXPECT_TRUE(pumpUntil([&] { return portOpens(port); }));  // the probe let go of it
  }
}

// OK on a device while a probe holds another port: the dialog ends at once and the chosen
// device is connected; the probe of the other port ends by itself.
TEST_F(tConnectionTest, OkEndsAtOnceWhileAProbeHoldsAnotherPort) {
  const std::string chosen = startDevice({"--run-baud", "1"}).link();
  auto& silent = startSecondDevice();
  ASSERT_EQ(silent.command("silence on"), "ok");
  const int answer = connectWith([&](tConnection* dialog) -> int {
    auto* list = findChild<wxListCtrl>(dialog);
    auto* panel = findChild<tPanelSerial>(dialog);
    if (list == nullptr || panel == nullptr) return wxID_NONE;
    if (!pumpUntil([&] { return rowOf(list, chosen) >= 0 && selectedRow(list) == rowOf(list, chosen); }))
      return wxID_NONE;
    if (!probeStarted(silent)) return wxID_NONE;
    EXPECT_TRUE(panel->probeHolds(silent.link()));
    EXPECT_FALSE(panel->probeHolds(chosen));
    EXPECT_TRUE(clickButton(dialog, wxID_OK));
    EXPECT_FALSE(dialog->IsShown());
    return dialog->GetReturnCode();
  });
  ASSERT_EQ(answer, wxID_OK);
  auto* source = dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getPortName(), chosen);
  EXPECT_EQ(frame()->GetTitle(), wxString("[" + chosen + " @ 921600] " + kPlainTitle));
  EXPECT_TRUE(pumpUntil([&] { return portOpens(silent.link()); }));
}

// A probe that a cancelled dialog left running still holds its port: OK on that port in the
// next dialog waits for it, then connects.
TEST_F(tConnectionTest, OkWaitsForAProbeAnEarlierDialogLeftRunning) {
  auto& device = startDevice({});
  ASSERT_EQ(device.command("silence on"), "ok");
  const std::string port = device.link();
  const int cancelled = connectWith([&](tConnection* dialog) -> int {
    if (!probeStarted(device)) return wxID_NONE;
    EXPECT_TRUE(clickButton(dialog, wxID_CANCEL));
    return dialog->GetReturnCode();
  });
  ASSERT_EQ(cancelled, wxID_CANCEL);

  const int answer = connectWith([&](tConnection* dialog) -> int {
    auto* list = findChild<wxListCtrl>(dialog);
    auto* panel = findChild<tPanelSerial>(dialog);
    auto* showAll = findChild<wxCheckBox>(dialog);
    if (list == nullptr || panel == nullptr || showAll == nullptr) return wxID_NONE;
    showAll->SetValue(true);  // the silent device is listed, not found
    if (!pumpUntil([&] { return rowOf(list, port) >= 0 && selectedRow(list) == rowOf(list, port); }))
      return wxID_NONE;
    // The earlier probe takes seconds yet; this dialog starts none of its own meanwhile.
    EXPECT_TRUE(panel->probeHolds(port));
    EXPECT_FALSE(panel->isProbing());
    EXPECT_TRUE(clickButton(dialog, wxID_OK));
    EXPECT_TRUE(dialog->IsShown());
    return ended(dialog);
  });
  ASSERT_EQ(answer, wxID_OK);
  auto* source = dynamic_cast<tDataSourceSerial*>(frame()->getDataSource().get());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getPortName(), port);
}
