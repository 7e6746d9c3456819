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

  // Null until OnInit has created the frame; not owned (the toolkit destroys it).
  tMyFrame* getFrame() const { return m_frame; }

 private:
  tMyFrame* m_frame = nullptr;
  std::ofstream m_logFile;
  wxLogStream* m_logStream = nullptr;  // the log target writing into m_logFile; owned
  wxLog* m_previousLogTarget = nullptr;
};

wxDECLARE_APP(MyApp);

// The process-wide terminate handler: the crash and its backtrace go straight into the
// application log, whichever thread ends the program.
void onTerminate();
