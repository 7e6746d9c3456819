#include "data_sources/data_source_base.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

#include <wx/log.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include "app_events.h"
#include "file_log.h"
#include "proto/backtracer.h"

namespace {

constexpr unsigned long kIdleSleepMs = 10;  // pause and stop poll the state this often
// The monitor gets at most one batch per this period, however much arrives.
constexpr auto kMonitorFlushInterval = std::chrono::milliseconds(100);

// The seconds of the last time report, over all sources: a gap shows lost time reports.
std::atomic<int> s_iLastTimeReport{0};

bool isShownAsItself(unsigned char byte) {
  return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\r' || byte == '\n';
}

void appendHex(std::string& out, unsigned char byte) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X ", byte);
  out += hex;
}

// A character the monitor's text control can take. The toolkit holds its text as UTF-8 and
// refuses a whole insert that holds a NUL, a surrogate half or a code above U+10FFFF (which
// a UTF-8 locale's converter lets through).
bool isShowable(wxUniChar c) {
  constexpr wxUniChar::value_type kLastCode = 0x10FFFF;
  constexpr wxUniChar::value_type kFirstSurrogate = 0xD800;
  constexpr wxUniChar::value_type kLastSurrogate = 0xDFFF;
  const wxUniChar::value_type code = c.GetValue();
  return code != 0 && code <= kLastCode && !(code >= kFirstSurrogate && code <= kLastSurrogate);
}

// The monitor shows text in the locale's encoding. Record lines come as they were received,
// and one cut from binary bytes may hold anything: a NUL is shown as an unprintable text
// byte is, and a batch that does not convert whole to characters the control can take is
// shown byte for byte.
wxString toMonitorText(std::string const& bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (const char c : bytes) {
    if (c == '\0') {
      appendHex(shown, 0);
    } else {
      shown += c;
    }
  }
  wxString text(shown.data(), wxConvLibc, shown.size());
  if (text.empty() || !std::all_of(text.begin(), text.end(), isShowable)) {
    text = wxString(shown.data(), wxConvISO8859_1, shown.size());
  }
  return text;
}

}  // namespace

tDataSourceBase::tDataSourceBase(aClock& clock)
    : tSafeThread([this] { return workerLoop(); }, wxTHREAD_JOINABLE), m_stop(clock) {
  wxMutexLocker lock(m_stateMutex);
  m_state = kStop;
}

tDataSourceBase::~tDataSourceBase() {
  try {
    if (m_started && !m_joined) {
      if (getState() != kQuit) {
        // A derived destructor should have quit: the worker may have used its part.
        wxLogError("RTFC");
        backtracerDump();
      }
      quit();
    }
  } catch (std::exception const& e) {
    wxLogError("%s:%d(%s): exception: %s", __FILE__, __LINE__, __func__, e.what());
    backtracerDump();
  } catch (...) {
    wxLogError("%s:%d(%s): unknown exception", __FILE__, __LINE__, __func__);
    backtracerDump();
  }
}

void tDataSourceBase::startWorker() {
  if (m_started) return;
  if (Run() == wxTHREAD_NO_ERROR) {
    m_started = true;
  } else {
    wxLogError("Couldn't start the data source's worker thread");
  }
}

tDataSourceBase::tWorkerState tDataSourceBase::getState() {
  wxMutexLocker lock(m_stateMutex);
  return m_state;
}

void tDataSourceBase::setState(tWorkerState state) {
  wxMutexLocker lock(m_stateMutex);
  m_state = state;
}

void tDataSourceBase::quit() {
  setState(kQuit);
  m_stop.requestStop();
  if (m_started && !m_joined) {
    Wait(wxTHREAD_WAIT_BLOCK);
    m_joined = true;
  }
}

// Runs inside tSafeThread::Entry, which logs an escaping exception and ends the thread.
void* tDataSourceBase::workerLoop() {
  tWorkerState previous = kStop;
  for (;;) {
    const tWorkerState state = getState();
    switch (state) {
      case kQuit:
        return nullptr;
      case kRun:
        if (previous == kStop) onStart();
        runLoop();
        break;
      case kPause:
        wxMilliSleep(kIdleSleepMs);
        break;
      case kStop:
        if (previous != kStop) {
          sendPendingToRx();
          onStop();
        } else {
          wxMilliSleep(kIdleSleepMs);
        }
        break;
    }
    previous = state;
  }
}

