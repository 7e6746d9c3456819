/*
 * Keeps the two seams behind one mutex, and hands out copies taken under the lock, so a sink or
 * source runs without the lock held and may be replaced meanwhile. It also tracks, from the clear
 * and display events sent to the monitor, whether the monitor's text ends a line.
 */
#include "app_events.h"

#include <atomic>
#include <mutex>

wxDEFINE_EVENT(evtRX_DISPLAY, wxCommandEvent);
wxDEFINE_EVENT(evtRX_CLEAR, wxCommandEvent);
wxDEFINE_EVENT(wxMYEVT_DATASOURCE_EOF, wxCommandEvent);

namespace nApp {
namespace {
std::mutex s_mSeams;
tWindowEventSink s_fWindowEventSink;
tFileLogSource s_fFileLogSource;
std::atomic<bool> s_bMonitorAtLineStart{true};
}  // namespace

void setWindowEventSink(tWindowEventSink sink) {
  std::lock_guard<std::mutex> lock(s_mSeams);
  s_fWindowEventSink = std::move(sink);
  s_bMonitorAtLineStart = true;  // a new destination has shown nothing yet
}

void postWindowEvent(int windowId, wxEventType type, const wxString& text) {
  tWindowEventSink sink;
  {
    std::lock_guard<std::mutex> lock(s_mSeams);
    sink = s_fWindowEventSink;
  }
  if (windowId == kIdMonitor) {
    if (type == evtRX_CLEAR) {
      s_bMonitorAtLineStart = true;
    } else if (type == evtRX_DISPLAY && !text.empty()) {
      // The flag follows what is sent even with no sink installed; an empty display text leaves it
      // unchanged.
      s_bMonitorAtLineStart = text.Last() == '\n';
    }
  }
  if (sink) sink(windowId, type, text);
}

bool monitorAtLineStart() { return s_bMonitorAtLineStart; }

void setFileLogSource(tFileLogSource source) {
  std::lock_guard<std::mutex> lock(s_mSeams);
  s_fFileLogSource = std::move(source);
}

std::shared_ptr<tFileLog> currentFileLog() {
  tFileLogSource source;
  {
    std::lock_guard<std::mutex> lock(s_mSeams);
    source = s_fFileLogSource;
  }
  return source ? source() : nullptr;
}

}  // namespace nApp
