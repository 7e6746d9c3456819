// Mapbox Vector Tile 2.1 decoding. Geometry comes out in tile units: (0, 0) the tile's
// north-west corner, (1, 1) its south-east one, y downwards as in the format.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace Tangram {

enum class tGeometryType : uint8_t { unknown = 0, point = 1, line = 2, polygon = 3 };

struct tMvtFeature {
  tGeometryType type = tGeometryType::unknown;
  std::vector<uint32_t> tags;  // key index, value index, ...
  // Points, lines or polygon rings; each polygon ring is closed (last point = first).
  std::vector<std::vector<glm::vec2>> parts;
};

struct tMvtLayer {
  std::string name;
  uint32_t extent = 4096;
  std::vector<std::string> keys;
  std::vector<std::string> values;  // every value as text: 3, 2.5, true, primary
  std::vector<tMvtFeature> features;

  // The feature's value of `key` as text, or null when it has none.
  const std::string* value(const tMvtFeature& feature, const std::string& key) const;
};

struct tMvtTile {
  std::vector<tMvtLayer> layers;
  // Features left out because the tile's points, parts, features or tags reached their limits.
  size_t featuresOverLimit = 0;
  // Layers left out because the tile's layers, keys or values reached their limits.
  size_t layersOverLimit = 0;
};

// A few bytes of geometry can stand for millions of points; what one tile may hold decoded.
// Real tiles of the densest areas hold a small fraction of each.
constexpr size_t kMaxTilePoints = size_t(1) << 22;    // 32 MiB of points
constexpr size_t kMaxTileParts = size_t(1) << 19;     // lines, rings and points; ~30 MiB of them
constexpr size_t kMaxTileFeatures = size_t(1) << 19;  // a feature costs ~70 bytes before its geometry
// Two bytes of a layer can stand for an empty key, value or layer of some 32 to 150 bytes.
constexpr size_t kMaxTileLayers = 256;               // a schema has a few tens; each layer is scanned
constexpr size_t kMaxTileKeys = size_t(1) << 16;     // layers have tens of keys, hundreds with names in many languages
constexpr size_t kMaxTileValues = size_t(1) << 19;   // one per distinct value, as many as features at most; ~16 MiB
constexpr size_t kMaxTileTags = size_t(1) << 22;     // key and value indices of all features; 16 MiB

// Decodes the layers `wanted` accepts (all when it is empty). False for a tile that is not
// valid protobuf or breaks the format; `error` then says why. Features and layers past the
// tile's limits are left out and counted; the rest of the tile is kept. Once `cancel` is set
// the decoding stops soon, giving false and the error "cancelled".
bool mvtDecode(const char* data, size_t size, tMvtTile& tile, std::string& error,
               const std::function<bool(const std::string&)>& wanted = nullptr,
               const std::atomic<bool>* cancel = nullptr);

}  // namespace Tangram
