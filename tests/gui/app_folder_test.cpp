// The application as a user installs it: its files copied into a folder of any name, started
// under any locale, and closed while a map thread is stuck in a file that never answers.
//
// Each case runs a copy of this test program, placed as the executable is, with the map data
// beside it, as a process of its own: only so is the folder the executable's, and the end
// of the process something to wait for. The copy runs one of the tests named DISABLED_
// below, which only such a copy runs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/simplebook.h>
#include <wx/testing.h>

#include "app_events.h"
#include "dialog/settings.h"
#include "gui_harness.h"
#include "main.h"
#include "main_frame.h"
#include "tangram/map.h"
#include "ui/ribbon.h"
#include "wxtangram.h"

extern char** environ;

namespace fs = std::filesystem;
using nGuiTest::pumpUntil;
using nGuiTest::readFile;

namespace {

// A copy starts its own X server and application, draws a map and answers dialogs.
constexpr std::chrono::seconds kCopyDeadline{100};
constexpr float kSceneStartZoom = 4.0f;  // the shipped scene's
constexpr unsigned char kLand[] = {0xf1, 0xf0, 0xee};  // the shipped scene's colours
constexpr unsigned char kSea[] = {0xc9, 0xd2, 0xd8};
constexpr int kColourTolerance = 6;

const char* const kRecording = "Journal de vol \xC3\xA9t\xC3\xA9.kvl";
const char* const kSettingsExport = "R\xC3\xA9glages.json";
const char* const kConfigFolder = "R\xC3\xA9glages de Zo\xC3\xA9";  // the user's configuration folder

// ---------------------------------------------------------------------------------------
// The copy's side.

// Threads of this process blocked opening a FIFO that no one writes to. (The map tests' own
// helper comes with a platform of theirs, which this program has for real.)
int threadsWaitingOnAFifo() {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string wait;
    std::ifstream(task.path() / "wchan") >> wait;
    n += wait == "wait_for_partner" ? 1 : 0;
  }
  return n;
}

class tInFolderTest : public tAppTest {
 protected:
  void beforeStart() override {
    const std::string config = home() + "/" + kConfigFolder;
    fs::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }
  // A file in the executable's folder, as the file dialog gives it.
  static wxString inFolder(const char* name) { return appExecutableFolder() + "/" + wxString::FromUTF8(name); }
  std::string appLog() const { return home() + "/" + kConfigFolder + "/Kestrova/Travonel.log"; }

  void command(int id) {
    wxRibbonButtonBarEvent event(wxEVT_RIBBONBUTTONBAR_CLICKED, id);
    frame()->GetEventHandler()->ProcessEvent(event);
  }
  // The map tab shown, as the ribbon's "3D View" page does; its map view.
  wxTangram* showMap() {
    wxWindow* tab = wxWindow::FindWindowById(nApp::kIdMapTab);
    auto* book = dynamic_cast<wxSimplebook*>(tab->GetParent());
    book->ChangeSelection(static_cast<size_t>(book->FindPage(tab)));
    auto* view = dynamic_cast<wxTangram*>(wxWindow::FindWindowById(nApp::kIdMapView));
    EXPECT_TRUE(pumpUntil([view] { return view->IsShownOnScreen() && view->GetMap() != nullptr; }));
    return view;
  }
  // Whether the screen shows land and sea where they lie, with the view over Spain.
  static bool drawsCoasts(wxTangram* view) {
    Tangram::Map& map = *view->GetMap();
    map.setPosition(-2.0, 41.0);
    map.setZoom(5.0f);
    view->Refresh();
    const auto near = [](const wxImage& image, double x, double y, const unsigned char* colour) {
      for (int c = 0; c < 3; ++c) {
        const unsigned char* at = image.GetData() + (int(y) * image.GetWidth() + int(x)) * 3;
        if (std::abs(at[c] - colour[c]) > kColourTolerance) return false;
      }
      return true;
    };
    double landX = 0, landY = 0, seaX = 0, seaY = 0;
    map.lngLatToScreenPosition(-3.7, 40.4, &landX, &landY);  // Madrid
    map.lngLatToScreenPosition(-12.0, 38.5, &seaX, &seaY);   // the Atlantic, off the graticule
    return pumpUntil([&] {
      view->Refresh();
      const wxImage shown = nGuiTest::grabScreen(view);
      return near(shown, landX, landY, kLand) && near(shown, seaX, seaY, kSea);
    });
  }
  // Starts recording the traffic into a file of the folder, through the file dialog.
  void startRecording() {
    wxTEST_DIALOG(command(nApp::kIdBtnLogToFile), wxExpectModal<wxMessageDialog>(wxYES),
                  tExpectFileDialog(inFolder(kRecording)));
    EXPECT_TRUE(frame()->getFileLog());
  }
};

