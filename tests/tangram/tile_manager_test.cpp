// The tile pipeline with the shipped scene and world base: a view that keeps moving while
// its tiles load, a map dropped in the middle of loading or while its threads are stuck in
// files, and one repaint per finished tile.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tangram/map.h"
#include "tangram/test_platform.h"

namespace fs = std::filesystem;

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

// A FIFO that no one writes to holds whoever opens it for reading: no time limit, no stop
// flag reaches that call. Dropping the map must not wait for it; the thread held there ends
// by itself once let through, and touches nothing of the dropped map.
TEST(TilePipeline, AMapDroppedWhileItsThreadsAreStuckInFilesEndsAtOnce) {
  struct Case {
    const char* name;
    const char* fifo;     // in the scene's folder
    bool fifoAfterLoad;   // made once the scene and its file are in use, then a new view
  };
  const Case kCases[] = {
      {"the scene file, on the loader thread", "scene.yaml", false},
      {"an MBTiles file's journal, on a tile worker", "island.mbtiles-journal", true},
  };
  constexpr auto kGenerous = std::chrono::seconds(60);  // dropping the map takes a blink
  const fs::path dir = fs::temp_directory_path() / ("stuck_" + std::to_string(getpid()));
  std::thread([] {}).join();  // a sanitizer's own thread starts with the first one: not ours to count
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(TRAVONEL_ISLAND_MBTILES, dir / "island.mbtiles");
    const fs::path fifo = dir / c.fifo;
    if (!c.fifoAfterLoad) {
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    } else {
      std::ofstream(dir / "scene.yaml") << "camera: { position: [10.05, 54.03], zoom: 11 }\n"
                                           "sources:\n  osm: { mbtiles: island.mbtiles }\n"
                                           "layers:\n  water: { data: { source: osm, layer: water },"
                                           " draw: { polygons: { color: blue } } }\n";
    }
    const int threadsBefore = nTestMap::threadCount();
    auto platform = std::make_shared<nTestMap::tTestPlatform>();
    auto map = std::make_unique<Tangram::Map>(platform);
    map->resize(400, 300);
    map->loadSceneAsync("file://" + (dir / "scene.yaml").string(), true);
    if (c.fifoAfterLoad) {
      ASSERT_TRUE(nTestMap::updateUntil(*map, [&] { return map->getZoom() == 11.0f && !map->update(0.0f); }));
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      map->setZoom(12.0f);  // tiles not read yet
    }
    ASSERT_TRUE(nTestMap::updateUntil(*map, [] { return nTestMap::threadsWaitingOnAFifo() > 0; }));

    struct tDone {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
    };
    auto dropped = std::make_shared<tDone>();
    std::thread dropper([&map, dropped] {
      map.reset();
      std::lock_guard<std::mutex> lock(dropped->mutex);
      dropped->done = true;
      dropped->cv.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(dropped->mutex);
      EXPECT_TRUE(dropped->cv.wait_for(lock, kGenerous, [&] { return dropped->done; }))
          << "the map waits for its thread";
    }
    nTestMap::releaseFifo(fifo.string());  // also lets a map that waited end
    dropper.join();
    // What was left behind ends once it is let through.
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (nTestMap::threadCount() > threadsBefore && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(nTestMap::threadCount(), threadsBefore);
  }
  fs::remove_all(dir);
}

}  // namespace

#include <cmath>
#include <set>

#include "map/log_capture.h"
#include "tangram/mvt_writer.h"
#include "tile_manager.h"

