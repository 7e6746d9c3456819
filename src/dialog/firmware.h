// The Firmware command's dialog: the user picks a KFW file and Load updates the connected
// device with it on a detached worker thread, which borrows the serial source's port for the
// run. The worker never touches a widget: log lines come as evtLOG events, progress and
// button states as calls queued to the GUI thread. The dialog cannot close while a run is
// on, and the frame that opened it deletes it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/string.h>

class tDataSourceSerial;
class tSerial;
class wxButton;
class wxCheckBox;
class wxFileDirPickerEvent;
class wxFilePickerCtrl;
class wxGauge;
class wxTextCtrl;

// One log text for the firmware dialog's log pane (its window id is the event's id).
wxDECLARE_EVENT(evtLOG, wxCommandEvent);

namespace nDialog {

// The serial source's port, lent for one update run. Giving it back tells the device
// "AT+LOCK=0", puts the run rate back and sets the source running; that happens once, by
// whichever object holds the loan last.
class tBorrowedSerial {
 public:
  // A source answers within this, or it is busy reconnecting.
  static constexpr std::chrono::milliseconds kBorrowWait{3000};
  static constexpr unsigned long kUnlockSettleMs = 100;  // the bootloader starts the firmware

  // Throws std::runtime_error("Device is offline") without a source or a port to lend.
  explicit tBorrowedSerial(std::shared_ptr<tDataSourceSerial> source);
  tBorrowedSerial(tBorrowedSerial&& other) noexcept;
  tBorrowedSerial& operator=(tBorrowedSerial&&) = delete;
  tBorrowedSerial(tBorrowedSerial const&) = delete;
  tBorrowedSerial& operator=(tBorrowedSerial const&) = delete;
  ~tBorrowedSerial();

  // The main frame's serial source's port; empty when there is none or it cannot be lent.
  static std::optional<tBorrowedSerial> obtain();
  tSerial* get() const { return m_serial; }

 private:
  std::shared_ptr<tDataSourceSerial> m_source;
  tSerial* m_serial = nullptr;  // non-null while a port is held
  uint32_t m_savedBaud = 0;     // the run rate
};

class tFirmware : public wxDialog {
 public:
  enum tUpdateButtonState { kIdle = 0, kRunning = 1 };

  static constexpr int kIdQuickUpdate = 7011;
  static constexpr const char* kSuccess = "Update has been done successfully.";
  static constexpr const char* kFailure = "Errors occured. Reconnect device and try again.";

  explicit tFirmware(wxWindow* parent);
  ~tFirmware() override;

  // GUI thread only.
  void setUpdateButtonState(tUpdateButtonState state);
  // The worker's work for one file.
  bool workerKfw(wxString path);
  bool update(const std::vector<unsigned char>& container, tBorrowedSerial& port);

  // "\n" and the formatted text, queued to the log pane: any thread.
  template <typename... tArgs>
  void logMsg(const wxString& format, tArgs... args) {
    queueLog(wxString::Format("\n" + format, args...));
  }

  // The updater's callbacks that reach the dialog (the line's are tUpdaterLink's), and the
  // cancel confirmation.
  void onUpdaterProgress(uint8_t percent);
  bool onUpdaterCancel() const { return m_cancel; }
  void onUpdaterLog(const char* text) { logMsg("\t%s", text); }
  void onCancelKfw(wxCommandEvent& event);

  wxFilePickerCtrl* getFilePicker() const { return m_filePicker; }
  wxButton* getLoadButton() const { return m_loadButton; }
  wxButton* getCancelButton() const { return m_cancelButton; }
  wxTextCtrl* getLogPane() const { return m_logPane; }
  wxGauge* getGauge() const { return m_gauge; }

 private:
  void onFileChanged(wxFileDirPickerEvent& event);
  void onLoad(wxCommandEvent& event);
  void onClose(wxCloseEvent& event);
  void onLog(wxCommandEvent& event);
  void runWorker(const wxString& path);
  void queueLog(const wxString& text);
  void pulse();

  wxGauge* m_gauge = nullptr;
  wxTextCtrl* m_logPane = nullptr;
  int m_logPaneId = wxID_NONE;  // read by the worker: the pane itself is the GUI thread's
  wxFilePickerCtrl* m_filePicker = nullptr;
  wxButton* m_loadButton = nullptr;
  wxButton* m_cancelButton = nullptr;
  std::atomic<bool> m_cancel{false};
  wxCheckBox* m_quickUpdate = nullptr;
  std::atomic<bool> m_quick{false};  // the box's value when Load was pressed
};

}  // namespace nDialog
