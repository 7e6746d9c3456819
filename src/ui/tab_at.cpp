/*
 * Builds the AT console tab: a prefix field and a command box that send one line to the connected
 * device, above a read-only monitor of received text. The line to send is built by
 * atConsoleCommand and written only when the main frame's current source is a tDataSourceSerial.
 * Received text arrives as evtRX_DISPLAY events on the monitor and is trimmed through
 * atConsoleFirstKeptLine and atConsoleCharCut before it is appended, and clearing takes the same
 * event road. The tab also answers the end-of-data event by offering to replay a file source.
 */
#include "ui/tab_at.h"

#include <algorithm>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/font.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include "app_events.h"
#include "at_console_model.h"
#include "data_sources/data_source_file.h"
#include "data_sources/data_source_serial.h"
#include "main.h"
#include "main_frame.h"
#include "ui/ribbon.h"

namespace {

constexpr int kFontPoints = 11;
constexpr int kRowGapPx = 3;
// The command box takes the row's spare width; the prefix and the buttons keep their natural
// widths.
constexpr int kCommandProportion = 3;

// The main frame's current source, held for as long as the caller uses it.
std::shared_ptr<tDataSourceBase> currentSource() {
  tMyFrame* frame = wxGetApp().getFrame();
  // Null when there is no frame; callers then do nothing with the source.
  return frame != nullptr ? frame->m_dataSource : nullptr;
}

}  // namespace

tTabAt::tTabAt(wxWindow* parent) : wxPanel(parent, nApp::kIdConsolePage) {
  // Monospaced, so typed commands and received text line up column by column.
  const wxFont font(kFontPoints, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false);

  auto* sendBox = new wxStaticBoxSizer(wxVERTICAL, this, "Send AT command");
  wxWindow* sendParent = sendBox->GetStaticBox();
  // The prefix starts as kDefaultPrefix, and fitPrefix keeps its width fitted to its text.
  m_prefix = new wxTextCtrl(sendParent, wxID_ANY, kDefaultPrefix, wxDefaultPosition, wxDefaultSize, wxHSCROLL);
  m_prefix->SetFont(font);
  // wxTE_PROCESS_ENTER makes Enter raise wxEVT_TEXT_ENTER, which is bound below to send.
  m_command = new wxComboBox(sendParent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                             nullptr, wxCB_DROPDOWN | wxTE_PROCESS_ENTER);
  m_command->SetFont(font);
  auto* send = new wxButton(sendParent, wxID_ANY, "Send");
  auto* clear = new wxButton(sendParent, wxID_ANY, "Clear log");
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->Add(m_prefix, 0, wxEXPAND | wxRIGHT, kRowGapPx);
  row->Add(m_command, kCommandProportion, wxEXPAND);
  row->Add(send, 0, wxEXPAND | wxLEFT, kRowGapPx);
  row->Add(clear, 0, wxEXPAND | wxLEFT, kRowGapPx);
  sendBox->Add(row, 0, wxEXPAND);
  // Kept so the row can be laid out again when the prefix width changes.
  m_commandRow = row;

  auto* monitorBox = new wxStaticBoxSizer(wxVERTICAL, this, "Communication monitor");
  m_monitor = new wxTextCtrl(monitorBox->GetStaticBox(), nApp::kIdMonitor, wxEmptyString, wxDefaultPosition,
                             wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
  m_monitor->SetFont(font);
  monitorBox->Add(m_monitor, 1, wxEXPAND);

  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(sendBox, 0, wxEXPAND);
  sizer->Add(monitorBox, 1, wxEXPAND);
  SetSizer(sizer);
  fitPrefix();
  // The toolkit knows the field's real borders only once it is on screen.
  CallAfter([this] {
    fitPrefix();
    m_commandRow->Layout();
  });

  m_command->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { onSend(); });
  send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onSend(); });
  clear->Bind(wxEVT_BUTTON, &tTabAt::onClearLog, this);
  m_prefix->Bind(wxEVT_TEXT, &tTabAt::onPrefixChanged, this);
  m_monitor->Bind(evtRX_DISPLAY, &tTabAt::onRxDisplay, this);
  m_monitor->Bind(evtRX_CLEAR, &tTabAt::onRxClear, this);
  m_monitor->Bind(wxEVT_TEXT_MAXLEN, &tTabAt::onMaxLength, this);
  Bind(wxMYEVT_DATASOURCE_EOF, &tTabAt::onPlaybackEnded, this);
}

