// The settings dialog in the running application, against the simulated device on a
// pseudo-terminal: opening pauses the serial source and closing resumes its traffic; the
// grid, the masked row and the labels; OK, Cancel, the close box with Yes, No and Cancel;
// refused edits; Restore Defaults; export and import through the file dialogs and their
// failures; no connection and a silent device.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/grid.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "../core/devsim_process.h"
#include "app_events.h"
#include "data_sources/data_source_serial.h"
#include "dialog/settings.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "plane_data.h"
#include "ui/ribbon.h"

using nDialog::tSettings;
using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;
using namespace nApp;

namespace {

// The simulated device repeats this record; the monitor shows it verbatim, so finding it again
// proves that new traffic arrived.
const char kTrafficLine[] = "#A:4B1A2C,1,2,3";  // a text record the monitor shows as it is
// What the grid shows in place of a password value.
const char kMasked[] = "********";

// Runs `drive` on the settings dialog in place of its modal loop, with the dialog shown.
class tDriveSettings : public wxExpectModalBase<tSettings, tDriveSettings> {
 public:
  // drive returns the code the modal call would have returned.
  explicit tDriveSettings(std::function<int(tSettings*)> drive) : m_drive(std::move(drive)) {}

 protected:
  // wxTEST_DIALOG calls this in place of the modal loop; showing the dialog and pumping first lets
  // it lay out and handle its posted events before drive looks at it.
  int OnInvoked(tSettings* dialog) const override {
    dialog->Show();
    pumpPending();
    return m_drive(dialog);
  }

 private:
  std::function<int(tSettings*)> m_drive;
};

// Answers a message box and keeps what it said.
class tAnswerMessage : public wxExpectModalBase<wxMessageDialog, tAnswerMessage> {
 public:
  // message and caption may be null when a test does not need them.
  tAnswerMessage(int answer, std::string* message, std::string* caption = nullptr)
      : m_answer(answer), m_message(message), m_caption(caption) {}

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    if (m_message != nullptr) *m_message = dialog->GetMessage().utf8_string();
    if (m_caption != nullptr) *m_caption = dialog->GetTitle().utf8_string();
    // Returned as the button the user pressed, such as wxID_YES.
    return m_answer;
  }

 private:
  int m_answer;
  std::string* m_message;
  std::string* m_caption;
};

// Sends a click event to the direct child button with this label and runs its handler at once
// through ProcessEvent; returns false when there is no such child.
bool clickButton(wxWindow* dialog, const wxString& label) {
  // Only direct children are searched; a button inside a nested panel would not be found.
  for (wxWindow* child : dialog->GetChildren()) {
    auto* button = dynamic_cast<wxButton*>(child);
    if (button == nullptr || button->GetLabel() != label) continue;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    return true;
  }
  return false;
}

// -1 when no row label equals the key.
int rowOf(wxGrid* grid, const wxString& key) {
  for (int row = 0; row < grid->GetNumberRows(); ++row) {
    if (grid->GetRowLabelValue(row) == key) return row;
  }
  return -1;
}

// Types `text` into a value cell as a user would and ends the edit. The editor's text
// control, for a look at its style.
long typeInto(wxGrid* grid, const wxString& key, const wxString& text) {
  // A missing key is reported as a failure and returns 0, so callers that test style bits see none
  // set.
  const int row = rowOf(grid, key);
  EXPECT_GE(row, 0) << key;
  if (row < 0) return 0;
  // Puts the cursor on the row's value column, so the editor opens for that cell.
  grid->SetGridCursor(row, 0);
  grid->EnableCellEditControl();
  // wxGridCellEditorPtr holds the reference that GetCellEditor adds and releases it when it leaves
  // scope.
  const wxGridCellEditorPtr editor(grid->GetCellEditor(row, 0));
  auto* control = dynamic_cast<wxTextCtrl*>(editor->GetControl());
  EXPECT_NE(control, nullptr);
  if (control == nullptr) return 0;
  // Read before typing, so callers can test wxTE_PASSWORD on the editor's control.
  const long style = control->GetWindowStyle();
  control->SetValue(text);
  // Commits the text to the cell, which raises the grid's change handling; the editor is then
  // closed.
  grid->SaveEditControlValue();
  grid->DisableCellEditControl();
  // Lets anything the edit queued, such as a refusal message, run before returning.
  pumpPending();
  return style;
}

