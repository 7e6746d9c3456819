// The TopoJSON reader: quantized arcs, reversed arcs, borders against coasts, bad input;
// and the shipped Natural Earth data.
#include <cmath>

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

// Rings as Natural Earth draws them on the globe, in plain degrees (no transform).
TEST(TopoJson, RingsContinueAcrossThe180thMeridian) {
  const double kEdge = MapProjection::kMaxLatitudeDeg;
  struct tCase {
    const char* name;
    const char* arcs;
    const char* polygon;
    std::vector<std::vector<glm::dvec2>> rings;  // longitude, latitude
    std::vector<double> copies;                  // degrees east of the rings, where they show again
  };
  const tCase kCases[] = {
      {"a coast that steps from +179 to -179 runs on past +180",
       R"([[[179, 65], [-179, 65], [-179, 69], [179, 69], [179, 65]]])", "[[0]]",
       {{{179, 65}, {181, 65}, {181, 69}, {179, 69}, {179, 65}}},
       {-360}},
      {"a ring around the south pole is closed along the map's southern edge",
       R"([[[-180, -70], [-90, -72], [0, -70], [90, -72], [180, -70], [-180, -70]]])", "[[0]]",
       {{{-180, -70}, {-90, -72}, {0, -70}, {90, -72}, {180, -70}, {180, -70}, {180, -kEdge}, {-180, -kEdge}, {-180, -70}}},
       {}},
      {"a ring around the north pole is closed along the northern edge",
       R"([[[-180, 80], [0, 82], [180, 80], [-180, 80]]])", "[[0]]",
       {{{-180, 80}, {0, 82}, {180, 80}, {180, 80}, {180, kEdge}, {-180, kEdge}, {-180, 80}}},
       {}},
      {"a hole past the meridian moves to its polygon's side",
       R"([[[179, 60], [-170, 60], [-170, 70], [179, 70], [179, 60]], [[-175, 64], [-175, 66], [-172, 66], [-175, 64]]])",
       "[[0], [1]]",
       {{{179, 60}, {190, 60}, {190, 70}, {179, 70}, {179, 60}}, {{185, 64}, {185, 66}, {188, 66}, {185, 64}}},
       {-360}},
  };
  for (const tCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(R"({"type": "Topology", "arcs": )") + c.arcs +
                             R"(, "objects": {"land": {"type": "Polygon", "arcs": )" + c.polygon + "}}}";
    tWorldData world;
    std::string error;
    ASSERT_TRUE(topojsonRead(text, "land", "countries", world, error)) << error;
    ASSERT_EQ(world.land.size(), 1 + c.copies.size());
    for (size_t s = 0; s < world.land.size(); ++s) {
      SCOPED_TRACE(s == 0 ? "as read" : "the copy");
      const double east = s == 0 ? 0.0 : c.copies[s - 1];
      const tWorldShape& shape = world.land[s];
      ASSERT_EQ(shape.parts.size(), c.rings.size());
      glm::dvec2 min(INFINITY), max(-INFINITY);
      for (size_t r = 0; r < c.rings.size(); ++r) {
        ASSERT_EQ(shape.parts[r].size(), c.rings[r].size()) << "ring " << r;
        for (size_t i = 0; i < c.rings[r].size(); ++i) {
          const glm::dvec2 want = MapProjection::LonLatToMeters(c.rings[r][i] + glm::dvec2(east, 0.0));
          EXPECT_NEAR(shape.parts[r][i].x, want.x, 1e-3) << "ring " << r << " point " << i;
          EXPECT_NEAR(shape.parts[r][i].y, want.y, 1e-3) << "ring " << r << " point " << i;
          min = glm::min(min, want);
          max = glm::max(max, want);
        }
      }
      // Bounds as tight as the rings, so that tiles far from them skip them.
      EXPECT_NEAR(shape.min.x, min.x, 1e-3);
      EXPECT_NEAR(shape.max.x, max.x, 1e-3);
      EXPECT_NEAR(shape.min.y, min.y, 1e-3);
      EXPECT_NEAR(shape.max.y, max.y, 1e-3);
    }
  }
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
    // No coast steps across the world; only a ring closed at a pole runs along the map's edge.
    const double half = MapProjection::kHalfCircumferenceM;
    size_t pastTheMeridian = 0;
    for (const tWorldShape& shape : world.land) {
      EXPECT_LE(shape.max.x - shape.min.x, 2.0 * half + 1.0);
      pastTheMeridian += shape.min.x < -half || shape.max.x > half ? 1 : 0;
      for (const auto& ring : shape.parts) {
        for (size_t i = 1; i < ring.size(); ++i) {
          const bool alongEdge = std::fabs(ring[i].y) >= half && ring[i].y == ring[i - 1].y;
          if (!alongEdge) {
            ASSERT_LT(std::fabs(ring[i].x - ring[i - 1].x), half) << "at y " << ring[i].y;
          }
        }
      }
    }
    EXPECT_GE(pastTheMeridian, 3u);  // Wrangel Island and Fiji at least
  }
}

}  // namespace
