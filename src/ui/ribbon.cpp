/*
 * Builds the main frame's ribbon: a Control page with off-line and on-line button bars, and a 3D
 * View page with view buttons and playback options. After that, every button change goes through
 * one of two custom events queued to the ribbon itself. The public setters only create a
 * wxMyBtnEnableEvent or wxMyBtnReplaceEvent and queue it. onBtnEnable and onBtnReplace, bound in
 * the constructor, do the work when the ribbon handles the event, finding the bar through barOf.
 * Paired buttons such as Start/Pause, Connect/Disconnect and the logging pair swap by deleting one
 * id and inserting the other at a fixed position, and enableOnlineBtns and enablePlaybackBtns
 * switch each other's mode off.
 */
#include "ui/ribbon.h"

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/xrc/xmlres.h>

#include "app_events.h"
#include "main_frame.h"
#include "ui/art_msw10.h"

using namespace nApp;

// Event types bound in the constructor; each event carries everything its handler needs, so
// nothing of the caller is read when it runs.
wxDEFINE_EVENT(wxMYEVT_RIBBON_BTN_ENABLE, wxMyBtnEnableEvent);
wxDEFINE_EVENT(wxMYEVT_RIBBON_BTN_REPLACE, wxMyBtnReplaceEvent);

namespace {

// Left and right margin of the page tabs, passed to SetTabCtrlMargins.
constexpr int kTabMarginPx = 10;
constexpr int kSliderMinWidthPx = 200;  // room for ten distinct speed steps
// Range of the playback speed slider; the speed label's initial "1x" text matches kSpeedMin.
constexpr int kSpeedMin = 1, kSpeedMax = 10;  // times real time
// Map FPS slider range; the slider starts at kFpsDefault, which the label's initial "60x" text
// matches.
constexpr int kFpsMin = 10, kFpsDefault = 60, kFpsMax = 200;
constexpr int kCheckGapPx = 1;
const wxColour kPanelColour(245, 246, 247);  // the flat art's panel fill, behind the controls

// Positions of the buttons that change places.
constexpr int kPosStartPause = 1;
// Indexes into a bar after the old button is deleted: Start/Pause sits at 1 after Open, Connect at
// 0, and Log to file at 3 after Connect, Settings and Firmware, matching the order in which the
// constructor adds them.
constexpr int kPosConnect = 0;
constexpr int kPosLogToFile = 3;

// The bitmap is looked up by name in the loaded XRC resources; the help string is left empty.
void addButton(wxRibbonButtonBar* bar, int id, const wxString& label, const char* bitmap) {
  bar->AddButton(id, label, wxXmlResource::Get()->LoadBitmap(bitmap), wxEmptyString);
}

}  // namespace

// The event gets the custom type and the id kIdRibbon, so it reaches the handler the ribbon binds.
wxMyBtnEnableEvent::wxMyBtnEnableEvent(int id, bool enable, tRibbon::tBar bar)
    : wxCommandEvent(wxMYEVT_RIBBON_BTN_ENABLE, kIdRibbon), m_id(id), m_enable(enable), m_bar(bar) {}

// wxWidgets copies queued events through Clone; copying the whole derived object keeps the button
// id, the flag and the bar.
wxEvent* wxMyBtnEnableEvent::Clone() const { return new wxMyBtnEnableEvent(*this); }

wxMyBtnReplaceEvent::wxMyBtnReplaceEvent(int oldId, int newId, int pos, const wxString& bitmap,
                                         const wxString& label, tRibbon::tBar bar)
    : wxCommandEvent(wxMYEVT_RIBBON_BTN_REPLACE, kIdRibbon),
      m_oldId(oldId),
      m_newId(newId),
      m_pos(pos),
      m_bitmap(bitmap),  // deep copies (the strings are std::wstring-based): the event crosses threads
      m_label(label),
      m_bar(bar) {}

// As for the enable event, the copy keeps both ids, the position, the label and the bitmap name.
wxEvent* wxMyBtnReplaceEvent::Clone() const { return new wxMyBtnReplaceEvent(*this); }

