// Builds vector tiles with protozero's writer, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <protozero/pbf_writer.hpp>

namespace nTestMap {

struct tFeatureSpec {
  uint32_t type;                        // 1 point, 2 line, 3 polygon
  std::vector<std::pair<std::string, std::string>> tags;  // string values
  std::vector<std::vector<std::pair<int, int>>> parts;    // tile coordinates; rings unclosed
};

inline uint32_t zigzag(int v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }

inline std::vector<uint32_t> geometry(const tFeatureSpec& f) {
  std::vector<uint32_t> out;
  int x = 0, y = 0;
  for (const auto& part : f.parts) {
    for (size_t i = 0; i < part.size(); ++i) {
      if (i == 0) out.push_back(1 | (1 << 3));  // MoveTo 1
      if (i == 1) out.push_back(2 | (uint32_t(part.size() - 1) << 3));  // LineTo n-1
      out.push_back(zigzag(part[i].first - x));
      out.push_back(zigzag(part[i].second - y));
      x = part[i].first;
      y = part[i].second;
    }
    if (f.type == 3) out.push_back(7 | (1 << 3));  // ClosePath
  }
  return out;
}

// One layer of string-tagged features; `extent` as the tile says.
inline void writeLayer(protozero::pbf_writer& tile, const std::string& name,
                       const std::vector<tFeatureSpec>& features, uint32_t extent = 4096) {
  protozero::pbf_writer layer(tile, 3);
  layer.add_uint32(15, 2);
  layer.add_string(1, name);
  std::vector<std::string> keys, values;
  auto index = [](std::vector<std::string>& list, const std::string& s) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == s) return uint32_t(i);
    }
    list.push_back(s);
    return uint32_t(list.size() - 1);
  };
  for (const auto& f : features) {
    protozero::pbf_writer feature(layer, 2);
    std::vector<uint32_t> tags;
    for (const auto& [k, v] : f.tags) {
      tags.push_back(index(keys, k));
      tags.push_back(index(values, v));
    }
    feature.add_packed_uint32(2, tags.begin(), tags.end());
    feature.add_enum(3, int32_t(f.type));
    const std::vector<uint32_t> g = geometry(f);
    feature.add_packed_uint32(4, g.begin(), g.end());
  }
  for (const auto& k : keys) layer.add_string(3, k);
  for (const auto& v : values) {
    protozero::pbf_writer value(layer, 4);
    value.add_string(1, v);
  }
  layer.add_uint32(5, extent);
}

// Buildings, roads, lakes with islands and rivers in the shipped scene's layers, in the
// proportions of a town; roads and rivers wander locally as real ones do.
inline std::string townTile(uint32_t seed, int features) {
  const int kBuildings = features * 6 / 11, kRoads = features * 3 / 11, kLakes = features * 12 / 110,
            kRivers = features - kBuildings - kRoads - kLakes;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> at(0, 4000), size(8, 60), step(-150, 150);
  std::string data;
  protozero::pbf_writer tile(data);
  std::vector<tFeatureSpec> buildings, roads, lakes, rivers;
  for (int i = 0; i < kBuildings; ++i) {
    const int x = at(random), y = at(random), w = size(random), h = size(random);
    buildings.push_back({3, {{"render_height", "10"}}, {{{x, y}, {x + w, y}, {x + w, y + h}, {x + w / 2, y + h + 9}, {x, y + h}}}});
  }
  const char* classes[] = {"primary", "secondary", "minor", "service"};
  for (int i = 0; i < kRoads; ++i) {
    std::vector<std::pair<int, int>> line;
    line.emplace_back(at(random), at(random));
    for (int p = 0; p < 5; ++p) line.emplace_back(line.back().first + step(random), line.back().second + step(random));
    roads.push_back({2, {{"class", classes[i % 4]}}, {line}});
  }
  for (int i = 0; i < kLakes; ++i) {
    const int x = at(random), y = at(random);
    lakes.push_back({3, {{"class", "lake"}},
                     {{{x, y}, {x + 90, y + 10}, {x + 120, y + 80}, {x + 60, y + 130}, {x - 10, y + 70}},
                      {{x + 40, y + 40}, {x + 50, y + 70}, {x + 70, y + 50}}}});
  }
  for (int i = 0; i < kRivers; ++i) {
    std::vector<std::pair<int, int>> line;
    line.emplace_back(at(random), at(random));
    for (int p = 0; p < 7; ++p) line.emplace_back(line.back().first + step(random), line.back().second + step(random));
    rivers.push_back({2, {{"class", "river"}}, {line}});
  }
  writeLayer(tile, "building", buildings);
  writeLayer(tile, "transportation", roads);
  writeLayer(tile, "water", lakes);
  writeLayer(tile, "waterway", rivers);
  return data;
}

}  // namespace nTestMap
