// The Connect command's dialog: the computer's serial ports, each probed in turn on a worker
// thread for a device, with its baud rate, serial number and model. Choosing a row and OK
// (or activating the row) fills the caller's result with the port and its baud rate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "serial_detector.h"

class tSafeThread;
class wxCheckBox;
class wxConfigBase;
class wxGauge;
class wxListCtrl;
class wxListEvent;
class wxNotebook;
class wxThreadEvent;

namespace nDialog {

class tPanelSerial;

class tConnection : public wxDialog {
 public:
  // Filled in place by the dialog; the caller owns it.
  struct tResult {
    bool isTcp = false;  // always a serial result: there is no network page
    std::string portName;
    int baud = 0;
  };

  static constexpr const char* kLastTabKey = "travonel/connection/lastTab";
  static constexpr int kSerialPage = 0;

  tConnection(wxWindow* parent, tResult& result);
  ~tConnection() override;

  void setResultSerial(const wxString& portName, int baud);
  void onPortSelectionCancel(wxCommandEvent& event);

  // The stored configuration, a fresh object each time (another window may have written it).
  static std::unique_ptr<wxConfigBase> openConfig();

 private:
  void onOk(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  // Ends the dialog with `code` once no probe holds a port: the port chosen is opened right
  // after, and a probe holds its port exclusively. The event loop runs meanwhile.
  void endWhenIdle(int code);

  tPanelSerial* m_serialPanel = nullptr;
  wxNotebook* m_notebook = nullptr;
  tResult& m_result;
  bool m_endPending = false;
};

class tPanelSerial : public wxPanel {
 public:
  static constexpr int kScanTimerId = 7010;

  tPanelSerial(wxWindow* parent, wxCheckBox* showAll);
  ~tPanelSerial() override;

  void addColumn(int index, const wxString& title, int width);

  // Starts no further probe; `onIdle` runs once no probe is in flight (at once when none is).
  void stopScanning(std::function<void()> onIdle);
  bool isProbing() const { return m_probeInFlight; }

 private:
  void onProgressTimer(wxTimerEvent& event);
  void updatePortList(wxThreadEvent& event);
  void onPortSelectionChange(wxListEvent& event);
  void onPortSelectionConfirm(wxListEvent& event);
  void takeProbeResult();
  void startProbe();
  // Waits for the last probe thread to end and deletes it.
  void joinProbe();

  wxGauge* m_gauge = nullptr;
  wxListCtrl* m_list = nullptr;
  wxCheckBox* m_showAll = nullptr;  // the dialog's; not owned
  wxTimer m_timer;
  int64_t m_nextStepNs = 0;  // system clock; the timer does no scan step before it
  std::unique_ptr<tSafeThread> m_probe;
  std::vector<tSerialDetector::tSerialDef> m_entries;  // GUI thread only
  size_t m_scanIndex = 0;                              // GUI thread only
  bool m_probeInFlight = false;  // started and its result not taken yet; GUI thread only
  bool m_scanStopped = false;
  std::function<void()> m_onIdle;

  // The finished probe's result, waiting for the GUI thread.
  std::mutex m_handOverMutex;
  bool m_handOverReady = false;
  tSerialDetector::tSerialDef m_handOver;
};

}  // namespace nDialog
