#include "app_events.h"

#include <mutex>

wxDEFINE_EVENT(evtRX_DISPLAY, wxCommandEvent);
wxDEFINE_EVENT(evtRX_CLEAR, wxCommandEvent);
wxDEFINE_EVENT(wxMYEVT_DATASOURCE_EOF, wxCommandEvent);

namespace nApp {
namespace {
std::mutex s_mSeams;
tWindowEventSink s_fWindowEventSink;
tFileLogSource s_fFileLogSource;
}  // namespace

void setWindowEventSink(tWindowEventSink sink) {
  std::lock_guard<std::mutex> lock(s_mSeams);
  s_fWindowEventSink = std::move(sink);
}

void postWindowEvent(int windowId, wxEventType type, const wxString& text) {
  tWindowEventSink sink;
  {
    std::lock_guard<std::mutex> lock(s_mSeams);
    sink = s_fWindowEventSink;
  }
  if (sink) sink(windowId, type, text);
}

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
