// The access points that the non-GUI core shares with the windows: window ids, the event
// types that carry text and notices from worker threads to windows, and two seams that the
// application fills in (tests fill them with their own): where window events go, and where
// the current traffic log writer comes from.
#pragma once

#include <functional>
#include <memory>

#include <wx/event.h>
#include <wx/string.h>

class tFileLog;

// Text for the communication monitor (window 7000), already formatted by the sender.
wxDECLARE_EVENT(evtRX_DISPLAY, wxCommandEvent);
// Empties the communication monitor.
wxDECLARE_EVENT(evtRX_CLEAR, wxCommandEvent);
// A played file reached its end (to the console page, window 6999).
wxDECLARE_EVENT(wxMYEVT_DATASOURCE_EOF, wxCommandEvent);

namespace nApp {

// Window and command ids shared between the shell and the other parts of the program.
enum tWindowId : int {
  kIdConsolePage = 6999,
  kIdMonitor = 7000,
  kIdMapTab = 7001,
  kIdMapView = 7002,
  kIdAdsbTable = 7006,
  kIdConnectionDialog = 7009,
  kIdRibbon = 7012,
  kIdPlaybackSpeedSlider = 7030,
  kIdShowTrajectories = 7034,
  kIdShowMap = 7036,
};

// Delivers a command event of `type` with `text` to the window with `windowId`. Worker
// threads call it; the installed sink must queue the event and resolve the id on the GUI
// thread (the toolkit's window list is not thread-safe). With no sink, nothing is sent.
using tWindowEventSink = std::function<void(int windowId, wxEventType type, const wxString& text)>;
void setWindowEventSink(tWindowEventSink sink);
void postWindowEvent(int windowId, wxEventType type, const wxString& text = wxString());
// Whether the text sent to the communication monitor so far ends a line (so it does while
// the monitor is empty or just cleared): text the program adds of its own starts on a new
// line. Any thread.
bool monitorAtLineStart();

// The traffic log writer while recording is on; empty otherwise. The copy keeps the writer
// alive while the caller writes through it.
using tFileLogSource = std::function<std::shared_ptr<tFileLog>()>;
void setFileLogSource(tFileLogSource source);
std::shared_ptr<tFileLog> currentFileLog();

}  // namespace nApp
