// Whole overlay frames on a real GL context over a Web Mercator camera, with the aircraft
// from a store of the test's own: models and their colours, disks, the receiver, labels,
// the 5 s rule, trajectories and their resets, centring, and a clean GL state and log.
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <string>

#include "aircraft_report.h"
#include "gfx/gl_helpers.h"
#include "gfx/map_overlay.h"
#include "gl_fixture.h"
#include "mercator_camera.h"

namespace {

::testing::Environment* const s_wxEnv = ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

using namespace std::chrono_literals;

constexpr double kLng = 8.5;
constexpr double kLat = 47.4;
constexpr double kZoom = 10.0;
const tTimePoint kUpdate = tTimePoint(1'700'000'000s);
const tTimePoint kWall = tTimePoint(1'800'000'000s);

tProtoFrame report(uint32_t icao, double lat, double lon, double altFeet, double track) {
  return nTestGfx::aircraftReport(icao, lat, lon, altFeet, track, 3.5);
}

class tOverlayTest : public tGlTest {
 protected:
  void SetUp() override {
    tGlTest::SetUp();
    m_overlay = std::make_unique<tMapOverlay>(m_store);
    m_overlay->initGl(kWidth, kHeight);
    ASSERT_TRUE(m_overlay->isInitialised());
    ASSERT_TRUE(m_overlay->textOverlay()->isValid());
    m_input.wallNow = kWall;
    m_input.source = tClockSource::kLive;
  }
  void TearDown() override {
    m_overlay.reset();
    tGlTest::TearDown();
  }
  // Two reports, a second apart, the newer at `t`: the store lists aircraft with two points.
  // The store stamps a report with its update time when that is later: add in time order.
  void add(tProtoFrame const& f, tTimePoint t) {
    tProtoFrame older = f;
    m_store.insertFrame(std::move(older), t - 1s);
    tProtoFrame newer = f;
    m_store.insertFrame(std::move(newer), t);
  }
  void frame() {
    m_gl->clear(1, 1, 1);
    m_overlay->drawFrame(m_input, m_camera);
  }
  // The store lists a point only at display times after it: a first frame sees the update,
  // the next one, a little later, shows every report of it.
  void frameAfterUpdate() {
    frame();
    m_input.wallNow += 100ms;
    frame();
  }
  glm::ivec2 screenOf(double lat, double lng, double altFeet = 0.0) {
    double x = 0, y = 0;
    m_camera.lngLatAltToScreen(lng, lat, altFeet * 0.3048, x, y);
    return {static_cast<int>(x), static_cast<int>(y)};
  }
  // How many pixels of a colour lie within `radius` of a point.
  int countNear(glm::ivec2 at, int r, int g, int b, int radius = 6) {
    int count = 0;
    for (int y = at.y - radius; y <= at.y + radius; ++y) {
      for (int x = at.x - radius; x <= at.x + radius; ++x) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight && near(pixel(x, y), r, g, b, 3)) ++count;
      }
    }
    return count;
  }
  const tMapLabels::tPlaneLabel* label(long icao) {
    const auto& labels = m_overlay->labels()->labels();
    const auto it = labels.find(icao);
    return it == labels.end() ? nullptr : &it->second;
  }

  tPlaneDataManager m_store;
  tMercatorCamera m_camera{kWidth, kHeight, kLng, kLat, kZoom};
  tMapOverlay::tInput m_input;
  std::unique_ptr<tMapOverlay> m_overlay;
};

TEST_F(tOverlayTest, AircraftWithLabelsCentredOnIt) {
  add(report(0x4B1805, kLat, kLng, 0, 90), kUpdate);
  frame();
  snapshot("overlay-one");
  EXPECT_GT(countNear({kWidth / 2, kHeight / 2}, 255, 191, 0), 4);  // amber
  EXPECT_GT(countNear({kWidth / 2, kHeight / 2}, 0, 0, 0), 4);      // its outline
  const auto* l = label(0x4B1805);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->icao->text(), "<4B1805>");
  EXPECT_EQ(l->distance->text(), "3.50 km");
  EXPECT_FLOAT_EQ(l->icao->alpha(), 0.4f);
  EXPECT_EQ(l->icao->x(), kWidth / 2);
  EXPECT_EQ(l->icao->y(), kHeight / 2 - tMapLabels::kIcaoAbovePx);
  EXPECT_EQ(l->distance->y(), kHeight / 2 + tMapLabels::kDistanceBelowPx);
  // The address's ink above the model is centred on the aircraft.
  int left = kWidth, right = -1;
  for (int y = kHeight / 2 - 30; y < kHeight / 2 - 14; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const tRgba p = pixel(x, y);
      if (p.r == 255 && p.g == 255 && p.b == 255) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  ASSERT_GE(right, 0);
  EXPECT_NEAR((left + right + 1) / 2.0, kWidth / 2.0, 2.0);
  EXPECT_TRUE(errors().empty());
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tOverlayTest, ColoursDisksAndTheReceiver) {
  const double dLng = 0.12;  // about 60 pixels at zoom 10
  add(report(0x100001, kLat, kLng - dLng, 1000, 90), kUpdate);          // normal
  add(report(0x100002, kLat, kLng, 1000, 90), kUpdate);                 // selected
  add(report(0x100003, kLat, kLng + dLng, 1000, 90), kUpdate);          // highlighted
  add(report(0x100004, kLat + 0.08, kLng - dLng, 1000, NAN), kUpdate);  // no track: a disk
  m_store.setRefPosition(tLngLatAlt(kLat + 0.08, kLng + dLng, 0.0));
  m_input.selected = 0x100002;
  m_input.highlighted = 0x100003;
  m_input.showTrajectories = false;  // aircraft first shown between updates have none yet
  frameAfterUpdate();
  snapshot("overlay-colours");
  EXPECT_GT(countNear(screenOf(kLat, kLng - dLng, 1000), 255, 191, 0), 4);
  EXPECT_GT(countNear(screenOf(kLat, kLng, 1000), 255, 26, 0), 4);
  EXPECT_GT(countNear(screenOf(kLat, kLng + dLng, 1000), 143, 255, 0), 4);
  // The disk stands on the ground whatever the reported altitude, amber.
  EXPECT_GT(countNear(screenOf(kLat + 0.08, kLng - dLng), 255, 191, 0, 3), 12);
  EXPECT_GT(countNear(screenOf(kLat + 0.08, kLng + dLng), 56, 168, 56, 3), 12);
  // The emphasised aircraft's labels are opaque and on top: highlighted last.
  EXPECT_FLOAT_EQ(label(0x100002)->icao->alpha(), 1.0f);
  EXPECT_FLOAT_EQ(label(0x100003)->distance->alpha(), 1.0f);
  EXPECT_FLOAT_EQ(label(0x100001)->icao->alpha(), 0.4f);
  const auto& texts = m_overlay->textOverlay()->texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[texts.size() - 1], label(0x100003)->icao);
  EXPECT_EQ(texts[texts.size() - 2], label(0x100003)->distance);
  EXPECT_EQ(texts[texts.size() - 3], label(0x100002)->icao);
  EXPECT_EQ(texts[texts.size() - 4], label(0x100002)->distance);
  EXPECT_TRUE(errors().empty());
}

