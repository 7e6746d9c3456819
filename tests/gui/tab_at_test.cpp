// The AT console page in the running application: commands typed with their prefix reach
// the simulated device and its answers show in the monitor; the history; the monitor's caps;
// "Clear log" in queue order; the play-again question at the end of a played file.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include "../core/devsim_process.h"
#include "app_events.h"
#include "at_console_model.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "trafficgen.h"
#include "ui/ribbon.h"
#include "ui/tab_at.h"

using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;
using namespace nApp;

namespace {

// Answers the play-again question and notes what it asked.
class tAnswerQuestion : public wxExpectModalBase<wxMessageDialog, tAnswerQuestion> {
 public:
  tAnswerQuestion(int answer, std::function<void(wxMessageDialog*)> seen)
      : m_answer(answer), m_seen(std::move(seen)) {}

 protected:
  int OnInvoked(wxMessageDialog* dialog) const override {
    m_seen(dialog);
    return m_answer;
  }

 private:
  int m_answer;
  std::function<void(wxMessageDialog*)> m_seen;
};

// Picks a file in the file dialog. The toolkit's chooser takes the path only once it has
// read the folder, so this waits for that.
class tPickFile : public wxExpectModalBase<wxFileDialog, tPickFile> {
 public:
  explicit tPickFile(const std::string& path) : m_path(path) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override {
    dialog->SetPath(m_path);
    EXPECT_TRUE(pumpUntil([&] { return dialog->GetPath() == m_path; })) << dialog->GetPath();
    return wxID_OK;
  }

 private:
  std::string m_path;
};

template <class T>
void findAll(wxWindow* window, std::vector<T*>& found) {
  if (auto* t = dynamic_cast<T*>(window)) found.push_back(t);
  for (wxWindow* child : window->GetChildren()) findAll(child, found);
}

}  // namespace

class tTabAtTest : public tAppTest {
 protected:
  void SetUp() override {
    tAppTest::SetUp();
    m_page = dynamic_cast<tTabAt*>(wxWindow::FindWindowById(kIdConsolePage));
    ASSERT_NE(m_page, nullptr);
    m_monitor = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(kIdMonitor));
    ASSERT_NE(m_monitor, nullptr);
    EXPECT_EQ(m_monitor->GetParent()->GetParent(), m_page);  // in its static box
    std::vector<wxComboBox*> combos;
    findAll(m_page, combos);
    ASSERT_EQ(combos.size(), 1u);
    m_command = combos[0];
    std::vector<wxTextCtrl*> texts;
    findAll(m_page, texts);
    for (wxTextCtrl* text : texts) {
      if (!text->IsMultiLine()) m_prefix = text;
    }
    ASSERT_NE(m_prefix, nullptr);
    std::vector<wxButton*> buttons;
    findAll(m_page, buttons);
    for (wxButton* button : buttons) {
      if (button->GetLabel() == "Send") m_send = button;
      if (button->GetLabel() == "Clear log") m_clear = button;
    }
    ASSERT_NE(m_send, nullptr);
    ASSERT_NE(m_clear, nullptr);
  }

  void TearDown() override {
    tAppTest::TearDown();
    m_device.reset();
  }

  void type(const wxString& text) { m_command->ChangeValue(text); }

  void pressEnter() {
    wxCommandEvent event(wxEVT_TEXT_ENTER, m_command->GetId());
    event.SetEventObject(m_command);
    event.SetString(m_command->GetValue());
    m_command->GetEventHandler()->ProcessEvent(event);
  }

  void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
  }

  std::vector<std::string> history() const {
    std::vector<std::string> items;
    for (unsigned i = 0; i < m_command->GetCount(); ++i) items.push_back(m_command->GetString(i).ToStdString());
    return items;
  }

  // Text for the monitor, delivered as the data sources' worker delivers it.
  void display(const wxString& text) {
    wxCommandEvent event(evtRX_DISPLAY, kIdMonitor);
    event.SetString(text);
    m_monitor->GetEventHandler()->ProcessEvent(event);
  }

  std::string monitorText() const { return m_monitor->GetValue().ToStdString(); }

  long monitorLines() const {
    long column = 0, line = 0;
    m_monitor->PositionToXY(m_monitor->GetLastPosition(), &column, &line);
    return line + 1;
  }

  // A connected device, as Connect leaves it.
  nTestDevsim::tDevsimProcess& connectDevice() {
    m_device = std::make_unique<nTestDevsim::tDevsimProcess>(std::vector<std::string>{});
    EXPECT_TRUE(m_device->started());
    frame()->setDataSource(std::make_shared<tDataSourceSerial>(m_device->link(), 115200));
    return *m_device;
  }

  tTabAt* m_page = nullptr;
  wxTextCtrl* m_monitor = nullptr;
  wxComboBox* m_command = nullptr;
  wxTextCtrl* m_prefix = nullptr;
  wxButton* m_send = nullptr;
  wxButton* m_clear = nullptr;
  std::unique_ptr<nTestDevsim::tDevsimProcess> m_device;
};