// The real value behind a masked cell, taken from its password editor; "<no row>" and "<other
// editor>" mark the cases where there is none.
std::string unmasked(wxGrid* grid, const wxString& key) {
  const int row = rowOf(grid, key);
  if (row < 0) return "<no row>";
  const wxGridCellEditorPtr editor(grid->GetCellEditor(row, 0));
  auto* passwd = dynamic_cast<nDialog::tGridCellTextEditorPasswd*>(editor.get());
  return passwd ? passwd->GetUnasteriskedValue().utf8_string() : "<other editor>";
}

// The visible static texts placed directly on the page, in child order.
std::vector<std::string> labels(wxWindow* page) {
  std::vector<std::string> texts;
  for (wxWindow* child : page->GetChildren()) {
    auto* label = dynamic_cast<wxStaticText*>(child);
    if (label != nullptr && label->IsShown()) texts.push_back(label->GetLabel().utf8_string());
  }
  return texts;
}

}  // namespace

class tSettingsTest : public tAppTest {
 protected:
  void TearDown() override {
    // Drops the test's reference first so the frame holds the last one; the simulated device is
    // stopped only after the application has closed.
    m_source.reset();  // the frame's is the last reference: its worker ends with the frame
    tAppTest::TearDown();
    m_device.reset();
  }

  // A device sending traffic, connected as the Connect command would.
  void connect(std::vector<std::string> options = {}) {
    // Appended after any options from the caller; the 20 ms line interval keeps the traffic
    // frequent enough for trafficFlows to see it soon.
    options.insert(options.end(), {"--strict-baud", "--line-interval-ms", "20"});
    // The device repeats the traffic record, ended with CR LF.
    m_device = std::make_unique<nTestDevsim::tDevsimProcess>(options, std::string(kTrafficLine) + "\r\n");
    ASSERT_TRUE(m_device->started());
    // Opened at 115200, the rate the close-box cases expect the line to be back at afterwards.
    m_source = std::make_shared<tDataSourceSerial>(m_device->link(), 115200);
    frame()->setDataSource(m_source);
    ribbon()->enableOnlineBtns(true);
    pumpPending();
    // These ASSERTs stop the test at once if online mode or the traffic did not come up.
    ASSERT_TRUE(isRibbonButtonEnabled(kIdBtnSettings));
    ASSERT_TRUE(trafficFlows());
  }

  tDataSourceSerial* source() const { return m_source.get(); }
  nTestDevsim::tDevsimProcess& device() { return *m_device; }

  // New traffic reaches the monitor.
  bool trafficFlows() {
    auto* monitor = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(kIdMonitor));
    if (monitor == nullptr) return false;
    // Cleared first, so only text that arrives from now on can match.
    monitor->Clear();
    return pumpUntil([&] { return monitor->GetValue().Find(kTrafficLine) != wxNOT_FOUND; }, nGuiTest::kDeadline);
  }

  // The device's setting as it holds it now, asked on a loan of the port.
  std::string deviceValue(const std::string& key) {
    // Waits up to 30 seconds for a loan of the port; null if none was granted.
    tSerial* port = m_source->borrow(std::chrono::seconds(30));
    if (port == nullptr) return "<no port>";
    std::string value = "<no answer>";
    // Drops traffic already received, so what is read next is the answer to this query.
    port->flushInput();
    // If no answer comes, value keeps "<no answer>".
    nDialog::readSetting(port, key, value);
    // Hands the port back so the source can resume.
    m_source->release();
    return value;
  }

  std::shared_ptr<tDataSourceSerial> m_source;
  std::unique_ptr<nTestDevsim::tDevsimProcess> m_device;
};