tTabAt::~tTabAt() = default;

void tTabAt::fitPrefix() {
  // Room for the text and the caret after it.
  const int width = m_prefix->GetTextExtent(m_prefix->GetValue() + " ").GetWidth();
  m_prefix->SetMinSize(m_prefix->GetSizeFromTextSize(width));
  m_prefix->InvalidateBestSize();
}

void tTabAt::onPrefixChanged(wxCommandEvent&) {
  fitPrefix();
  m_commandRow->Layout();
}

void tTabAt::onSend() {
  const wxString typed = m_command->GetValue();
  wxString command;
  // When no line can be built, nothing is sent, nothing enters the history and the typed text
  // stays in the box.
  if (!atConsoleCommand(m_prefix->GetValue(), typed, command)) return;
  // This run's history, newest first; duplicates stay.
  m_command->Insert(typed, 0);
  const std::shared_ptr<tDataSourceBase> source = currentSource();
  // Without a serial source the command still enters the history and the box is cleared, but
  // nothing is sent.
  if (auto* serial = dynamic_cast<tDataSourceSerial*>(source.get())) {
    // Converted to the C library's multibyte encoding; when conversion fails the buffer is null
    // and an empty string is sent.
    const wxCharBuffer line = command.mb_str(wxConvLibc);
    serial->sendMessage(line.data() != nullptr ? std::string(line.data(), line.length()) : std::string());
  }
  m_command->ChangeValue(wxEmptyString);
}

void tTabAt::onRxDisplay(wxCommandEvent& event) {
  // Lines as the text holds them, not as the control wraps them.
  long column = 0;
  long lastLine = 0;
  m_monitor->PositionToXY(m_monitor->GetLastPosition(), &column, &lastLine);
  // The line count is the last line's index plus one; the text before the first kept line is
  // removed before appending.
  const long firstKept = atConsoleFirstKeptLine(lastLine + 1);
  if (firstKept > 0) {
    const long cutAt = m_monitor->XYToPosition(0, firstKept);
    if (cutAt > 0) m_monitor->Remove(0, cutAt);
  }
  const wxString& text = event.GetString();
  // Then a cut by characters: removeChars drops the oldest existing text and skipIncoming drops
  // the front of the new text.
  const _tAtMonitorCut cut = atConsoleCharCut(m_monitor->GetLastPosition(), static_cast<long>(text.length()));
  if (cut.removeChars > 0) m_monitor->Remove(0, cut.removeChars);
  m_monitor->AppendText(cut.skipIncoming > 0 ? text.Mid(static_cast<size_t>(cut.skipIncoming)) : text);
}

void tTabAt::onRxClear(wxCommandEvent&) { m_monitor->Clear(); }

void tTabAt::onMaxLength(wxCommandEvent&) {
  // Removes kAtMonitorCutChars from the front, or all the text when there is less.
  m_monitor->Remove(0, std::min(kAtMonitorCutChars, m_monitor->GetLastPosition()));
}

void tTabAt::onClearLog(wxCommandEvent&) {
  // The same road as received text, so text queued before the click is shown, then cleared.
  nApp::postWindowEvent(nApp::kIdMonitor, evtRX_CLEAR);
}

void tTabAt::onPlaybackEnded(wxCommandEvent&) {
  const std::shared_ptr<tDataSourceBase> source = currentSource();
  // Only file playback is offered a replay; for any other source the event is ignored here.
  if (dynamic_cast<tDataSourceFile*>(source.get()) == nullptr) return;
  wxMessageDialog question(wxTheApp->GetTopWindow(), "Playback ended. Play again?", "File playback", wxYES_NO);
  if (question.ShowModal() == wxID_YES) {
    // The source rewound itself when it stopped: it plays from the start.
    source->setState(tDataSourceBase::kRun);
  } else if (auto* ribbon = dynamic_cast<tRibbon*>(wxWindow::FindWindowById(nApp::kIdRibbon))) {
    // On No, Pause goes back to Start; the ribbon is found by its window id.
    ribbon->changeStartBtn(true);
  }
}
