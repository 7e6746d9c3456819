#include "dialog/connection.h"

#include <utility>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/fileconf.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/sizer.h>

#include "app_events.h"
#include "main.h"
#include "main_frame.h"
#include "port_list_model.h"
#include "safe_thread.h"

namespace nDialog {
namespace {

const char* const kAppConfigName = "Kestrova";  // shared with the application's folder
const wxSize kDialogSize(530, 320);
const wxSize kListSize(530, 100);
constexpr int kGaugeRange = 100;
constexpr int kListProportion = 8;
constexpr int kRowBorderPx = 5;
constexpr int kPulseIntervalMs = 10;  // the activity bar moves smoothly
constexpr int64_t kMsToNs = 1000000;
// Scan steps (a listing or a probe) are spaced out: the dialog shows before the first one,
// and a rebuilt list stays on screen for a while before the next.
constexpr int64_t kFirstStepDelayNs = 500 * kMsToNs;
constexpr int64_t kStepIntervalNs = 1000 * kMsToNs;  // held off while a step's list waits
constexpr int64_t kAfterRebuildNs = 500 * kMsToNs;

enum tColumn : int { kColPort = 0, kColBaud = 1, kColSerial = 2, kColDevice = 3 };

}  // namespace

// ---------------------------------------------------------------------------------------
// The dialog

tConnection::tConnection(wxWindow* parent, tResult& result)
    : wxDialog(parent, nApp::kIdConnectionDialog, "Connection", wxDefaultPosition, kDialogSize,
               wxDEFAULT_DIALOG_STYLE),
      m_result(result) {
  m_notebook = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNB_TOP);
  auto* showAll = new wxCheckBox(this, wxID_ANY, "Show all devices");
  m_serialPanel = new tPanelSerial(m_notebook, showAll);
  m_notebook->AddPage(m_serialPanel, "Serial port");

  long lastTab = kSerialPage;
  openConfig()->Read(kLastTabKey, &lastTab, kSerialPage);
  // A page this build does not have (or a damaged value) opens the serial page.
  if (lastTab < 0 || lastTab >= static_cast<long>(m_notebook->GetPageCount())) lastTab = kSerialPage;
  m_notebook->SetSelection(static_cast<size_t>(lastTab));

  auto* buttons = new wxStdDialogButtonSizer();
  auto* ok = new wxButton(this, wxID_OK);
  buttons->AddButton(ok);
  buttons->AddButton(new wxButton(this, wxID_CANCEL));
  buttons->Realize();
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(showAll, 1, wxEXPAND);
  row->Add(buttons, 0);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_notebook, 1, wxEXPAND);
  sizer->Add(row, 0, wxALL | wxALIGN_RIGHT, kRowBorderPx);
  SetSizer(sizer);
  // The serial page is the only one: OK waits for a chosen port.
  ok->Disable();

  Bind(wxEVT_BUTTON, &tConnection::onPortSelectionCancel, this, wxID_CANCEL);
  Bind(wxEVT_BUTTON, &tConnection::onOk, this, wxID_OK);
  Bind(wxEVT_CLOSE_WINDOW, &tConnection::onClose, this);
  CentreOnParent(wxBOTH);
}

tConnection::~tConnection() = default;

std::unique_ptr<wxConfigBase> tConnection::openConfig() {
  return std::make_unique<wxFileConfig>(kAppConfigName, wxEmptyString, wxEmptyString, wxEmptyString,
                                        wxCONFIG_USE_LOCAL_FILE);
}

void tConnection::setResultSerial(const wxString& portName, int baud) {
  m_result.isTcp = false;
  const wxCharBuffer name = portName.mb_str(wxConvLibc);
  m_result.portName = name.data() != nullptr ? std::string(name.data(), name.length()) : std::string();
  m_result.baud = baud;
}

void tConnection::onPortSelectionCancel(wxCommandEvent&) {
  if (m_endPending) return;
  if (tMyFrame* frame = wxGetApp().getFrame()) frame->m_portQueryPending = false;
  endWhenIdle(wxID_CANCEL);
}

