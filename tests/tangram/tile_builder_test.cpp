// Tiles that cost far more to build than their size: outlines GLU takes minutes on, geometry
// that decodes into gigabytes, a build nobody wants any more. Each is bounded by a limit that
// is hit, with the rest of the tile drawn.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "map/log_capture.h"
#include "tangram/mbtiles.h"
#include "tangram/mvt_writer.h"
#include "tangram/test_platform.h"
#include "tile_builder.h"
#include "tile_manager.h"

using namespace Tangram;
using nTestMap::tFeatureSpec;

namespace {

using tRing = std::vector<std::pair<int, int>>;

// A star of n points (n odd) whose every edge crosses nearly every other: about n²/2 crossings.
tRing star(int n) {
  tRing ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * double(i) * (n / 2) / n;
    ring.emplace_back(int(std::lround(2048 + 2000 * std::cos(a))), int(std::lround(2048 + 2000 * std::sin(a))));
  }
  return ring;
}

// A simple polygon of n + 1 vertices (n a multiple of 4): teeth 2 units wide and 2 apart
// standing on a bar; every tooth turns the outline along both axes.
tRing comb(int n) {
  tRing ring;
  for (int x = 0; x < n; x += 4) ring.insert(ring.end(), {{x, 0}, {x, 4000}, {x + 2, 4000}, {x + 2, 0}});
  ring.back().second = -2;  // the last tooth reaches down to the bar's underside
  ring.emplace_back(0, -2);
  return ring;
}

// An outline that walks an n × n grid in steps of `step`: along every row, then along every
// column. It never crosses itself between its vertices, but touches itself at every grid point.
tRing gridWalk(int n, int step) {
  tRing ring;
  for (int y = 0; y <= n; ++y) {
    for (int i = 0; i <= n; ++i) ring.emplace_back((y % 2 == 0 ? i : n - i) * step, y * step);
  }
  const bool rightEnd = n % 2 == 0;  // where the last row ended
  for (int c = 0; c <= n; ++c) {
    const int x = rightEnd ? n - c : c;
    for (int i = 0; i <= n; ++i) ring.emplace_back(x * step, (c % 2 == 0 ? n - i : i) * step);
  }
  return ring;
}

const tRing kLake = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};

std::shared_ptr<tScene> waterScene() {
  auto scene = std::make_shared<tScene>();
  std::string error;
  EXPECT_TRUE(sceneRead(R"(
sources: { osm: { url: 'http://tiles.test/{z}/{x}/{y}.pbf', max_zoom: 14 } }
layers:
  water: { data: { source: osm, layer: water }, draw: { polygons: { color: '#0000ff' } } }
  river: { data: { source: osm, layer: waterway }, draw: { lines: { color: '#0000ff', width: 2px } } }
)", "file:///s.yaml", {}, *scene, error)) << error;
  return scene;
}

// One water layer of polygons with these outlines, in a grid fine enough for the comb.
std::string waterTile(const std::vector<tRing>& rings) {
  std::vector<tFeatureSpec> features;
  for (const tRing& ring : rings) features.push_back({3, {{"class", "lake"}}, {ring}});
  std::string data;
  protozero::pbf_writer tile(data);
  nTestMap::writeLayer(tile, "water", features, 1 << 16);
  return data;
}

TEST(TileBuild, OutlinesTooCostlyToFillAreLeftOut) {
  // GLU takes minutes on the star and the comb, seconds on the grid walk; the lake after
  // them is drawn.
  const std::string data = waterTile({star(2001), comb(40000), gridWalk(160, 16), kLake});
  tMvtTile tile;
  std::string error;
  ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error)) << error;
  tTessellator tessellator;
  tTileMesh mesh;
  const tTileSkips skips = tileBuild(tile, *waterScene(), "osm", 14, tessellator, mesh);
  EXPECT_EQ(skips.costlyPolygons, 3u);
  EXPECT_EQ(skips.text(), "polygons too costly to fill: 3");
  EXPECT_EQ(mesh.indices.size(), 6u);  // the lake's two triangles

  struct Case {
    const char* name;
    tRing ring;
    bool refused;
  };
  const Case kCases[] = {
      {"a star of 2001 points", star(2001), true},
      {"a star of 41 points", star(41), false},
      {"a comb of 40000 vertices", comb(40000), true},
      {"a comb of 400 vertices", comb(400), false},
      {"a grid walk of 160 × 160 steps", gridWalk(160, 16), true},
      {"a grid walk of 20 × 20 steps", gridWalk(20, 16), false},
      {"a square", kLake, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<glm::vec2>> rings(1);
    for (const auto& [x, y] : c.ring) rings[0].emplace_back(float(x), float(y));
    const tFillCost cost = tessellator.cost(rings, 0, 1);
    EXPECT_EQ(cost.refused || cost.work > kMaxPolygonFillWork, c.refused);
  }
}

