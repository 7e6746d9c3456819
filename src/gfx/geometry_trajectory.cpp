/*
 * Builds and draws one aircraft's flown path. Reports come in through getNewPoints (from the
 * store) or addReports. newReport converts each one, and addNew turns the usable ones into points
 * relative to the first position, restarting the path after a gap. settle freezes 64-point blocks
 * that are older than the fade and computes their Douglas-Peucker importances once, so
 * setTolerance can rebuild the kept index list without touching the geometry. draw uploads only
 * what has changed. It then draws two line strips that share the point at m_settledEnd: the
 * settled part through the index buffer, and the recent part directly.
 */
#include "gfx/geometry_trajectory.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/vec3.hpp>
#include <wx/log.h>

#include "gfx/gl_helpers.h"
#include "gfx/map_logic.h"

namespace {

constexpr size_t kFirstCapacity = 256;  // points; buffers grow by doubling from here

// Where the trajectory program keeps its variables; every trajectory draws with one program.
struct tLocations {
  int program = -1;
  int position = -1;
  int time = -1;
  int mvp = -1;
  int timeNow = -1;
};
// Shared by every trajectory. It stays all -1 until prepareForDraw runs, so an earlier draw sets
// no attribute or uniform.
tLocations s_locations;

glm::vec3 at(tGeometryTrajectory::tTrajectoryPoint const& p) { return {p.x, p.y, p.z}; }

float distanceToSegment(glm::vec3 p, glm::vec3 a, glm::vec3 b) {
  const glm::vec3 ab = b - a;
  const float length2 = glm::dot(ab, ab);
  // If both ends of the segment coincide, the distance to that point is used, which avoids
  // dividing by zero.
  if (length2 <= 0.0f) return glm::distance(p, a);
  // Example: a=(0,0,0), b=(10,0,0), p=(15,3,0) gives s=1.5, clamped to 1, so the result is the
  // distance to b: √34 ≈ 5.83.
  const float s = std::clamp(glm::dot(p - a, ab) / length2, 0.0f, 1.0f);
  return glm::distance(p, a + s * ab);
}

// Douglas-Peucker importance of the points of one block: the tolerance below which each is
// kept. A point inherits its parent's importance when that is lower, so the points kept for
// any tolerance are exactly those the algorithm keeps for it. The ends are always kept.
void blockImportance(tGeometryTrajectory::tTrajectoryPoint const* points, size_t count,
                     float* importance) {
  // count must be at least 2; settle passes kBlockPoints + 1.
  importance[0] = importance[count - 1] = std::numeric_limits<float>::infinity();
  struct tSpan {
    size_t from, to;
    float parent;
  };
  // An explicit stack is used instead of recursion, so call depth does not grow with the block
  // size.
  std::vector<tSpan> todo{{0, count - 1, std::numeric_limits<float>::infinity()}};
  while (!todo.empty()) {
    const tSpan span = todo.back();
    todo.pop_back();
    // A span with no interior point has nothing to split.
    if (span.to <= span.from + 1) continue;
    size_t worst = span.from + 1;
    // Starting at -1 makes the first interior point win even at distance 0; on ties the earliest
    // point is kept.
    float worstDistance = -1.0f;
    for (size_t i = span.from + 1; i < span.to; ++i) {
      const float d = distanceToSegment(at(points[i]), at(points[span.from]), at(points[span.to]));
      if (d > worstDistance) {
        worstDistance = d;
        worst = i;
      }
    }
    // Example: a point at distance 8 inside a span whose splitting point had 5 gets 5. At
    // tolerance 6 the splitting point is dropped and its spans are never examined, so this point
    // must be dropped as well.
    const float value = std::min(worstDistance, span.parent);
    importance[worst] = value;
    todo.push_back({span.from, worst, value});
    todo.push_back({worst, span.to, value});
  }
}

// Grows `buffer` to hold at least `needed` elements of `elementBytes`, keeping nothing: the
// caller uploads again from its own copy. False when GL gives no buffer.
bool reserveBuffer(unsigned& buffer, unsigned target, size_t& capacity, size_t needed,
                   size_t elementBytes) {
  if (buffer != 0 && needed <= capacity) return true;
  if (buffer == 0) glGenBuffers(1, &buffer);
  if (buffer == 0) return false;
  // Example: capacity 0 and needed 600 start at 256 and double to 512, then 1024.
  size_t grown = std::max(capacity, kFirstCapacity);
  while (grown < needed) grown *= 2;
  glBindBuffer(target, buffer);
  // Passing nullptr reallocates the buffer and discards its contents, which is why upload resets
  // its counters when the capacity changes.
  glBufferData(target, static_cast<GLsizeiptr>(grown * elementBytes), nullptr, GL_DYNAMIC_DRAW);
  capacity = grown;
  return true;
}

}  // namespace

