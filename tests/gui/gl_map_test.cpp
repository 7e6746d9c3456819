// The map view in the running application, read back from the screen: aircraft drawn over
// the map, the table's selection in red with the map moving to it, the pointer's position
// and highlight, picking the receiver's position on the ground, Reset view, the frame-rate
// cap, the status bar and the 3D mouse.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/simplebook.h>
#include <wx/slider.h>
#include <wx/statusbr.h>

#include "app_events.h"
#include "data_sources/data_source_file.h"
#include "gfx/support/aircraft_report.h"
#include "gl_map.h"
#include "gui_harness.h"
#include "main_frame.h"
#include "mouse3d/mouse3d.h"
#include "plane_data.h"
#include "tangram/map.h"
#include "trafficgen.h"
#include "ui/adsb_table.h"
#include "ui/ribbon.h"
#include "ui/tab_map.h"

using nGuiTest::readFile;
using nGuiTest::pumpUntil;

namespace {

constexpr double kLat = 46.0;
constexpr double kLon = 14.5;
constexpr float kZoom = 10.0f;
constexpr uint32_t kFirst = 0x3C6586;
constexpr uint32_t kSecond = 0x4B1805;

void hear(uint32_t icao, double lat, double lon, double track, tTimePoint t) {
  g_cPlaneDataManager.insertFrame(nTestGfx::aircraftReport(icao, lat, lon, 1000, track, 12.5), t);
}

class tGlMapTest : public tAppTest {
 protected:
  void SetUp() override {
    g_cPlaneDataManager.clear();
    g_cPlaneDataManager.clearOverridePosition();
    tAppTest::SetUp();
    m_tab = dynamic_cast<tTabMap*>(wxWindow::FindWindowById(nApp::kIdMapTab));
    ASSERT_NE(m_tab, nullptr);
    m_view = m_tab->mapView();
    ASSERT_EQ(m_view, wxWindow::FindWindowById(nApp::kIdMapView));
    auto* book = dynamic_cast<wxSimplebook*>(m_tab->GetParent());
    book->ChangeSelection(static_cast<size_t>(book->FindPage(m_tab)));
    ASSERT_TRUE(pumpUntil([this] {
      return m_view->GetMap() != nullptr && m_view->overlay().isInitialised() && m_view->framesDrawn() > 2;
    }));
    m_map = m_view->GetMap();
  }
  void TearDown() override {
    tAppTest::TearDown();
    g_cPlaneDataManager.clear();
    g_cPlaneDataManager.clearOverridePosition();
  }

  // Two aircraft a little apart, heard twice each; the table lists them once it refreshes.
  void twoAircraft() {
    const tTimePoint now = std::chrono::system_clock::now();
    hear(kFirst, kLat, kLon, 90, now - std::chrono::seconds(2));
    hear(kSecond, kLat + 0.05, kLon + 0.1, 0, now - std::chrono::seconds(2));
    hear(kFirst, kLat, kLon, 90, now - std::chrono::seconds(1));
    hear(kSecond, kLat + 0.05, kLon + 0.1, 0, now - std::chrono::seconds(1));
    auto* table = dynamic_cast<tAdsbTable*>(wxWindow::FindWindowById(nApp::kIdAdsbTable));
    ASSERT_TRUE(pumpUntil([table] { return table->GetItemCount() == 2; }));
  }
  // Waits until the map has eased to (lat, lon) and drawn a few frames there.
  bool settleAt(double lat, double lon) {
    const bool there = pumpUntil([&] {
      double x = 0, y = 0;
      m_map->getPosition(x, y);
      return std::abs(x - lon) < 1e-4 && std::abs(y - lat) < 1e-4 && !m_map->isAnimating();
    });
    const int frames = m_view->framesDrawn();
    return there && pumpUntil([&] { return m_view->framesDrawn() > frames + 3; });
  }
  wxPoint screenOf(double lat, double lon) {
    double x = 0, y = 0;
    m_map->lngLatToScreenPosition(lon, lat, &x, &y);
    return wxPoint(static_cast<int>(x), static_cast<int>(y));
  }
  wxImage grab() { return nGuiTest::grabScreen(m_view); }
  static int countNear(wxImage const& image, wxPoint at, int r, int g, int b, int radius = 12) {
    int count = 0;
    for (int y = at.y - radius; y <= at.y + radius; ++y) {
      for (int x = at.x - radius; x <= at.x + radius; ++x) {
        if (x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight()) continue;
        if (std::abs(image.GetRed(x, y) - r) <= 6 && std::abs(image.GetGreen(x, y) - g) <= 6 &&
            std::abs(image.GetBlue(x, y) - b) <= 6) {
          ++count;
        }
      }
    }
    return count;
  }
  wxString status(int field) const { return frame()->GetStatusBar()->GetStatusText(field); }
  void mouse(wxEventType type, wxPoint at) {
    wxMouseEvent event(type);
    event.SetEventObject(m_view);
    event.SetPosition(at);
    event.m_leftDown = type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK;
    m_view->GetEventHandler()->ProcessEvent(event);
  }
  tAdsbTable* table() const { return dynamic_cast<tAdsbTable*>(wxWindow::FindWindowById(nApp::kIdAdsbTable)); }

