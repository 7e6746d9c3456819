#include "tile_builder.h"

#include <algorithm>
#include <cmath>
#include <tuple>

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
void fillPolygons(const tMvtFeature& feature, uint32_t color, tTessellator& tessellator, tTileMesh& out) {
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

void tileBounds(const std::vector<std::vector<glm::vec2>>& parts, glm::vec2& min, glm::vec2& max) {
  min = glm::vec2(INFINITY);
  max = glm::vec2(-INFINITY);
  for (const auto& part : parts) {
    for (const glm::vec2& p : part) {
      min = glm::min(min, p);
      max = glm::max(max, p);
    }
  }
}

tTileMesh& tBuckets::at(int order, bool lines, int pass, const glm::vec2& min, const glm::vec2& max,
                        float halfWidthPx) {
  const auto same = [&](const tBucket& b) { return b.order == order && b.lines == int(lines) && b.pass == pass; };
  if (m_last >= m_buckets.size() || !same(m_buckets[m_last])) {
    m_last = size_t(std::find_if(m_buckets.begin(), m_buckets.end(), same) - m_buckets.begin());
    if (m_last == m_buckets.size()) {
      m_buckets.push_back({order, int(lines), pass, std::vector<tCell>(kCellsPerSide * kCellsPerSide)});
    }
  }
  // The cell of the feature's centre; features reaching past the tile's edge stay in the
  // cells along it.
  const glm::vec2 centre = 0.5f * (min + max) * float(kCellsPerSide);
  const auto cellOf = [](float v) { return std::isfinite(v) ? std::clamp(int(std::floor(v)), 0, kCellsPerSide - 1) : 0; };
  tCell& cell = m_buckets[m_last].cells[size_t(cellOf(centre.y) * kCellsPerSide + cellOf(centre.x))];
  if (min.x <= max.x && min.y <= max.y) {
    cell.bounds.min = cell.empty ? min : glm::min(cell.bounds.min, min);
    cell.bounds.max = cell.empty ? max : glm::max(cell.bounds.max, max);
    cell.bounds.halfWidthPx = std::max(cell.bounds.halfWidthPx, halfWidthPx);
    cell.empty = false;
  }
  return cell.mesh;
}

void tBuckets::moveInto(tTileMesh& mesh) {
  std::stable_sort(m_buckets.begin(), m_buckets.end(), [](const tBucket& a, const tBucket& b) {
    return std::tie(a.order, a.lines, a.pass) < std::tie(b.order, b.lines, b.pass);
  });
  size_t vertices = mesh.vertices.size(), indices = mesh.indices.size(), ranges = mesh.ranges.size();
  for (const tBucket& bucket : m_buckets) {
    for (const tCell& cell : bucket.cells) {
      vertices += cell.mesh.vertices.size();
      indices += cell.mesh.indices.size();
      ranges += cell.mesh.indices.empty() ? 0 : 1;
    }
  }
  mesh.vertices.reserve(vertices);
  mesh.indices.reserve(indices);
  mesh.ranges.reserve(ranges);
  for (const tBucket& bucket : m_buckets) {
    for (const tCell& cell : bucket.cells) {
      if (!cell.empty) mesh.append(cell.mesh, cell.bounds);
    }
  }
  m_buckets.clear();
  m_last = 0;
}

bool tileLayerWanted(const tScene& scene, const std::string& source, const std::string& layer) {
  return std::any_of(scene.layers.begin(), scene.layers.end(),
                     [&](const tLayerStyle& s) { return s.source == source && s.layer == layer; });
}

void tileBuild(const tMvtTile& tile, const tScene& scene, const std::string& source, int zoom,
               tTessellator& tessellator, tTileMesh& mesh) {
  tBuckets buckets;
  const float styleZoom = float(zoom) + 0.5f;  // the middle of the zooms the tile is shown at
  int pass = 0;
  for (const tMvtLayer& layer : tile.layers) {
    for (const tLayerStyle& style : scene.layers) {
      if (style.source != source || style.layer != layer.name) continue;
      ++pass;
      const uint32_t fill = style.fill.packed(), stroke = style.stroke.packed();
      const float halfWidth = 0.5f * style.width.at(styleZoom);
      for (const tMvtFeature& feature : layer.features) {
        if (!passes(style.filter, layer, feature, zoom)) continue;
        const bool polygon = style.polygons && feature.type == tGeometryType::polygon;
        const bool line = style.lines && halfWidth > 0 &&
                          (feature.type == tGeometryType::line || feature.type == tGeometryType::polygon);
        if (!polygon && !line) continue;
        glm::vec2 min, max;
        tileBounds(feature.parts, min, max);
        if (polygon) fillPolygons(feature, fill, tessellator, buckets.at(style.polygonOrder, false, pass, min, max));
        if (line) {
          tTileMesh& out = buckets.at(style.lineOrder, true, pass, min, max, halfWidth);
          for (const auto& part : feature.parts) meshLine(part, halfWidth, stroke, out);
        }
      }
    }
  }
  buckets.moveInto(mesh);
}

}  // namespace Tangram
