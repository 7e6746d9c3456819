#include "main_frame.h"

#include <exception>
#include <utility>

#include <wx/filedlg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/slider.h>

#include "app_events.h"
#include "data_sources/data_source_base.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "dialog/connection.h"
#include "dialog/firmware.h"
#include "dialog/settings.h"
#include "file_log.h"
#include "plane_data.h"
#include "proto/backtracer.h"
#include "ui/ribbon.h"
#include "ui/tab_at.h"
#include "ui/tab_map.h"

using namespace nApp;

namespace {

const char* const kPlainTitle = "Travonel ver. 1.17.1";
const char* const kKvlWildcard = "Kestrova NX Log (*.kvl)|*.kvl";
const char* const kRecordingWarning =
    "In some countries it is illegal to record aircraft traffic.\n\n"
    "Before continuing, be sure to check the local law.\n\n"
    "Do you want to start recording?";
constexpr int kNetworkResultType = 1;  // what a network result is logged as

}  // namespace

tMyFrame::tMyFrame(int width, int height)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(width, height),
              wxDEFAULT_FRAME_STYLE, "frame"),
      m_title(kPlainTitle) {
  CreateStatusBar(kStatusFields, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
  m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                        "panel");
  m_ribbon = new tRibbon(m_panel);
  m_book = new wxSimplebook(m_panel);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_ribbon, 0, wxEXPAND);
  sizer->Add(m_book, 1, wxEXPAND);
  m_panel->SetSizer(sizer);
  Centre(wxBOTH);

  // The console first, as the ribbon's first page is "Control".
  m_book->AddPage(new tTabAt(m_book), wxEmptyString);
  m_book->AddPage(new tTabMap(m_book), wxEmptyString);

  Bind(wxEVT_RIBBONBAR_PAGE_CHANGED, &tMyFrame::onRibbonPageChanged, this, kIdRibbon);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onConnectBtn, this, kIdBtnConnect);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onDisconnectBtn, this, kIdBtnDisconnect);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onOfflineOpen, this, kIdBtnOpen);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onStartBtn, this, kIdBtnStart);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onPauseBtn, this, kIdBtnPause);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onStopBtn, this, kIdBtnStop);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onSettingsBtn, this, kIdBtnSettings);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onFirmwareBtn, this, kIdBtnFirmware);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onLogToFileBtn, this, kIdBtnLogToFile);
  Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onStopLogToFileBtn, this, kIdBtnStopLogToFile);
  for (int id : {kIdBtnToggleTable, kIdBtnResetView, kIdBtnPickPosition}) {
    Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &tMyFrame::onMapTabCommand, this, id);
  }

  setFileLogSource([this] { return getFileLog(); });
}

tMyFrame::~tMyFrame() {
  // The worker uses the log writer and the store: it goes first, and waits to end.
  m_dataSource.reset();
  setFileLogSource(nullptr);
  std::shared_ptr<tFileLog> closing;
  {
    std::lock_guard<std::mutex> lock(m_fileLogMutex);
    closing.swap(m_fileLog);
  }
  // `closing` writes its stop banner here, outside the lock.
}

void tMyFrame::resetTitle() { SetTitle(m_title); }

void tMyFrame::setDataSource(std::shared_ptr<tDataSourceBase> source) {
  m_dataSource.reset();
  g_cPlaneDataManager.clear();
  m_dataSource = std::move(source);
}

void tMyFrame::removeDataSource() {
  m_dataSource.reset();
  g_cPlaneDataManager.clear();
}

std::shared_ptr<tFileLog> tMyFrame::getFileLog() {
  std::lock_guard<std::mutex> lock(m_fileLogMutex);
  return m_fileLog;
}

void tMyFrame::onRibbonPageChanged(wxRibbonBarEvent& event) {
  const wxRibbonPage* page = event.GetPage();
  if (page == nullptr) return;
  int pageWindow = wxID_NONE;
  if (page->GetId() == kIdPageControl) pageWindow = kIdConsolePage;
  if (page->GetId() == kIdPage3dView) pageWindow = kIdMapTab;
  for (size_t i = 0; i < m_book->GetPageCount(); ++i) {
    if (m_book->GetPage(i)->GetId() == pageWindow) m_book->ChangeSelection(i);
  }
}

void tMyFrame::onConnectBtn(wxRibbonButtonBarEvent&) {
  nDialog::tConnection::tResult result;
  auto* dialog = new nDialog::tConnection(this, result);
  m_portQueryPending = true;
  const int answer = dialog->ShowModal();
  delete dialog;
  if (answer != wxID_OK) return;
  if (result.isTcp) {
    wxLogError("Unknown connection type: %d", kNetworkResultType);
    return;
  }

  bool connected = false;
  try {
    connected = connectSerial(result.portName, result.baud);
  } catch (std::exception const& e) {
    wxLogError("%s:%d(%s): exception: %s", __FILE__, __LINE__, "onConnectBtn", e.what());
    backtracerDump();
  } catch (...) {
    wxLogError("%s:%d(%s): unknown exception", __FILE__, __LINE__, "onConnectBtn");
    backtracerDump();
  }
  if (!connected) {
    wxMessageBox(wxString::Format("Could not open %s at %d baud.\n\nCheck that the device is "
                                  "plugged in and that no other program uses the port, then "
                                  "connect again.",
                                  result.portName, result.baud),
                 "Connect", wxOK | wxICON_ERROR | wxCENTRE, this);
  }
}

