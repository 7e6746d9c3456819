// The scene reader: the shipped scene, updates on top of a scene, values it refuses.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "map/log_capture.h"
#include "scene.h"
#include "tangram/test_platform.h"

using namespace Tangram;

namespace {

std::string shippedScene() {
  std::ifstream in(nTestMap::sourcePath("tangram/refill-zinc.yaml"));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SceneRead, ShippedScene) {
  tScene scene;
  std::string error;
  ASSERT_TRUE(sceneRead(shippedScene(), "file:///opt/map/tangram/refill-zinc.yaml", {}, scene, error)) << error;
  EXPECT_TRUE(scene.hasPosition);
  EXPECT_EQ(scene.world.dataDir, "/opt/map/tangram/world");
  ASSERT_EQ(scene.sources.size(), 1u);
  EXPECT_EQ(scene.sources[0].name, "osm");
  EXPECT_EQ(scene.sources[0].maxZoom, 14);
  EXPECT_TRUE(scene.sources[0].url.empty());  // no service named: nothing is fetched
  const std::string layers[] = {"water", "transportation", "boundary", "landuse"};
  for (const auto& layer : layers) {
    SCOPED_TRACE(layer);
    EXPECT_TRUE(std::any_of(scene.layers.begin(), scene.layers.end(), [&](const tLayerStyle& s) { return s.layer == layer; }));
  }
}

TEST(SceneRead, UpdatesKeyAndMBTiles) {
  const std::string text = R"(
global: { sdk_mapzen_api_key: '' }
sources:
  osm:
    url: https://tiles.test/{z}/{x}/{y}.pbf
    url_params: { key: global.sdk_mapzen_api_key, v: 2 }
)";
  tScene scene;
  std::string error;
  ASSERT_TRUE(sceneRead(text, "file:///m/s.yaml",
                        {{"global.sdk_mapzen_api_key", "k&y 1"}, {"sources.osm.mbtiles", "tiles/region.mbtiles"}},
                        scene, error))
      << error;
  ASSERT_EQ(scene.sources.size(), 1u);
  EXPECT_EQ(scene.sources[0].url, "https://tiles.test/{z}/{x}/{y}.pbf?key=k%26y%201&v=2");
  EXPECT_EQ(scene.sources[0].mbtiles, "/m/tiles/region.mbtiles");
}

TEST(SceneRead, StylesAndFilters) {
  const std::string text = R"(
scene: { background: { color: '#102030' } }
layers:
  roads:
    data: { source: osm, layer: transportation }
    filter: { class: [primary, trunk], $zoom: { min: 8 } }
    draw:
      lines: { order: 4, color: [1, 0.5, 0], width: [[10, 2px], [14, 6px]] }
  broken:
    data: { source: osm, layer: water }
    draw: { polygons: { color: 'blue' } }
)";
  tScene scene;
  std::string error;
  ASSERT_TRUE(sceneRead(text, "file:///s.yaml", {}, scene, error)) << error;
  EXPECT_NEAR(scene.background.g, 0x20 / 255.0, 1e-6);
  ASSERT_EQ(scene.layers.size(), 1u);  // a colour it cannot read draws nothing
  const tLayerStyle& roads = scene.layers[0];
  EXPECT_TRUE(roads.lines);
  EXPECT_FALSE(roads.polygons);
  EXPECT_EQ(roads.lineOrder, 4);
  EXPECT_FLOAT_EQ(roads.width.at(12.0f), 4.0f);
  EXPECT_FLOAT_EQ(roads.width.at(20.0f), 6.0f);
  EXPECT_EQ(roads.filter.anyOf.at("class").size(), 2u);
  EXPECT_FLOAT_EQ(roads.filter.minZoom, 8.0f);
  EXPECT_EQ(roads.stroke.packed(), 0xff0080ffu);
}