TEST_F(tTabAtTest, TypedCommandsReachTheDeviceAndTheAnswersShowInTheMonitor) {
  auto& device = connectDevice();
  // the source's start-up exchange shows the device's "AT+INFO" answer
  EXPECT_TRUE(pumpUntil([&] { return monitorText().find("Device: NX-50\n") != std::string::npos; }))
      << monitorText();

  struct Step {
    const char* name;
    const char* prefix;
    const char* typed;
    bool byEnter;
    const char* sent;
    const char* answer;
  };
  const Step kSteps[] = {
      {"Enter with the default prefix", "AT+", "DEVICE?", true, "AT+DEVICE?\r\n", "AT+DEVICE=NX-50\n"},
      {"Send button", "AT+", "SERIAL_NUMBER?", false, "AT+SERIAL_NUMBER?\r\n", "AT+SERIAL_NUMBER=06-000123\n"},
      {"prefix emptied", "", "AT+BOOT?", true, "AT+BOOT?\r\n", "AT+BOOT=0\n"},
      {"prefix changed", "AT+FIRMWARE", "_VERSION?", false, "AT+FIRMWARE_VERSION?\r\n",
       "AT+FIRMWARE_VERSION=20100003\n"},
  };
  std::vector<std::string> expectedHistory;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    m_prefix->SetValue(s.prefix);
    type(s.typed);
    if (s.byEnter) {
      pressEnter();
    } else {
      click(m_send);
    }
    EXPECT_TRUE(m_command->GetValue().empty());
    expectedHistory.insert(expectedHistory.begin(), s.typed);
    EXPECT_EQ(history(), expectedHistory);
    EXPECT_TRUE(pumpUntil([&] { return device.received().find(s.sent) != std::string::npos; }))
        << device.received();
    EXPECT_TRUE(pumpUntil([&] { return monitorText().find(s.answer) != std::string::npos; })) << monitorText();
  }
}

TEST_F(tTabAtTest, NothingIsSentWithoutACommandOrASerialSource) {
  // no source: the command goes into the history and the box is emptied
  type("INFO");
  click(m_send);
  EXPECT_EQ(history(), (std::vector<std::string>{"INFO"}));
  EXPECT_TRUE(m_command->GetValue().empty());

  // the same twice: twice at the top, newest first
  type("INFO");
  pressEnter();
  type("HELP");
  pressEnter();
  EXPECT_EQ(history(), (std::vector<std::string>{"HELP", "INFO", "INFO"}));

  // an empty box: nothing at all, whatever the prefix, with a device listening
  auto& device = connectDevice();
  ASSERT_TRUE(pumpUntil([&] { return monitorText().find("Device: NX-50\n") != std::string::npos; }));
  for (bool byEnter : {true, false}) {
    type("");
    if (byEnter) {
      pressEnter();
    } else {
      click(m_send);
    }
  }
  EXPECT_EQ(history().size(), 3u);
  // queued after them, a command shows whether they sent anything
  type("BOOT?");
  pressEnter();
  ASSERT_TRUE(pumpUntil([&] { return device.received().find("AT+BOOT?\r\n") != std::string::npos; }));
  EXPECT_EQ(device.received().find("AT+\r\n"), std::string::npos) << device.received();
}