// Started from the folder: the map draws from the scene and world data there, and the log
// lies in the user's configuration folder. Every name has letters outside ASCII.
TEST_F(tInFolderTest, DISABLED_DrawsItsMapAndWritesWhereItIsTold) {
  wxTangram* view = showMap();
  EXPECT_TRUE(pumpUntil([view] { return view->GetMap()->getZoom() == kSceneStartZoom; })) << "no scene";
  EXPECT_TRUE(drawsCoasts(view));
  EXPECT_NE(readFile(appLog()).find("App init"), std::string::npos);
  // The toolkit's file chooser shows only names in the file name encoding (UTF-8).
  if (wxString::FromUTF8(std::string(appExecutableFolder().fn_str())).empty()) return;
  startRecording();
  command(nApp::kIdBtnStopLogToFile);
  const std::string recorded = readFile(std::string(inFolder(kRecording).fn_str()));
  EXPECT_EQ(recorded.rfind("\r\nL --------------------- Log started: ", 0), 0u) << recorded;
  EXPECT_NE(recorded.find("Log stopped: "), std::string::npos) << recorded;
}

// A map thread is stuck: the scene file, or the journal of an MBTiles file the scene names,
// is a FIFO that no one writes to. The rest of the scene draws; the user records traffic and
// exports settings; then the window is closed. The copy's end is the test's to see.
TEST_F(tInFolderTest, DISABLED_ClosesWhileAMapThreadIsStuck) {
  wxTangram* view = showMap();
  struct stat scene {};
  const bool sceneStuck = stat(std::string((appExecutableFolder() + "/tangram/refill-zinc.yaml").fn_str()).c_str(),
                               &scene) == 0 && S_ISFIFO(scene.st_mode);
  // A journal that is no regular file may also be refused at once: then nothing waits.
  const auto refused = [&] { return readFile(appLog()).find("stuck.mbtiles not opened") != std::string::npos; };
  EXPECT_TRUE(pumpUntil([&] { return threadsWaitingOnAFifo() > 0 || (!sceneStuck && refused()); })) << "nothing stuck";
  if (!sceneStuck) {
    EXPECT_TRUE(drawsCoasts(view)) << "the world base waits for the MBTiles file";
  }

  startRecording();
  wxTEST_DIALOG(
      {
        nDialog::tSettings dialog(frame());
        for (wxWindow* child : dialog.GetChildren()) {
          auto* button = dynamic_cast<wxButton*>(child);
          if (button == nullptr || button->GetLabel() != "Export...") continue;
          wxCommandEvent click(wxEVT_BUTTON, button->GetId());
          click.SetEventObject(button);
          button->GetEventHandler()->ProcessEvent(click);
        }
        dialog.Close();
      },
      wxExpectModal<wxMessageDialog>(wxID_OK), tExpectFileDialog(inFolder(kSettingsExport)));
  closeApp();
  EXPECT_NE(readFile(appLog()).find("App closed"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The test program's side.

struct tCopyRun {
  bool ended = false;
  int status = -1;     // the exit status, when the copy ended by itself
  std::string output;  // what the copy wrote
};

class tAppFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/travonel-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(m_root);
  }

  // The executable (a hard link to this test program where it can be) with the map data
  // beside it, in `folder`.
  static void install(const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::error_code linked;
    fs::create_hard_link(self, folder / "travonel", linked);
    if (linked) fs::copy_file(self, folder / "travonel");
    fs::copy(TRAVONEL_MAP_DATA_DIR, folder / "tangram", fs::copy_options::recursive);
  }

  // Runs the copy in `folder` with the test `test` only, its locale named by LANG alone.
  tCopyRun run(const fs::path& folder, const std::string& test, const std::string& locale) {
    const fs::path output = m_root / "output.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("LC_", 0) != 0 && entry.rfind("LANG=", 0) != 0 && entry.rfind("LANGUAGE=", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back("LANG=" + locale);
    const std::string program = (folder / "travonel").string();
    std::vector<std::string> args = {program, "--gtest_filter=tInFolderTest.DISABLED_" + test,
                                     "--gtest_also_run_disabled_tests"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    tCopyRun result;
    const pid_t pid = fork();
    if (pid == 0) {
      if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(126);
      dup2(fileno(stdout), STDERR_FILENO);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + kCopyDeadline;
    int status = 0;
    while (!result.ended && std::chrono::steady_clock::now() < deadline) {
      result.ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!result.ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!result.ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
      result.status = WEXITSTATUS(status);
    }
    result.output = readFile(output.string());
    return result;
  }

  fs::path m_root;
};

// Folder names as users' downloads folders have them, under the locales users run.
struct tFolderCase {
  const char* name;
  const char* folder;
  const char* locale;
};

void PrintTo(const tFolderCase& c, std::ostream* os) { *os << c.name; }

class tFolderNameTest : public tAppFolderTest, public ::testing::WithParamInterface<tFolderCase> {};

TEST_P(tFolderNameTest, TheCopyDrawsItsMapAndWritesWhereItIsTold) {
  const fs::path folder = m_root / GetParam().folder;
  install(folder);
  const tCopyRun copy = run(folder, "DrawsItsMapAndWritesWhereItIsTold", GetParam().locale);
  EXPECT_TRUE(copy.ended);
  EXPECT_EQ(copy.status, 0) << copy.output;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, tFolderNameTest,
    ::testing::Values(tFolderCase{"Utf8NameUnderCUtf8", "T\xC3\xA9l\xC3\xA9" "chargements/travonel", "C.UTF-8"},
                      tFolderCase{"Utf8NameUnderGerman", "T\xC3\xA9l\xC3\xA9" "chargements/travonel", "de_DE.UTF-8"},
                      tFolderCase{"Utf8NameUnderC", "T\xC3\xA9l\xC3\xA9" "chargements/travonel", "C"},
                      tFolderCase{"Latin1NameUnderCUtf8", "T\xE9l\xE9" "chargements/travonel", "C.UTF-8"}),
    [](const ::testing::TestParamInfo<tFolderCase>& info) { return std::string(info.param.name); });

// Closing ends the process, with the traffic log closed whole, the settings export and the
// application log written, whatever the map's threads are stuck in.
TEST_F(tAppFolderTest, ClosingEndsTheProgramWhileAMapThreadIsStuck) {
  struct Case {
    const char* name;
    bool sceneIsAFifo;  // else an MBTiles file's journal is
  };
  const Case kCases[] = {{"the scene file", true}, {"an MBTiles file's journal", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = m_root / c.name / "T\xC3\xA9l\xC3\xA9" "chargements";
    install(folder);
    const fs::path scene = folder / "tangram/refill-zinc.yaml";
    if (c.sceneIsAFifo) {
      fs::remove(scene);
      ASSERT_EQ(mkfifo(scene.c_str(), 0600), 0);
    } else {
      std::string text = readFile(scene.string());
      const std::string kNoFile = "mbtiles: ''";
      ASSERT_NE(text.find(kNoFile), std::string::npos);
      text.replace(text.find(kNoFile), kNoFile.size(), "mbtiles: stuck.mbtiles");
      std::ofstream(scene) << text;
      fs::copy_file(TRAVONEL_ISLAND_MBTILES, folder / "tangram/stuck.mbtiles");
      ASSERT_EQ(mkfifo((folder / "tangram/stuck.mbtiles-journal").c_str(), 0600), 0);
    }
    const tCopyRun copy = run(folder, "ClosesWhileAMapThreadIsStuck", "C.UTF-8");
    ASSERT_TRUE(copy.ended) << "the program did not end\n" << copy.output;
    EXPECT_EQ(copy.status, 0) << copy.output;
    const std::string recorded = readFile((folder / kRecording).string());
    const std::string stopped = "\r\nL --------------------- Log stopped: ";
    ASSERT_NE(recorded.rfind(stopped), std::string::npos) << recorded;
    EXPECT_EQ(recorded.size(), recorded.rfind(stopped) + stopped.size() + std::strlen("2024.01.01 | 00:00:00") +
                                   std::strlen(" ---------------------\r\n"))
        << recorded;
    EXPECT_NE(readFile((folder / kSettingsExport).string()).find("\"version\": 1"), std::string::npos);
  }
}

}  // namespace
