#include "dialog/firmware.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "data_sources/data_source_serial.h"
#include "main.h"
#include "main_frame.h"
#include "proto/backtracer.h"
#include "proto/updater_kfw.h"
#include "safe_thread.h"
#include "serial.h"
#include "updater_link.h"

wxDEFINE_EVENT(evtLOG, wxCommandEvent);

namespace nDialog {
namespace {

constexpr int kGaugeRange = 100;
constexpr int kLabelGapPx = 10;
constexpr int kBorderPx = 5;
constexpr int kPickerProportion = 10;
constexpr int kQuickProportion = 1;
const char* const kKfwExtension = ".kfw";
const char* const kKfwWildcard = "Kestrova NX Firmware (*.kfw)|*.kfw";
const char* const kCancelQuestion =
    "Are you sure you want to cancel?\n\nYou won't be able to run your device until you flash it "
    "successfully.";

// Logs the exception being handled as every thread entry does, with a backtrace.
void logCurrentException(const char* function, int line) {
  try {
    throw;
  } catch (std::exception const& e) {
    wxLogError("%s:%d(%s): exception: %s", __FILE__, line, function, e.what());
  } catch (...) {
    wxLogError("%s:%d(%s): unknown exception", __FILE__, line, function);
  }
  backtracerDump();
}

// The whole file, or false when it cannot be read or is too large for a container.
bool readWholeFile(std::FILE* file, std::vector<unsigned char>& data) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  if (size < 0 || static_cast<unsigned long>(size) > kKfwMaxFileSize) return false;
  std::rewind(file);
  data.resize(static_cast<size_t>(size));
  return std::fread(data.data(), 1, data.size(), file) == data.size();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The borrowed port

tBorrowedSerial::tBorrowedSerial(std::shared_ptr<tDataSourceSerial> source)
    : m_source(std::move(source)) {
  if (m_source) m_serial = m_source->borrow(kBorrowWait);
  if (m_serial == nullptr) {
    m_source.reset();
    throw std::runtime_error("Device is offline");
  }
  m_savedBaud = m_serial->getBaud();
}

tBorrowedSerial::tBorrowedSerial(tBorrowedSerial&& other) noexcept
    : m_source(std::move(other.m_source)),
      m_serial(std::exchange(other.m_serial, nullptr)),
      m_savedBaud(std::exchange(other.m_savedBaud, 0)) {}

tBorrowedSerial::~tBorrowedSerial() {
  if (m_serial == nullptr) return;
  // Whatever the run left behind, the bootloader is told to start the firmware.
  m_serial->writeLine("AT+LOCK=0");
  wxMilliSleep(kUnlockSettleMs);
  if (m_savedBaud != 0) m_serial->changeBaud(m_savedBaud);
  m_serial->flushInput();
  if (m_source) m_source->release();
}

std::optional<tBorrowedSerial> tBorrowedSerial::obtain() {
  const tMyFrame* frame = wxGetApp().getFrame();
  if (frame == nullptr) return std::nullopt;
  // A copy: the modal dialog keeps the frame from replacing the source meanwhile.
  auto source = std::dynamic_pointer_cast<tDataSourceSerial>(frame->m_dataSource);
  try {
    return std::optional<tBorrowedSerial>(std::in_place, std::move(source));
  } catch (std::runtime_error const&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------------------
// The dialog

tFirmware::tFirmware(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Firmware updater", wxDefaultPosition,
               wxSize(wxGetDisplaySize().GetWidth() / 2, wxGetDisplaySize().GetHeight() / 2),
               wxDEFAULT_DIALOG_STYLE) {
  m_logPane = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY);
  m_logPaneId = m_logPane->GetId();

  auto* notebook = new wxNotebook(this, wxID_ANY);
  auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTAB_TRAVERSAL | wxNO_BORDER);
  notebook->AddPage(page, "KFW file");
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(new wxStaticText(page, wxID_ANY, "Firmware KFW file"), 0,
           wxALIGN_CENTER_VERTICAL | wxRIGHT, kLabelGapPx);
  m_filePicker = new wxFilePickerCtrl(page, wxID_ANY, wxEmptyString, "Select a file", kKfwWildcard,
                                      wxDefaultPosition, wxDefaultSize,
                                      wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
  row->Add(m_filePicker, kPickerProportion, wxEXPAND);
  // Neither button may be the standard Cancel: that would end the dialog under a running update.
  m_loadButton = new wxButton(page, wxID_ANY, "Load");
  m_loadButton->Disable();
  row->Add(m_loadButton);
  m_cancelButton = new wxButton(page, wxID_ANY, "Cancel");
  m_cancelButton->Disable();
  row->Add(m_cancelButton);
  m_quickUpdate = new wxCheckBox(page, kIdQuickUpdate, "Quick update");
  m_quickUpdate->Hide();
  row->Add(m_quickUpdate, kQuickProportion, wxEXPAND);
  page->SetSizer(row);
  m_filePicker->SetFocus();

  m_filePicker->Bind(wxEVT_FILEPICKER_CHANGED, &tFirmware::onFileChanged, this);
  m_loadButton->Bind(wxEVT_BUTTON, &tFirmware::onLoad, this);
  m_cancelButton->Bind(wxEVT_BUTTON, &tFirmware::onCancelKfw, this);

  m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_logPane, 1, wxEXPAND | wxALL, kBorderPx);
  sizer->Add(notebook, 0, wxEXPAND | wxLEFT | wxRIGHT, kBorderPx);
  sizer->Add(m_gauge, 0, wxEXPAND | wxALL, kBorderPx);
  SetSizer(sizer);

  Bind(wxEVT_CLOSE_WINDOW, &tFirmware::onClose, this);
  m_logPane->Bind(evtLOG, &tFirmware::onLog, this);

  logMsg("Started new update log.");
  m_cancel = false;
  Centre();
}

tFirmware::~tFirmware() = default;

void tFirmware::setUpdateButtonState(tUpdateButtonState state) {
  const bool idle = state == kIdle;
  m_filePicker->Enable(idle);
  m_loadButton->Enable(idle);
  m_cancelButton->Enable(!idle);
  m_gauge->SetValue(idle ? kGaugeRange : 0);
  if (idle) {
    m_cancel = false;
  } else {
    m_gauge->Pulse();
  }
}

void tFirmware::onFileChanged(wxFileDirPickerEvent&) { m_loadButton->Enable(); }

void tFirmware::onLoad(wxCommandEvent&) {
  const wxString path = m_filePicker->GetPath();
  m_quick = m_quickUpdate->GetValue();
  // Running before the worker exists: a second Load, or a close, cannot slip in first.
  setUpdateButtonState(kRunning);
  auto* worker = new ::tSafeThread(
      [this, path]() -> void* {
        runWorker(path);
        return nullptr;
      },
      wxTHREAD_DETACHED);
  // The worker's priority stays: Linux's default scheduler has one level for every thread.
  if (worker->Run() != wxTHREAD_NO_ERROR) {
    delete worker;
    logMsg("ERR: Couldn't start the update");
    setUpdateButtonState(kIdle);
  }
}

void tFirmware::runWorker(const wxString& path) {
  try {
    logMsg(workerKfw(path) ? kSuccess : kFailure);
  } catch (...) {
    logCurrentException("operator()", __LINE__);
  }
  // The worker's last touch of the dialog: until it has run, the dialog cannot close.
  CallAfter([this] { setUpdateButtonState(kIdle); });
}

bool tFirmware::workerKfw(wxString path) {
  try {
    logMsg("Reading firmware file:");
    logMsg("\t%s", path);
    if (path.length() < 4 || path.Right(4) != kKfwExtension) {
      logMsg("ERR: wrong file specified");
      return false;
    }
    const wxScopedCharBuffer narrowPath = path.fn_str();
    std::FILE* file = narrowPath.length() > 0 ? std::fopen(narrowPath.data(), "rb") : nullptr;
    if (file == nullptr) {
      logMsg("Could not open a file, please check specified path:");
      logMsg("\t'%s'", path);
      return false;
    }
    pulse();
    std::vector<unsigned char> container;
    const bool read = readWholeFile(file, container);
    std::fclose(file);
    if (!read) {
      logMsg("ERR: Could not read the file, or it is too large for a KFW file");
      return false;
    }
    // The whole container is checked before the device is touched.
    std::string reason;
    if (!kfwValidate(container.data(), container.size(), reason)) {
      logMsg("%s", reason.c_str());
      return false;
    }
    std::optional<tBorrowedSerial> port = tBorrowedSerial::obtain();
    if (!port) {
      logMsg("ERR: Couldn't access the device");
      return false;
    }
    logMsg("Initiating update...");
    const bool result = update(container, *port);
    port.reset();  // "AT+LOCK=0", the run rate back, the source running again
    return result;
  } catch (...) {
    logCurrentException("workerKfw", __LINE__);
  }
  return false;
}

bool tFirmware::update(const std::vector<unsigned char>& container, tBorrowedSerial& port) {
  tUpdaterLink link(*port.get());
  link.onLog = [this](const char* text) { onUpdaterLog(text); };
  link.onProgress = [this](uint8_t percent) { onUpdaterProgress(percent); };
  link.isCancelled = [this] { return onUpdaterCancel(); };
  // The quick update box is never shown: every run programs every component.
  const bool result = link.run(m_quick ? kUpdaterOpChanged : kUpdaterOpAll, container);
  if (!result) {
    logMsg(m_cancel ? "Firmware update interrupted by user."
                    : "Firmware update has not been done correctly. Errors occured.");
  }
  return result;
}

void tFirmware::onUpdaterProgress(uint8_t percent) {
  CallAfter([this, percent] { m_gauge->SetValue(percent); });
}

void tFirmware::onCancelKfw(wxCommandEvent&) {
  wxMessageDialog confirm(this, kCancelQuestion, "Confirm", wxYES_NO | wxNO_DEFAULT);
  // The run may have ended while the question was open: a late Yes must not stop the next.
  if (confirm.ShowModal() == wxID_YES && m_cancelButton->IsEnabled()) m_cancel = true;
}

void tFirmware::onClose(wxCloseEvent& event) {
  if (event.CanVeto() && m_cancelButton->IsEnabled()) {
    event.Veto();  // an update runs
    return;
  }
  event.Skip();  // ends the modal run; the frame deletes the dialog
}

void tFirmware::onLog(wxCommandEvent& event) {
  if (auto* pane = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(event.GetId()))) {
    pane->AppendText(event.GetString());
  }
}

void tFirmware::queueLog(const wxString& text) {
  // Through the locale's narrow form: a text it cannot carry arrives empty.
  const wxScopedCharBuffer narrow = text.mb_str(wxConvLibc);
  const wxString converted = narrow.length() > 0 ? wxString(narrow.data(), wxConvLibc) : wxString();
  auto* event = new wxCommandEvent(evtLOG, m_logPaneId);
  event->SetString(converted);
  wxQueueEvent(m_logPane, event);
}

void tFirmware::pulse() {
  CallAfter([this] { m_gauge->Pulse(); });
}

}  // namespace nDialog
