#include "file_log.h"

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cerrno>

namespace {

constexpr unsigned kFlushEveryTurns = 9;  // flush when the counter passes it: about once a second
constexpr unsigned long kFlushTurnMs = 100;

std::string banner(const char* what) {
  const wxDateTime now = wxDateTime::Now();
  return wxString::Format(
             "\r\nL --------------------- Log %s: %04d.%02d.%02d | %02d:%02d:%02d "
             "---------------------\r\n",
             what, now.GetYear(), static_cast<int>(now.GetMonth()) + 1, now.GetDay(), now.GetHour(),
             now.GetMinute(), now.GetSecond())
      .ToStdString();
}

}  // namespace

tFileLog::tFileLog(wxString const& path)
    : tSafeThread([this] { return workerFn(); }, wxTHREAD_JOINABLE) {
  m_file.Open(path, wxFile::write_append);
  if (!m_file.IsOpened()) return;
  {
    wxMutexLocker lock(m_mutex);
    writeAll(banner("started"));
  }
  {
    wxMutexLocker lock(m_mutex);
    writeAll("\r\n");
  }
  m_threadStarted = Run() == wxTHREAD_NO_ERROR;
}

tFileLog::~tFileLog() {
  if (m_threadStarted) Delete(nullptr, wxTHREAD_WAIT_BLOCK);
  if (!m_file.IsOpened()) return;
  const std::string stop = banner("stopped");
  {
    wxMutexLocker lock(m_mutex);
    writeAll("\r\n");
  }
  {
    wxMutexLocker lock(m_mutex);
    writeAll(stop);
  }
  m_file.Close();
}

bool tFileLog::write(std::string const& bytes) {
  if (!m_file.IsOpened()) return false;
  wxMutexLocker lock(m_mutex);
  return writeAll(bytes);
}

bool tFileLog::writeAll(std::string const& bytes) {
  // Straight to the descriptor: a failed write is reported by the result only (a full disk
  // must not flood the log), and a short write is continued until every byte is out.
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const auto written = wxWrite(m_file.fd(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void* tFileLog::workerFn() {
  m_counter = 0;
  while (!TestDestroy()) {
    if (++m_counter > kFlushEveryTurns) {
      // Committing to disk can take long: it runs outside the write lock, so the acquisition
      // thread never waits for it. The descriptor stays open until this thread has ended.
      if (m_file.GetKind() == wxFILE_KIND_DISK && wxFsync(m_file.fd()) != 0) {
        wxLogSysError("can't flush file descriptor %d", m_file.fd());
      }
      m_counter = 0;
    }
    Sleep(kFlushTurnMs);
  }
  return nullptr;
}