namespace {

// A view of central Europe at this zoom.
Tangram::View europe(double zoom) {
  Tangram::View view(640, 480);
  const glm::dvec2 centre = Tangram::MapProjection::LonLatToMeters({10.0, 50.0});
  view.setPosition(centre.x, centre.y);
  view.setZoom(zoom);
  return view;
}

std::shared_ptr<Tangram::tScene> lakeScene(const std::string& url) {
  auto scene = std::make_shared<Tangram::tScene>();
  std::string error;
  EXPECT_TRUE(Tangram::sceneRead("sources: { osm: { url: '" + url + "', max_zoom: 14 } }\n"
                                 "layers: { water: { data: { source: osm, layer: water }, "
                                 "draw: { polygons: { color: '#0000ff' } } } }\n",
                                 "file:///s.yaml", {}, *scene, error))
      << error;
  return scene;
}

// Every tile is one lake over the whole tile; tiles finer than zoom 5 wait until released.
TEST(TileManager, CoarserTilesStandInWhileFinerOnesLoad) {
  std::string lake;
  {
    protozero::pbf_writer tile(lake);
    nTestMap::writeLayer(tile, "water", {{3, {{"class", "lake"}}, {{{0, 0}, {4096, 0}, {4096, 4096}, {0, 4096}}}}});
  }
  const nTestMap::tOwnTileCache cache;
  nTestMap::tTestPlatform platform;
  platform.serve([&](const std::string&) { return Tangram::UrlResponse{{lake.begin(), lake.end()}, nullptr}; });
  Tangram::tTileManager tiles(platform);
  tiles.setScene(lakeScene("http://tiles.test/{z}/{x}/{y}.pbf"));
  Tangram::View view = europe(5.2);
  auto settle = [&] { return nTestMap::updateUntil(tiles, view); };
  ASSERT_TRUE(settle());
  auto zoomsDrawn = [&] {
    std::set<int> zooms;
    // The scene has no world section, so its world base draws nothing: all are lakes.
    for (const auto& draw : tiles.drawList()) zooms.insert(draw.tile->id.z);
    return zooms;
  };
  EXPECT_EQ(zoomsDrawn(), std::set<int>({5}));

  platform.hold([](const std::string& url) { return url.find("tiles.test/7/") != std::string::npos; });
  view.setZoom(7.2);
  EXPECT_TRUE(tiles.update(view));  // still loading
  EXPECT_EQ(zoomsDrawn(), std::set<int>({5}));  // the loaded zoom-5 tiles stand in

  platform.releaseHeld();
  ASSERT_TRUE(settle());
  EXPECT_EQ(zoomsDrawn(), std::set<int>({7}));
  EXPECT_GT(tiles.cachedBytes(), 0u);
}

// A tile of one polygon whose 101 points' edges cross some 5000 times: too costly to fill.
std::string starTile() {
  std::vector<std::pair<int, int>> star;
  for (int i = 0; i < 101; ++i) {
    const double a = 2.0 * M_PI * i * 50 / 101;
    star.emplace_back(int(2048 + 2000 * std::cos(a)), int(2048 + 2000 * std::sin(a)));
  }
  std::string data;
  protozero::pbf_writer tile(data);
  nTestMap::writeLayer(tile, "water", {{3, {{"class", "lake"}}, {star}}});
  return data;
}

// Every tile of the view fails alike: the first is a warning that names the source, the
// others debug lines; the URL, which carries the key, is named by none.
TEST(TileManager, EachWayTilesFailIsAWarningOncePerSource) {
  const std::string star = starTile(), garbage(64, '\xff');
  struct Case {
    const char* name;
    Tangram::UrlResponse response;
    const char* line;
  };
  const Case kCases[] = {
      {"the service refuses the key", {{}, "HTTP status 403 (forbidden: check the API key)"},
       "not loaded: HTTP status 403 (forbidden: check the API key)"},
      {"no vector tiles", {{garbage.begin(), garbage.end()}, nullptr}, " skipped: "},
      {"tiles too costly to draw whole", {{star.begin(), star.end()}, nullptr},
       " partly drawn: polygons too costly to fill: 1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const nTestMap::tOwnTileCache cache;
    nTestMap::tTestPlatform platform;
    platform.serve([&](const std::string&) { return c.response; });
    nTestMap::clearLog();
    {
      Tangram::tTileManager tiles(platform);
      tiles.setScene(lakeScene("http://tiles.test/{z}/{x}/{y}.pbf?key=s3cret"));
      ASSERT_TRUE(nTestMap::updateUntil(tiles, europe(5.2)));
    }
    EXPECT_EQ(nTestMap::countWarnings(c.line), 1u);
    EXPECT_EQ(nTestMap::countWarnings("the first such tile of osm"), 1u);
    EXPECT_GT(nTestMap::countLogged(c.line), 1u) << "every tile fails";
    for (const auto& line : nTestMap::loggedLines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

}  // namespace
