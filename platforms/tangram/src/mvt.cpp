#include "mvt.h"

#include <cstdio>
#include <iterator>

#include <protozero/pbf_reader.hpp>

namespace Tangram {

namespace {

enum : uint32_t { kTileLayers = 3 };
enum : uint32_t { kLayerName = 1, kLayerFeatures = 2, kLayerKeys = 3, kLayerValues = 4, kLayerExtent = 5 };
enum : uint32_t { kFeatureTags = 2, kFeatureType = 3, kFeatureGeometry = 4 };
enum : uint32_t { kCommandMoveTo = 1, kCommandLineTo = 2, kCommandClosePath = 7 };
constexpr uint32_t kMaxExtent = 1u << 24;  // past any tile builder's grid; keeps the floats exact
// Fields read between two looks at the cancel flag: a few milliseconds of skipping.
constexpr size_t kFieldsPerCancelLook = size_t(1) << 16;

using protozero::pbf_wire_type;

// The wire type each field must have; a field of another type is skipped as unknown
// (reading it as the expected type would misread the bytes).
bool is(const protozero::pbf_reader& reader, pbf_wire_type type) { return reader.wire_type() == type; }
constexpr pbf_wire_type kBytes = pbf_wire_type::length_delimited;
constexpr pbf_wire_type kVarint = pbf_wire_type::varint;

std::string valueText(protozero::pbf_reader value) {
  std::string text;
  char buffer[64];
  while (value.next()) {
    const bool expected = (value.tag() == 1 && is(value, kBytes)) ||
                          (value.tag() == 2 && is(value, pbf_wire_type::fixed32)) ||
                          (value.tag() == 3 && is(value, pbf_wire_type::fixed64)) ||
                          (value.tag() >= 4 && value.tag() <= 7 && is(value, kVarint));
    if (!expected) {
      value.skip();
      continue;
    }
    switch (value.tag()) {
      case 1:
        text = value.get_string();
        break;
      case 2:
        std::snprintf(buffer, sizeof buffer, "%g", double(value.get_float()));
        text = buffer;
        break;
      case 3:
        std::snprintf(buffer, sizeof buffer, "%g", value.get_double());
        text = buffer;
        break;
      case 4:
        text = std::to_string(value.get_int64());
        break;
      case 5:
        text = std::to_string(value.get_uint64());
        break;
      case 6:
        text = std::to_string(value.get_sint64());
        break;
      case 7:
        text = value.get_bool() ? "true" : "false";
        break;
      default:
        value.skip();
    }
  }
  return text;
}

// What the tile may still decode.
struct tBudget {
  size_t points = kMaxTilePoints;
  size_t parts = kMaxTileParts;
  size_t features = kMaxTileFeatures;
  size_t layers = kMaxTileLayers;
  size_t keys = kMaxTileKeys;
  size_t values = kMaxTileValues;
  size_t tags = kMaxTileTags;
};

enum class tDecoded { ok, broken, overLimit, cancelled };

bool isCancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// Runs the geometry commands, taking its points and parts from the budget.
tDecoded decodeGeometry(protozero::pbf_reader::const_uint32_iterator it,
                        protozero::pbf_reader::const_uint32_iterator end, tGeometryType type,
                        float scale, tBudget& budget, tMvtFeature& feature) {
  int64_t x = 0, y = 0;
  auto zigzag = [](uint32_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); };
  const auto addPoint = [&](bool newPart) {
    if (budget.points == 0 || (newPart && budget.parts == 0)) return false;
    --budget.points;
    if (newPart) {
      --budget.parts;
      feature.parts.emplace_back();
    }
    return true;
  };
  while (it != end) {
    const uint32_t command = *it++;
    const uint32_t id = command & 7;
    uint32_t count = command >> 3;
    if (id == kCommandClosePath) {
      if (type != tGeometryType::polygon || feature.parts.empty() || feature.parts.back().size() < 3) {
        return tDecoded::broken;
      }
      if (!addPoint(false)) return tDecoded::overLimit;
      feature.parts.back().push_back(feature.parts.back().front());
      continue;
    }
    if (id != kCommandMoveTo && id != kCommandLineTo) return tDecoded::broken;
    if (id == kCommandLineTo && feature.parts.empty()) return tDecoded::broken;
    while (count-- > 0) {
      if (it == end) return tDecoded::broken;
      const uint32_t dx = *it++;
      if (it == end) return tDecoded::broken;
      const uint32_t dy = *it++;
      x += zigzag(dx);
      y += zigzag(dy);
      // A point on a new part: every point of a point feature, the start of a line or ring.
      if (!addPoint(id == kCommandMoveTo)) return tDecoded::overLimit;
      feature.parts.back().emplace_back(float(x) * scale, float(y) * scale);
    }
  }
  return tDecoded::ok;
}

tDecoded decodeFeature(protozero::pbf_reader reader, float scale, tBudget& budget, tMvtFeature& feature) {
  protozero::pbf_reader::const_uint32_iterator geometryBegin{}, geometryEnd{};
  bool hasGeometry = false;
  // A feature is kept whole or not at all: what it took goes back to the budget.
  const tBudget before = budget;
  while (reader.next()) {
    const bool expected = (reader.tag() == kFeatureType && is(reader, kVarint)) ||
                          ((reader.tag() == kFeatureTags || reader.tag() == kFeatureGeometry) && is(reader, kBytes));
    if (!expected) {
      reader.skip();
      continue;
    }
    switch (reader.tag()) {
      case kFeatureTags: {
        const auto range = reader.get_packed_uint32();
        const size_t count = size_t(std::distance(range.begin(), range.end()));
        if (count > budget.tags) {
          budget = before;
          return tDecoded::overLimit;
        }
        budget.tags -= count;
        feature.tags.assign(range.begin(), range.end());
        break;
      }
      case kFeatureType: {
        const uint32_t type = reader.get_enum();
        feature.type = type <= 3 ? tGeometryType(type) : tGeometryType::unknown;
        break;
      }
      case kFeatureGeometry: {
        const auto range = reader.get_packed_uint32();
        geometryBegin = range.begin();
        geometryEnd = range.end();
        hasGeometry = true;
        break;
      }
      default:
        reader.skip();
    }
  }
  if (feature.tags.size() % 2 != 0) return tDecoded::broken;
  if (!hasGeometry || feature.type == tGeometryType::unknown) return tDecoded::ok;  // nothing to draw
  const tDecoded decoded = decodeGeometry(geometryBegin, geometryEnd, feature.type, scale, budget, feature);
  if (decoded == tDecoded::overLimit) budget = before;
  return decoded;
}

// The layer's name and what it holds, read without copying any of it.
struct tLayerSize {
  size_t keys = 0, values = 0, features = 0;
};

tDecoded scanLayer(protozero::pbf_reader reader, tMvtLayer& layer, tLayerSize& size,
                   const std::atomic<bool>* cancel) {
  for (size_t fields = 1; reader.next(); ++fields) {
    if (fields % kFieldsPerCancelLook == 0 && isCancelled(cancel)) return tDecoded::cancelled;
    if (reader.tag() == kLayerName && is(reader, kBytes)) {
      layer.name = reader.get_string();
      continue;
    }
    if (is(reader, kBytes)) {
      size.keys += reader.tag() == kLayerKeys ? 1 : 0;
      size.values += reader.tag() == kLayerValues ? 1 : 0;
      size.features += reader.tag() == kLayerFeatures ? 1 : 0;
    }
    reader.skip();
  }
  return tDecoded::ok;
}

// ok also for a layer `wanted` refuses, which is left empty; overLimit when its keys or values
// are past what the tile may still hold: its features would lose their attributes.
tDecoded decodeLayer(protozero::pbf_reader reader, tMvtLayer& layer, tBudget& budget, tMvtTile& tile,
                     std::string& error, const std::function<bool(const std::string&)>& wanted,
                     const std::atomic<bool>* cancel) {
  tLayerSize size;
  const tDecoded scanned = scanLayer(reader, layer, size, cancel);
  if (scanned != tDecoded::ok) return scanned;
  if (wanted && !wanted(layer.name)) return tDecoded::ok;
  if (size.keys > budget.keys || size.values > budget.values) return tDecoded::overLimit;
  budget.keys -= size.keys;
  budget.values -= size.values;
  layer.keys.reserve(size.keys);
  layer.values.reserve(size.values);
  std::vector<protozero::data_view> features;
  features.reserve(std::min(size.features, budget.features));
  size_t featuresPastLimit = 0;
  for (size_t fields = 1; reader.next(); ++fields) {
    if (fields % kFieldsPerCancelLook == 0 && isCancelled(cancel)) return tDecoded::cancelled;
    const bool expected = reader.tag() == kLayerExtent ? is(reader, kVarint) : is(reader, kBytes);
    if (!expected) {
      reader.skip();
      continue;
    }
    switch (reader.tag()) {
      case kLayerFeatures:
        if (features.size() < budget.features) {
          features.push_back(reader.get_view());
        } else {
          reader.skip();
          ++featuresPastLimit;
        }
        break;
      case kLayerKeys:
        layer.keys.push_back(reader.get_string());
        break;
      case kLayerValues:
        layer.values.push_back(valueText(reader.get_message()));
        break;
      case kLayerExtent:
        layer.extent = reader.get_uint32();
        break;
      default:
        reader.skip();  // the name, read already
    }
  }
  if (layer.extent == 0 || layer.extent > kMaxExtent) {
    error = "layer " + layer.name + " has extent " + std::to_string(layer.extent);
    return tDecoded::broken;
  }
  budget.features -= features.size();
  tile.featuresOverLimit += featuresPastLimit;
  const float scale = 1.0f / float(layer.extent);
  layer.features.reserve(features.size());
  for (const auto& view : features) {
    if (isCancelled(cancel)) return tDecoded::cancelled;
    layer.features.emplace_back();
    switch (decodeFeature(protozero::pbf_reader(view), scale, budget, layer.features.back())) {
      case tDecoded::broken:
        error = "broken feature geometry in layer " + layer.name;
        return tDecoded::broken;
      case tDecoded::overLimit:
        layer.features.pop_back();
        ++tile.featuresOverLimit;
        break;
      default:
        break;
    }
  }
  return tDecoded::ok;
}

}  // namespace