void tConnection::onOk(wxCommandEvent&) {
  if (m_endPending) return;
  // Stored when a choice is made, not each time the list is rebuilt.
  auto config = openConfig();
  config->Write(kLastTabKey, static_cast<long>(kSerialPage));
  config->Flush();
  endWhenIdle(wxID_OK);
}

void tConnection::onClose(wxCloseEvent& event) {
  if (m_endPending && event.CanVeto()) {
    event.Veto();  // it ends by itself once the probe has let go of its port
    return;
  }
  event.Skip();  // the toolkit turns it into a click on Cancel
}

void tConnection::endWhenIdle(int code) {
  m_endPending = true;
  for (int id : {wxID_OK, wxID_CANCEL}) {
    if (wxWindow* button = FindWindow(id)) button->Disable();
  }
  m_notebook->Disable();
  m_serialPanel->stopScanning([this, code] {
    SetReturnCode(code);
    EndDialog(code);
  });
}

// ---------------------------------------------------------------------------------------
// The serial page

tPanelSerial::tPanelSerial(wxWindow* parent, wxCheckBox* showAll)
    : wxPanel(parent, wxID_ANY), m_showAll(showAll), m_timer(this, kScanTimerId) {
  m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, kListSize, wxLC_REPORT | wxLC_SINGLE_SEL);
  addColumn(kColPort, "Port name", 120);
  addColumn(kColBaud, "Baud rate", 120);
  addColumn(kColSerial, "Serial no.", 130);
  addColumn(kColDevice, "Device", 140);
  m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxDefaultSize,
                        wxGA_HORIZONTAL | wxGA_SMOOTH | wxSUNKEN_BORDER);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_list, kListProportion, wxEXPAND);
  sizer->Add(m_gauge, 0, wxEXPAND);
  SetSizer(sizer);

  m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &tPanelSerial::onPortSelectionConfirm, this);
  m_list->Bind(wxEVT_LIST_ITEM_SELECTED, &tPanelSerial::onPortSelectionChange, this);
  m_list->Bind(wxEVT_LIST_ITEM_DESELECTED, &tPanelSerial::onPortSelectionChange, this);
  Bind(wxEVT_TIMER, &tPanelSerial::onProgressTimer, this, kScanTimerId);
  Bind(wxEVT_THREAD, &tPanelSerial::updatePortList, this);

  m_timer.Start(kPulseIntervalMs, wxTIMER_CONTINUOUS);
  m_nextStepNs = tSerialDetector::nowNs() + kFirstStepDelayNs;
}

tPanelSerial::~tPanelSerial() {
  m_timer.Stop();
  // The dialog waited for the probe before it ended; this only matters when it was torn
  // down some other way.
  joinProbe();
}

void tPanelSerial::addColumn(int index, const wxString& title, int width) {
  m_list->InsertColumn(index, title, wxLIST_FORMAT_LEFT, width);
}

void tPanelSerial::stopScanning(std::function<void()> onIdle) {
  m_scanStopped = true;
  if (m_probeInFlight) {
    m_onIdle = std::move(onIdle);
    return;
  }
  joinProbe();
  if (onIdle) onIdle();
}

void tPanelSerial::onProgressTimer(wxTimerEvent&) {
  m_gauge->Pulse();
  takeProbeResult();
  if (m_scanStopped) {
    if (!m_probeInFlight && m_onIdle) {
      joinProbe();
      std::exchange(m_onIdle, nullptr)();
    }
    return;
  }
  const int64_t now = tSerialDetector::nowNs();
  if (now < m_nextStepNs) return;
  m_nextStepNs = now + kStepIntervalNs;
  if (m_scanIndex < m_entries.size()) {
    if (!m_probeInFlight) startProbe();
  } else {
    m_scanIndex = 0;
    const auto names = tSerialDetector().queryPortNames([] {
      if (tMyFrame* frame = wxGetApp().getFrame()) frame->m_portQueryPending = false;
    });
    portMergeNames(m_entries, names);
  }
  QueueEvent(new wxThreadEvent(wxEVT_THREAD, GetId()));
}