TEST_F(tSettingsTest, OpeningPausesTheSourceAndClosingResumesTraffic) {
  connect();
  bool seen = false;
  // The click opens the dialog modally, and wxTEST_DIALOG hands each modal, in turn, to the next
  // expectation in its list.
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tDriveSettings([&](tSettings* dialog) {
                  seen = true;
                  // While the dialog is open, the source is paused and the device is in its
                  // configuration mode.
                  EXPECT_EQ(source()->getState(), tDataSourceBase::kPause);
                  EXPECT_EQ(device().status("mode"), "config");
                  EXPECT_EQ(dialog->GetTitle(), "Settings");
                  wxGrid* grid = dialog->page()->grid();
                  // Eleven settings rows, with the column and row labels checked below.
                  EXPECT_EQ(grid->GetNumberRows(), 11);
                  EXPECT_EQ(grid->GetColLabelValue(0), "Value");
                  EXPECT_EQ(grid->GetColLabelValue(1), "Description");
                  EXPECT_EQ(grid->GetRowLabelValue(0), "BAUDRATE");
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "WLAN_SSID"), 0), "Travonel-06-000123-network");
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "SQUAWK"), 1), "Own squawk code");
                  // The description column is read-only and the value column is editable.
                  EXPECT_TRUE(grid->IsReadOnly(0, 1));
                  EXPECT_FALSE(grid->IsReadOnly(0, 0));
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "WLAN_PASS"), 0), kMasked);
                  EXPECT_EQ(labels(dialog->page()),
                            (std::vector<std::string>{"Device name: NX-50", "Serial number: 06-000123",
                                                      "Firmware version: 20100003",
                                                      "NX Firmware version: 10100002"}));
                  // Cancel with no edits closes the dialog without asking anything.
                  EXPECT_TRUE(clickButton(dialog, "Cancel"));
                  return wxID_CANCEL;
                }));
  EXPECT_TRUE(seen);
  // Once the modal call has returned, the source runs again and the device is back in run mode.
  EXPECT_EQ(source()->getState(), tDataSourceBase::kRun);
  EXPECT_EQ(device().status("mode"), "run");
  EXPECT_TRUE(trafficFlows());
  closeApp();
  // A cancel without edits leaves this record in the log.
  EXPECT_NE(nGuiTest::readFile(logPath()).find("Closing settings, not changing anything"), std::string::npos);
}

TEST_F(tSettingsTest, OkWritesTheEditsAndTheRunRate) {
  connect();
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tDriveSettings([&](tSettings* dialog) {
                  wxGrid* grid = dialog->page()->grid();
                  // SQUAWK is typed into a plain text control: the password bit is clear.
                  EXPECT_EQ(typeInto(grid, "SQUAWK", "1234") & wxTE_PASSWORD, 0);
                  // A non-ASCII character, read back from the device below as a single byte.
                  typeInto(grid, "IDENT", wxString::FromUTF8("Z\xC3\xBCrich"));
                  typeInto(grid, "BAUDRATE", "1");
                  // A password is typed blind, and the cell still shows the mask.
                  EXPECT_NE(typeInto(grid, "WLAN_PASS", "new secret") & wxTE_PASSWORD, 0);
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "WLAN_PASS"), 0), kMasked);
                  EXPECT_EQ(unmasked(grid, "WLAN_PASS"), "new secret");
                  EXPECT_TRUE(clickButton(dialog, "OK"));  // no question: OK has saved
                  return wxID_OK;
                }));
  // After OK, the link runs at the rate that the new BAUDRATE value selects, here 921600.
  EXPECT_EQ(device().status("line_baud"), "921600");
  EXPECT_TRUE(trafficFlows());
  EXPECT_EQ(deviceValue("SQUAWK"), "1234");
  EXPECT_EQ(deviceValue("IDENT"), "Z\xFCrich");  // one byte per character
  EXPECT_EQ(deviceValue("BAUDRATE"), "1");
  // The password is checked in the raw commands the device received, as the write command ended
  // with CR LF.
  EXPECT_NE(device().received().find("AT+WLAN_PASS=new secret\r\n"), std::string::npos);
}