tRibbon::tRibbon(wxWindow* parent)
    : wxRibbonBar(parent, kIdRibbon, wxDefaultPosition, wxDefaultSize,
                  wxRIBBON_BAR_SHOW_PAGE_LABELS | wxRIBBON_BAR_SHOW_PANEL_EXT_BUTTONS |
                      wxRIBBON_BAR_SHOW_TOGGLE_BUTTON) {
  auto* control = new wxRibbonPage(this, kIdPageControl, "Control");
  // Panels take wxID_ANY; wxRIBBON_PANEL_NO_AUTO_MINIMISE keeps both Control panels full size when
  // the bar is narrow.
  auto* offline = new wxRibbonPanel(control, wxID_ANY, "Off-line mode", wxNullBitmap,
                                    wxDefaultPosition, wxDefaultSize, wxRIBBON_PANEL_NO_AUTO_MINIMISE);
  // The bars are kept so barOf can map a tBar to them; the order of the buttons added here fixes
  // the positions in the kPos constants.
  m_offlineBar = new wxRibbonButtonBar(offline);
  addButton(m_offlineBar, kIdBtnOpen, "Open", "IMG_OFFLINE_OPEN");
  addButton(m_offlineBar, kIdBtnStart, "Start", "IMG_OFFLINE_START");
  addButton(m_offlineBar, kIdBtnStop, "Stop", "IMG_OFFLINE_STOP");

  auto* online = new wxRibbonPanel(control, wxID_ANY, "On-line mode", wxNullBitmap,
                                   wxDefaultPosition, wxDefaultSize, wxRIBBON_PANEL_NO_AUTO_MINIMISE);
  m_onlineBar = new wxRibbonButtonBar(online);
  addButton(m_onlineBar, kIdBtnConnect, "Connect", "IMG_ONLINE_CONNECT");
  addButton(m_onlineBar, kIdBtnSettings, "Settings", "IMG_SETTINGS");
  addButton(m_onlineBar, kIdBtnFirmware, "Firmware", "IMG_ONLINE_FIRMWARE");
  addButton(m_onlineBar, kIdBtnLogToFile, "Log to file", "IMG_ONLINE_START_LOG_TO_FILE");

  auto* view3d = new wxRibbonPage(this, kIdPage3dView, "3D View");
  auto* viewPanel = new wxRibbonPanel(view3d, wxID_ANY, "View");
  m_viewBar = new wxRibbonButtonBar(viewPanel);
  addButton(m_viewBar, kIdBtnToggleTable, "Toggle table", "IMG_ADSB_TOGGLE_TABLE");
  addButton(m_viewBar, kIdBtnResetView, "Reset view", "IMG_ADSB_RESET_VIEW");
  addButton(m_viewBar, kIdBtnPickPosition, "Pick position", "IMG_ADSB_POSITION");

  auto* options = new wxRibbonPanel(view3d, wxID_ANY, "Playback options");
  // The options panel lays out with plain sizers: two label/slider rows and a grid of check boxes,
  // stacked in one column.
  auto* column = new wxBoxSizer(wxVERTICAL);

  auto* speedRow = new wxBoxSizer(wxHORIZONTAL);
  auto* speedLabel = new wxStaticText(options, kIdPlaybackSpeedLabel, "Playback speed:   1x");
  // wxSlider takes value, then min, then max, so the speed starts at its minimum.
  auto* speed = new wxSlider(options, kIdPlaybackSpeedSlider, kSpeedMin, kSpeedMin, kSpeedMax);
  speed->SetMinSize(wxSize(kSliderMinWidthPx, -1));
  // The label gets two shares of spare width and the spacer one, so the slider keeps its minimum
  // width at the right.
  speedRow->Add(speedLabel, 2, wxEXPAND);
  speedRow->AddStretchSpacer(1);
  speedRow->Add(speed);

  auto* fpsRow = new wxBoxSizer(wxHORIZONTAL);
  auto* fpsLabel = new wxStaticText(options, kIdMapFpsLabel, "Max map FPS:  60x");
  auto* fps = new wxSlider(options, kIdMapFpsSlider, kFpsDefault, kFpsMin, kFpsMax);
  fps->SetMinSize(wxSize(kSliderMinWidthPx, -1));
  fpsRow->Add(fpsLabel, 2, wxEXPAND);
  fpsRow->AddStretchSpacer(1);
  fpsRow->Add(fps);

  // Two rows by two columns; with two check boxes only the first row is filled.
  auto* checks = new wxFlexGridSizer(2, 2, kCheckGapPx, kCheckGapPx);
  auto* trajectories = new wxCheckBox(options, kIdShowTrajectories, "Show trajectories");
  auto* showMap = new wxCheckBox(options, kIdShowMap, "Show map");
  trajectories->SetValue(true);
  showMap->SetValue(true);
  checks->Add(trajectories, 0, wxEXPAND);
  checks->Add(showMap, 0, wxEXPAND);

  column->Add(speedRow, 0);
  column->Add(fpsRow, 0);
  column->Add(checks, 0);
  options->SetSizer(column);
  // The check boxes keep the toolkit's background: GTK 3 draws a coloured check box without
  // its check mark. They are transparent there, so the panel colour shows through anyway.
  for (wxWindow* w : {static_cast<wxWindow*>(speedLabel), static_cast<wxWindow*>(speed),
                      static_cast<wxWindow*>(fpsLabel), static_cast<wxWindow*>(fps)}) {
    w->SetBackgroundColour(kPanelColour);
  }

  // Bound before the initial state calls below, which only queue events for these handlers.
  Bind(wxMYEVT_RIBBON_BTN_ENABLE, &tRibbon::onBtnEnable, this);
  Bind(wxMYEVT_RIBBON_BTN_REPLACE, &tRibbon::onBtnReplace, this);
  SetTabCtrlMargins(kTabMarginPx, kTabMarginPx);
  SetArtProvider(new wxRibbonMSW10ArtProvider);
  // Lays out the pages and buttons with the art provider already set.
  Realize();

  // Initial state: Open and Connect stay enabled, while Start, Pause, Stop, Settings, Firmware,
  // Log to file and the map buttons are disabled once the queued events are handled.
  enablePlaybackBtns(false);
  enableOnlineBtns(false);
  enableMapViewBtns(false);  // nothing to reset or pick on before there is a map
}

