// The application object: crash reporting into the application log, the log itself, the
// embedded resources and the main frame. Every window reaches the frame through
// wxGetApp().getFrame().
#pragma once

#include <fstream>

#include <wx/app.h>
#include <wx/log.h>

class tMyFrame;

class MyApp : public wxApp {
 public:
  MyApp();
  ~MyApp() override;

  bool OnInit() override;
  int OnExit() override;
  // An exception out of an event handler, and one that nothing caught: both are logged as
  // the terminate handler logs a crash, then the program ends as the toolkit ends it.
  bool OnExceptionInMainLoop() override;
  void OnUnhandledException() override;

  // Null until OnInit has created the frame; not owned (the toolkit destroys it).
  tMyFrame* getFrame() const { return m_frame; }

 private:
  // Within a handler of an exception: its record and a backtrace, once per run.
  void logAbnormalEnd(const char* function);

  tMyFrame* m_frame = nullptr;
  std::ofstream m_logFile;
  wxLogStream* m_logStream = nullptr;  // the log target writing into m_logFile; owned
  wxLog* m_previousLogTarget = nullptr;
  // Holds this instance's lock on its log file while it runs; -1 without a log.
  int m_logLockFd = -1;
  bool m_abnormalEndLogged = false;
};

wxDECLARE_APP(MyApp);

// The executable's folder, named so that fn_str() gives back the file system's own bytes,
// whatever the locale makes of them.
wxString appExecutableFolder();

// The process-wide terminate handler: the crash and its backtrace go straight into the
// application log, whichever thread ends the program.
void onTerminate();
