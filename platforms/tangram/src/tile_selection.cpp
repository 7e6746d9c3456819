#include "tile_selection.h"

#include <algorithm>
#include <cmath>

namespace Tangram {

namespace {

constexpr double kFullDetailDistance = 2.0;  // camera distances within which tiles get the view's zoom
constexpr int kMaxWrap = 4;                  // world copies either side: more than a zoom-0 view shows

double cross(const glm::dvec2& o, const glm::dvec2& a, const glm::dvec2& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

std::vector<glm::dvec2> convexHull(std::vector<glm::dvec2> points) {
  std::sort(points.begin(), points.end(),
            [](const glm::dvec2& a, const glm::dvec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (points.size() < 3) return points;
  std::vector<glm::dvec2> hull(2 * points.size());
  size_t k = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  for (size_t i = points.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], points[i - 1]) <= 0) --k;
    hull[k++] = points[i - 1];
  }
  hull.resize(k - 1);
  return hull;
}

// Separating axes: the box's two and the polygon's edge normals.
bool boxMeetsPolygon(const glm::dvec2& lo, const glm::dvec2& hi, const std::vector<glm::dvec2>& polygon) {
  glm::dvec2 pmin(INFINITY), pmax(-INFINITY);
  for (const auto& p : polygon) {
    pmin = glm::min(pmin, p);
    pmax = glm::max(pmax, p);
  }
  if (pmax.x < lo.x || pmin.x > hi.x || pmax.y < lo.y || pmin.y > hi.y) return false;
  const glm::dvec2 corners[4] = {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}};
  for (size_t i = 0; i < polygon.size(); ++i) {
    const glm::dvec2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    const glm::dvec2 normal(b.y - a.y, a.x - b.x);  // outwards for a counter-clockwise hull
    const double limit = glm::dot(normal, a);
    bool allOutside = true;
    for (const auto& c : corners) allOutside = allOutside && glm::dot(normal, c) > limit;
    if (allOutside) return false;
  }
  return true;
}

}  // namespace

tVisibility tileBoxVisibility(const glm::dmat4& viewProjection, const glm::dvec2& lo, const glm::dvec2& hi) {
  // Clip space is linear in the ground point, so the box is outside when all four corners
  // are beyond one plane of the volume, and inside when they are within all six.
  const glm::dvec2 corners[4] = {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}};
  int beyond[6] = {0, 0, 0, 0, 0, 0};
  for (const glm::dvec2& c : corners) {
    const glm::dvec4 p = viewProjection * glm::dvec4(c, 0.0, 1.0);
    const double distance[6] = {p.w + p.x, p.w - p.x, p.w + p.y, p.w - p.y, p.w + p.z, p.w - p.z};
    for (int plane = 0; plane < 6; ++plane) beyond[plane] += distance[plane] < 0.0 ? 1 : 0;
  }
  bool inside = true;
  for (int plane = 0; plane < 6; ++plane) {
    if (beyond[plane] == 4) return tVisibility::outside;
    inside = inside && beyond[plane] == 0;
  }
  return inside ? tVisibility::inside : tVisibility::partly;
}

std::vector<glm::dvec2> tileViewFootprint(const View& view) {
  const double w = view.getWidth(), h = view.getHeight();
  std::vector<glm::dvec2> points;
  const double xs[3] = {0.0, 0.5 * w, w};
  for (double y : {0.0, h}) {
    for (double x : xs) {
      glm::dvec2 g;
      view.screenToGroundPlane(x, y, g.x, g.y);
      points.push_back(g);
    }
  }
  return convexHull(points);
}

std::vector<tTileId> tileSelect(const View& view, int minZoom, int maxZoom, size_t maxTiles) {
  std::vector<tTileId> selected;
  const int target = std::min(maxZoom, int(std::floor(view.getZoom())));
  if (target < minZoom) return selected;

  const glm::dvec3 centre = view.getPosition();
  const glm::dvec3 eye = view.getEye();
  const double cameraDistance = view.getCameraDistance();
  const std::vector<glm::dvec2> footprint = tileViewFootprint(view);
  const double world = 2.0 * MapProjection::kHalfCircumferenceM;

  auto box = [&](const tTileId& id, glm::dvec2& lo, glm::dvec2& hi) {
    const glm::dvec2 o = id.origin();
    lo = o - glm::dvec2(centre);
    hi = lo + glm::dvec2(id.sizeMeters());
  };
  // The zoom a tile deserves by its distance from the camera.
  auto deserved = [&](const glm::dvec2& lo, const glm::dvec2& hi) {
    const glm::dvec2 nearest = glm::clamp(glm::dvec2(eye), lo, hi);
    const double d = glm::length(glm::dvec3(nearest - glm::dvec2(eye), -eye.z));
    const double steps = std::floor(std::log2(std::max(1.0, d / (kFullDetailDistance * cameraDistance))));
    return target - int(steps);
  };

  std::vector<tTileId> level;
  glm::dvec2 fmin(INFINITY), fmax(-INFINITY);
  for (const auto& p : footprint) {
    fmin = glm::min(fmin, p);
    fmax = glm::max(fmax, p);
  }
  for (int wrap = -kMaxWrap; wrap <= kMaxWrap; ++wrap) {
    const double x0 = -MapProjection::kHalfCircumferenceM + wrap * world - centre.x;
    if (x0 + world >= fmin.x && x0 <= fmax.x) level.push_back({0, 0, 0, wrap});
  }
  for (int z = 0; z <= target && !level.empty(); ++z) {
    // Near tiles first: when the cap stops the splitting, it stops far from the camera.
    std::vector<std::pair<double, tTileId>> byDistance;
    for (const tTileId& id : level) {
      glm::dvec2 lo, hi;
      box(id, lo, hi);
      byDistance.emplace_back(glm::length(glm::clamp(glm::dvec2(eye), lo, hi) - glm::dvec2(eye)), id);
    }
    std::sort(byDistance.begin(), byDistance.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < level.size(); ++i) level[i] = byDistance[i].second;
    std::vector<tTileId> next;
    for (size_t i = 0; i < level.size(); ++i) {
      const tTileId& id = level[i];
      glm::dvec2 lo, hi;
      box(id, lo, hi);
      if (!boxMeetsPolygon(lo, hi, footprint)) continue;
      const bool fineEnough = z == target || deserved(lo, hi) <= z;
      // Splitting this level's rest would pass the cap: keep them whole.
      const bool full = selected.size() + next.size() + (level.size() - i - 1) + 4 > maxTiles;
      if (fineEnough || full) {
        if (z >= minZoom) selected.push_back(id);  // below the source's zooms there is nothing
        continue;
      }
      for (int c = 0; c < 4; ++c) next.push_back({z + 1, id.x * 2 + (c & 1), id.y * 2 + (c >> 1), id.wrap});
    }
    level.swap(next);
  }
  return selected;
}

}  // namespace Tangram