TEST_F(tTabAtTest, PrefixFieldFollowsItsText) {
  const int narrow = m_prefix->GetSize().GetWidth();
  m_prefix->SetValue("AT+SOMETHING_LONGER_THAN_BEFORE_");
  pumpPending();
  EXPECT_GT(m_prefix->GetSize().GetWidth(), narrow);
  m_prefix->SetValue("AT+");
  pumpPending();
  EXPECT_EQ(m_prefix->GetSize().GetWidth(), narrow);
}

TEST_F(tTabAtTest, MonitorKeepsItsNewestLines) {
  wxString lines;
  for (int i = 0; i < kAtMonitorMaxLines - 1; ++i) lines << "L" << i << "\n";
  display(lines);
  ASSERT_EQ(monitorLines(), kAtMonitorMaxLines);  // the last one empty
  display("X");                                    // 5001 lines are left alone
  EXPECT_EQ(monitorText().substr(0, 6), "L0\nL1\n");
  display("\n");                                   // now 5002
  EXPECT_EQ(monitorText().substr(0, 3), "L0\n");
  display("Y");  // the first 501 go before this is appended
  EXPECT_EQ(monitorLines(), kAtMonitorKeptLines);
  EXPECT_EQ(monitorText().substr(0, 6), "L501\nL");
  const std::string text = monitorText();
  EXPECT_EQ(text.substr(text.size() - 3), "X\nY");
}

TEST_F(tTabAtTest, MonitorStaysWithinItsCharacterCap) {
  display("head\n");
  // one line that never ends, longer than the monitor holds
  display(wxString('a', static_cast<size_t>(kAtMonitorMaxChars - 10)) + wxString('b', 20));
  EXPECT_LE(m_monitor->GetLastPosition(), kAtMonitorMaxChars);
  std::string text = monitorText();
  EXPECT_EQ(text.find("head"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 20), std::string(20, 'b'));
  for (int i = 0; i < 5; ++i) display(wxString('c', 100000));
  EXPECT_LE(m_monitor->GetLastPosition(), kAtMonitorMaxChars);
  text = monitorText();
  EXPECT_EQ(text.substr(text.size() - 500000), std::string(500000, 'c'));

  // the toolkit's own full-control notice drops the oldest characters
  m_monitor->ChangeValue("0123456789" + wxString('x', 2000));
  wxCommandEvent full(wxEVT_TEXT_MAXLEN, kIdMonitor);
  m_monitor->GetEventHandler()->ProcessEvent(full);
  EXPECT_EQ(m_monitor->GetLastPosition(), 2010 - kAtMonitorCutChars);
}

// A played log that joins a stream mid-unit: the cutter takes binary bytes up to the next
// line of 40 commas for an LXR record and shows it as it came, NUL included. The control
// shows that batch, and the text around it, rather than refusing the whole insert.
TEST_F(tTabAtTest, MonitorShowsRecordLinesWhateverTheirBytes) {
  const std::string record = std::string("\x80\x00<", 3) + std::string(40, ',');
  const std::string path = home() + "/joined.kvl";
  std::ofstream(path, std::ios::binary) << "*before\r\n" << record << "\r\n*after\r\n";
  wxTEST_DIALOG(
      {
        EXPECT_TRUE(clickRibbonButton(kIdBtnOpen));
        EXPECT_TRUE(pumpUntil([&] { return m_monitor->GetValue().Find("Playback stopped.") != wxNOT_FOUND; }));
      },
      tPickFile(path), tAnswerQuestion(wxID_NO, [](wxMessageDialog*) {}).Optional());
  EXPECT_EQ(m_monitor->GetValue().utf8_string(),
            "*before\n\xC2\x80" "00 <" + std::string(40, ',') + "\n*after\nPlayback stopped.\n");
}