TEST_F(tSettingsTest, TheCloseBoxAsksFirst) {
  connect();
  // Each case holds the answer to the question, whether Close closes the dialog, and the squawk on
  // the device afterwards.
  struct Case {
    const char* name;
    int answer;
    bool closes;
    const char* squawk;  // on the device afterwards
  };
  // No discards the edit, Cancel keeps the dialog open so the driver closes it with its Cancel
  // button, and Yes writes the edit.
  const Case kCases[] = {
      {"No", wxID_NO, true, "7000"},
      {"Cancel keeps the dialog and its loan", wxID_CANCEL, false, "7000"},
      {"Yes", wxID_YES, true, "1234"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string question, caption;
    wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tDriveSettings([&](tSettings* dialog) {
                    typeInto(dialog->page()->grid(), "SQUAWK", "1234");
                    // Close raises the question, which tAnswerMessage answers; it returns whether
                    // the dialog closed.
                    EXPECT_EQ(dialog->Close(), c.closes);
                    if (!c.closes) {
                      EXPECT_EQ(source()->getState(), tDataSourceBase::kPause);
                      // The dialog still holds the borrowed port.
                      EXPECT_NE(dialog->model().port(), nullptr);
                      EXPECT_TRUE(clickButton(dialog, "Cancel"));  // asks nothing
                    }
                    return wxID_CANCEL;
                  }),
                  tAnswerMessage(c.answer, &question, &caption));
    EXPECT_EQ(question, "Save current settings to the device?");
    EXPECT_EQ(caption, "Please confirm");
    // Every case ends with the source running again and the line at the rate it was connected at.
    EXPECT_EQ(source()->getState(), tDataSourceBase::kRun);
    EXPECT_EQ(device().status("line_baud"), "115200");
    EXPECT_EQ(deviceValue("SQUAWK"), c.squawk);
  }
}

TEST_F(tSettingsTest, RefusedEditsAndRejectedValuesAreNamed) {
  // The device gives its network name with a control character: never written back.
  connect({"--fault", "AT+WLAN_SSID? answer AT+WLAN_SSID=Net\x01work"});
  std::string refused, rejected;
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tDriveSettings([&](tSettings* dialog) {
                  wxGrid* grid = dialog->page()->grid();
                  // The literal is split because "\x01B" would be read as a single hex escape.
                  typeInto(grid, "IDENT", "A\x01" "B");
                  // Waits until the refusal message has been shown and its text captured.
                  EXPECT_TRUE(pumpUntil([&] { return !refused.empty(); }));
                  // A refused edit leaves the device's value in the cell.
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "IDENT"), 0), "TRAVONEL");
                  typeInto(grid, "SQUAWK", "9999");  // the device takes octal codes only
                  EXPECT_TRUE(clickButton(dialog, "OK"));
                  return wxID_OK;
                }),
                tAnswerMessage(wxID_OK, &refused), tAnswerMessage(wxID_OK, &rejected));
  EXPECT_NE(refused.find("IDENT"), std::string::npos) << refused;
  EXPECT_NE(refused.find("control character"), std::string::npos) << refused;
  EXPECT_NE(rejected.find("Refused by the device: SQUAWK"), std::string::npos) << rejected;
  EXPECT_NE(rejected.find("Not written, because the value holds a line break or another control "
                          "character: WLAN_SSID"),
            std::string::npos)
      << rejected;
  // The network name was read whole; it only was not written back.
  EXPECT_EQ(rejected.find("could not be read whole"), std::string::npos) << rejected;
  EXPECT_EQ(deviceValue("SQUAWK"), "7000");
  // Neither the refused nor the rejected value reached the device.
  EXPECT_EQ(deviceValue("IDENT"), "TRAVONEL");
}

TEST_F(tSettingsTest, SettingsSurviveExportRestoreDefaultsAndImport) {
  connect();
  // Export and import both use this path, which the file dialog expectations hand in.
  const std::string path = home() + "/settings.json";
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tDriveSettings([&](tSettings* dialog) {
                  wxGrid* grid = dialog->page()->grid();
                  typeInto(grid, "SQUAWK", "4321");
                  typeInto(grid, "LED_MODE", "2");
                  EXPECT_TRUE(clickButton(dialog, "Export..."));
                  EXPECT_TRUE(clickButton(dialog, "Restore Defaults"));
                  // Restore Defaults resets the grid, which puts SQUAWK back to 7000.
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "SQUAWK"), 0), "7000");
                  EXPECT_TRUE(clickButton(dialog, "Import..."));
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "SQUAWK"), 0), "4321");
                  EXPECT_EQ(grid->GetCellValue(rowOf(grid, "LED_MODE"), 0), "2");
                  EXPECT_TRUE(dialog->Close());  // an import saves nothing: the question comes
                  return wxID_CANCEL;
                }),
                tExpectFileDialog(path), tExpectFileDialog(path), wxExpectModal<wxMessageDialog>(wxID_YES));
  const std::string file = nGuiTest::readFile(path);
  EXPECT_NE(file.find("\"SQUAWK\": \"4321\""), std::string::npos) << file;
  // The password is left out of the export.
  EXPECT_EQ(file.find("WLAN_PASS"), std::string::npos) << file;
  // The Yes on close wrote the imported values to the device.
  EXPECT_EQ(deviceValue("SQUAWK"), "4321");
  EXPECT_EQ(deviceValue("LED_MODE"), "2");
}

