// The tile pipeline with the shipped scene and world base: a view that keeps moving while
// its tiles load, a map dropped in the middle of loading, and one repaint per finished tile.
#include <gtest/gtest.h>

#include "tangram/map.h"
#include "tangram/test_platform.h"

namespace {

std::string shippedScene() { return "file://" + nTestMap::sourcePath("tangram/refill-zinc.yaml"); }

TEST(TilePipeline, AMovingViewSettlesAndAsksForFrames) {
  auto platform = std::make_shared<nTestMap::tTestPlatform>();
  Tangram::Map map(platform);
  map.resize(640, 480);
  map.loadSceneAsync(shippedScene(), true);
  ASSERT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  const int settled = platform->renders();
  EXPECT_GT(settled, 0);  // each finished tile asked for a frame

  // Zooming in, turning and tilting while tiles are still on their way.
  for (int i = 0; i < 120; ++i) {
    map.setZoom(4.0f + i * 0.05f);
    map.setRotation(i * 0.02f);
    map.setTilt(i % 40 * 0.03f);
    map.setPosition(8.0 + i * 0.01, 47.0);
    map.update(0.016f);
  }
  ASSERT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  EXPECT_GT(platform->renders(), settled);
  // Settled means settled: no frame is asked for without a change.
  const int idle = platform->renders();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(map.update(0.016f));
  EXPECT_EQ(platform->renders(), idle);
}

TEST(TilePipeline, AMapDroppedWhileLoading) {
  for (int round = 0; round < 5; ++round) {
    auto platform = std::make_shared<nTestMap::tTestPlatform>();
    auto map = std::make_unique<Tangram::Map>(platform);
    map->resize(800, 600);
    map->loadSceneAsync(shippedScene(), true);
    map->setZoom(float(5 + round));
    for (int i = 0; i < round * 3; ++i) map->update(0.016f);
    map.reset();  // workers, loader and pending tiles end with it
  }
}

}  // namespace