TEST(TileBuild, ATileOfManyCostlyPolygonsStopsAtItsWork) {
  // Each comb is within what one polygon may cost; sixteen of them are past the tile's work.
  std::vector<tRing> rings = {kLake};
  rings.insert(rings.end(), 16, comb(6000));
  const std::string data = waterTile(rings);
  tMvtTile tile;
  std::string error;
  ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error)) << error;
  tTessellator tessellator;
  std::vector<std::vector<glm::vec2>> one(1);
  for (const auto& [x, y] : comb(6000)) one[0].emplace_back(float(x), float(y));
  const tFillCost cost = tessellator.cost(one, 0, 1);
  ASSERT_FALSE(cost.refused);
  ASSERT_LE(cost.work, kMaxPolygonFillWork);
  ASSERT_GT(16 * cost.work, kMaxTileFillWork);
  tTileMesh mesh;
  const tTileSkips skips = tileBuild(tile, *waterScene(), "osm", 14, tessellator, mesh);
  EXPECT_EQ(skips.costlyPolygons, 0u);
  EXPECT_GT(skips.overTileWork, 0u);
  EXPECT_LT(skips.overTileWork, 16u);
  EXPECT_GT(mesh.indices.size(), 6u);  // the lake and the combs that fitted
}

TEST(TileBuild, ACancelledBuildStopsAtOnce) {
  const std::string data = waterTile({kLake, kLake});
  tMvtTile tile;
  std::string error;
  ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error)) << error;
  tTessellator tessellator;
  tTileMesh mesh;
  std::atomic<bool> cancel{true};
  const tTileSkips skips = tileBuild(tile, *waterScene(), "osm", 14, tessellator, mesh, &cancel);
  EXPECT_TRUE(skips.cancelled);
  EXPECT_TRUE(mesh.indices.empty());
  cancel = false;
  EXPECT_FALSE(tileBuild(tile, *waterScene(), "osm", 14, tessellator, mesh, &cancel).any());
  EXPECT_EQ(mesh.indices.size(), 12u);
}

// A tile of a small blob that decodes huge: a layer "water" holding the lake, then a layer
// "waterway" holding one feature of this type whose geometry is `points` moves (one MoveTo
// each, or one MoveTo and a LineTo of the rest), and `emptyFeatures` points without a position.
std::string amplifyingTile(uint32_t type, uint32_t points, bool eachAPart, uint32_t emptyFeatures = 0) {
  std::string data;
  protozero::pbf_writer tile(data);
  nTestMap::writeLayer(tile, "water", {{3, {{"class", "lake"}}, {kLake}}});
  protozero::pbf_writer layer(tile, 3);
  layer.add_uint32(15, 2);
  layer.add_string(1, "waterway");
  if (points > 0) {
    protozero::pbf_writer feature(layer, 2);
    feature.add_enum(3, int32_t(type));
    protozero::packed_field_uint32 geometry(feature, 4);
    if (eachAPart) {
      geometry.add_element(1 | (points << 3));
    } else {
      geometry.add_element(1 | (1 << 3));
      geometry.add_element(0);
      geometry.add_element(0);
      geometry.add_element(2 | ((points - 1) << 3));
    }
    for (uint32_t i = eachAPart ? 0 : 1; i < points; ++i) {
      geometry.add_element(nTestMap::zigzag(i % 2 ? 1 : -1));  // back and forth: segments of real length
      geometry.add_element(0);
    }
  }
  for (uint32_t i = 0; i < emptyFeatures; ++i) protozero::pbf_writer(layer, 2).add_enum(3, 1);
  layer.add_uint32(5, 4096);
  layer.commit();
  return data;
}