void tPanelSerial::takeProbeResult() {
  if (!m_probeInFlight) return;
  tSerialDetector::tSerialDef result;
  {
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    if (!m_handOverReady) return;
    m_handOverReady = false;
    result = std::move(m_handOver);
  }
  m_probeInFlight = false;
  // The entries do not change while a probe is in flight: the index still names its entry.
  if (m_scanIndex < m_entries.size()) m_entries[m_scanIndex] = std::move(result);
  ++m_scanIndex;
}

void tPanelSerial::startProbe() {
  tSerialDetector::tSerialDef& entry = m_entries[m_scanIndex];
  const std::string previousName = entry.deviceName;
  entry.deviceName = kPortScanningText;
  joinProbe();
  m_probe = std::make_unique<tSafeThread>(
      [this, copy = entry, previousName]() -> void* {
        tSerialDetector::tSerialDef result = portProbeOutcome(tSerialDetector().detectPort(copy), previousName);
        std::lock_guard<std::mutex> lock(m_handOverMutex);
        m_handOver = std::move(result);
        m_handOverReady = true;
        return nullptr;
      },
      wxTHREAD_JOINABLE);
  if (m_probe->Run() != wxTHREAD_NO_ERROR) {
    wxLogError("Couldn't start probing %s", entry.port.c_str());
    m_probe.reset();
    entry.deviceName = previousName;
    ++m_scanIndex;  // the next port's turn; this one comes again after the next listing
    return;
  }
  m_probeInFlight = true;
}

void tPanelSerial::joinProbe() {
  if (!m_probe) return;
  m_probe->Wait();
  m_probe.reset();
}

void tPanelSerial::updatePortList(wxThreadEvent&) {
  wxString remembered;
  const long selected = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (selected >= 0) {
    remembered = m_list->GetItemText(selected, kColPort);
    m_list->SetItemState(selected, 0, wxLIST_STATE_SELECTED);
  }
  m_list->DeleteAllItems();

  const bool showAll = m_showAll != nullptr && m_showAll->GetValue();
  long now = -1;
  // The newest entry on top.
  for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
    if (!entry->found && !showAll) continue;
    const long row = m_list->InsertItem(m_list->GetItemCount(), wxString(entry->port));
    m_list->SetItem(row, kColBaud, wxString::Format("%d", entry->baud));
    m_list->SetItem(row, kColSerial, wxString(entry->serialNumber));
    m_list->SetItem(row, kColDevice, wxString(portModelText(*entry)));
    if (now < 0 && !remembered.empty() && entry->port == remembered) now = row;
  }
  // The row chosen before stays chosen; when its port is gone, the first row is.
  if (now < 0 && m_list->GetItemCount() > 0) now = 0;
  if (now >= 0) {
    m_list->SetItemState(now, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    m_list->EnsureVisible(now);
  }
  m_nextStepNs = tSerialDetector::nowNs() + kAfterRebuildNs;
}

void tPanelSerial::onPortSelectionChange(wxListEvent&) {
  wxWindow* ok = wxGetTopLevelParent(this)->FindWindow(wxID_OK);
  const long selected = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  if (selected < 0) {
    if (ok != nullptr) ok->Disable();
    return;
  }
  if (ok != nullptr) ok->Enable();
  long baud = 0;
  if (!m_list->GetItemText(selected, kColBaud).ToLong(&baud)) baud = 0;  // an unreadable rate stays 0
  if (auto* dialog = dynamic_cast<tConnection*>(wxWindow::FindWindowById(nApp::kIdConnectionDialog))) {
    dialog->setResultSerial(m_list->GetItemText(selected, kColPort), static_cast<int>(baud));
  }
}

void tPanelSerial::onPortSelectionConfirm(wxListEvent&) {
  // Reaches the dialog as a click on OK does.
  wxWindow* dialog = wxGetTopLevelParent(this);
  auto* event = new wxCommandEvent(wxEVT_BUTTON, wxID_OK);
  event->SetEventObject(dialog->FindWindow(wxID_OK));
  dialog->GetEventHandler()->QueueEvent(event);
}

}  // namespace nDialog
