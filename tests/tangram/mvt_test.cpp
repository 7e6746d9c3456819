// Vector tile decoding: geometry, attributes of every value type, broken tiles.
#include <gtest/gtest.h>

#include "mvt.h"
#include "tangram/mvt_writer.h"

using namespace Tangram;
using nTestMap::tFeatureSpec;

namespace {

std::string sampleTile() {
  std::string data;
  protozero::pbf_writer tile(data);
  nTestMap::writeLayer(tile, "water",
                       {{3, {{"class", "lake"}}, {{{0, 0}, {2048, 0}, {2048, 2048}, {0, 2048}}, {{512, 512}, {512, 1024}, {1024, 1024}}}},
                        {1, {{"name", "spring"}}, {{{100, 200}}}}});
  nTestMap::writeLayer(tile, "transportation", {{2, {{"class", "primary"}}, {{{0, 4096}, {4096, 0}}}}}, 8192);
  return data;
}

TEST(MvtDecode, GeometryAndAttributes) {
  tMvtTile tile;
  std::string error;
  const std::string data = sampleTile();
  ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error)) << error;
  ASSERT_EQ(tile.layers.size(), 2u);
  const tMvtLayer& water = tile.layers[0];
  EXPECT_EQ(water.name, "water");
  ASSERT_EQ(water.features.size(), 2u);
  const tMvtFeature& lake = water.features[0];
  EXPECT_EQ(lake.type, tGeometryType::polygon);
  ASSERT_EQ(lake.parts.size(), 2u);
  ASSERT_EQ(lake.parts[0].size(), 5u);  // closed
  EXPECT_EQ(lake.parts[0][2], glm::vec2(0.5f, 0.5f));
  EXPECT_EQ(lake.parts[0][4], lake.parts[0][0]);
  EXPECT_EQ(lake.parts[1][1], glm::vec2(0.125f, 0.25f));
  ASSERT_NE(water.value(lake, "class"), nullptr);
  EXPECT_EQ(*water.value(lake, "class"), "lake");
  EXPECT_EQ(water.value(lake, "name"), nullptr);
  EXPECT_EQ(water.features[1].type, tGeometryType::point);
  EXPECT_EQ(water.features[1].parts[0][0], glm::vec2(100.0f / 4096, 200.0f / 4096));

  const tMvtLayer& roads = tile.layers[1];
  EXPECT_EQ(roads.extent, 8192u);
  EXPECT_EQ(roads.features[0].parts[0][1], glm::vec2(0.5f, 0.0f));
}

TEST(MvtDecode, ValuesOfEveryType) {
  std::string data;
  {
    protozero::pbf_writer tile(data);
    protozero::pbf_writer layer(tile, 3);
    layer.add_string(1, "l");
    {
      protozero::pbf_writer feature(layer, 2);
      const uint32_t tags[] = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5};
      feature.add_packed_uint32(2, std::begin(tags), std::end(tags));
      feature.add_enum(3, 1);
      const uint32_t g[] = {9, 2, 2};
      feature.add_packed_uint32(4, std::begin(g), std::end(g));
    }
    for (const char* k : {"f", "d", "i", "u", "s", "b"}) layer.add_string(3, k);
    { protozero::pbf_writer v(layer, 4); v.add_float(2, 2.5f); }
    { protozero::pbf_writer v(layer, 4); v.add_double(3, -0.25); }
    { protozero::pbf_writer v(layer, 4); v.add_int64(4, -7); }
    { protozero::pbf_writer v(layer, 4); v.add_uint64(5, 4); }
    { protozero::pbf_writer v(layer, 4); v.add_sint64(6, -3); }
    { protozero::pbf_writer v(layer, 4); v.add_bool(7, true); }
  }
  tMvtTile tile;
  std::string error;
  ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error)) << error;
  const tMvtLayer& l = tile.layers.at(0);
  const tMvtFeature& f = l.features.at(0);
  const std::pair<const char*, const char*> expected[] = {{"f", "2.5"}, {"d", "-0.25"}, {"i", "-7"},
                                                          {"u", "4"},   {"s", "-3"},    {"b", "true"}};
  for (const auto& [key, text] : expected) {
    SCOPED_TRACE(key);
    ASSERT_NE(l.value(f, key), nullptr);
    EXPECT_EQ(*l.value(f, key), text);
  }
}

TEST(MvtDecode, OnlyWantedLayers) {
  tMvtTile tile;
  std::string error;
  const std::string data = sampleTile();
  ASSERT_TRUE(mvtDecode(data.data(), data.size(), tile, error, [](const std::string& n) { return n == "transportation"; }));
  ASSERT_EQ(tile.layers.size(), 1u);
  EXPECT_EQ(tile.layers[0].name, "transportation");
}

TEST(MvtDecode, BrokenTilesAreRefused) {
  const std::string good = sampleTile();
  struct Case {
    const char* name;
    std::string data;
  };
  // One layer "l" with one line feature of this raw geometry, or no feature but this extent.
  auto rawTile = [](std::vector<uint32_t> geometry, uint32_t extent = 4096) {
    std::string data;
    protozero::pbf_writer tile(data);
    protozero::pbf_writer layer(tile, 3);
    layer.add_string(1, "l");
    if (!geometry.empty()) {
      protozero::pbf_writer feature(layer, 2);
      feature.add_enum(3, 2);
      feature.add_packed_uint32(4, geometry.begin(), geometry.end());
    }
    layer.add_uint32(5, extent);
    layer.commit();
    return data;
  };
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not protobuf", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11)},
      {"LineTo before MoveTo", rawTile({2 | (1 << 3), 2, 2})},
      {"fewer points than the command says", rawTile({1 | (3 << 3), 2, 2})},
      {"zero extent", rawTile({}, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tMvtTile tile;
    std::string error;
    EXPECT_FALSE(mvtDecode(c.data.data(), c.data.size(), tile, error));
    EXPECT_FALSE(error.empty());
  }
  tMvtTile empty;
  std::string error;
  EXPECT_TRUE(mvtDecode("", 0, empty, error));
  EXPECT_TRUE(empty.layers.empty());
}

}  // namespace
