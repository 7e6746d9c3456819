// The renderer's platform on wxWidgets: its log hooks, its fallback fonts and repaint
// requests from the renderer's threads; the canvas's scene path and the renderer's failures
// as the application's log shows them.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/log.h>

#include "core/wx_environment.h"
#include "gui_harness.h"
#include "tangram/log.h"
#include "tangram/map.h"
#include "wxtangram.h"
#include "wxtangramplatform.h"

using nGuiTest::pumpUntil;

namespace {

// Counts its paints.
class tCountingCanvas : public wxTangram {
 public:
  using wxTangram::wxTangram;
  bool Render() override {
    ++m_renders;
    return wxTangram::Render();
  }
  int m_renders = 0;
};

class tPlatformTest : public tAppTest {
 protected:
  // A shown canvas in a window of its own, loading `scenePath`.
  tCountingCanvas* showCanvas(const wxString& scenePath, const wxString& apiKey = "") {
    auto* window = new wxFrame(nullptr, wxID_ANY, "map", wxDefaultPosition, wxSize(200, 150));
    wxGLAttributes attributes;
    attributes.PlatformDefaults().Defaults().EndList();
    auto* canvas = new tCountingCanvas(window, attributes, wxID_ANY, "map", apiKey, scenePath);
    window->Show();
    return canvas;
  }
  // The application log's lines that hold `text`, after the application has closed.
  std::vector<std::string> logLinesWith(const std::string& text) {
    std::ifstream log(logPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(tPlatformTest, LogHookStripsLineEndsAndLogsAtDebugLevel) {
  struct Case {
    const char* name;
    std::string message;
    std::string logged;
  };
  const Case kCases[] = {
      {"line feed dropped", "tile loaded\n", "tile loaded"},
      {"only line feeds keep the first", "\n\n\n", "\n"},
      {"empty stays empty", "", ""},
      {"percent signs as formatted", "GET /a%20b 100%", "GET /a%20b 100%"},
      {"cut at 2047", std::string(3000, 'x'), std::string(2047, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    nTestWx::tLogCapture capture;
    Tangram::logMsg("%s", c.message.c_str());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, wxLOG_Debug);
    // The capture drops one trailing line feed of its own.
    std::string expected = c.logged;
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(lines[0].second, expected);
  }
  nTestWx::tLogCapture capture;
  wxLog::SetLogLevel(wxLOG_Info);  // the application's level
  Tangram::logMsg("hidden\n");
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(tPlatformTest, FallbackFontsInOrder) {
  Tangram::wxTangramPlatform platform(nullptr);
  const auto fonts = platform.systemFontFallbacksHandle();
  const char* kExpected[] = {"fonts/NotoSans-Regular.ttf", "fonts/NotoNaskh-Regular.ttf",
                             "fonts/NotoSansHebrew-Regular.ttf", "fonts/DroidSansJapanese.ttf",
                             "fonts/DroidSansFallback.ttf"};
  ASSERT_EQ(fonts.size(), 5u);
  for (size_t i = 0; i < fonts.size(); ++i) EXPECT_EQ(fonts[i].path().string(), kExpected[i]);
  platform.requestRender();  // without a canvas: nothing to repaint, nothing breaks
}

TEST_F(tPlatformTest, RepaintRequestsFromOtherThreadsReachTheGuiThread) {
  tCountingCanvas* canvas = showCanvas("/nonexistent/scene.yaml");
  ASSERT_TRUE(pumpUntil([&] { return canvas->GetMap() != nullptr; }));
  // An idle map draws nothing more.
  nGuiTest::pumpPending();
  const int settled = canvas->m_renders;
  nGuiTest::pumpPending();
  EXPECT_LE(canvas->m_renders, settled + 1);

  Tangram::wxTangramPlatform platform(canvas);
  const int before = canvas->m_renders;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) platform.requestRender();
  });
  worker.join();
  EXPECT_TRUE(pumpUntil([&] { return canvas->m_renders > before; }));
  canvas->GetParent()->Destroy();
  nGuiTest::pumpPending();
}

// The application logs from level Information up: what the user must find there comes as a
// warning, named by its file, with the key nowhere.
TEST_F(tPlatformTest, SceneAndMBTilesFailuresAreWarningsInTheLog) {
  const std::string folder = home() + "/maps";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/scene.yaml") << "global: { sdk_mapzen_api_key: '' }\n"
                                           "sources:\n  osm: { mbtiles: absent.mbtiles }\n";
  const wxString kKey = "s3cret-key";
  tCountingCanvas* broken = showCanvas(home() + "/missing/scene.yaml", kKey);
  tCountingCanvas* missingFile = showCanvas(folder + "/scene.yaml", kKey);
  EXPECT_TRUE(pumpUntil([&] { return broken->GetMap() != nullptr && missingFile->GetMap() != nullptr; }));
  const auto bothLogged = [&] {
    wxLog::FlushActive();
    return logLinesWith("missing/scene.yaml not loaded").size() == 1 && logLinesWith("absent.mbtiles").size() == 1;
  };
  EXPECT_TRUE(pumpUntil(bothLogged));
  closeApp();
  const auto scene = logLinesWith("Scene " + home() + "/missing/scene.yaml not loaded: ");
  ASSERT_EQ(scene.size(), 1u);
  EXPECT_NE(scene[0].find("Warning: "), std::string::npos) << scene[0];
  const auto mbtiles = logLinesWith("MBTiles " + folder + "/absent.mbtiles not opened: file not found");
  ASSERT_EQ(mbtiles.size(), 1u);
  EXPECT_NE(mbtiles[0].find("Warning: "), std::string::npos) << mbtiles[0];
  EXPECT_TRUE(logLinesWith("s3cret").empty());
}

// The whole application copied into a folder named "app#1": the scene there is loaded, and
// the MBTiles file beside it by its own name.
TEST_F(tPlatformTest, AFolderNamedLikeAUrlStillHoldsTheScene) {
  const std::string folder = home() + "/app#1?x=%20";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(TRAVONEL_ISLAND_MBTILES, folder + "/map#1.mbtiles");
  std::ofstream(folder + "/scene.yaml") << "camera: { position: [10.05, 54.03], zoom: 9 }\n"
                                           "sources:\n  osm: { mbtiles: 'map#1.mbtiles' }\n";
  tCountingCanvas* canvas = showCanvas(wxString::FromUTF8(folder + "/scene.yaml"));
  EXPECT_TRUE(pumpUntil([&] { return canvas->GetMap() != nullptr && canvas->GetMap()->getZoom() == 9.0f; }));
  closeApp();
  for (const auto& line : logLinesWith(home())) EXPECT_EQ(line.find("Warning: "), std::string::npos) << line;
}

// A Latin-1 file name or a message cut inside a character reaches the log with the bad bytes
// replaced (U+FFFD), never as an empty line.
TEST_F(tPlatformTest, TextThatIsNotUtf8StillReachesTheLog) {
  const std::string kReplaced = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string message;
    std::string logged;
  };
  // The prefixes are 5 bytes: the cut at 2047 falls inside the character after the x's.
  const Case kCases[] = {
      {"Latin-1 file name", "latin /maps/caf\xE9.mbtiles", "latin /maps/caf" + kReplaced + ".mbtiles"},
      {"cut inside a two-byte character", "cut2 " + std::string(2041, 'x') + "\xC3\xA9 rest",
       "cut2 " + std::string(2041, 'x')},
      {"cut inside a three-byte character", "cut3 " + std::string(2040, 'x') + "\xE2\x82\xAC rest",
       "cut3 " + std::string(2040, 'x')},
      {"stray and overlong bytes", "stray \x80 \xC0\xAF end",
       "stray " + kReplaced + " " + kReplaced + kReplaced + " end"},
      {"surrogate", "surrogate \xED\xA0\x80.", "surrogate " + kReplaced + kReplaced + kReplaced + "."},
      {"valid text stays", "valid Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x9B\xA9",
       "valid Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x9B\xA9"},
  };
  for (const auto& c : kCases) Tangram::logWarning("%s", c.message.c_str());
  closeApp();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto lines = logLinesWith(c.logged.substr(0, 5));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("Warning: ") + 9), c.logged);
  }
}

}  // namespace