tGeometryTrajectory::~tGeometryTrajectory() {
  if (m_vertexBuffer != 0) GL_HERE.deleteBuffer(m_vertexBuffer);
  if (m_indexBuffer != 0) GL_HERE.deleteBuffer(m_indexBuffer);
}

void tGeometryTrajectory::getNewPoints(long icao, tProjectFn const& project,
                                       tPlaneDataManager const& store) {
  std::vector<tNewReport> fresh;
  // Taken before the scan, so the lambda compares only against what earlier updates saw.
  const bool scannedAny = hasScanned();
  const tTimePoint after = m_scannedTime;
  try {
    store.processTrajectory(icao, [&](tTrack const& history) {
      // Times never decrease along a track: the new reports are found by a search.
      auto from = history.begin();
      if (scannedAny) {
        // The search finds the first report strictly later than the last one looked at. Example:
        // times 1, 2, 2, 3 with after = 2 start at 3.
        from = std::upper_bound(history.begin(), history.end(), after,
                                [](tTimePoint t, tPlaneDataPoint const& p) { return t < p.time; });
      }
      fresh.reserve(static_cast<size_t>(history.end() - from));
      for (auto it = from; it != history.end(); ++it) fresh.push_back(newReport(*it));
    });
  } catch (std::out_of_range const&) {
    return;  // cleared by the acquisition worker since the caller listed it
  }
  addNew(fresh, project);
}

void tGeometryTrajectory::addReports(std::vector<tPlaneDataPoint> const& history,
                                     tProjectFn const& project) {
  std::vector<tNewReport> fresh;
  const bool scannedAny = hasScanned();
  for (tPlaneDataPoint const& p : history) {
    // Unlike getNewPoints, the whole history is filtered linearly.
    if (!scannedAny || m_scannedTime < p.time) fresh.push_back(newReport(p));
  }
  addNew(fresh, project);
}

tGeometryTrajectory::tNewReport tGeometryTrajectory::newReport(tPlaneDataPoint const& p) {
  // A report without a position and an altitude is looked at but adds no point.
  const bool usable = glmapHasPosition(p.frame) && p.frame.hasValidAlt();
  // A NaN latitude marks the report as unusable; prepareInitialPos and addNew both skip it.
  return {p.time, usable ? p.frame.getLatLonAlt() : tLngLatAlt(NAN, NAN, NAN)};
}

void tGeometryTrajectory::prepareInitialPos(std::vector<tNewReport> const& reports) {
  // The origin is taken once and kept across restarts, so every restarted path shares it.
  if (m_initialSet) return;
  for (tNewReport const& report : reports) {
    if (std::isnan(report.position.latLon.lat)) continue;
    m_initial = report.position;
    m_initialSet = true;
    return;
  }
}

