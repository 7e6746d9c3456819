#include "tile_builder.h"

#include <algorithm>

namespace Tangram {

namespace {

bool passes(const tFilter& filter, const tMvtLayer& layer, const tMvtFeature& feature, int zoom) {
  if (zoom < filter.minZoom || zoom > filter.maxZoom) return false;
  for (const auto& [key, accepted] : filter.anyOf) {
    const std::string* value = layer.value(feature, key);
    if (value == nullptr || std::find(accepted.begin(), accepted.end(), *value) == accepted.end()) return false;
  }
  return true;
}

// Polygons as MVT gives them: an exterior ring (positive area in tile units, whose y points
// down) starts a new polygon, the rings after it are its holes.
void fillPolygons(const tMvtFeature& feature, uint32_t color, tTessellator& tessellator,
                  tTileMesh& out) {
  auto area = [](const std::vector<glm::vec2>& ring) {
    double sum = 0;
    for (size_t i = 1; i < ring.size(); ++i) {
      sum += double(ring[i - 1].x) * ring[i].y - double(ring[i].x) * ring[i - 1].y;
    }
    return sum;
  };
  size_t start = 0;
  for (size_t i = 1; i <= feature.parts.size(); ++i) {
    if (i == feature.parts.size() || area(feature.parts[i]) > 0) {
      tessellator.polygon(feature.parts, start, i - start, color, out);
      start = i;
    }
  }
}

}  // namespace

tTileMesh& tBuckets::at(int order, bool lines) {
  const std::pair<int, int> key(order, lines ? 1 : 0);
  for (auto& bucket : m_buckets) {
    if (bucket.first == key) return bucket.second;
  }
  m_buckets.emplace_back(key, tTileMesh());
  return m_buckets.back().second;
}

void tBuckets::moveInto(tTileMesh& mesh) {
  std::stable_sort(m_buckets.begin(), m_buckets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t vertices = mesh.vertices.size(), indices = mesh.indices.size();
  for (const auto& bucket : m_buckets) {
    vertices += bucket.second.vertices.size();
    indices += bucket.second.indices.size();
  }
  mesh.vertices.reserve(vertices);
  mesh.indices.reserve(indices);
  for (const auto& bucket : m_buckets) mesh.append(bucket.second);
  m_buckets.clear();
}

bool tileLayerWanted(const tScene& scene, const std::string& source, const std::string& layer) {
  return std::any_of(scene.layers.begin(), scene.layers.end(),
                     [&](const tLayerStyle& s) { return s.source == source && s.layer == layer; });
}

void tileBuild(const tMvtTile& tile, const tScene& scene, const std::string& source, int zoom,
               tTessellator& tessellator, tTileMesh& mesh) {
  tBuckets buckets;
  const float styleZoom = float(zoom) + 0.5f;  // the middle of the zooms the tile is shown at
  for (const tMvtLayer& layer : tile.layers) {
    for (const tLayerStyle& style : scene.layers) {
      if (style.source != source || style.layer != layer.name) continue;
      const uint32_t fill = style.fill.packed(), stroke = style.stroke.packed();
      const float halfWidth = 0.5f * style.width.at(styleZoom);
      for (const tMvtFeature& feature : layer.features) {
        if (!passes(style.filter, layer, feature, zoom)) continue;
        if (style.polygons && feature.type == tGeometryType::polygon) {
          fillPolygons(feature, fill, tessellator, buckets.at(style.polygonOrder, false));
        }
        if (style.lines && halfWidth > 0 &&
            (feature.type == tGeometryType::line || feature.type == tGeometryType::polygon)) {
          tTileMesh& out = buckets.at(style.lineOrder, true);
          for (const auto& part : feature.parts) meshLine(part, halfWidth, stroke, out);
        }
      }
    }
  }
  buckets.moveInto(mesh);
}

}  // namespace Tangram
