#include "gui_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/toplevel.h>

#include "main.h"
#include "main_frame.h"
#include "ui/ribbon.h"

namespace {

pid_t s_xServer = -1;

// Starts Xvfb on a display it picks itself (-displayfd), so parallel test programs never
// race for one.
bool startXServer() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test program that crashes takes its server along
    close(fds[0]);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string display;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  if (display.empty()) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return false;
  }
  s_xServer = pid;
  setenv("DISPLAY", (":" + display).c_str(), 1);
  return true;
}

void stopXServer() {
  if (s_xServer <= 0) return;
  kill(s_xServer, SIGTERM);
  waitpid(s_xServer, nullptr, 0);
  s_xServer = -1;
}

// A toolkit assertion is a test failure, not a dialog.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
  ADD_FAILURE_AT(file.utf8_str().data(), line)
      << "wx assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
      << msg.utf8_str().data();
}

void collectBars(wxWindow* window, std::vector<wxRibbonButtonBar*>& bars) {
  if (auto* bar = dynamic_cast<wxRibbonButtonBar*>(window)) bars.push_back(bar);
  for (wxWindow* child : window->GetChildren()) collectBars(child, bars);
}

}  // namespace

namespace nGuiTest {

void pumpPending() {
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  for (int round = 0; round < 3; ++round) {  // what one round handles may queue more
    while (loop->Pending()) loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    loop->ProcessIdle();
  }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  constexpr unsigned long kDispatchWaitMs = 10;  // how long one turn waits for a toolkit event
  const auto end = std::chrono::steady_clock::now() + deadline;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    loop->DispatchTimeout(kDispatchWaitMs);
    wxTheApp->ProcessPendingEvents();
    loop->ProcessIdle();
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

wxImage grabScreen(wxWindow* window) {
  const wxSize size = window->GetClientSize();
  const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
  Display* display = static_cast<Display*>(wxGetDisplay());
  XSync(display, False);
  XImage* shot = XGetImage(display, DefaultRootWindow(display), origin.x, origin.y,
                           static_cast<unsigned>(size.x), static_cast<unsigned>(size.y), AllPlanes, ZPixmap);
  wxImage image(size.x, size.y);
  if (shot == nullptr) return image;
  for (int y = 0; y < size.y; ++y) {
    for (int x = 0; x < size.x; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      image.SetRGB(x, y, static_cast<unsigned char>((pixel & shot->red_mask) >> 16),
                   static_cast<unsigned char>((pixel & shot->green_mask) >> 8),
                   static_cast<unsigned char>(pixel & shot->blue_mask));
    }
  }
  XDestroyImage(shot);
  return image;
}

}  // namespace nGuiTest

int tExpectFileDialog::OnInvoked(wxFileDialog* dialog) const {
  constexpr std::chrono::seconds kChooserDeadline{20};
  dialog->SetPath(m_path);
  const bool taken = nGuiTest::pumpUntil([&] { return dialog->GetPath() == m_path; }, kChooserDeadline);
  EXPECT_TRUE(taken) << "the file dialog reports \"" << dialog->GetPath().ToStdString() << "\"";
  return m_answer;
}

void tAppTest::SetUp() {
  char pattern[] = "/tmp/travonel-gui-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  m_home = pattern;
  std::filesystem::create_directories(m_home + "/.config");
  setenv("HOME", m_home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
  beforeStart();

  wxSetAssertHandler(failOnAssert);
  wxLog::SetLogLevel(wxLOG_Info);
  static int argc = 1;
  static char name[] = "travonel-gui-test";
  static char* argv[] = {name, nullptr};
  ASSERT_TRUE(wxEntryStart(argc, argv));
  m_started = true;
  m_loop = wxTheApp->GetTraits()->CreateEventLoop();
  wxEventLoopBase::SetActive(m_loop);
  ASSERT_TRUE(wxTheApp->CallOnInit());
  m_frame = wxGetApp().getFrame();
  ASSERT_TRUE(m_frame);
  // The ribbon's initial button states are queued: let them land.
  nGuiTest::pumpUntil([this] { return frame()->IsShown(); });
  nGuiTest::pumpPending();
}

void tAppTest::closeApp() {
  if (!m_started || m_closed) return;
  m_closed = true;
  for (wxWindow* window : wxTopLevelWindows) window->Close(true);
  EXPECT_TRUE(nGuiTest::pumpUntil([] { return wxTopLevelWindows.empty(); }));
  wxTheApp->OnExit();
}

void tAppTest::TearDown() {
  if (m_started) {
    closeApp();
    wxEventLoopBase::SetActive(nullptr);
    delete m_loop;
    m_loop = nullptr;
    wxEntryCleanup();
    m_started = false;
  }
  if (!m_home.empty() && !HasFailure()) std::filesystem::remove_all(m_home);
}

tMyFrame* tAppTest::frame() const { return static_cast<tMyFrame*>(m_frame.get()); }

tRibbon* tAppTest::ribbon() const { return frame() ? frame()->getRibbon() : nullptr; }

std::string tAppTest::logPath() const { return m_home + "/.config/Kestrova/Travonel.log"; }

wxRibbonButtonBar* tAppTest::barHolding(int id) const {
  std::vector<wxRibbonButtonBar*> bars;
  if (ribbon() != nullptr) collectBars(ribbon(), bars);
  for (wxRibbonButtonBar* bar : bars) {
    if (bar->GetItemById(id) != nullptr) return bar;
  }
  return nullptr;
}

std::vector<int> tAppTest::ribbonBarIds(int anyId) const {
  std::vector<int> ids;
  wxRibbonButtonBar* bar = barHolding(anyId);
  if (bar == nullptr) return ids;
  for (size_t i = 0; i < bar->GetButtonCount(); ++i) ids.push_back(bar->GetItemId(bar->GetItem(i)));
  return ids;
}

bool tAppTest::clickRibbonButton(int id) {
  wxRibbonButtonBar* bar = barHolding(id);
  if (bar == nullptr) return false;
  const wxRect rect = bar->GetItemRect(id);
  const wxPoint at(rect.x + rect.width / 2, rect.y + rect.height / 2);
  for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
    wxMouseEvent event(type);
    event.SetPosition(at);
    event.SetEventObject(bar);
    event.SetId(bar->GetId());
    bar->GetEventHandler()->ProcessEvent(event);
  }
  return true;
}

bool tAppTest::isRibbonButtonEnabled(int id) {
  wxRibbonButtonBar* bar = barHolding(id);
  if (bar == nullptr) return false;
  bool clicked = false;
  auto probe = [&clicked, id](wxRibbonButtonBarEvent& event) {
    if (event.GetId() == id) clicked = true;  // not skipped: the frame never sees it
  };
  bar->Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, probe);
  clickRibbonButton(id);
  bar->Unbind(wxEVT_RIBBONBUTTONBAR_CLICKED, probe);
  return clicked;
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!startXServer()) {
    std::fprintf(stderr, "cannot start Xvfb: the GUI tests need it (./setup.sh installs it)\n");
    return 1;
  }
  const int result = RUN_ALL_TESTS();
  stopXServer();
  return result;
}
