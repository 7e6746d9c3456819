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

bool isDone(tPanelSerial::tProbeSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.done;
}

// Probes whose dialog ended while they ran. Each runs to its end on its own thread, which
// closes its port there, and its result is dropped; until then it still holds its port.
// GUI thread only.
struct tAbandonedProbe {
  std::unique_ptr<tSafeThread> thread;
  std::shared_ptr<tPanelSerial::tProbeSlot> slot;
};
std::vector<tAbandonedProbe> s_vAbandonedProbes;

// Joins the abandoned probes that have ended (every one when `all`, waiting for them).
void reapAbandonedProbes(bool all) {
  auto& probes = s_vAbandonedProbes;
  for (auto probe = probes.begin(); probe != probes.end();) {
    if (all || isDone(*probe->slot)) {
      probe->thread->Wait();
      probe = probes.erase(probe);
    } else {
      ++probe;
    }
  }
}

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

void tConnection::joinAbandonedProbes() { reapAbandonedProbes(true); }

void tConnection::onPortSelectionCancel(wxCommandEvent&) {
  if (tMyFrame* frame = wxGetApp().getFrame()) frame->m_portQueryPending = false;
  // Also while OK waits: nothing is opened, so no probe needs to be waited for.
  endNow(wxID_CANCEL);
}

void tConnection::onOk(wxCommandEvent&) {
  if (m_okPending) return;
  // Stored when a choice is made, not each time the list is rebuilt.
  auto config = openConfig();
  config->Write(kLastTabKey, static_cast<long>(kSerialPage));
  config->Flush();
  if (!m_serialPanel->probeHolds(m_result.portName)) {
    endNow(wxID_OK);
    return;
  }
  // The port chosen is opened right after, and a probe holds its port exclusively: OK waits
  // for it, without a second choice meanwhile. Cancel still ends the dialog at once.
  m_okPending = true;
  if (wxWindow* ok = FindWindow(wxID_OK)) ok->Disable();
  m_notebook->Disable();
  m_serialPanel->whenPortFree(m_result.portName, [this] { endNow(wxID_OK); });
}

void tConnection::onClose(wxCloseEvent& event) {
  event.Skip();  // the toolkit turns it into a click on Cancel
}

void tConnection::endNow(int code) {
  m_serialPanel->abandonProbe();
  SetReturnCode(code);
  EndDialog(code);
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
  abandonProbe();  // the dialog did so already as it ended, unless it ended some other way
}

void tPanelSerial::addColumn(int index, const wxString& title, int width) {
  m_list->InsertColumn(index, title, wxLIST_FORMAT_LEFT, width);
}

void tPanelSerial::whenPortFree(std::string const& port, std::function<void()> onFree) {
  m_scanStopped = true;
  if (!probeHolds(port)) {
    onFree();
    return;
  }
  m_waitedPort = port;
  m_onFree = std::move(onFree);
}

bool tPanelSerial::probeHolds(std::string const& port) const {
  if (m_probeSlot && m_probeSlot->port == port) return true;
  for (const auto& probe : s_vAbandonedProbes) {
    if (probe.slot->port == port && !isDone(*probe.slot)) return true;
  }
  return false;
}

void tPanelSerial::abandonProbe() {
  if (!m_probe) return;
  s_vAbandonedProbes.push_back({std::move(m_probe), std::move(m_probeSlot)});
}

void tPanelSerial::onProgressTimer(wxTimerEvent&) {
  m_gauge->Pulse();
  takeProbeResult();
  reapAbandonedProbes(false);
  if (m_scanStopped) {
    if (m_onFree && !probeHolds(m_waitedPort)) std::exchange(m_onFree, nullptr)();
    return;
  }
  const int64_t now = tSerialDetector::nowNs();
  if (now < m_nextStepNs) return;
  m_nextStepNs = now + kStepIntervalNs;
  if (m_scanIndex < m_entries.size()) {
    // One probe at a time, also across dialogs: a probe a closed dialog left running still
    // has its port.
    if (!m_probe && s_vAbandonedProbes.empty()) startProbe();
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
  if (!m_probe) return;
  tSerialDetector::tSerialDef result;
  {
    std::lock_guard<std::mutex> lock(m_probeSlot->mutex);
    if (!m_probeSlot->done) return;
    result = std::move(m_probeSlot->result);
  }
  m_probe->Wait();  // it has handed its result over: it is ending
  m_probe.reset();
  m_probeSlot.reset();
  // The entries do not change while a probe is in flight: the index still names its entry.
  if (m_scanIndex < m_entries.size()) m_entries[m_scanIndex] = std::move(result);
  ++m_scanIndex;
}

void tPanelSerial::startProbe() {
  tSerialDetector::tSerialDef& entry = m_entries[m_scanIndex];
  const std::string previousName = entry.deviceName;
  entry.deviceName = kPortScanningText;
  auto slot = std::make_shared<tProbeSlot>(entry.port);
  // The thread sees only its copy of the entry and the slot: never the page, which may be
  // gone before it ends.
  auto probe = std::make_unique<tSafeThread>(
      [slot, copy = entry, previousName]() -> void* {
        tSerialDetector::tSerialDef result = portProbeOutcome(tSerialDetector().detectPort(copy), previousName);
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->result = std::move(result);
        slot->done = true;
        return nullptr;
      },
      wxTHREAD_JOINABLE);
  if (probe->Run() != wxTHREAD_NO_ERROR) {
    wxLogError("Couldn't start probing %s", entry.port.c_str());
    entry.deviceName = previousName;
    ++m_scanIndex;  // the next port's turn; this one comes again after the next listing
    return;
  }
  m_probe = std::move(probe);
  m_probeSlot = std::move(slot);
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
