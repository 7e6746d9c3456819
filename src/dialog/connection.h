// The Connect command's dialog: the computer's serial ports, each probed in turn on a worker
// thread for a device, with its baud rate, serial number and model. Choosing a row and OK
// (or activating the row) fills the caller's result with the port and its baud rate.
// Cancel ends the dialog at once; OK waits only while a probe holds the chosen port. A probe
// still running when the dialog ends runs to its end on its own thread, which closes its
// port, and its result is dropped; no other probe starts until it has ended.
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

  // Waits for the probes that ended dialogs left running (each ends within one probe's
  // time). The application calls it as it ends. GUI thread.
  static void joinAbandonedProbes();

 private:
  void onOk(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  // Ends the dialog with `code` at once; a probe still running is left to end by itself.
  void endNow(int code);

  tPanelSerial* m_serialPanel = nullptr;
  wxNotebook* m_notebook = nullptr;
  tResult& m_result;
  bool m_okPending = false;  // OK waits for a probe to let go of the chosen port
};

class tPanelSerial : public wxPanel {
 public:
  static constexpr int kScanTimerId = 7010;

  tPanelSerial(wxWindow* parent, wxCheckBox* showAll);
  ~tPanelSerial() override;

  void addColumn(int index, const wxString& title, int width);

  // Starts no further probe; `onFree` runs once no probe holds `port` (at once when none
  // does). A probe of another port is left to end by itself.
  void whenPortFree(std::string const& port, std::function<void()> onFree);
  // Whether a probe, this page's or one an earlier dialog left running, has `port` open.
  bool probeHolds(std::string const& port) const;
  bool isProbing() const { return m_probe != nullptr; }
  // Leaves the probe in flight, if any, to end on its own thread; its result is dropped.
  void abandonProbe();

  // What a probe thread hands back; shared with the thread, which outlives the page when
  // the dialog ends first.
  struct tProbeSlot {
    explicit tProbeSlot(std::string probed) : port(std::move(probed)) {}
    const std::string port;  // held open by the probe until it is done
    std::mutex mutex;
    bool done = false;                   // under mutex
    tSerialDetector::tSerialDef result;  // under mutex, once done
  };

 private:
  void onProgressTimer(wxTimerEvent& event);
  void updatePortList(wxThreadEvent& event);
  void onPortSelectionChange(wxListEvent& event);
  void onPortSelectionConfirm(wxListEvent& event);
  void takeProbeResult();
  void startProbe();

  wxGauge* m_gauge = nullptr;
  wxListCtrl* m_list = nullptr;
  wxCheckBox* m_showAll = nullptr;  // the dialog's; not owned
  wxTimer m_timer;
  int64_t m_nextStepNs = 0;  // system clock; the timer does no scan step before it
  // The probe in flight (started, its result not taken yet) and its slot; GUI thread only.
  std::unique_ptr<tSafeThread> m_probe;
  std::shared_ptr<tProbeSlot> m_probeSlot;
  std::vector<tSerialDetector::tSerialDef> m_entries;  // GUI thread only
  size_t m_scanIndex = 0;                              // GUI thread only
  bool m_scanStopped = false;
  std::string m_waitedPort;  // whenPortFree's port
  std::function<void()> m_onFree;
};

}  // namespace nDialog
