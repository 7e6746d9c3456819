// The command bar at the top of the main frame. Its buttons change with the program's state;
// every change is requested by queueing an event to the ribbon itself, so any thread may ask
// (except enableOnlineBtns(false), which also resets the frame's title at once).
#pragma once

#include <cstdint>

#include <wx/event.h>
#include <wx/ribbon/bar.h>
#include <wx/string.h>

class wxRibbonButtonBar;
class wxMyBtnEnableEvent;
class wxMyBtnReplaceEvent;

namespace nApp {

// Ribbon pages, buttons and controls; the other shared ids are in app_events.h.
enum tRibbonId : int {
  kIdPageControl = 7013,
  kIdPage3dView = 7014,
  kIdBtnOpen = 7015,
  kIdBtnStart = 7016,
  kIdBtnPause = 7017,
  kIdBtnStop = 7018,
  kIdBtnConnect = 7020,
  kIdBtnDisconnect = 7021,
  kIdBtnSettings = 7022,
  kIdBtnFirmware = 7023,
  kIdBtnLogToFile = 7025,
  kIdBtnStopLogToFile = 7026,
  kIdBtnToggleTable = 7027,
  kIdBtnResetView = 7028,
  kIdBtnPickPosition = 7029,
  kIdPlaybackSpeedLabel = 7031,
  kIdMapFpsSlider = 7032,
  kIdMapFpsLabel = 7033,
};

}  // namespace nApp

class tRibbon : public wxRibbonBar {
 public:
  // VIEW: the "3D View" page's buttons.
  enum tBar : uint8_t { OFFLINE = 0, ONLINE = 1, VIEW = 2 };

  explicit tRibbon(wxWindow* parent);

  void setButtonState(tBar bar, int id, bool enable);
  void replaceBtn(tBar bar, int pos, int oldId, int newId, const wxString& label,
                  const wxString& bitmap);
  void changeStartBtn(bool showStart);
  void changeConnectBtn(bool showConnect);
  void changeLoggingToFileBtn(bool showLog);
  void setOnlineBtnState(bool enable);
  // Turning one mode on turns the other off. false resets the frame's title: GUI thread only.
  void enableOnlineBtns(bool online);
  void enablePlaybackBtns(bool playback);
  // Reset view and Pick position act on the map: disabled from the start, enabled by the
  // map view once it has its map.
  void enableMapViewBtns(bool mapReady);

 private:
  wxRibbonButtonBar* barOf(tBar bar) const;
  void onBtnEnable(wxMyBtnEnableEvent& event);
  void onBtnReplace(wxMyBtnReplaceEvent& event);

  wxRibbonButtonBar* m_onlineBar = nullptr;
  wxRibbonButtonBar* m_offlineBar = nullptr;
  wxRibbonButtonBar* m_viewBar = nullptr;
};

// Enables or disables one button of one bar.
class wxMyBtnEnableEvent : public wxCommandEvent {
 public:
  wxMyBtnEnableEvent(int id, bool enable, tRibbon::tBar bar);
  wxEvent* Clone() const override;

  int m_id;
  bool m_enable;
  tRibbon::tBar m_bar;
};

// Puts button m_newId in place of m_oldId at position m_pos of one bar.
class wxMyBtnReplaceEvent : public wxCommandEvent {
 public:
  wxMyBtnReplaceEvent(int oldId, int newId, int pos, const wxString& bitmap,
                      const wxString& label, tRibbon::tBar bar);
  wxEvent* Clone() const override;

  int m_oldId;
  int m_newId;
  int m_pos;
  wxString m_bitmap;  // a bitmap name of the embedded resources
  wxString m_label;
  tRibbon::tBar m_bar;
};

wxDECLARE_EVENT(wxMYEVT_RIBBON_BTN_ENABLE, wxMyBtnEnableEvent);
wxDECLARE_EVENT(wxMYEVT_RIBBON_BTN_REPLACE, wxMyBtnReplaceEvent);