TEST_F(tTabAtTest, ClearLogClearsAfterTheTextQueuedBeforeIt) {
  for (int i = 0; i < 5; ++i) postWindowEvent(kIdMonitor, evtRX_DISPLAY, wxString::Format("before %d\n", i));
  click(m_clear);
  postWindowEvent(kIdMonitor, evtRX_DISPLAY, "after\n");
  EXPECT_TRUE(pumpUntil([&] { return monitorText().find("after") != std::string::npos; }));
  pumpPending();
  EXPECT_EQ(monitorText(), "after\n");
}

TEST_F(tTabAtTest, PlaybackEndAsksToPlayAgain) {
  _tTrafficScenario scenario;
  scenario.aircraft = 2;
  scenario.seconds = 30;  // three played seconds at the top speed
  scenario.format = tTrafficFormat::kText;
  const std::string path = home() + "/short.kvl";
  std::ofstream(path, std::ios::binary) << trafficgenLog(scenario);
  auto* speed = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(kIdPlaybackSpeedSlider));
  ASSERT_NE(speed, nullptr);
  speed->SetValue(static_cast<int>(tDataSourceFile::kMaxSpeed));

  struct Case {
    const char* name;
    int answer;
    tDataSourceBase::tWorkerState state;
    int startOrPause;  // the ribbon's second offline button afterwards
  };
  const Case kCases[] = {
      {"Yes: plays again", wxID_YES, tDataSourceBase::kRun, kIdBtnPause},
      {"No: stays stopped, Start offered", wxID_NO, tDataSourceBase::kStop, kIdBtnStart},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<tDataSourceBase> source;
    int asked = 0;
    const auto question = [&](wxMessageDialog* box) {
      ++asked;
      EXPECT_EQ(box->GetMessage(), "Playback ended. Play again?");
      EXPECT_EQ(box->GetTitle(), "File playback");
      // asked while the file is at its end, rewound and stopped
      EXPECT_EQ(source->getState(), tDataSourceBase::kStop);
    };
    // One hook for the whole case: the end of the file may come while anything pumps.
    wxTEST_DIALOG(
        {
          EXPECT_TRUE(clickRibbonButton(kIdBtnOpen));
          source = frame()->getDataSource();
          ASSERT_NE(dynamic_cast<tDataSourceFile*>(source.get()), nullptr);
          EXPECT_TRUE(pumpUntil([&] { return asked == 1; }));
          EXPECT_EQ(source->getState(), c.state);
          pumpPending();
          EXPECT_EQ(ribbonBarIds(kIdBtnOpen).at(1), c.startOrPause);
          if (c.answer == wxID_YES) {
            // from the start, to its end once more
            EXPECT_TRUE(pumpUntil([&] { return asked == 2; }));
          }
        },
        tPickFile(path), tAnswerQuestion(c.answer, question),
        tAnswerQuestion(wxID_NO, question).Optional());
  }
}

TEST_F(tTabAtTest, PlaybackEndIsIgnoredWithoutAFileSource) {
  auto& device = connectDevice();
  (void)device;
  // no question for a source that is no file, nor for none
  wxTEST_DIALOG(
      {
        wxCommandEvent event(wxMYEVT_DATASOURCE_EOF, kIdConsolePage);
        m_page->GetEventHandler()->ProcessEvent(event);
        frame()->removeDataSource();
        m_page->GetEventHandler()->ProcessEvent(event);
        pumpPending();
      },
      tAnswerQuestion(wxID_YES, [](wxMessageDialog*) { ADD_FAILURE() << "asked to play again"; }).Optional());
  EXPECT_FALSE(frame()->getDataSource());
}
