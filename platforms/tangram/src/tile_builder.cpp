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

}  // namespace

bool tLimitedBuild::cancelled() {
  if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) m_skips.cancelled = true;
  return m_skips.cancelled;
}

void tLimitedBuild::fill(const tMvtFeature& feature, uint32_t color, tTileMesh& out) {
  // Polygons as MVT gives them: an exterior ring (positive area in tile units, whose y points
  // down) starts a new polygon, the rings after it are its holes.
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
      fill(feature.parts, start, i - start, color, out);
      start = i;
    }
  }
}

void tLimitedBuild::line(const std::vector<std::vector<glm::vec2>>& parts, float halfWidthPx, uint32_t color,
                         tTileMesh& out) {
  constexpr size_t kBytesPerSegment = 4 * sizeof(tVertex) + 6 * sizeof(uint32_t);  // one quad
  size_t bytes = 0;
  for (const auto& part : parts) bytes += part.size() > 1 ? (part.size() - 1) * kBytesPerSegment : 0;
  if (!withinMeshBytes(bytes)) return;
  const size_t before = out.bytes();
  for (const auto& part : parts) meshLine(part, halfWidthPx, color, out);
  m_meshBytes += out.bytes() - before;
}

bool tLimitedBuild::withinMeshBytes(size_t bytes) {
  if (m_meshBytes + bytes <= kMaxTileMeshBytes) return true;
  ++m_skips.overMeshBytes;
  return false;
}

void tLimitedBuild::fill(const std::vector<std::vector<glm::vec2>>& rings, size_t first, size_t count,
                         uint32_t color, tTileMesh& out) {
  if (cancelled()) return;
  size_t vertices = 0;
  for (size_t r = first; r < first + count; ++r) {
    if (rings[r].size() > kMaxRingVertices) {
      ++m_skips.costlyPolygons;
      return;
    }
    vertices += rings[r].size();
  }
  if (m_work > kMaxTileFillWork) {
    ++m_skips.overTileWork;
    return;
  }
  const tFillCost cost = m_tess.cost(rings, first, count);
  m_work += cost.checkWork;  // the check's own work counts as well
  if (cost.refused || cost.work > kMaxPolygonFillWork) {
    ++m_skips.costlyPolygons;  // and nothing more: no fill follows, the rest of the tile may fit
    return;
  }
  m_work += cost.work;
  if (m_work > kMaxTileFillWork) {
    ++m_skips.overTileWork;
    return;
  }
  constexpr size_t kBytesPerVertex = sizeof(tVertex) + 3 * sizeof(uint32_t);  // about a triangle each
  if (!withinMeshBytes(vertices * kBytesPerVertex)) return;
  const size_t verticesBefore = out.vertices.size(), indicesBefore = out.indices.size(), bytesBefore = out.bytes();
  m_tess.polygon(rings, first, count, color, out);
  const size_t added = out.bytes() - bytesBefore;
  if (!withinMeshBytes(added)) {  // crossings made it larger than it looked
    out.vertices.resize(verticesBefore);
    out.indices.resize(indicesBefore);
    return;
  }
  m_meshBytes += added;
}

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

tTileSkips tileBuild(const tMvtTile& tile, const tScene& scene, const std::string& source, int zoom,
                     tTessellator& tessellator, tTileMesh& mesh, const std::atomic<bool>* cancel) {
  tBuckets buckets;
  tLimitedBuild build(tessellator, cancel);
  const float styleZoom = float(zoom) + 0.5f;  // the middle of the zooms the tile is shown at
  int pass = 0;
  for (const tMvtLayer& layer : tile.layers) {
    for (const tLayerStyle& style : scene.layers) {
      if (style.source != source || style.layer != layer.name) continue;
      ++pass;
      const uint32_t fill = style.fill.packed(), stroke = style.stroke.packed();
      const float halfWidth = 0.5f * style.width.at(styleZoom);
      for (const tMvtFeature& feature : layer.features) {
        if (build.cancelled()) break;
        if (!passes(style.filter, layer, feature, zoom)) continue;
        const bool polygon = style.polygons && feature.type == tGeometryType::polygon;
        const bool line = style.lines && halfWidth > 0 &&
                          (feature.type == tGeometryType::line || feature.type == tGeometryType::polygon);
        if (!polygon && !line) continue;
        glm::vec2 min, max;
        tileBounds(feature.parts, min, max);
        if (polygon) build.fill(feature, fill, buckets.at(style.polygonOrder, false, pass, min, max));
        if (line) build.line(feature.parts, halfWidth, stroke, buckets.at(style.lineOrder, true, pass, min, max, halfWidth));
      }
    }
  }
  tTileSkips skips = build.skips();
  skips.overDecodeLimits = tile.featuresOverLimit;
  skips.layersOverDecodeLimits = tile.layersOverLimit;
  if (skips.cancelled) return skips;  // nobody will draw it
  buckets.moveInto(mesh);
  return skips;
}

std::string tTileSkips::text() const {
  std::string text;
  const auto add = [&](size_t count, const char* what) {
    if (count == 0) return;
    text += std::string(text.empty() ? "" : ", ") + what + ": " + std::to_string(count);
  };
  add(overDecodeLimits, "features over the tile's point, part, feature or tag limits");
  add(layersOverDecodeLimits, "layers over the tile's layer, key or value limits");
  add(costlyPolygons, "polygons too costly to fill");
  add(overTileWork, "polygons over the tile's fill work");
  add(overMeshBytes, "features over the tile's mesh size");
  if (cancelled) text += std::string(text.empty() ? "" : ", ") + "cancelled";
  return text;
}

}  // namespace Tangram
