#include "main.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/file.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>

#include <wx/filefn.h>
#include <wx/gdicmn.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/stdpaths.h>
#include <wx/window.h>
#include <wx/xrc/xmlres.h>

#include "app_events.h"
#include "dialog/connection.h"
#include "main_frame.h"
#include "proto/backtracer.h"
#include "resources/wx_resources.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

const char* const kConfigFolderName = "Kestrova";  // shared with the stored configuration
const char* const kLogFileName = "Travonel";  // "Travonel.log", "Travonel-2.log", ...
const char* const kLogFileExtension = ".log";
// Instances running at once that each get a log of their own; more run without one.
constexpr int kMaxLogFiles = 16;
constexpr double kFrameShareOfScreen = 0.75;
constexpr size_t kStampSize = 16;  // "HH:MM:SS" and its terminator
const char* const kUtf8Locale = "C.UTF-8";  // built into the C library: always there
const char* const kAsciiCodeset = "ANSI_X3.4-1968";  // what the C and POSIX locales read

// The application log is written by the log target on the GUI thread and, straight, by crash
// reporting on any thread (the toolkit holds back records of other threads until the GUI
// thread flushes them, which a crashing program never does). One lock keeps lines whole;
// recursive, so that a crash in the middle of a write still gets its record out.
std::recursive_mutex s_mLogFile;
std::ofstream* s_pLogFile = nullptr;

void logStraight(const char* text) {
  std::lock_guard<std::recursive_mutex> lock(s_mLogFile);
  if (s_pLogFile == nullptr) return;
  char stamp[kStampSize] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
  std::string line(text);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  *s_pLogFile << stamp << ": Error: " << line << '\n';
  s_pLogFile->flush();
}

// The toolkit's stream target, writing under the same lock as the crash records.
class tLockedLogStream : public wxLogStream {
 public:
  explicit tLockedLogStream(std::ostream* stream) : wxLogStream(stream, wxConvWhateverWorks) {}

 protected:
  void DoLogText(const wxString& msg) override {
    std::lock_guard<std::recursive_mutex> lock(s_mLogFile);
    wxLogStream::DoLogText(msg);
    // Each record on disk at once: a crash must not take the records before it along.
    if (m_ostr != nullptr) m_ostr->flush();
  }
};

// Worker threads hand window events here; the window is looked up, and the event handled,
// on the GUI thread, because the toolkit's window list is not thread-safe.
void queueWindowEvent(int windowId, wxEventType type, const wxString& text) {
  wxApp* app = wxTheApp;
  if (app == nullptr) return;
  app->CallAfter([windowId, type, copy = text.ToStdWstring()] {
    wxWindow* window = wxWindow::FindWindowById(windowId);
    if (window == nullptr) return;
    wxCommandEvent event(type, windowId);
    event.SetString(copy);
    window->GetEventHandler()->ProcessEvent(event);
  });
}

// Takes the first log file of the folder that no running instance holds, and holds it until
// `lockFd` is closed (the lock also ends with the process, however it ends). A second
// instance thus never truncates nor writes into the first one's log. The lock is taken
// before the file is truncated; -1 when no file can be held.
int lockLogFile(wxString const& folder, std::string& path) {
  for (int n = 1; n <= kMaxLogFiles; ++n) {
    const wxString name = n == 1 ? wxString(kLogFileName) : wxString::Format("%s-%d", kLogFileName, n);
    path = std::string((folder + "/" + name + kLogFileExtension).fn_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;  // the folder is not writable: no log at all
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
  }
  return -1;
}

// The toolkit never sets the C library's locale, and converts with it what reaches the
// program as bytes: the environment (the home and configuration folders), file names,
// texts. Its character handling follows the user's locale; the C locale, or one the
// system lacks, reads UTF-8, as the desktop names files. Numbers keep the C form.
void useCharactersOfTheEnvironment() {
  if (std::setlocale(LC_CTYPE, "") == nullptr || std::strcmp(nl_langinfo(CODESET), kAsciiCodeset) == 0) {
    std::setlocale(LC_CTYPE, kUtf8Locale);
  }
}

// The executable's path as the file system names it. The toolkit's own look-up reads it
// with the C library's converter, which loses a name the locale cannot read.
std::string executablePath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return path.string();
  return std::string(wxStandardPaths::Get().GetExecutablePath().fn_str());
}