void tDataSourceBase::runLoop() {
  bool cutSomething = false;
  for (auto& keyAndProcessor : m_processors) {
    std::string text;
    tProcessFlagSet flags;
    tProtoFrame frame = keyAndProcessor.second.getNextFrame(text, flags);
    if (flags.empty()) continue;
    cutSomething = true;
    writeToLog(text);
    addPendingToRx(text, flags);
    if (flags != tProcessFlags::kText && frame.valid) {
      const tTimePoint t = onValidFrame(frame);
      postPacket(std::move(frame), t);
    }
  }
  if (!cutSomething) onNeedMoreData();

  bool flushDue;
  {
    wxMutexLocker lock(m_pendingMutex);
    flushDue = clock().steadyNow() - m_lastFlush > kMonitorFlushInterval;
  }
  if (flushDue) sendPendingToRx();
  onLoop();
}

tTimePoint tDataSourceBase::onValidFrame(tProtoFrame const&) {
  return std::chrono::time_point_cast<tTimePoint::duration>(clock().wallNow());
}

void tDataSourceBase::postForProcessing(std::string const& key, std::string const& bytes) {
  m_processors[key].insertData(bytes);
}

void tDataSourceBase::finishProcessing(std::string const& key) {
  const auto it = m_processors.find(key);
  if (it != m_processors.end()) it->second.finish();
}

void tDataSourceBase::quietProcessing(std::string const& key) {
  const auto it = m_processors.find(key);
  if (it != m_processors.end()) it->second.linkQuiet();
}

void tDataSourceBase::discardProcessing(std::string const& key) { m_processors.erase(key); }

void tDataSourceBase::addPendingToRx(std::string const& text, tProcessFlagSet flags) {
  std::string piece;
  if (flags.has(tProcessFlags::kBinary)) {
    piece.reserve(text.size() * 3 + 1);
    for (const char c : text) appendHex(piece, static_cast<unsigned char>(c));
    piece += '\n';
  } else if (flags.has(tProcessFlags::kText)) {
    piece.reserve(text.size());
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (isShownAsItself(byte)) {
        piece += c;
      } else {
        appendHex(piece, byte);
      }
    }
  } else {
    piece = text;
  }
  wxMutexLocker lock(m_pendingMutex);
  m_pending += piece;
}

void tDataSourceBase::addNoticeToRx(std::string const& text) {
  wxMutexLocker lock(m_pendingMutex);
  const bool atLineStart = m_pending.empty() ? nApp::monitorAtLineStart() : m_pending.back() == '\n';
  if (!atLineStart) m_pending += '\n';
  m_pending += text;
}

void tDataSourceBase::sendNoticeToRx(std::string const& text) {
  sendPendingToRx();
  const std::string notice = nApp::monitorAtLineStart() ? text : "\n" + text;
  nApp::postWindowEvent(nApp::kIdMonitor, evtRX_DISPLAY, toMonitorText(notice));
}

void tDataSourceBase::sendPendingToRx() {
  std::string text;
  {
    wxMutexLocker lock(m_pendingMutex);
    text.swap(m_pending);
    m_lastFlush = clock().steadyNow();
  }
  if (!text.empty()) nApp::postWindowEvent(nApp::kIdMonitor, evtRX_DISPLAY, toMonitorText(text));
}

void tDataSourceBase::writeToLog(std::string const& text) {
  // The copy keeps the writer alive while this unit is written, even if recording stops.
  const std::shared_ptr<tFileLog> log = nApp::currentFileLog();
  if (log) log->write(text);
}

void tDataSourceBase::postPacket(tProtoFrame&& frame, tTimePoint t) {
  if (frame.kind == tProtoFrame::kTime) {
    const int last = s_iLastTimeReport.exchange(frame.time);
    // As int64: an unset time (INT_MIN) or a wrap must not overflow the comparison.
    if (static_cast<int64_t>(frame.time) - last > 1) {
      wxLogDebug("Skipped time from %d to %d", last, frame.time);
    }
  }
  g_cPlaneDataManager.insertFrame(std::move(frame), t);
}
