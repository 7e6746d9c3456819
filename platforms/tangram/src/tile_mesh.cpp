#include "tile_mesh.h"

#include <cmath>
#include <deque>

#include <GL/glu.h>

#include "tangram/log.h"

namespace Tangram {

struct tTessellator::tState {
  std::vector<tVertex>* out = nullptr;
  uint32_t color = 0;
  std::deque<glm::dvec3> points;  // stable addresses for GLU, input and combined points
  bool failed = false;
};

namespace {

using tCallback = void (*)();

void onVertex(void* data, void* state) {
  auto* s = static_cast<tTessellator::tState*>(state);
  const auto* p = static_cast<const glm::dvec3*>(data);
  s->out->push_back({float(p->x), float(p->y), 0.0f, 0.0f, 0.0f, s->color});
}

void onCombine(GLdouble coords[3], void* /*neighbours*/[4], GLfloat /*weights*/[4], void** result, void* state) {
  auto* s = static_cast<tTessellator::tState*>(state);
  s->points.emplace_back(coords[0], coords[1], coords[2]);
  *result = &s->points.back();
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
                           uint32_t color, std::vector<tVertex>& out) {
  tState& s = *m_state;
  s.out = &out;
  s.color = color;
  s.points.clear();
  s.failed = false;
  const size_t before = out.size();
  gluTessBeginPolygon(m_tess, &s);
  for (size_t r = first; r < first + count && r < rings.size(); ++r) {
    const auto& ring = rings[r];
    // A closed ring repeats its first point; GLU closes contours itself.
    size_t n = ring.size();
    if (n > 1 && ring.front() == ring.back()) --n;
    if (n < 3) continue;
    gluTessBeginContour(m_tess);
    for (size_t i = 0; i < n; ++i) {
      s.points.emplace_back(ring[i].x, ring[i].y, 0.0);
      gluTessVertex(m_tess, &s.points.back().x, &s.points.back());
    }
    gluTessEndContour(m_tess);
  }
  gluTessEndPolygon(m_tess);
  if (s.failed) out.resize(before);  // half a polygon would show as a shard
  // Every call ends with whole triangles; a partial one would be a GLU fault.
  out.resize(before + (out.size() - before) / 3 * 3);
}

void meshLine(const std::vector<glm::vec2>& points, float halfWidthPx, uint32_t color,
              std::vector<tVertex>& out) {
  for (size_t i = 1; i < points.size(); ++i) {
    const glm::vec2 a = points[i - 1], b = points[i];
    const glm::vec2 d = b - a;
    const float length = std::sqrt(d.x * d.x + d.y * d.y);
    if (!(length > 0.0f)) continue;
    const glm::vec2 u = d / length;      // along the segment
    const glm::vec2 n(-u.y, u.x);        // across it
    const glm::vec2 e[4] = {n - u, -n - u, n + u, -n + u};  // square caps reach past each end
    const tVertex q[4] = {{a.x, a.y, e[0].x, e[0].y, halfWidthPx, color},
                          {a.x, a.y, e[1].x, e[1].y, halfWidthPx, color},
                          {b.x, b.y, e[2].x, e[2].y, halfWidthPx, color},
                          {b.x, b.y, e[3].x, e[3].y, halfWidthPx, color}};
    out.insert(out.end(), {q[0], q[1], q[2], q[2], q[1], q[3]});
  }
}

}  // namespace Tangram