bool tMyFrame::connectSerial(std::string const& portName, int baud) {
  auto source = std::make_shared<tDataSourceSerial>(portName, baud);
  // The source runs only once its port opened; a source that did not is not installed, so
  // whatever played before goes on and the frame stays offline.
  if (source->getState() != tDataSourceBase::kRun) return false;
  setDataSource(std::move(source));
  m_ribbon->enableOnlineBtns(true);
  m_ribbon->changeConnectBtn(false);
  SetTitle(wxString::Format("[%s @ %d] %s", portName, baud, m_title));
  return true;
}

void tMyFrame::onDisconnectBtn(wxRibbonButtonBarEvent&) {
  removeDataSource();
  m_ribbon->changeConnectBtn(true);
  m_ribbon->setOnlineBtnState(false);
  SetTitle(m_title);
}

void tMyFrame::onOfflineOpen(wxRibbonButtonBarEvent&) {
  wxFileDialog dialog(this, "Select a file", wxEmptyString, wxEmptyString, kKvlWildcard, wxFD_OPEN,
                      wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  const auto* speed = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(kIdPlaybackSpeedSlider));
  auto source = std::make_shared<tDataSourceFile>(dialog.GetPath(),
                                                  speed ? static_cast<double>(speed->GetValue()) : 1.0);
  setDataSource(source);
  m_ribbon->enablePlaybackBtns(true);
  source->setState(tDataSourceBase::kRun);
  m_ribbon->changeStartBtn(false);
}

void tMyFrame::onStartBtn(wxRibbonButtonBarEvent&) {
  if (!m_dataSource) return;
  m_dataSource->setState(tDataSourceBase::kRun);
  m_ribbon->changeStartBtn(false);
}

void tMyFrame::onPauseBtn(wxRibbonButtonBarEvent&) {
  if (!m_dataSource) return;
  const auto state = m_dataSource->getState();
  if (state == tDataSourceBase::kRun) m_dataSource->setState(tDataSourceBase::kPause);
  if (state == tDataSourceBase::kPause) m_dataSource->setState(tDataSourceBase::kRun);
  m_ribbon->changeStartBtn(true);
}

void tMyFrame::onStopBtn(wxRibbonButtonBarEvent&) {
  if (!m_dataSource) return;
  m_dataSource->setState(tDataSourceBase::kStop);
  m_ribbon->changeStartBtn(true);
}

void tMyFrame::onSettingsBtn(wxRibbonButtonBarEvent&) {
  auto* dialog = new nDialog::tSettings(this);
  dialog->ShowModal();
  delete dialog;
}

void tMyFrame::onFirmwareBtn(wxRibbonButtonBarEvent&) {
  auto* dialog = new nDialog::tFirmware(this);
  dialog->ShowModal();
  delete dialog;
}

void tMyFrame::onLogToFileBtn(wxRibbonButtonBarEvent&) {
  wxMessageDialog warning(this, kRecordingWarning, "Warning", wxYES_NO | wxCENTRE);
  if (warning.ShowModal() == wxID_NO) return;
  wxFileDialog dialog(this, "Select a file", "../", "log.kvl", kKvlWildcard,
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
  if (dialog.ShowModal() != wxID_OK) return;
  auto writer = std::make_shared<tFileLog>(dialog.GetPath());
  if (!writer->isOk()) return;
  m_ribbon->changeLoggingToFileBtn(false);
  {
    std::lock_guard<std::mutex> lock(m_fileLogMutex);
    m_fileLog.swap(writer);
  }
  // A writer held before closes here, outside the lock.
}

void tMyFrame::onStopLogToFileBtn(wxRibbonButtonBarEvent&) {
  m_ribbon->changeLoggingToFileBtn(true);
  std::shared_ptr<tFileLog> closing;
  {
    std::lock_guard<std::mutex> lock(m_fileLogMutex);
    closing.swap(m_fileLog);
  }
  // The writer closes when its last user drops it: here, or after a unit being written.
}

void tMyFrame::onMapTabCommand(wxRibbonButtonBarEvent& event) {
  auto* tab = dynamic_cast<tTabMap*>(wxWindow::FindWindowById(kIdMapTab));
  if (tab == nullptr) return;
  switch (event.GetId()) {
    case kIdBtnToggleTable:
      tab->toggleTable();
      break;
    case kIdBtnResetView:
      tab->resetView();
      break;
    case kIdBtnPickPosition:
      tab->pickPositionStart();
      break;
  }
}
