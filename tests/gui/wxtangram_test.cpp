// The map canvas in a real window under Xvfb with Mesa: mouse input to gestures, the first
// frame's set-up, closing, and the drawn map read back with glReadPixels.
#include <epoxy/gl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "gui_harness.h"
#include "tangram/map.h"
#include "wxtangram.h"

using nGuiTest::pumpPending;
using nGuiTest::pumpUntil;

namespace {

constexpr int kWidth = 480, kHeight = 320;
constexpr float kSceneStartZoom = 4.0f;  // the shipped scene's

// Keeps the pixels of the last frame it drew and the GL errors it saw.
class tReadbackCanvas : public wxTangram {
 public:
  using wxTangram::wxTangram;
  bool Render() override {
    const bool shown = wxTangram::Render();
    const wxSize size = GetSize();
    m_pixels.assign(size_t(size.x) * size.y * 4, 0);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, m_pixels.data());
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) m_glErrors.push_back(e);
    m_size = size;
    ++m_frames;
    return shown;
  }
  // The colour at a window pixel (y downwards), as 0xRRGGBB.
  uint32_t pixel(double x, double y) const {
    const int ix = int(x), iy = m_size.y - 1 - int(y);
    if (ix < 0 || iy < 0 || ix >= m_size.x || iy >= m_size.y) return 0;
    const uint8_t* p = &m_pixels[(size_t(iy) * m_size.x + ix) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
  std::vector<GLenum> m_glErrors;
  std::atomic<int> m_frames{0};

 private:
  std::vector<uint8_t> m_pixels;
  wxSize m_size;
};

bool near(uint32_t colour, uint32_t expected, int tolerance = 6) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((colour >> shift) & 0xff) - int((expected >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

constexpr uint32_t kLand = 0xf1f0ee;  // the shipped scene's colours
constexpr uint32_t kSea = 0xc9d2d8;
constexpr uint32_t kBorder = 0xa3a1a8;
constexpr uint32_t kResidential = 0xe9e6e6;
constexpr uint32_t kMajorRoad = 0xb8b4bc;

class tCanvasTest : public tAppTest {
 protected:
  void SetUp() override {
    tAppTest::SetUp();
    m_window = new wxFrame(nullptr, wxID_ANY, "map", wxDefaultPosition, wxSize(kWidth, kHeight));
    wxGLAttributes attributes;
    attributes.PlatformDefaults().Defaults().EndList();
    m_canvas = new tReadbackCanvas(m_window, attributes, wxID_ANY, "ADS-B Map", "", TRAVONEL_MAP_DATA_DIR "/refill-zinc.yaml");
    m_canvas->setClock([this] { return m_nowMs; });
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_canvas, 1, wxEXPAND);
    m_window->SetSizer(sizer);
    m_window->SetClientSize(kWidth, kHeight);
    m_window->Show();
    ASSERT_TRUE(pumpUntil([this] { return m_canvas->IsShownOnScreen(); }));
  }
  void TearDown() override {
    if (m_window != nullptr) m_window->Destroy();
    pumpPending();
    tAppTest::TearDown();
  }
  // The map once the scene has set its start view (zoom 4), so that a test's own view is
  // not overtaken by it.
  Tangram::Map& map() {
    m_canvas->Refresh();
    EXPECT_TRUE(pumpUntil([this] {
      m_canvas->Refresh();
      return m_canvas->GetMap() != nullptr && m_canvas->GetMap()->getZoom() == kSceneStartZoom;
    }));
    return *m_canvas->GetMap();
  }
  void mouse(wxEventType type, int x, int y, bool left = false, bool right = false, bool middle = false) {
    mouseOn(m_canvas, type, x, y, left, right, middle);
  }
  static void mouseOn(wxTangram* canvas, wxEventType type, int x, int y, bool left = false,
                      bool right = false, bool middle = false) {
    wxMouseEvent event(type);
    event.SetPosition(wxPoint(x, y));
    event.m_leftDown = left;
    event.m_rightDown = right;
    event.m_middleDown = middle;
    event.SetEventObject(canvas);
    canvas->GetEventHandler()->ProcessEvent(event);
  }
  void wheel(int x, int y, int rotation, int delta) { wheelOn(m_canvas, x, y, rotation, delta); }
  static void wheelOn(wxTangram* canvas, int x, int y, int rotation, int delta) {
    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.SetPosition(wxPoint(x, y));
    event.m_wheelRotation = rotation;
    event.m_wheelDelta = delta;
    canvas->GetEventHandler()->ProcessEvent(event);
  }

  wxFrame* m_window = nullptr;
  tReadbackCanvas* m_canvas = nullptr;
  int64_t m_nowMs = 1700000000000;
};

// A canvas has no map until its first frame: the gestures of that time reach nothing and
// leave nothing behind, so the map starts as the scene puts it, and a press held since then
// starts no drag of its own.
TEST_F(tCanvasTest, GesturesBeforeTheFirstFrameAreDropped) {
  double sceneLng = 0, sceneLat = 0;
  const Tangram::Map& untouched = map();
  untouched.getPosition(sceneLng, sceneLat);

  auto* window = new wxFrame(nullptr, wxID_ANY, "later", wxDefaultPosition, wxSize(kWidth, kHeight));
  wxGLAttributes attributes;
  attributes.PlatformDefaults().Defaults().EndList();
  auto* later = new wxTangram(window, attributes, wxID_ANY, "later", "", TRAVONEL_MAP_DATA_DIR "/refill-zinc.yaml");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(later, 1, wxEXPAND);
  window->SetSizer(sizer);
  window->SetClientSize(kWidth, kHeight);
  ASSERT_EQ(later->GetMap(), nullptr);  // not shown: not painted
  wheelOn(later, 100, 50, 240, 120);
  mouseOn(later, wxEVT_MOTION, 200, 100);
  mouseOn(later, wxEVT_MOTION, 200, 250, false, true);  // a right drag: tilt and turn
  mouseOn(later, wxEVT_MIDDLE_DOWN, 150, 120);
  mouseOn(later, wxEVT_MOTION, 150, 60, false, false, true);
  mouseOn(later, wxEVT_LEFT_DOWN, 10, 10, true);
  mouseOn(later, wxEVT_MOTION, 10, 10, true);
  mouseOn(later, wxEVT_MOTION, 60, 40, true);  // the left button stays down

  window->Show();
  ASSERT_TRUE(pumpUntil([&] {
    later->Refresh();
    return later->GetMap() != nullptr && later->GetMap()->getZoom() == kSceneStartZoom;
  }));
  Tangram::Map& m = *later->GetMap();
  double lng = 0, lat = 0;
  m.getPosition(lng, lat);
  EXPECT_EQ(m.getRotation(), 0.0f);
  EXPECT_EQ(m.getTilt(), 0.0f);
  EXPECT_NEAR(lng, sceneLng, 1e-9);
  EXPECT_NEAR(lat, sceneLat, 1e-9);
  // The next motion of the held press only starts a drag.
  mouseOn(later, wxEVT_MOTION, 110, 90, true);
  m.getPosition(lng, lat);
  EXPECT_NEAR(lng, sceneLng, 1e-9);
  EXPECT_NEAR(lat, sceneLat, 1e-9);
  mouseOn(later, wxEVT_LEFT_UP, 110, 90);
  EXPECT_FALSE(m.isAnimating());  // nor a fling
  window->Destroy();
}

TEST_F(tCanvasTest, WheelZoomsAboutThePointer) {
  Tangram::Map& m = map();
  struct Case {
    int rotation, delta;
    double scale;
  };
  const Case kCases[] = {{120, 120, 1.1}, {-240, 120, 0.8}, {60, 120, 1.0}, {6, 0, 1.2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rotation);
    m.setZoom(6.0f);
    double lng = 0, lat = 0, x = 0, y = 0;
    m.screenPositionToLngLat(100, 50, &lng, &lat);
    wheel(100, 50, c.rotation, c.delta);
    EXPECT_NEAR(m.getZoom(), 6.0 + std::log2(c.scale), 1e-5);
    m.lngLatToScreenPosition(lng, lat, &x, &y);
    EXPECT_NEAR(x, 100.0, 0.05);
    EXPECT_NEAR(y, 50.0, 0.05);
  }
}

TEST_F(tCanvasTest, LeftDragPansAndFlingsOnlyAfterADrag) {
  Tangram::Map& m = map();
  m.setZoom(8.0f);
  double lng = 0, lat = 0, x = 0, y = 0;
  m.screenPositionToLngLat(10, 10, &lng, &lat);
  mouse(wxEVT_LEFT_DOWN, 10, 10, true);
  m_nowMs += 50;
  mouse(wxEVT_MOTION, 10, 10, true);  // the first motion only starts the drag
  m_nowMs += 50;
  mouse(wxEVT_MOTION, 20, 10, true);
  m.lngLatToScreenPosition(lng, lat, &x, &y);
  EXPECT_NEAR(x, 20.0, 0.05);
  EXPECT_NEAR(y, 10.0, 0.05);
  mouse(wxEVT_LEFT_UP, 20, 10);
  EXPECT_TRUE(m.isAnimating());  // 10 px in 50 ms: a fling of 200 px/s

  m.cancelCameraAnimation();
  mouse(wxEVT_LEFT_DOWN, 50, 50, true);
  mouse(wxEVT_LEFT_UP, 50, 50);
  EXPECT_FALSE(m.isAnimating());  // a click throws nothing

  mouse(wxEVT_LEFT_DOWN, 50, 50, true);
  m_nowMs += 20;
  mouse(wxEVT_MOTION, 50, 50, true);
  mouse(wxEVT_MOTION, 90, 50, true);  // the same millisecond: no speed to throw with
  mouse(wxEVT_LEFT_UP, 90, 50);
  EXPECT_FALSE(m.isAnimating());
}

TEST_F(tCanvasTest, RightDragTiltsAndTurnsMiddleDragZooms) {
  Tangram::Map& m = map();
  m.setZoom(8.0f);
  m.setTilt(1.0f);
  mouse(wxEVT_MOTION, 200, 100);  // sets the previous position
  mouse(wxEVT_MOTION, 200, 200, false, true);
  EXPECT_NEAR(m.getTilt(), 1.0 - 0.2 * M_PI, 1e-5);
  mouse(wxEVT_MOTION, 200, 300, false, true);
  EXPECT_EQ(m.getTilt(), 0.0f);
  mouse(wxEVT_MOTION, 200, 0, false, true);
  EXPECT_NEAR(m.getTilt(), 1.3613568f, 1e-6);
  mouse(wxEVT_MOTION, 150, 0, false, true);
  EXPECT_NEAR(m.getRotation(), 0.5f, 1e-5);

  mouse(wxEVT_MIDDLE_DOWN, 150, 120);
  mouse(wxEVT_MOTION, 150, 120, false, false, true);  // the first middle drag of the process anchors
  const float zoom = m.getZoom();
  mouse(wxEVT_MOTION, 150, 110, false, false, true);
  EXPECT_NEAR(m.getZoom(), zoom + std::log2(1.1), 1e-5);
}

TEST_F(tCanvasTest, DrawsCoastsAndBordersWithoutGlErrors) {
  Tangram::Map& m = map();
  m.setPosition(-2.0, 41.0);
  m.setZoom(5.0f);
  double landX = 0, landY = 0, seaX = 0, seaY = 0;
  ASSERT_TRUE(m.lngLatToScreenPosition(-3.7, 40.4, &landX, &landY));  // Madrid
  ASSERT_TRUE(m.lngLatToScreenPosition(-12.0, 38.5, &seaX, &seaY));   // the Atlantic, off the graticule
  // Going north from Spain into France a line of pixels crosses the border.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  m.lngLatToScreenPosition(1.0, 41.6, &x0, &y0);
  m.lngLatToScreenPosition(1.0, 43.8, &x1, &y1);
  auto borderPixels = [&] {
    int n = 0;
    for (double y = y1; y <= y0; y += 1.0) n += near(m_canvas->pixel(x0, y), kBorder, 24) ? 1 : 0;
    return n;
  };
  m_canvas->Refresh();
  // Frames follow as the world base's tiles finish.
  EXPECT_TRUE(pumpUntil([&] {
    return near(m_canvas->pixel(landX, landY), kLand) && near(m_canvas->pixel(seaX, seaY), kSea) && borderPixels() > 0;
  }));
  EXPECT_TRUE(near(m_canvas->pixel(landX, landY), kLand)) << std::hex << m_canvas->pixel(landX, landY);
  EXPECT_TRUE(near(m_canvas->pixel(seaX, seaY), kSea)) << std::hex << m_canvas->pixel(seaX, seaY);
  EXPECT_GT(borderPixels(), 0);
  EXPECT_TRUE(m_canvas->m_glErrors.empty()) << m_canvas->m_glErrors.front();
}

// The island fixture (osmium + tilemaker): a lake whose hole is an island with a town.
TEST_F(tCanvasTest, DrawsTheTilesOfAnMBTilesFile) {
  Tangram::Map& m = map();
  m.setMBTiles("osm", TRAVONEL_ISLAND_MBTILES);
  m.setPosition(10.05, 54.03);
  m.setZoom(12.0f);
  struct Probe {
    const char* what;
    double lng, lat;
    uint32_t colour;
  };
  const Probe kProbes[] = {
      {"lake", 10.02, 54.05, kSea},
      {"island", 10.035, 54.022, kLand},
      {"residential area", 10.052, 54.0285, kResidential},
      {"primary road", 10.05, 54.03, kMajorRoad},
  };
  auto allThere = [&] {
    for (const auto& p : kProbes) {
      double x = 0, y = 0;
      m.lngLatToScreenPosition(p.lng, p.lat, &x, &y);
      if (!near(m_canvas->pixel(x, y), p.colour, 4)) return false;
    }
    return true;
  };
  m_canvas->Refresh();
  EXPECT_TRUE(pumpUntil(allThere));
  for (const auto& p : kProbes) {
    double x = 0, y = 0;
    EXPECT_TRUE(m.lngLatToScreenPosition(p.lng, p.lat, &x, &y)) << p.what;
    EXPECT_TRUE(near(m_canvas->pixel(x, y), p.colour, 4)) << p.what << ": " << std::hex << m_canvas->pixel(x, y);
  }
  EXPECT_TRUE(m_canvas->m_glErrors.empty());
}

TEST_F(tCanvasTest, AClosedCanvasDrawsNoMore) {
  map();
  pumpPending();
  wxCloseEvent close(wxEVT_CLOSE_WINDOW, m_canvas->GetId());
  m_canvas->GetEventHandler()->ProcessEvent(close);
  const int frames = m_canvas->m_frames;
  m_canvas->Refresh();
  m_canvas->Update();
  pumpPending();
  EXPECT_EQ(m_canvas->m_frames, frames);
}

}  // namespace
