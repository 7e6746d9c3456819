// Vector tile decoding: geometry, attributes of every value type, broken tiles, tiles whose
// few bytes decode into far more than a tile may hold, a decoding nobody wants any more.
#include <gtest/gtest.h>
#include <zlib.h>

#include "map/mbtiles_files.h"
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

// The sample tile with `count` more of one kind of empty entry: keys or values in a layer
// "filler" after the sample's layers, tags of one feature there, or whole layers. Two bytes
// of tile each; decoded, a key or value costs 32 bytes and a layer about 150.
enum class tFiller { keys, values, tags, layers };
std::string sampleWith(tFiller kind, size_t count) {
  std::string data = sampleTile();
  protozero::pbf_writer tile(data);
  if (kind == tFiller::layers) {
    for (size_t i = 0; i < count; ++i) tile.add_message(3, std::string());
    return data;
  }
  protozero::pbf_writer layer(tile, 3);
  layer.add_string(1, "filler");
  if (kind == tFiller::tags) {
    protozero::pbf_writer feature(layer, 2);
    const std::vector<uint32_t> tags(count, 0);
    feature.add_packed_uint32(2, tags.begin(), tags.end());
    feature.add_enum(3, 1);
    const uint32_t point[] = {9, 2, 2};
    feature.add_packed_uint32(4, std::begin(point), std::end(point));
  }
  for (size_t i = 0; i < count; ++i) {
    if (kind == tFiller::keys) layer.add_string(3, "");
    if (kind == tFiller::values) layer.add_message(4, std::string());
  }
  return data;
}

// As a tile service or an MBTiles file hands it over: gzip-compressed, then inflated.
std::string throughGzip(const std::string& tile) {
  std::string gzip = nTestMap::compress(tile, true);
  EXPECT_LT(gzip.size(), size_t(64) << 10);
  std::string inflated(tile.size(), '\0');
  z_stream stream{};
  inflateInit2(&stream, MAX_WBITS + 16);
  stream.next_in = reinterpret_cast<Bytef*>(gzip.data());
  stream.avail_in = static_cast<uInt>(gzip.size());
  stream.next_out = reinterpret_cast<Bytef*>(inflated.data());
  stream.avail_out = static_cast<uInt>(inflated.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  inflateEnd(&stream);
  return inflated;
}

TEST(MvtDecode, KeysValuesTagsAndLayersPastTheLimitsAreLeftOut) {
  constexpr size_t kSixteenMillion = size_t(16) << 20;  // a whole 32 MiB tile of them
  struct Case {
    const char* name;
    std::string data;
    size_t layersOverLimit, featuresOverLimit;
    bool fillerKept;
  };
  const Case kCases[] = {
      {"keys at the limit", sampleWith(tFiller::keys, kMaxTileKeys - 3), 0, 0, true},
      {"one key too many", sampleWith(tFiller::keys, kMaxTileKeys - 2), 1, 0, false},
      {"16 million keys from a small gzip tile", throughGzip(sampleWith(tFiller::keys, kSixteenMillion)), 1, 0, false},
      {"values at the limit", sampleWith(tFiller::values, kMaxTileValues - 3), 0, 0, true},
      {"one value too many", sampleWith(tFiller::values, kMaxTileValues - 2), 1, 0, false},
      {"16 million values", sampleWith(tFiller::values, kSixteenMillion), 1, 0, false},
      {"tags past the limit", sampleWith(tFiller::tags, kMaxTileTags), 0, 1, true},
      {"layers at the limit", sampleWith(tFiller::layers, kMaxTileLayers - 2), 0, 0, false},
      {"16 million layers", sampleWith(tFiller::layers, kSixteenMillion), kSixteenMillion - kMaxTileLayers + 2, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    tMvtTile tile;
    std::string error;
    ASSERT_TRUE(mvtDecode(c.data.data(), c.data.size(), tile, error)) << error;
    EXPECT_EQ(tile.layersOverLimit, c.layersOverLimit);
    EXPECT_EQ(tile.featuresOverLimit, c.featuresOverLimit);
    EXPECT_LE(tile.layers.size(), kMaxTileLayers);
    size_t keys = 0, values = 0, tags = 0;
    bool filler = false;
    for (const tMvtLayer& layer : tile.layers) {
      keys += layer.keys.size();
      values += layer.values.size();
      for (const tMvtFeature& feature : layer.features) tags += feature.tags.size();
      filler = filler || layer.name == "filler";
    }
    EXPECT_LE(keys, kMaxTileKeys);
    EXPECT_LE(values, kMaxTileValues);
    EXPECT_LE(tags, kMaxTileTags);
    EXPECT_EQ(filler, c.fillerKept);
    // The sample's own layers come first and stay whole.
    ASSERT_GE(tile.layers.size(), 2u);
    EXPECT_EQ(tile.layers[0].name, "water");
    EXPECT_EQ(tile.layers[0].features.size(), 2u);
    EXPECT_EQ(tile.layers[1].name, "transportation");
  }
}

TEST(MvtDecode, ACancelStopsTheDecoding) {
  const std::string data = sampleWith(tFiller::keys, kMaxTileKeys / 2);
  std::atomic<bool> cancel{false};
  size_t asked = 0;
  // The flag is set while the decoding runs, as a tile worker's is when the view moves on.
  const auto wanted = [&](const std::string&) {
    if (++asked == 2) cancel = true;
    return true;
  };
  tMvtTile tile;
  std::string error;
  EXPECT_FALSE(mvtDecode(data.data(), data.size(), tile, error, wanted, &cancel));
  EXPECT_EQ(error, "cancelled");
  EXPECT_TRUE(tile.layers.empty());

  cancel = false;
  EXPECT_TRUE(mvtDecode(data.data(), data.size(), tile, error, nullptr, &cancel)) << error;
  EXPECT_EQ(tile.layers.size(), 3u);
}

}  // namespace
