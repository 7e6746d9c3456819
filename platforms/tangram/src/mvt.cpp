#include "mvt.h"

#include <cstdio>

#include <protozero/pbf_reader.hpp>

namespace Tangram {

namespace {

enum : uint32_t { kTileLayers = 3 };
enum : uint32_t { kLayerName = 1, kLayerFeatures = 2, kLayerKeys = 3, kLayerValues = 4, kLayerExtent = 5 };
enum : uint32_t { kFeatureTags = 2, kFeatureType = 3, kFeatureGeometry = 4 };
enum : uint32_t { kCommandMoveTo = 1, kCommandLineTo = 2, kCommandClosePath = 7 };
constexpr uint32_t kMaxExtent = 1u << 24;  // past any tile builder's grid; keeps the floats exact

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
};

enum class tDecoded { ok, broken, overLimit };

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
  // A feature is kept whole or not at all: what it took goes back to the budget.
  const tBudget before = budget;
  const tDecoded decoded = decodeGeometry(geometryBegin, geometryEnd, feature.type, scale, budget, feature);
  if (decoded == tDecoded::overLimit) budget = before;
  return decoded;
}

bool decodeLayer(protozero::pbf_reader reader, tMvtLayer& layer, tBudget& budget, size_t& overLimit,
                 std::string& error, const std::function<bool(const std::string&)>& wanted) {
  std::vector<protozero::data_view> features;
  size_t featuresPastLimit = 0;
  while (reader.next()) {
    const bool expected = reader.tag() == kLayerExtent ? is(reader, kVarint) : is(reader, kBytes);
    if (!expected) {
      reader.skip();
      continue;
    }
    switch (reader.tag()) {
      case kLayerName:
        layer.name = reader.get_string();
        break;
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
        reader.skip();
    }
  }
  if (wanted && !wanted(layer.name)) return true;
  if (layer.extent == 0 || layer.extent > kMaxExtent) {
    error = "layer " + layer.name + " has extent " + std::to_string(layer.extent);
    return false;
  }
  budget.features -= features.size();
  overLimit += featuresPastLimit;
  const float scale = 1.0f / float(layer.extent);
  layer.features.reserve(features.size());
  for (const auto& view : features) {
    layer.features.emplace_back();
    switch (decodeFeature(protozero::pbf_reader(view), scale, budget, layer.features.back())) {
      case tDecoded::ok:
        break;
      case tDecoded::broken:
        error = "broken feature geometry in layer " + layer.name;
        return false;
      case tDecoded::overLimit:
        layer.features.pop_back();
        ++overLimit;
        break;
    }
  }
  return true;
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
               const std::function<bool(const std::string&)>& wanted) {
  tile.layers.clear();
  tile.featuresOverLimit = 0;
  tBudget budget;
  try {
    protozero::pbf_reader reader(data, size);
    while (reader.next()) {
      if (reader.tag() != kTileLayers || !is(reader, kBytes)) {
        reader.skip();
        continue;
      }
      tMvtLayer layer;
      if (!decodeLayer(reader.get_message(), layer, budget, tile.featuresOverLimit, error, wanted)) return false;
      if (!wanted || wanted(layer.name)) tile.layers.push_back(std::move(layer));
    }
  } catch (const protozero::exception& e) {
    error = e.what();
    tile.layers.clear();
    return false;
  }
  return true;
}

}  // namespace Tangram
