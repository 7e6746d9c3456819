#include "tile_mesh.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>

#include <GL/glu.h>

#include "tangram/log.h"

namespace Tangram {

struct tTessellator::tState {
  struct tPoint {
    glm::dvec3 position;
    uint32_t index;  // of its vertex in the mesh
  };
  tTileMesh* out = nullptr;
  uint32_t color = 0;
  std::deque<tPoint> points;  // stable addresses for GLU, input and combined points
  bool failed = false;

  tPoint& add(double x, double y) {
    out->vertices.push_back({float(x), float(y), 0.0f, 0.0f, color});
    points.push_back({{x, y, 0.0}, uint32_t(out->vertices.size() - 1)});
    return points.back();
  }
};

namespace {

using tCallback = void (*)();

void onVertex(void* data, void* state) {
  auto* s = static_cast<tTessellator::tState*>(state);
  s->out->indices.push_back(static_cast<const tTessellator::tState::tPoint*>(data)->index);
}

void onCombine(GLdouble coords[3], void* /*neighbours*/[4], GLfloat /*weights*/[4], void** result, void* state) {
  *result = &static_cast<tTessellator::tState*>(state)->add(coords[0], coords[1]);
}

// An edge-flag callback makes GLU hand out plain triangles only, never fans or strips.
void onEdgeFlag(GLboolean, void*) {}

void onError(GLenum, void* state) { static_cast<tTessellator::tState*>(state)->failed = true; }

}  // namespace

tTessellator::tTessellator() : m_tess(gluNewTess()), m_state(std::make_unique<tState>()) {
  gluTessCallback(m_tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<tCallback>(onVertex));
  gluTessCallback(m_tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<tCallback>(onCombine));
  gluTessCallback(m_tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<tCallback>(onEdgeFlag));
  gluTessCallback(m_tess, GLU_TESS_ERROR_DATA, reinterpret_cast<tCallback>(onError));
  gluTessProperty(m_tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
  gluTessNormal(m_tess, 0.0, 0.0, 1.0);  // flat in the plane: GLU need not guess it
}

tTessellator::~tTessellator() { gluDeleteTess(m_tess); }

void tTessellator::polygon(const std::vector<std::vector<glm::vec2>>& rings, size_t first, size_t count,
                           uint32_t color, tTileMesh& out) {
  tState& s = *m_state;
  s.out = &out;
  s.color = color;
  s.points.clear();
  s.failed = false;
  const size_t verticesBefore = out.vertices.size(), indicesBefore = out.indices.size();
  gluTessBeginPolygon(m_tess, &s);
  for (size_t r = first; r < first + count && r < rings.size(); ++r) {
    const auto& ring = rings[r];
    // A closed ring repeats its first point; GLU closes contours itself.
    size_t n = ring.size();
    if (n > 1 && ring.front() == ring.back()) --n;
    if (n < 3) continue;
    gluTessBeginContour(m_tess);
    for (size_t i = 0; i < n; ++i) {
      tState::tPoint& point = s.add(ring[i].x, ring[i].y);
      gluTessVertex(m_tess, &point.position.x, &point);
    }
    gluTessEndContour(m_tess);
  }
  gluTessEndPolygon(m_tess);
  if (s.failed) {  // half a polygon would show as a shard
    out.vertices.resize(verticesBefore);
    out.indices.resize(indicesBefore);
  }
  // Every call ends with whole triangles; a partial one would be a GLU fault.
  out.indices.resize(indicesBefore + (out.indices.size() - indicesBefore) / 3 * 3);
}

namespace {

// Pairs of segments the crossing count may try per axis: a few tens of milliseconds.
constexpr uint64_t kMaxCrossingTests = uint64_t(1) << 24;
// Crossings GLU is given at most; each adds a vertex and splits the outline, a star of n
// points has about n²/2 of them. Real outlines cross themselves a handful of times at most.
constexpr uint64_t kMaxFillCrossings = 4096;

// Which side of the line through a and b the point p lies on: -1, 0 or 1.
int side(const glm::vec2& a, const glm::vec2& b, const glm::vec2& p) {
  const double v = (double(b.x) - a.x) * (double(p.y) - a.y) - (double(b.y) - a.y) * (double(p.x) - a.x);
  return (v > 0) - (v < 0);
}

}  // namespace

bool tTessellator::countCrossings(bool alongX, uint64_t& tried, uint64_t& crossings, uint64_t& touches) {
  const auto lo = [&](size_t i) {
    const tSegment& s = m_segments[i];
    return alongX ? std::min(s.a.x, s.b.x) : std::min(s.a.y, s.b.y);
  };
  const auto hi = [&](size_t i) {
    const tSegment& s = m_segments[i];
    return alongX ? std::max(s.a.x, s.b.x) : std::max(s.a.y, s.b.y);
  };
  // The sweep only makes the extents along its own axis overlap.
  const auto overlapAcross = [&](const tSegment& s, const tSegment& t) {
    const auto across = [&](const glm::vec2& p) { return alongX ? p.y : p.x; };
    return std::max(std::min(across(s.a), across(s.b)), std::min(across(t.a), across(t.b))) <=
           std::min(std::max(across(s.a), across(s.b)), std::max(across(t.a), across(t.b)));
  };
  m_order.resize(m_segments.size());
  for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = i;
  std::sort(m_order.begin(), m_order.end(), [&](size_t i, size_t j) { return lo(i) < lo(j); });
  m_active.clear();
  crossings = 0;
  touches = 0;
  uint64_t tests = 0;
  for (size_t i : m_order) {
    const float start = lo(i);
    m_active.erase(std::remove_if(m_active.begin(), m_active.end(), [&](size_t j) { return hi(j) < start; }),
                   m_active.end());
    tests += m_active.size() + 1;  // the pass over them too
    if (tests > kMaxCrossingTests) {
      tried += tests;
      return false;
    }
    const tSegment& s = m_segments[i];
    for (size_t j : m_active) {
      const tSegment& t = m_segments[j];
      const int sa = side(s.a, s.b, t.a), sb = side(s.a, s.b, t.b);
      const int ta = side(t.a, t.b, s.a), tb = side(t.a, t.b, s.b);
      if (sa * sb < 0 && ta * tb < 0) {
        ++crossings;
      } else if (sa * sb <= 0 && ta * tb <= 0 && s.next != j && t.next != i &&
                 ((sa | sb | ta | tb) != 0 || overlapAcross(s, t))) {
        ++touches;  // one's end on the other, or both on one line and overlapping
      }
    }
    if (crossings > kMaxFillCrossings) break;  // refused whatever the rest holds
    m_active.push_back(i);
  }
  tried += tests;
  return true;
}

tFillCost tTessellator::cost(const std::vector<std::vector<glm::vec2>>& rings, size_t first, size_t count) {
  m_segments.clear();
  uint64_t turnsX = 0, turnsY = 0;
  const auto lessX = [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
  const auto lessY = [](const glm::vec2& a, const glm::vec2& b) { return a.y < b.y || (a.y == b.y && a.x < b.x); };
  for (size_t r = first; r < first + count && r < rings.size(); ++r) {
    const auto& ring = rings[r];
    size_t n = ring.size();
    if (n > 1 && ring.front() == ring.back()) --n;
    if (n < 3) continue;  // polygon() leaves it out as well
    const size_t ringStart = m_segments.size();
    for (size_t i = 0; i < n; ++i) {
      const glm::vec2& before = ring[(i + n - 1) % n];
      const glm::vec2& at = ring[i];
      const glm::vec2& after = ring[(i + 1) % n];
      // A repeated point makes no edge for GLU; it would only seem to touch its neighbours.
      if (at != after) m_segments.push_back({at, after, m_segments.size() + 1});
      // A turn: both neighbours lie on the same side along the axis, as the sweep orders them.
      turnsX += lessX(before, at) == lessX(after, at) ? 1 : 0;
      turnsY += lessY(before, at) == lessY(after, at) ? 1 : 0;
    }
    if (m_segments.size() > ringStart) m_segments.back().next = ringStart;
  }
  tFillCost cost;
  uint64_t crossings = 0, touches = 0;
  if (!countCrossings(true, cost.checkWork, crossings, touches) &&
      !countCrossings(false, cost.checkWork, crossings, touches)) {
    cost.refused = true;
    return cost;
  }
  if (crossings > kMaxFillCrossings) {
    cost.refused = true;
    return cost;
  }
  const uint64_t vertices = m_segments.size();
  cost.work = (vertices + crossings + touches) * (std::max(turnsX, turnsY) + crossings + touches + 1);
  return cost;
}

bool tTileMesh::translucent() const {
  constexpr uint32_t kOpaqueAlpha = 0xffu << 24;
  return std::any_of(vertices.begin(), vertices.end(),
                     [](const tVertex& v) { return (v.color & kOpaqueAlpha) != kOpaqueAlpha; });
}

tMeshRange tTileMesh::bounds() const {
  tMeshRange all;
  all.count = uint32_t(indices.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    all.min = i == 0 ? ranges[i].min : glm::min(all.min, ranges[i].min);
    all.max = i == 0 ? ranges[i].max : glm::max(all.max, ranges[i].max);
    all.halfWidthPx = std::max(all.halfWidthPx, ranges[i].halfWidthPx);
  }
  return all;
}

void tTileMesh::append(const tTileMesh& other, const tMeshRange& bounds) {
  const uint32_t offset = uint32_t(vertices.size());
  tMeshRange range = bounds;
  range.first = uint32_t(indices.size());
  range.count = uint32_t(other.indices.size());
  vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
  indices.reserve(indices.size() + other.indices.size());
  for (uint32_t i : other.indices) indices.push_back(i + offset);
  if (range.count > 0) ranges.push_back(range);
}

void meshLine(const std::vector<glm::vec2>& points, float halfWidthPx, uint32_t color, tTileMesh& out) {
  for (size_t i = 1; i < points.size(); ++i) {
    const glm::vec2 a = points[i - 1], b = points[i];
    const glm::vec2 d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    if (!(length > 0.0f)) continue;
    const glm::vec2 u = d / length;      // along the segment
    const glm::vec2 n(-u.y, u.x);        // across it
    // Square caps reach past each end. The shader takes the extrusion in pixels as it is.
    const glm::vec2 e[4] = {(n - u) * halfWidthPx, (-n - u) * halfWidthPx, (n + u) * halfWidthPx,
                            (-n + u) * halfWidthPx};
    const tVertex q[4] = {{a.x, a.y, e[0].x, e[0].y, color},
                          {a.x, a.y, e[1].x, e[1].y, color},
                          {b.x, b.y, e[2].x, e[2].y, color},
                          {b.x, b.y, e[3].x, e[3].y, color}};
    const uint32_t first = uint32_t(out.vertices.size());
    out.vertices.insert(out.vertices.end(), std::begin(q), std::end(q));
    out.indices.insert(out.indices.end(), {first, first + 1, first + 2, first + 2, first + 1, first + 3});
  }
}

}  // namespace Tangram
