// Runs the real application in a test: an X server of its own (started once per test
// program), a fresh home and configuration folder per test, MyApp's own start-up and
// shutdown, and an event pump that waits for conditions instead of for time.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/testing.h>
#include <wx/weakref.h>
#include <wx/window.h>

class tMyFrame;
class tRibbon;
class wxRibbonButtonBar;

// Readable colours in test failures.
inline void PrintTo(const wxColour& c, std::ostream* os) {
  *os << c.GetAsString(wxC2S_HTML_SYNTAX).ToStdString();
}

namespace nGuiTest {

constexpr std::chrono::milliseconds kDeadline{60000};  // generous: machines under load are slow

// Pumps the GUI event loop (toolkit events, timers, queued events, idle time) until `done`
// holds; false when the deadline passed first.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline);
// Handles everything already queued, without waiting for anything new.
void pumpPending();

std::string readFile(const std::string& path);

// What the X server shows of a window's client area (the toolkit's own screen copy can lag
// behind what GL put there).
wxImage grabScreen(wxWindow* window);

}  // namespace nGuiTest

// Answers a file dialog with a path. The toolkit's file chooser takes a path in the
// background, so the answer waits until the dialog reports it back.
class tExpectFileDialog : public wxExpectModalBase<wxFileDialog, tExpectFileDialog> {
 public:
  explicit tExpectFileDialog(const wxString& path, int answer = wxID_OK) : m_path(path), m_answer(answer) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override;

 private:
  wxString m_path;
  int m_answer;
};

class tAppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs in SetUp once the fresh home exists, before the application starts.
  virtual void beforeStart() {}

  // Closes the main frame and runs the application's own shutdown; the test may then read
  // what the application left behind.
  void closeApp();

  tMyFrame* frame() const;
  tRibbon* ribbon() const;
  std::string const& home() const { return m_home; }
  std::string logPath() const;
  wxRibbonButtonBar* barHolding(int id) const;

  // A left click on a ribbon button, delivered to its bar as the mouse would; a disabled
  // button ignores it. Returns false when no bar holds the button.
  bool clickRibbonButton(int id);
  // Whether a click on the button would reach the frame; the probe's click goes nowhere.
  bool isRibbonButtonEnabled(int id);
  // The ids of the buttons of the bar that holds `anyId`, in order (empty when none does).
  std::vector<int> ribbonBarIds(int anyId) const;

 private:
  std::string m_home;
  wxWeakRef<wxWindow> m_frame;
  class wxEventLoopBase* m_loop = nullptr;
  bool m_started = false;
  bool m_closed = false;
};