TEST(SceneRead, NumbersPastIntAreClamped) {
  struct Case {
    const char* name;
    const char* zooms;  // of source osm
    const char* orderText;  // of both draw rules
    int minZoom, maxZoom, order;
  };
  const Case kCases[] = {
      {"within range", "min_zoom: 2, max_zoom: 12", "5", 2, 12, 5},
      {"far past int", "min_zoom: -1e10, max_zoom: 1e10", "3e9", 0, 22, 1000000},
      {"far below int", "min_zoom: 1e300, max_zoom: -3e9", "-3e9", 22, 22, -1000000},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("sources: { osm: { url: 'http://t.test/{z}/{x}/{y}', ") + c.zooms +
                             " } }\nlayers: { water: { data: { source: osm }, draw: { polygons: { color: '#00f', order: " +
                             c.orderText + " }, lines: { color: '#00f', width: 1, order: " + c.orderText + " } } } }\n";
    tScene scene;
    std::string error;
    ASSERT_TRUE(sceneRead(text, "file:///s.yaml", {}, scene, error)) << error;
    ASSERT_EQ(scene.sources.size(), 1u);
    EXPECT_EQ(scene.sources[0].minZoom, c.minZoom);
    EXPECT_EQ(scene.sources[0].maxZoom, c.maxZoom);
    ASSERT_EQ(scene.layers.size(), 1u);
    EXPECT_EQ(scene.layers[0].polygonOrder, c.order);
    EXPECT_EQ(scene.layers[0].lineOrder, c.order);
  }
}

TEST(SceneRead, BadScenesAreRefused) {
  const char* kCases[] = {"", "[1, 2]", "a: [", "scene: 3\nscene: {", "camera: { position: 5 }\nscene: [x]\nlayers: 4"};
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    tScene scene;
    std::string error;
    const bool ok = sceneRead(text, "file:///s.yaml", {}, scene, error);
    if (ok) {
      EXPECT_TRUE(scene.layers.empty());  // odd but valid YAML reads as an empty style
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  tScene scene;
  std::string error;
  EXPECT_FALSE(sceneRead("a: [", "file:///s.yaml", {}, scene, error));
}

}  // namespace

namespace {

TEST(MapScene, ABrokenSceneIsLoggedOnceAndTheMapGoesOn) {
  const std::string dir = ::testing::TempDir();
  const std::string good = dir + "/good_scene.yaml", bad = dir + "/bad_scene.yaml";
  std::ofstream(good) << "scene: { background: { color: '#123456' } }\ncamera: { position: [7.5, 46.5], zoom: 9 }\n";
  std::ofstream(bad) << "scene: { background: [\n";
  auto platform = std::make_shared<nTestMap::tTestPlatform>();
  Tangram::Map map(platform);
  map.loadSceneAsync("file://" + good, true);
  ASSERT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  EXPECT_FLOAT_EQ(map.getZoom(), 9.0f);

  nTestMap::clearLog();
  map.loadSceneAsync("file://" + bad, true);
  ASSERT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  EXPECT_EQ(nTestMap::countLogged("not loaded"), 1u);
  EXPECT_FLOAT_EQ(map.getZoom(), 9.0f);  // the view and the scene it had stay
  // One list named by every key of every layer's filter: 4 × 200 copies of 20,000 values.
  const std::string aliased = dir + "/aliased_scene.yaml";
  {
    std::ofstream out(aliased);
    out << "lists:\n  classes: &classes [";
    for (int i = 0; i < 20000; ++i) out << (i ? "," : "") << i;
    out << "]\nlayers:\n";
    for (int layer = 0; layer < 4; ++layer) {
      out << "  l" << layer << ":\n    draw: { polygons: { color: '#00f' } }\n    filter:\n";
      for (int key = 0; key < 200; ++key) out << "      k" << key << ": *classes\n";
    }
  }
  map.loadSceneAsync("file://" + aliased, true);
  ASSERT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  EXPECT_EQ(nTestMap::countLogged("not loaded: the layers' filters list more than 65536 values"), 1u);
  EXPECT_EQ(nTestMap::countLogged("not loaded"), 2u);
  map.loadSceneAsync("file://" + dir + "/missing.yaml", true);
  ASSERT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  EXPECT_EQ(nTestMap::countLogged("not loaded"), 3u);
}

}  // namespace