void tGeometryTrajectory::addNew(std::vector<tNewReport> const& reports,
                                 tProjectFn const& project) {
  if (reports.empty()) return;
  // Advanced even when no report is usable, so unusable reports are not looked at again.
  m_scannedTime = std::max(m_scannedTime, reports.back().time);
  prepareInitialPos(reports);
  glm::dvec2 origin(0.0);
  bool originKnown = false;
  bool appended = false;
  for (tNewReport const& report : reports) {
    if (std::isnan(report.position.latLon.lat)) continue;
    // The origin is projected with the same function as this update's points, and only when there
    // is a usable report.
    if (!originKnown) {
      origin = project(m_initial.latLon.lon, m_initial.latLon.lat);
      originKnown = true;
    }
    // Example: last point at 100 s and next report at 111 s is a gap of 11 s, more than 10 s, so
    // the path restarts with base 111 s and the new first point has t = 0.
    if (m_points.empty() || report.time - m_lastPointTime > kMaxGap) restart(report.time);
    const glm::dvec2 here = project(report.position.latLon.lon, report.position.latLon.lat);
    // Truncated to whole seconds.
    const int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(report.time - m_timeBase).count();
    // Altitudes are differenced first, then converted to metres.
    m_points.emplace_back(static_cast<float>(here.x - origin.x), static_cast<float>(here.y - origin.y),
                          static_cast<float>((report.position.alt - m_initial.alt) * kFeetToMetres),
                          static_cast<float>(seconds));
    m_lastPointTime = report.time;
    appended = true;
  }
  if (!appended) return;
  // The newest point's t is the clock that both settling and the fade measure age against.
  m_newestTime = m_points.back().t;
  settle();
}

void tGeometryTrajectory::restart(tTimePoint base) {
  // The GL buffers are kept; the zeroed counters make the next upload write from the start.
  m_points.clear();
  m_importance.clear();
  m_kept.clear();
  m_settledEnd = 0;
  m_uploaded = 0;
  m_indexUploaded = 0;
  m_timeBase = base;
}

void tGeometryTrajectory::settle() {
  // A block settles once even its newest point is past the fade.
  while (m_settledEnd + kBlockPoints < m_points.size() &&
         m_points[m_settledEnd + kBlockPoints].t <= m_newestTime - kSettledAgeS) {
    // The index buffer's closing entry (the recent part's first point) moves on.
    m_indexUploaded = std::min(m_indexUploaded, m_kept.size());
    // Each block spans kBlockPoints + 1 points and shares its end points with its neighbours.
    // Example: settledEnd 0 covers points 0–64, and the next block sets point 64 to infinity again
    // as its first.
    m_importance.resize(m_settledEnd + kBlockPoints + 1);
    blockImportance(&m_points[m_settledEnd], kBlockPoints + 1, &m_importance[m_settledEnd]);
    // appendKept skips the block's last point, so a shared point is never listed twice.
    appendKept(m_settledEnd);
    m_settledEnd += kBlockPoints;
  }
}

void tGeometryTrajectory::appendKept(size_t blockStart) {
  // The block's last point is the next block's (or the recent part's) first.
  for (size_t i = blockStart; i < blockStart + kBlockPoints; ++i) {
    // The comparison is strict, so tolerance 0 still drops points of importance 0 (exactly
    // collinear). End points are infinite and always kept.
    if (m_importance[i] > m_tolerance) m_kept.push_back(static_cast<uint32_t>(i));
  }
}

void tGeometryTrajectory::setTolerance(float metres) {
  if (metres == m_tolerance) return;
  m_tolerance = metres;
  m_kept.clear();
  // Only the stored importances are reread; no distances are recomputed.
  for (size_t block = 0; block < m_settledEnd; block += kBlockPoints) appendKept(block);
  // The whole index buffer is rewritten on the next upload.
  m_indexUploaded = 0;
}

std::vector<uint32_t> tGeometryTrajectory::settledIndices() const {
  std::vector<uint32_t> indices = m_kept;
  // The closing entry joins the settled strip to the recent one.
  if (m_settledEnd > 0) indices.push_back(static_cast<uint32_t>(m_settledEnd));
  return indices;
}