TEST(TileBuild, GeometryThatAmplifiesHitsTheLimitsAndTheRestIsKept) {
  struct Case {
    const char* name;
    std::string data;
    size_t overDecodeLimits, overMeshBytes;
  };
  const Case kCases[] = {
      // 31 MiB that decode into 16 million parts, 927 MB, before the limits.
      {"16 million points, one MoveTo", amplifyingTile(1, 16u << 20, true), 1, 0},
      // A line that meshes into 845 MB.
      {"a line of 8 million points", amplifyingTile(2, 8u << 20, false), 1, 0},
      {"a line within the decoder's limits, past the mesh's", amplifyingTile(2, 3u << 20, false), 0, 1},
      {"more features than a tile holds", amplifyingTile(2, 0, false, uint32_t(kMaxTileFeatures)), 1, 0},
  };
  tTessellator tessellator;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tMvtTile tile;
    std::string error;
    ASSERT_TRUE(mvtDecode(c.data.data(), c.data.size(), tile, error)) << error;
    size_t points = 0, parts = 0;
    for (const auto& layer : tile.layers) {
      for (const auto& feature : layer.features) {
        parts += feature.parts.size();
        for (const auto& part : feature.parts) points += part.size();
      }
    }
    EXPECT_LE(points, kMaxTilePoints);
    EXPECT_LE(parts, kMaxTileParts);
    tTileMesh mesh;
    const tTileSkips skips = tileBuild(tile, *waterScene(), "osm", 14, tessellator, mesh);
    EXPECT_EQ(skips.overDecodeLimits, c.overDecodeLimits);
    EXPECT_EQ(skips.overMeshBytes, c.overMeshBytes);
    EXPECT_LE(mesh.bytes(), kMaxTileMeshBytes);
    EXPECT_GE(mesh.indices.size(), 6u);  // the lake at least
  }
}

// The shipped scene on real tiles from osmium and tilemaker, and on dense town tiles such as
// a city centre gives: nothing is left out.
TEST(TileBuild, RealTilesStayWhole) {
  std::string error;
  auto mbtiles = MBTilesSource::open(TRAVONEL_ISLAND_MBTILES, error);
  ASSERT_TRUE(mbtiles) << error;
  std::ifstream in(nTestMap::sourcePath("tangram/refill-zinc.yaml"));
  std::ostringstream text;
  text << in.rdbuf();
  tScene scene;
  ASSERT_TRUE(sceneRead(text.str(), "file:///s.yaml", {{"sources.osm.mbtiles", "x.mbtiles"}}, scene, error)) << error;
  tTessellator tessellator;
  size_t built = 0;
  for (int z = 0; z <= 14; ++z) {
    const int x = int((10.05 + 180.0) / 360.0 * (1 << z));
    const double lat = 54.03 * M_PI / 180.0;
    const int y = int((1.0 - std::log(std::tan(lat) + 1.0 / std::cos(lat)) / M_PI) / 2.0 * (1 << z));
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        const auto blob = mbtiles->getTile(z, x + dx, y + dy);
        if (!blob) continue;
        SCOPED_TRACE(std::to_string(z) + "/" + std::to_string(x + dx) + "/" + std::to_string(y + dy));
        tMvtTile tile;
        ASSERT_TRUE(mvtDecode(blob->data(), blob->size(), tile, error)) << error;
        tTileMesh mesh;
        const tTileSkips skips = tileBuild(tile, scene, "osm", z, tessellator, mesh);
        EXPECT_FALSE(skips.any()) << skips.text();
        built += mesh.indices.empty() ? 0 : 1;
      }
    }
  }
  EXPECT_GT(built, 0u);
  constexpr int kCityCentreFeatures = 5500;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    SCOPED_TRACE("town " + std::to_string(seed));
    const std::string data = nTestMap::townTile(seed, kCityCentreFeatures);
    tMvtTile tile;
    ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error)) << error;
    tTileMesh mesh;
    const tTileSkips skips = tileBuild(tile, scene, "osm", 14, tessellator, mesh);
    EXPECT_FALSE(skips.any()) << skips.text();
    EXPECT_GT(mesh.indices.size(), size_t(3 * kCityCentreFeatures));
  }
}

// Through the tile manager: the tile shows without what was left out, said in one line.
TEST(TileBuild, WhatIsLeftOutIsLoggedOnce) {
  const std::string data = waterTile({star(2001), kLake});
  const nTestMap::tOwnTileCache cache;
  nTestMap::tTestPlatform platform;
  platform.serve([&](const std::string&) { return UrlResponse{{data.begin(), data.end()}, nullptr}; });
  nTestMap::clearLog();
  {
    tTileManager tiles(platform);
    tiles.setScene(waterScene());
    View view(256, 256);
    const glm::dvec2 centre = MapProjection::LonLatToMeters({10.0, 50.0});
    view.setPosition(centre.x, centre.y);
    view.setZoom(14.0);
    ASSERT_TRUE(nTestMap::updateUntil(tiles, view));
    size_t drawn = 0;
    for (const auto& draw : tiles.drawList()) drawn += draw.tile->id.z == 14 ? 1 : 0;
    EXPECT_GT(drawn, 0u);
    EXPECT_EQ(nTestMap::countLogged("partly drawn: polygons too costly to fill: 1"), drawn);
    EXPECT_EQ(nTestMap::countWarnings("partly drawn"), 1u) << "a warning for the source, not for each tile";
  }
}

}  // namespace