// The exception being handled, as the log shows it.
std::string currentExceptionText() {
  try {
    throw;
  } catch (std::exception const& e) {
    return std::string("exception: ") + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

wxIcon appIcon() {
  const wxBitmap bitmap = wxXmlResource::Get()->LoadBitmap("app_icon");
  wxIcon icon;
  if (!bitmap.IsOk()) return icon;
  const int w = wxSystemSettings::GetMetric(wxSYS_ICON_X);
  const int h = wxSystemSettings::GetMetric(wxSYS_ICON_Y);
  if (w > 0 && h > 0 && (w != bitmap.GetWidth() || h != bitmap.GetHeight())) {
    icon.CopyFromBitmap(wxBitmap(bitmap.ConvertToImage().Scale(w, h, wxIMAGE_QUALITY_HIGH)));
  } else {
    icon.CopyFromBitmap(bitmap);
  }
  return icon;
}

}  // namespace

wxString appExecutableFolder() {
  return wxString(std::filesystem::path(executablePath()).parent_path().c_str(), *wxConvFileName);
}

void onTerminate() {
  logStraight("Application ended abnormally");
  backtracerDump();
  std::abort();
}

MyApp::MyApp() = default;

MyApp::~MyApp() {
  std::lock_guard<std::recursive_mutex> lock(s_mLogFile);
  if (s_pLogFile == &m_logFile) s_pLogFile = nullptr;
  m_logFile.close();
  if (m_logLockFd >= 0) close(m_logLockFd);
}

bool MyApp::OnInit() {
  useCharactersOfTheEnvironment();
  wxStandardPaths& paths = wxStandardPaths::Get();
  // libbacktrace reads the debugging information from this file: it needs the whole path.
  backtracerInit(executablePath(), logStraight);
  std::set_terminate(onTerminate);

  paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
  const wxString base = paths.GetUserConfigDir();
  const wxString folder = base + "/" + kConfigFolderName;
  {
    wxLogNull quiet;  // a folder that cannot be made only costs the log
    // A fresh account may not have its XDG configuration folder yet; the XDG rules say
    // to create it, private to the user.
    if (!wxDirExists(base)) wxMkdir(base, wxPOSIX_USER_READ | wxPOSIX_USER_WRITE | wxPOSIX_USER_EXECUTE);
    if (!wxDirExists(folder)) wxMkdir(folder, wxS_DIR_DEFAULT);
  }
  std::string logPath;
  m_logLockFd = lockLogFile(folder, logPath);
  if (m_logLockFd >= 0) m_logFile.open(logPath, std::ios::out | std::ios::trunc);
  {
    std::lock_guard<std::recursive_mutex> lock(s_mLogFile);
    s_pLogFile = m_logFile.is_open() ? &m_logFile : nullptr;
  }
  m_logStream = new tLockedLogStream(&m_logFile);
  m_previousLogTarget = wxLog::SetActiveTarget(m_logStream);
  wxLogMessage("App init");

  wxImage::AddHandler(new wxPNGHandler);
  wxXmlResource::Get()->InitAllHandlers();
  InitXmlResource();

  nApp::setWindowEventSink(queueWindowEvent);

  const wxSize screen = wxGetDisplaySize();
  m_frame = new tMyFrame(static_cast<int>(screen.GetWidth() * kFrameShareOfScreen),
                         static_cast<int>(screen.GetHeight() * kFrameShareOfScreen));
  m_frame->Show();
  m_frame->SetIcon(appIcon());
  return true;
}

int MyApp::OnExit() {
  // Probes of ports that closed connection dialogs left running end by themselves soon.
  nDialog::tConnection::joinAbandonedProbes();
  nApp::setWindowEventSink(nullptr);
  wxLog::FlushActive();  // records that worker threads left behind still belong to this run
  wxLogMessage("App closed\n");
  wxLog::SetLogLevel(wxLOG_FatalError);
  wxLog::SetActiveTarget(m_previousLogTarget);
  delete m_logStream;
  m_logStream = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(s_mLogFile);
    s_pLogFile = nullptr;
    m_logFile.close();
    if (m_logLockFd >= 0) close(m_logLockFd);
    m_logLockFd = -1;
  }
  wxApp::OnExit();
  return 0;
}

bool MyApp::OnExceptionInMainLoop() {
  logAbnormalEnd(__func__);
  throw;  // the toolkit ends the program, as it would have without this handler
}

void MyApp::OnUnhandledException() { logAbnormalEnd(__func__); }

void MyApp::logAbnormalEnd(const char* function) {
  if (m_abnormalEndLogged) return;  // the event loop's handler passes it on to the other
  m_abnormalEndLogged = true;
  logStraight("Application ended abnormally");
  logStraight(wxString::Format("%s:%d(%s): %s", __FILE__, __LINE__, function, currentExceptionText())
                  .utf8_str());
  backtracerDump();
}
