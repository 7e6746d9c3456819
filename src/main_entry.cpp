// The program's entry: the toolkit's main without its debug support.
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/log.h>

int main(int argc, char** argv) {
  // MyApp's module registers this factory when it is loaded; naming it here makes the linker
  // load that module from the library.
  wxApp::SetInitializerFunction(wxCreateApp);
  wxSetAssertHandler(nullptr);
  // Debug and trace records (the map renderer's among them) never reach the log.
  wxLog::SetLogLevel(wxLOG_Info);
  return wxEntry(argc, argv);
}
