#include "data_sources/data_source_file.h"

#include <string>

#include <wx/log.h>
#include <wx/utils.h>

#include "app_events.h"
#include "plane_data.h"

namespace {

const char* const kInputKey = "File";
constexpr size_t kReadBlockBytes = 400;  // as much as the serial source reads per turn
constexpr double kMsPerSecond = 1000.0;
constexpr double kNsPerMs = 1e6;
constexpr unsigned long kMinTickMs = 1;

}  // namespace

tDataSourceFile::tDataSourceFile(wxString path, double speed, aClock& clock)
    : tDataSourceBase(clock), m_speed(clampSpeed(speed)) {
  m_file.Open(path, wxFile::read);
  wxLogInfo("Playback from log file: %s", path);
  startWorker();
}

tDataSourceFile::~tDataSourceFile() {
  quit();
  m_file.Close();
}

double tDataSourceFile::clampSpeed(double speed) {
  if (!(speed >= kMinSpeed)) return kMinSpeed;  // NaN too
  return speed > kMaxSpeed ? kMaxSpeed : speed;
}

void tDataSourceFile::setPlaybackSpeed(double speed) { m_speed = clampSpeed(speed); }

unsigned long tDataSourceFile::tickSleepMs(double speed) {
  const double ms = kMsPerSecond / clampSpeed(speed);
  return ms > kMinTickMs ? static_cast<unsigned long>(ms) : kMinTickMs;
}

tTimePoint tDataSourceFile::clockTime() const {
  return tTimePoint(std::chrono::seconds(m_clock));
}

void tDataSourceFile::onNeedMoreData() {
  if (m_file.IsOpened()) {
    char block[kReadBlockBytes];
    const ssize_t got = m_file.Read(block, sizeof block);
    if (got > 0) {
      postForProcessing(kInputKey, std::string(block, static_cast<size_t>(got)));
      m_inputFinished = false;
      return;
    }
    // End of file, or a read that failed (already logged): retrying a broken file would
    // only spin, so it ends the playback like the end of the file.
  }
  if (!m_inputFinished) {
    // The last bytes may be a line without its end: cut them before stopping.
    finishProcessing(kInputKey);
    m_inputFinished = true;
    return;
  }
  m_endOfFile = true;
  setState(kStop);
}

tTimePoint tDataSourceFile::onValidFrame(tProtoFrame const& frame) {
  if (frame.kind == tProtoFrame::kTime && frame.time != m_lastTimeSeconds) return tick(frame);
  if (frame.kind == tProtoFrame::kAircraft) {
    // An aircraft that already has a point at this played second starts the next one.
    const tPlaneDataPoint latest = g_cPlaneDataManager.getLatestPlaneData(frame.icao);
    const double sinceNs = static_cast<double>((clockTime() - latest.time).count());
    const double halfTickNs = kMsPerSecond / (2.0 * m_speed.load()) * kNsPerMs;
    if (latest.frame.valid && sinceNs < halfTickNs) return tick(frame);
  }
  return clockTime();
}

tTimePoint tDataSourceFile::tick(tProtoFrame const& frame) {
  // A quit ends the sleep: the worker then ends at once.
  sleepFor(std::chrono::milliseconds(tickSleepMs(m_speed.load())));
  m_lastTimeSeconds = frame.time;
  ++m_clock;
  return clockTime();
}

void tDataSourceFile::onStop() {
  m_clock = 0;
  if (m_file.IsOpened()) m_file.Seek(0);
  // Bytes of the old position would otherwise be cut before the file's first byte.
  discardProcessing(kInputKey);
  m_inputFinished = false;
  sendNoticeToRx("Playback stopped.\n");
  g_cPlaneDataManager.clear();
  m_lastTimeSeconds = INT_MIN;
  if (m_endOfFile) {
    nApp::postWindowEvent(nApp::kIdConsolePage, wxMYEVT_DATASOURCE_EOF);
    m_endOfFile = false;
  }
}