TEST_F(tSettingsTest, FailedExportsAndImportsSaySo) {
  connect();
  // Valid JSON but not an object, and an object naming format version 2: one should fail to parse,
  // the other be refused as unsupported.
  std::ofstream(home() + "/list.json") << "[1, 2]";
  std::ofstream(home() + "/future.json") << R"({"version": 2})";
  // One slot per failure message, filled by tAnswerMessage.
  std::vector<std::string> messages(4);
  // Two files a dialog: the test's hook takes eight expectations at most.
  const auto tryFiles = [&](int imports) {
    return tDriveSettings([imports](tSettings* dialog) {
      // Only the first dialog exports: it writes to the directory path, which fails, then imports
      // from it, which fails too.
      if (imports == 1) {
        EXPECT_TRUE(clickButton(dialog, "Export..."));
      }
      for (int i = 0; i < imports; ++i) EXPECT_TRUE(clickButton(dialog, "Import..."));
      // A failed import leaves the grid's rows in place.
      EXPECT_EQ(dialog->page()->grid()->GetNumberRows(), 11);
      EXPECT_TRUE(clickButton(dialog, "Cancel"));
      return wxID_CANCEL;
    });
  };
  // A directory under a file's name, so it can be opened neither for writing nor for reading.
  std::filesystem::create_directory(home() + "/taken.json");
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tryFiles(1),
                tExpectFileDialog(home() + "/taken.json"), tAnswerMessage(wxID_OK, &messages[0]),
                tExpectFileDialog(home() + "/taken.json"), tAnswerMessage(wxID_OK, &messages[1]));
  // The second dialog imports the two prepared files in order.
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tryFiles(2),
                tExpectFileDialog(home() + "/list.json"), tAnswerMessage(wxID_OK, &messages[2]),
                tExpectFileDialog(home() + "/future.json"), tAnswerMessage(wxID_OK, &messages[3]));
  EXPECT_NE(messages[0].find("could not be written"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find("could not be read"), std::string::npos) << messages[1];
  EXPECT_EQ(messages[2], "Settings file parse error");
  EXPECT_EQ(messages[3], "Unsupported settings format - please update application");
}

TEST_F(tSettingsTest, WithoutAConnectionTheDialogSaysSoAndSendsNothing) {
  std::string message, caption;
  // Built directly, without a connected source: it gets no port and no rows, and the message box
  // tells so.
  wxTEST_DIALOG(
      {
        tSettings dialog(frame());
        EXPECT_EQ(dialog.page()->grid()->GetNumberRows(), 0);
        EXPECT_EQ(dialog.model().port(), nullptr);
        EXPECT_TRUE(clickButton(&dialog, "Restore Defaults"));
        EXPECT_TRUE(dialog.Close());  // no question without a port
      },
      tAnswerMessage(wxID_OK, &message, &caption));
  EXPECT_EQ(message, "Connection not detected. Check the connection first.");
  EXPECT_EQ(caption, "Not connected");
}

TEST_F(tSettingsTest, ASilentDeviceGivesAMessageNotAFrozenWindow) {
  connect();
  // From here the device does not answer.
  ASSERT_EQ(device().command("silence on"), "ok");
  std::string message;
  // The silent-device message is expected before the dialog's own modal call.
  wxTEST_DIALOG(EXPECT_TRUE(clickRibbonButton(kIdBtnSettings)), tAnswerMessage(wxID_OK, &message),
                tDriveSettings([&](tSettings* dialog) {
                  // No setting could be read, so the grid is empty.
                  EXPECT_EQ(dialog->page()->grid()->GetNumberRows(), 0);
                  EXPECT_TRUE(clickButton(dialog, "Cancel"));
                  return wxID_CANCEL;
                }));
  EXPECT_NE(message.find("does not answer"), std::string::npos) << message;
  // Answers are turned back on before the checks, so that traffic can flow again.
  ASSERT_EQ(device().command("silence off"), "ok");
  EXPECT_EQ(source()->getState(), tDataSourceBase::kRun);
  EXPECT_TRUE(trafficFlows());
}