TEST_F(tOverlayTest, TheReceiverStandsAtItsAltitude) {
  // Tilted and close enough for an altitude to move a point on the screen.
  m_camera = tMercatorCamera(kWidth, kHeight, kLng, kLat, 12.0, 0.8);
  m_store.setRefPosition(tLngLatAlt(kLat, kLng, 5000.0));
  frame();
  snapshot("overlay-receiver");
  const glm::ivec2 up = screenOf(kLat, kLng, 5000.0);
  const glm::ivec2 ground = screenOf(kLat, kLng);
  ASSERT_GT(std::abs(up.y - ground.y), 20) << "too close to tell apart";
  EXPECT_GT(countNear(up, 56, 168, 56, 3), 12);
  EXPECT_EQ(countNear(ground, 56, 168, 56, 3), 0);
  // A receiver without a known altitude is not drawn.
  m_store.setRefPosition(tLngLatAlt(kLat, kLng, NAN));
  frame();
  EXPECT_EQ(countNear(up, 56, 168, 56, 10), 0);
  EXPECT_EQ(countNear(ground, 56, 168, 56, 10), 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(tOverlayTest, OnlyAircraftHeardWithinFiveSeconds) {
  add(report(0xA00003, kLat, kLng - 0.1, 1000, 90), kUpdate - 7s);
  add(report(0xA00002, kLat, kLng + 0.1, 1000, 90), kUpdate - 3s);
  add(report(0xA00001, kLat, kLng, 1000, 90), kUpdate);
  frame();
  EXPECT_NE(label(0xA00001), nullptr);
  EXPECT_NE(label(0xA00002), nullptr);
  EXPECT_EQ(label(0xA00003), nullptr);
  EXPECT_EQ(countNear(screenOf(kLat, kLng - 0.1, 1000), 255, 191, 0), 0);
  // Three seconds of wall time later (a live source runs in real time) the second one is
  // 6 s old: it is gone, and so is its label.
  m_input.wallNow = kWall + 3s;
  m_input.speed = 10;  // the slider is for playback: a live device ignores it
  frame();
  EXPECT_NE(label(0xA00001), nullptr);
  EXPECT_EQ(label(0xA00002), nullptr);
  EXPECT_EQ(m_overlay->textOverlay()->texts().size(), 2u);
  EXPECT_EQ(countNear(screenOf(kLat, kLng + 0.1, 1000), 255, 191, 0), 0);
  EXPECT_EQ(m_overlay->displayTime(), kUpdate + 3s);
}

TEST_F(tOverlayTest, LabelsOffTheScreenAreHidden) {
  add(report(0xB00001, kLat, kLng + 2.0, 1000, 90), kUpdate);  // far east of the view
  frame();
  const auto* l = label(0xB00001);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->icao->alpha(), 0.0f);
  EXPECT_EQ(l->distance->alpha(), 0.0f);
  EXPECT_TRUE(errors().empty());
}

TEST_F(tOverlayTest, TrajectoriesFollowTheStoreAndReset) {
  for (int s = 0; s < 20; ++s) {
    m_store.insertFrame(report(0xC00001, kLat, kLng - 0.1 + s * 0.005, 1000, 90), kUpdate - 20s + std::chrono::seconds(s));
  }
  frame();
  snapshot("overlay-trajectory");
  ASSERT_EQ(m_overlay->trajectories().count(0xC00001), 1u);
  EXPECT_EQ(m_overlay->trajectories().at(0xC00001)->points().size(), 20u);
  // The newest part of the trail, just behind the aircraft, is dark.
  const glm::ivec2 behind = screenOf(kLat, kLng - 0.1 + 17 * 0.005, 1000);
  EXPECT_GT(countNear(behind, 0, 0, 0, 1) + countNear(behind, 20, 20, 20, 1), 0);
  EXPECT_TRUE(m_overlay->isCentred());
  EXPECT_EQ(m_camera.easeCount(), 1);

  // Without the check box nothing is brought up to date or drawn.
  m_input.showTrajectories = false;
  m_store.insertFrame(report(0xC00001, kLat, kLng, 1000, 90), kUpdate + 1s);
  frame();
  EXPECT_EQ(m_overlay->trajectories().at(0xC00001)->points().size(), 20u);
  m_input.showTrajectories = true;
  frame();
  EXPECT_EQ(m_overlay->trajectories().at(0xC00001)->points().size(), 21u);

  // A stopped source drops them and re-arms the centring, at every frame.
  m_input.stopped = true;
  frame();
  EXPECT_TRUE(m_overlay->trajectories().empty());
  EXPECT_FALSE(m_overlay->isCentred());
  // Started again, nothing counts as current until the store updates.
  m_input.stopped = false;
  frame();
  EXPECT_EQ(m_camera.easeCount(), 1);
  m_store.insertFrame(report(0xC00001, kLat, kLng, 1000, 90), kUpdate + 2s);
  frame();
  EXPECT_EQ(m_camera.easeCount(), 2);

  // A store that goes back in time (another file played) starts them over.
  frame();
  EXPECT_FALSE(m_overlay->trajectories().empty());
  m_store.clear();
  add(report(0xC00002, kLat, kLng, 1000, 90), kUpdate - 100s);
  frame();
  EXPECT_TRUE(m_overlay->trajectories().empty());
  frame();
  EXPECT_EQ(m_overlay->trajectories().count(0xC00002), 1u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(tOverlayTest, ADisplayTimeAheadOfTheStoreKeepsTheTrajectories) {
  // Trails shown again while the display time runs on past the store's update time: they
  // are brought up to the store's time, so the next update, earlier than the display time,
  // is new data, not a store gone back in time.
  m_input.showTrajectories = false;
  add(report(0xF00001, kLat, kLng, 1000, 90), kUpdate);
  frame();
  m_input.wallNow = kWall + 2s;
  m_input.showTrajectories = true;
  frame();
  ASSERT_EQ(m_overlay->trajectories().count(0xF00001), 1u);
  m_store.insertFrame(report(0xF00001, kLat, kLng + 0.01, 1000, 90), kUpdate + 1s);
  m_input.wallNow = kWall + 2500ms;
  frame();
  ASSERT_EQ(m_overlay->trajectories().count(0xF00001), 1u);
  EXPECT_EQ(m_overlay->trajectories().at(0xF00001)->points().size(), 3u);
  EXPECT_EQ(m_camera.easeCount(), 1);  // centred once, not again
}

TEST_F(tOverlayTest, AMissingTrajectoryIsReportedOnce) {
  add(report(0xD00001, kLat, kLng, 1000, 90), kUpdate);
  frame();
  // A report older than the store's update time brings no newer data: the aircraft shows
  // without a trajectory until the next update.
  m_store.insertFrame(report(0xD00002, kLat, kLng + 0.1, 1000, 90), kUpdate - 3s);
  m_store.insertFrame(report(0xD00002, kLat, kLng + 0.1, 1000, 90), kUpdate - 2s);
  m_input.wallNow = kWall + 500ms;
  frame();
  m_input.wallNow = kWall + 900ms;
  frame();
  ASSERT_NE(label(0xD00002), nullptr);
  const std::vector<std::string> lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "No trajectory for icao D00002");
}

TEST_F(tOverlayTest, LeavesTheRenderersStateAsItWas) {
  add(report(0xE00001, kLat, kLng, 1000, 90), kUpdate);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ZERO);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  GLuint program = glCreateProgram();
  frame();
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
  GLint value = -1;
  glGetIntegerv(GL_CURRENT_PROGRAM, &value);
  EXPECT_EQ(value, 0);
  glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  EXPECT_EQ(value, GL_ONE);
  glDeleteProgram(program);
  EXPECT_FALSE(GL_HERE.isError());
}

}  // namespace