const std::string* tMvtLayer::value(const tMvtFeature& feature, const std::string& key) const {
  for (size_t i = 0; i + 1 < feature.tags.size(); i += 2) {
    const uint32_t k = feature.tags[i], v = feature.tags[i + 1];
    if (k < keys.size() && v < values.size() && keys[k] == key) return &values[v];
  }
  return nullptr;
}

bool mvtDecode(const char* data, size_t size, tMvtTile& tile, std::string& error,
               const std::function<bool(const std::string&)>& wanted, const std::atomic<bool>* cancel) {
  tile.layers.clear();
  tile.featuresOverLimit = 0;
  tile.layersOverLimit = 0;
  tBudget budget;
  try {
    protozero::pbf_reader reader(data, size);
    for (size_t fields = 1; reader.next(); ++fields) {
      const bool layer = reader.tag() == kTileLayers && is(reader, kBytes);
      if ((layer || fields % kFieldsPerCancelLook == 0) && isCancelled(cancel)) {
        error = "cancelled";
        tile.layers.clear();
        return false;
      }
      if (!layer || budget.layers == 0) {
        tile.layersOverLimit += layer ? 1 : 0;
        reader.skip();
        continue;
      }
      --budget.layers;
      tMvtLayer decoded;
      switch (decodeLayer(reader.get_message(), decoded, budget, tile, error, wanted, cancel)) {
        case tDecoded::ok:
          if (!wanted || wanted(decoded.name)) tile.layers.push_back(std::move(decoded));
          break;
        case tDecoded::overLimit:
          ++tile.layersOverLimit;
          break;
        case tDecoded::cancelled:
          error = "cancelled";
          tile.layers.clear();
          return false;
        case tDecoded::broken:
          tile.layers.clear();
          return false;
      }
    }
  } catch (const protozero::exception& e) {
    error = e.what();
    tile.layers.clear();
    return false;
  }
  return true;
}

}  // namespace Tangram