  tTabMap* m_tab = nullptr;
  tGlMap* m_view = nullptr;
  Tangram::Map* m_map = nullptr;
};

TEST_F(tGlMapTest, AircraftOverTheMapAndTheSelectionInRed) {
  m_map->setZoom(kZoom);
  twoAircraft();
  // The map centres once, on the first aircraft.
  ASSERT_TRUE(settleAt(kLat, kLon));
  wxImage shown = grab();
  const wxPoint second = screenOf(kLat + 0.05, kLon + 0.1);
  EXPECT_GT(countNear(shown, second, 255, 191, 0), 5) << "amber at " << second.x << "," << second.y;
  EXPECT_GT(countNear(shown, second, 0, 0, 0), 5);  // its outline
  EXPECT_EQ(countNear(shown, second, 255, 26, 0), 0);

  // Selecting its row makes it red and moves the map to it.
  table()->selectPlane(static_cast<int>(kSecond));
  ASSERT_TRUE(settleAt(kLat + 0.05, kLon + 0.1));
  shown = grab();
  if (const char* folder = std::getenv("TRAVONEL_TEST_PICTURES")) {
    shown.SaveFile(std::string(folder) + "/map-selected.png", wxBITMAP_TYPE_PNG);
  }
  const wxPoint centre = screenOf(kLat + 0.05, kLon + 0.1);
  EXPECT_NEAR(centre.x, m_view->GetClientSize().x / 2, 2);
  EXPECT_GT(countNear(shown, centre, 255, 26, 0), 5);
  EXPECT_EQ(readFile(logPath()).find("GL Error"), std::string::npos);
}

TEST_F(tGlMapTest, PointerShowsItsPositionHighlightsAndDoubleClickSelects) {
  m_map->setZoom(kZoom);
  twoAircraft();
  ASSERT_TRUE(settleAt(kLat, kLon));
  const wxPoint second = screenOf(kLat + 0.05, kLon + 0.1);
  mouse(wxEVT_MOTION, second + wxPoint(3, 0));
  EXPECT_TRUE(status(1).StartsWith("Cursor lat/lon: 46.05")) << status(1);
  EXPECT_EQ(table()->getHighlightedPlane(), static_cast<int>(kSecond));
  mouse(wxEVT_MOTION, screenOf(kLat, kLon));
  EXPECT_EQ(table()->getHighlightedPlane(), static_cast<int>(kFirst));
  mouse(wxEVT_LEFT_DCLICK, second);
  EXPECT_EQ(table()->getSelectedPlane(), static_cast<int>(kSecond));
}

TEST_F(tGlMapTest, PickingPutsTheOverridePositionOnTheGround) {
  m_map->setZoom(kZoom);
  m_map->setPosition(kLon, kLat);
  ASSERT_TRUE(settleAt(kLat, kLon));
  m_tab->pickPositionStart();
  EXPECT_TRUE(m_view->isPickMode());

  // Steeply tilted, the top of the view is sky: a click there is not taken.
  m_map->setTilt(static_cast<float>(kMaxTiltRad));
  ASSERT_TRUE(pumpUntil([&] { return !m_map->isAnimating(); }));
  mouse(wxEVT_LEFT_DOWN, wxPoint(m_view->GetClientSize().x / 2, 1));
  EXPECT_TRUE(m_view->isPickMode());
  EXPECT_EQ(g_cPlaneDataManager.getRefPos().latLon.lat, 0.0);

  m_map->setTilt(0.0f);
  const wxPoint at(m_view->GetClientSize().x / 3, m_view->GetClientSize().y / 3);
  double lon = 0, lat = 0;
  ASSERT_TRUE(m_map->screenPositionToLngLat(at.x, at.y, &lon, &lat));
  mouse(wxEVT_LEFT_DOWN, at);
  EXPECT_FALSE(m_view->isPickMode());
  const tLngLatAlt picked = g_cPlaneDataManager.getRefPos();
  EXPECT_NEAR(picked.latLon.lat, lat, 1e-9);
  EXPECT_NEAR(picked.latLon.lon, lon, 1e-9);
  EXPECT_EQ(picked.alt, 0.0);
  // The next report's distance is from the picked point.
  hear(kFirst, lat, lon + 0.1, 90, std::chrono::system_clock::now());
  EXPECT_NEAR(g_cPlaneDataManager.getLatestPlaneData(kFirst).frame.dst,
              nApp::tLatLon(lat, lon).flatDistanceFrom(nApp::tLatLon(lat, lon + 0.1)) / 1000.0, 1e-6);
}

TEST_F(tGlMapTest, ResetViewTurnsTheMapNorthUpAndFlat) {
  m_map->setRotation(1.0f);
  m_map->setTilt(0.5f);
  ASSERT_TRUE(clickRibbonButton(nApp::kIdBtnResetView));
  EXPECT_TRUE(pumpUntil([&] {
    return std::abs(m_map->getRotation()) < 1e-4 && std::abs(m_map->getTilt()) < 1e-4 && !m_map->isAnimating();
  }));
}

TEST_F(tGlMapTest, FrameRateCapAndStatusBar) {
  EXPECT_TRUE(m_view->setMaxFps(15));
  EXPECT_FALSE(m_view->setMaxFps(0));  // the frame timer divides by it
  EXPECT_FALSE(m_view->setMaxFps(-3));
  EXPECT_EQ(m_view->getMaxFps(), 15);
  EXPECT_TRUE(pumpUntil([&] { return status(2).StartsWith("Map draw FPS: "); }));
}

TEST_F(tGlMapTest, APlayedFileRunsTheDisplayClockAtTheSliderSpeed) {
  _tTrafficScenario scenario;
  scenario.aircraft = 5;
  scenario.seconds = 600;
  scenario.format = tTrafficFormat::kText;
  const std::string path = home() + "/traffic.kvl";
  std::ofstream(path, std::ios::binary) << trafficgenLog(scenario);
  auto* speed = dynamic_cast<wxSlider*>(wxWindow::FindWindowById(nApp::kIdPlaybackSpeedSlider));
  speed->SetValue(7);
  auto source = std::make_shared<tDataSourceFile>(wxString(path), 7.0);
  frame()->setDataSource(source);
  source->setState(tDataSourceBase::kRun);
  tMapOverlay::tInput input = m_view->frameInput();
  EXPECT_EQ(input.source, tClockSource::kFile);
  EXPECT_EQ(input.speed, 7u);
  EXPECT_FALSE(input.paused);
  EXPECT_TRUE(input.showTrajectories);
  // The aircraft show, with their trails, and the map centres on them.
  ASSERT_TRUE(pumpUntil([&] { return m_view->overlay().planesDrawn().size() == 5; }));
  ASSERT_TRUE(pumpUntil([&] { return m_view->overlay().trajectories().size() == 5; }));
  EXPECT_TRUE(m_view->overlay().isCentred());

  // Paused, the display time is the store's update time.
  source->setState(tDataSourceBase::kPause);
  ASSERT_TRUE(pumpUntil([&] { return m_view->frameInput().paused; }));
  const int frames = m_view->framesDrawn();
  ASSERT_TRUE(pumpUntil([&] { return m_view->framesDrawn() > frames + 2; }));
  EXPECT_EQ(m_view->overlay().displayTime(), g_cPlaneDataManager.getUpdateTime());

  // Stopped, the trails are dropped and nothing is current.
  source->setState(tDataSourceBase::kStop);
  EXPECT_TRUE(pumpUntil([&] {
    return m_view->overlay().trajectories().empty() && m_view->overlay().planesDrawn().empty();
  }));
  frame()->removeDataSource();
  EXPECT_EQ(m_view->frameInput().source, tClockSource::kNone);
}

TEST_F(tGlMapTest, ThreeDMouse) {
  m_view->set3dMouseBackend(nMouse3d::makeNullBackend());
  EXPECT_TRUE(pumpUntil([&] { return status(3) == "3D mouse: drivers not found"; }));

  // A driver that fails is said once, not every second.
  m_view->set3dMouseBackend(std::make_unique<nMouse3d::tInjectBackend>(
      nMouse3d::tOpenStatus{nMouse3d::tOpenResult::kInitFailed, 7, "no way"}));
  EXPECT_FALSE(m_view->setup3dMouse());
  EXPECT_FALSE(m_view->setup3dMouse());
  const std::string log = readFile(logPath());
  const size_t first = log.find("SiInitialize() failed: (7) 'no way'");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("SiInitialize() failed", first + 1), std::string::npos);

  auto owned = std::make_unique<nMouse3d::tInjectBackend>();
  nMouse3d::tInjectBackend* device = owned.get();
  m_view->set3dMouseBackend(std::move(owned));
  ASSERT_TRUE(pumpUntil([&] { return m_view->is3dMouseOpen(); }));
  EXPECT_EQ(status(3), "3D mouse: drivers initialized");
  EXPECT_EQ(device->appName(), "Travonel");
  const float before = m_map->getRotation();
  device->inject({{0, 0, 0, 0, 100, 0}, 16});  // turns the map by 0.0128 rad
  ASSERT_TRUE(pumpUntil([&] { return device->pending() == 0; }));
  EXPECT_NEAR(m_map->getRotation(), before + 0.0128f, 1e-5);
  // A backend that lets its device go by itself is opened again.
  device->drop();
  ASSERT_TRUE(pumpUntil([&] { return device->opens() == 2 && m_view->is3dMouseOpen(); }));
  m_view->close3dMouse();
  EXPECT_EQ(device->closes(), 1);
  EXPECT_NE(readFile(logPath()).find("Closed 3D mouse"), std::string::npos);
}

}  // namespace
