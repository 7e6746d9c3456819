// The TopoJSON reader: quantized arcs, reversed arcs, borders against coasts, bad input;
// and the shipped Natural Earth data.
#include <gtest/gtest.h>

#include "tangram/test_platform.h"
#include "topojson.h"
#include "world_base.h"

using namespace Tangram;

namespace {

// Two squares side by side sharing arc 1 (the border); the land is their union.
const char* kTopology = R"({
  "type": "Topology",
  "transform": {"scale": [1, 1], "translate": [0, 0]},
  "arcs": [
    [[1, 0], [-1, 0], [0, 1], [1, 0]],
    [[1, 0], [0, 1]],
    [[1, 1], [1, 0], [0, -1], [-1, 0]],
    [[0, 0], [2, 0], [0, 1], [-2, 0], [0, -1]]
  ],
  "objects": {
    "countries": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "arcs": [[0, 1]]},
      {"type": "MultiPolygon", "arcs": [[[2, -2]]]}
    ]},
    "land": {"type": "GeometryCollection", "geometries": [{"type": "Polygon", "arcs": [[3]]}]}
  }
})";

TEST(TopoJson, LandAndBorders) {
  tWorldData world;
  std::string error;
  ASSERT_TRUE(topojsonRead(kTopology, "land", "countries", world, error)) << error;
  ASSERT_EQ(world.land.size(), 1u);
  ASSERT_EQ(world.land[0].parts.size(), 1u);
  EXPECT_EQ(world.land[0].parts[0].size(), 5u);
  const glm::dvec2 corner = MapProjection::LonLatToMeters({2.0, 1.0});
  EXPECT_NEAR(world.land[0].max.x, corner.x, 1e-6);
  EXPECT_NEAR(world.land[0].max.y, corner.y, 1e-6);
  // Only the shared arc is a border; the outer edges are coast.
  ASSERT_EQ(world.borders.size(), 1u);
  const auto& border = world.borders[0].parts[0];
  ASSERT_EQ(border.size(), 2u);
  EXPECT_NEAR(border[0].x, MapProjection::LonLatToMeters({1.0, 0.0}).x, 1e-6);
  EXPECT_NEAR(border[1].y, MapProjection::LonLatToMeters({1.0, 1.0}).y, 1e-6);
}

TEST(TopoJson, BadInputIsRefused) {
  const char* kCases[] = {
      "",
      "[]",
      R"({"arcs": 3, "objects": {}})",
      R"({"arcs": [[[0, "x"]]], "objects": {}})",
      R"({"arcs": [], "objects": {"land": {"type": "Polygon", "arcs": [[5]]}}})",
      R"({"arcs": [], "objects": {"land": {"type": "Polygon", "arcs": [["a"]]}}})",
      R"({"transform": {"scale": [1]}, "arcs": [], "objects": {}})",
      R"({"arcs": [[[0, 0], [1e308, 1e308], [1e308, 1e308]]], "transform": {"scale": [1e308, 1e308], "translate": [0, 0]}, "objects": {}})",
      R"({"arcs": [], "objects": {"land": {"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": [{"type": "GeometryCollection", "geometries": []}]}]}]}]}]}]}]}]}]}}})",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    tWorldData world;
    std::string error;
    EXPECT_FALSE(topojsonRead(text, "land", "countries", world, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(world.land.empty());
  }
}

TEST(TopoJson, ShippedNaturalEarthData) {
  for (const char* file : {"countries-50m.json.gz", "countries-10m.json.gz"}) {
    SCOPED_TRACE(file);
    std::string text, error;
    ASSERT_TRUE(worldReadCompressed(nTestMap::sourcePath(std::string("tangram/world/") + file), text));
    tWorldData world;
    ASSERT_TRUE(topojsonRead(text, "land", "countries", world, error)) << error;
    EXPECT_GT(world.land.size(), 1000u);
    EXPECT_GT(world.borders.size(), 300u);
  }
}

}  // namespace