// Maps a tBar to its button bar; a value outside the enum gives null, which both handlers check.
wxRibbonButtonBar* tRibbon::barOf(tBar bar) const {
  switch (bar) {
    case OFFLINE:
      return m_offlineBar;
    case ONLINE:
      return m_onlineBar;
    case VIEW:
      return m_viewBar;
  }
  return nullptr;
}

// Only queues the change: the button is enabled or disabled when the ribbon handles the event, not
// on return.
void tRibbon::setButtonState(tBar bar, int id, bool enable) {
  QueueEvent(new wxMyBtnEnableEvent(id, enable, bar));
}

void tRibbon::replaceBtn(tBar bar, int pos, int oldId, int newId, const wxString& label,
                         const wxString& bitmap) {
  // The event constructor takes the bitmap before the label, the reverse of this method's order.
  QueueEvent(new wxMyBtnReplaceEvent(oldId, newId, pos, bitmap, label, bar));
}

// Start and Pause share one position, and a request whose old id is already absent is dropped, so
// asking for the button already shown changes nothing.
void tRibbon::changeStartBtn(bool showStart) {
  if (showStart) {
    replaceBtn(OFFLINE, kPosStartPause, kIdBtnPause, kIdBtnStart, "Start", "IMG_OFFLINE_START");
  } else {
    replaceBtn(OFFLINE, kPosStartPause, kIdBtnStart, kIdBtnPause, "Pause", "IMG_OFFLINE_PAUSE");
  }
}

