// The renderer's platform on wxWidgets: its log hook, its fallback fonts and repaint
// requests from the renderer's threads.
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/log.h>

#include "core/wx_environment.h"
#include "gui_harness.h"
#include "wxtangram.h"
#include "wxtangramplatform.h"

using nGuiTest::pumpUntil;

namespace {

class tPlatformTest : public tAppTest {};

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

TEST_F(tPlatformTest, RepaintRequestsFromOtherThreadsReachTheGuiThread) {
  auto* window = new wxFrame(nullptr, wxID_ANY, "map", wxDefaultPosition, wxSize(200, 150));
  wxGLAttributes attributes;
  attributes.PlatformDefaults().Defaults().EndList();
  auto* canvas = new tCountingCanvas(window, attributes, wxID_ANY, "map", "", "/nonexistent/scene.yaml");
  window->Show();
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
  window->Destroy();
  nGuiTest::pumpPending();
}

}  // namespace