bool tGeometryTrajectory::upload() {
  const size_t count = m_points.size();
  const size_t capacityBefore = m_vertexCapacity;
  if (!reserveBuffer(m_vertexBuffer, GL_ARRAY_BUFFER, m_vertexCapacity, count,
                     sizeof(tTrajectoryPoint))) {
    return false;
  }
  // A reallocated buffer has lost its contents, so every point is uploaded again.
  if (m_vertexCapacity != capacityBefore) m_uploaded = 0;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  // Only points appended since the last upload are sent.
  if (m_uploaded < count) {
    glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(m_uploaded * sizeof(tTrajectoryPoint)),
                    static_cast<GLsizeiptr>((count - m_uploaded) * sizeof(tTrajectoryPoint)),
                    &m_points[m_uploaded]);
    m_uploaded = count;
  }
  // No index buffer is needed until a block has settled.
  if (m_settledEnd == 0) return true;
  // The index buffer holds the kept indices followed by the recent part's first point.
  const size_t indexCount = m_kept.size() + 1;
  const size_t indexCapacityBefore = m_indexCapacity;
  if (!reserveBuffer(m_indexBuffer, GL_ELEMENT_ARRAY_BUFFER, m_indexCapacity, indexCount,
                     sizeof(uint32_t))) {
    return false;
  }
  if (m_indexCapacity != indexCapacityBefore) m_indexUploaded = 0;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  if (m_indexUploaded < indexCount) {
    // The closing entry is rewritten with each upload. settle lowers m_indexUploaded to
    // m_kept.size() before adding kept indices, so the old closing slot is overwritten by the new
    // ones.
    std::vector<uint32_t> tail(m_kept.begin() + static_cast<std::ptrdiff_t>(m_indexUploaded), m_kept.end());
    tail.push_back(static_cast<uint32_t>(m_settledEnd));
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(m_indexUploaded * sizeof(uint32_t)),
                    static_cast<GLsizeiptr>(tail.size() * sizeof(uint32_t)), tail.data());
    m_indexUploaded = indexCount;
  }
  return true;
}

void tGeometryTrajectory::prepareForDraw() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (program == s_locations.program) return;  // a missing variable is reported once
  s_locations.program = program;
  s_locations.position = GL_HERE.getAttrib(program, "a_position");
  s_locations.time = GL_HERE.getAttrib(program, "a_time");
  s_locations.mvp = GL_HERE.getUniform(program, "u_mvp");
  s_locations.timeNow = GL_HERE.getUniform(program, "u_timeNow");
}

void tGeometryTrajectory::draw(glm::mat4 model, glm::mat4 viewProjection) {
  // Fewer than two points make no line. After a failure, nothing is retried or logged again on
  // later frames.
  if (m_points.size() < 2 || m_bufferFailed) return;
  if (!upload()) {
    m_bufferFailed = true;
    wxLogError("Error creating trajectory buffer (size: %d)",
               static_cast<int>(m_points.size() * sizeof(tTrajectoryPoint)));
    return;
  }
  const tLocations& loc = s_locations;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  if (loc.position != -1) {
    glVertexAttribPointer(loc.position, 3, GL_FLOAT, GL_FALSE, sizeof(tTrajectoryPoint), glOffset(0));
    glEnableVertexAttribArray(loc.position);
  }
  if (loc.time != -1) {
    glVertexAttribPointer(loc.time, 1, GL_FLOAT, GL_FALSE, sizeof(tTrajectoryPoint),
                          glOffset(3 * sizeof(float)));
    glEnableVertexAttribArray(loc.time);
  }
  if (loc.mvp != -1) {
    glUniformMatrix4fv(loc.mvp, 1, GL_FALSE, glm::value_ptr(viewProjection * model));
  }
  // The shader gets the newest point's time, so points fade by age relative to it, not by
  // wall-clock time.
  if (loc.timeNow != -1) glUniform1f(loc.timeNow, m_newestTime);
  if (m_settledEnd > 0) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    glDrawElements(GL_LINE_STRIP, static_cast<GLsizei>(m_kept.size() + 1), GL_UNSIGNED_INT, glOffset(0));
  }
  // Example: 200 points with settledEnd 128 draw 72 points starting at 128, the same point the
  // indexed strip ends on, so the two strips meet without a gap.
  glDrawArrays(GL_LINE_STRIP, static_cast<GLint>(m_settledEnd),
               static_cast<GLsizei>(m_points.size() - m_settledEnd));
  if (loc.position != -1) glDisableVertexAttribArray(loc.position);
  if (loc.time != -1) glDisableVertexAttribArray(loc.time);
}