void tRibbon::changeConnectBtn(bool showConnect) {
  // The pictures follow the state the button leads to: Connect shows the plug apart.
  if (showConnect) {
    replaceBtn(ONLINE, kPosConnect, kIdBtnDisconnect, kIdBtnConnect, "Connect", "IMG_ONLINE_DISCONNECT");
  } else {
    replaceBtn(ONLINE, kPosConnect, kIdBtnConnect, kIdBtnDisconnect, "Disconnect", "IMG_ONLINE_CONNECT");
  }
}

void tRibbon::changeLoggingToFileBtn(bool showLog) {
  if (showLog) {
    replaceBtn(ONLINE, kPosLogToFile, kIdBtnStopLogToFile, kIdBtnLogToFile, "Log to file",
               "IMG_ONLINE_START_LOG_TO_FILE");
  } else {
    replaceBtn(ONLINE, kPosLogToFile, kIdBtnLogToFile, kIdBtnStopLogToFile, "Stop logging to file",
               "IMG_ONLINE_STOP_LOG_TO_FILE");
  }
}

// Connect is not among them, so it keeps its state.
void tRibbon::setOnlineBtnState(bool enable) {
  setButtonState(ONLINE, kIdBtnFirmware, enable);
  setButtonState(ONLINE, kIdBtnLogToFile, enable);
  setButtonState(ONLINE, kIdBtnSettings, enable);
}

// The modes switch each other off without looping: each calls the other only with false, and the
// false branch never calls back. Example: enableOnlineBtns(true) disables Start, Pause and Stop,
// shows Connect and enables Firmware, Log to file and Settings. The title is reset only when the
// top-level parent is a tMyFrame.
void tRibbon::enableOnlineBtns(bool online) {
  if (online) {
    enablePlaybackBtns(false);
  } else if (auto* frame = dynamic_cast<tMyFrame*>(wxGetTopLevelParent(this))) {
    frame->resetTitle();
  }
  changeConnectBtn(true);
  setOnlineBtnState(online);
}

void tRibbon::enablePlaybackBtns(bool playback) {
  if (playback) enableOnlineBtns(false);
  // The replace to Start is queued before the enable events, so they find Start on the bar, and
  // the request for the absent Pause id is skipped.
  changeStartBtn(true);
  // Open is enabled in either mode.
  setButtonState(OFFLINE, kIdBtnOpen, true);
  setButtonState(OFFLINE, kIdBtnStart, playback);
  setButtonState(OFFLINE, kIdBtnPause, playback);
  setButtonState(OFFLINE, kIdBtnStop, playback);
}

void tRibbon::enableMapViewBtns(bool mapReady) {
  setButtonState(VIEW, kIdBtnResetView, mapReady);
  setButtonState(VIEW, kIdBtnPickPosition, mapReady);
}

void tRibbon::onBtnEnable(wxMyBtnEnableEvent& event) {
  wxRibbonButtonBar* bar = barOf(event.m_bar);
  // Ids not on the bar are skipped, such as Pause while Start is shown.
  if (bar == nullptr || bar->GetItemById(event.m_id) == nullptr) return;
  bar->EnableButton(event.m_id, event.m_enable);
}

void tRibbon::onBtnReplace(wxMyBtnReplaceEvent& event) {
  wxRibbonButtonBar* bar = barOf(event.m_bar);
  // A stale or repeated replace whose old button is gone is dropped.
  if (bar == nullptr || bar->GetItemById(event.m_oldId) == nullptr) return;
  bar->DeleteButton(event.m_oldId);
  // The new id is deleted too, in case it is already on the bar, so it never appears twice.
  bar->DeleteButton(event.m_newId);
  // The position is clamped to 0..button count. Example: Connect to Disconnect deletes Connect,
  // leaving 3 buttons, and inserts at min(max(0, 0), 3) = 0; a negative position inserts at the
  // start and a too large one at the end.
  const size_t pos = std::min(static_cast<size_t>(std::max(event.m_pos, 0)), bar->GetButtonCount());
  bar->InsertButton(pos, event.m_newId, event.m_label,
                    wxXmlResource::Get()->LoadBitmap(event.m_bitmap), wxEmptyString);
  // Lays the ribbon out again so the inserted button is drawn.
  Realize();
}
