#include "plane_data.h"

#include <wx/log.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

tPlaneDataManager g_cPlaneDataManager;

namespace {

constexpr double kKnotToMps = 0.51444444444;
constexpr double kMetresPerKm = 1000.0;
constexpr int64_t kNsPerMs = 1000000;
constexpr double kMsPerS = 1000.0;
constexpr size_t kFirstBlockPoints = 4;  // an aircraft heard once or twice takes little room
constexpr size_t kNearEndPoints = 2;  // checked one by one before a binary search
// A source that keeps sending address 0 would otherwise write one log line per report.
constexpr auto kIcaoZeroLogIntervalS = std::chrono::seconds(60);

int64_t wholeMs(tTimePoint::duration d) { return d.count() / kNsPerMs; }

// The store's key of a report's address: its value, never read as a signed number.
tIcao planeKey(uint32_t icao) { return static_cast<tIcao>(icao); }

// Moves `next` along the line from `prev` through it, dt ms past next's time: dead
// reckoning when next has a track and a speed, else straight from the two positions.
tPlaneDataPoint interpolate(tPlaneDataPoint const& prev, tPlaneDataPoint const& next,
                            tTimePoint t) {
  tPlaneDataPoint result = next;
  const int64_t spanMs = wholeMs(next.time - prev.time);
  // Points under a millisecond apart give no direction to move along.
  if (spanMs == 0) return result;
  const double dtMs = static_cast<double>(wholeMs(t - next.time));
  const double span = static_cast<double>(spanMs);
  tProtoFrame& f = result.frame;
  if (std::isnan(next.frame.track) || std::isnan(next.frame.velo)) {
    f.pos.lat = next.frame.pos.lat + (next.frame.pos.lat - prev.frame.pos.lat) * dtMs / span;
    f.pos.lon = next.frame.pos.lon + (next.frame.pos.lon - prev.frame.pos.lon) * dtMs / span;
  } else {
    const double speedMps = next.frame.velo * kKnotToMps;
    const double angle = next.frame.track * nApp::kDegToRad;
    f.pos.moveByMeters(dtMs * std::sin(angle) * speedMps / kMsPerS,
                       dtMs * std::cos(angle) * speedMps / kMsPerS);
  }
  const double altStep = (next.frame.getAlt() - prev.frame.getAlt()) * dtMs / span;
  if (next.frame.isAltBasedOnGeo()) {
    f.altGeo += altStep;
  } else {
    f.altBaro += altStep;
  }
  return result;
}

}  // namespace

void tTrack::emplace_back(tTimePoint t, tProtoFrame&& frame) {
  if (m_blocks.empty() || m_blocks.back().size() == kBlockPoints) {
    m_blocks.emplace_back();
    // A young track's first block grows with it; every later block is taken whole.
    m_blocks.back().reserve(m_blocks.size() == 1 ? kFirstBlockPoints : kBlockPoints);
  }
  std::vector<tPlaneDataPoint>& block = m_blocks.back();
  if (block.size() == block.capacity()) block.reserve(std::min(2 * block.size(), kBlockPoints));
  block.emplace_back(t, std::move(frame));
  ++m_size;
}

void tPlane::addData(tTimePoint t, tProtoFrame&& frame) {
  if (t < m_updateTime) return;
  m_points.emplace_back(t, std::move(frame));
  m_updateTime = t;
}

std::ptrdiff_t tPlane::newestIndexBefore(tTimePoint t) const {
  const size_t n = m_points.size();
  // Queries near the present end at the newest or the second-newest point.
  for (size_t back = 1; back <= std::min<size_t>(n, kNearEndPoints); ++back) {
    if (m_points[n - back].time < t) return static_cast<std::ptrdiff_t>(n - back);
  }
  if (n <= kNearEndPoints) return -1;
  const auto searchEnd = m_points.begin() + static_cast<std::ptrdiff_t>(n - kNearEndPoints);
  const auto first =
      std::lower_bound(m_points.begin(), searchEnd, t,
                       [](tPlaneDataPoint const& p, tTimePoint time) { return p.time < time; });
  return (first - m_points.begin()) - 1;
}

tPlaneDataPoint tPlane::getData(tTimePoint t, bool interpolated) const {
  const size_t n = m_points.size();
  if (n < 2) return tPlaneDataPoint{};
  const tPlaneDataPoint& newest = m_points[n - 1];
  if (t > newest.time) {
    return interpolated ? interpolate(m_points[n - 2], newest, t) : newest;
  }
  const std::ptrdiff_t prev = newestIndexBefore(t);
  if (prev < 0) return tPlaneDataPoint{};
  const auto index = static_cast<size_t>(prev);
  return interpolated ? interpolate(m_points[index], m_points[index + 1], t) : m_points[index];
}

tPlaneDataPoint tPlane::getLatest() const {
  return m_points.empty() ? tPlaneDataPoint{} : m_points.back();
}

void tPlane::processTrajectory(std::function<void(tTrack const&)> const& fn) const {
  fn(m_points);
}

void tPlaneDataManager::insertFrame(tProtoFrame&& frame, tTimePoint t) {
  bool logIcaoZero = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    switch (frame.kind) {
      case tProtoFrame::kAircraft: {
        if (!frame.valid) return;
        if (frame.icao == 0) logIcaoZero = icaoZeroLogDue();
        if (m_distanceOrigin) frame.dst = m_distanceOrigin->distanceTo(frame.pos) / kMetresPerKm;
        m_updateTime = std::max(m_updateTime, t);
        tPlane& plane = planeOf(planeKey(frame.icao));
        // The point carries the store's update time, so tracks stay in one time order.
        if (!(m_updateTime < plane.getUpdateTime())) plane.addData(m_updateTime, std::move(frame));
        break;
      }
      case tProtoFrame::kTime:
        // The update time follows time reports one report late.
        if (!(m_prevTimeReport < m_updateTime)) m_updateTime = m_prevTimeReport;
        m_prevTimeReport = t;
        break;
      case tProtoFrame::kOwnPosition:
        m_refPos = frame.getLatLonAlt();
        m_refPosSet = true;
        updateDistanceOrigin();
        break;
      default:
        break;
    }
  }
  if (logIcaoZero) wxLogError("ICAO = 0 WTF");
}

tPlane& tPlaneDataManager::planeOf(tIcao icao) {
  // Fibonacci hashing: neighbouring addresses land far apart.
  constexpr uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ULL;
  constexpr unsigned kSlotBits = 12;
  static_assert(kPlaneSlots == size_t{1} << kSlotBits, "one slot per hash value");
  tPlaneSlot& slot = m_planeSlots[(static_cast<uint64_t>(icao) * kGoldenRatio) >> (64 - kSlotBits)];
  if (slot.icao != icao) {
    slot.icao = icao;
    slot.plane = &m_planes[icao];
  }
  return *slot.plane;
}

void tPlaneDataManager::updateDistanceOrigin() {
  if (m_overridePosSet) {
    m_distanceOrigin.emplace(m_overridePos.latLon);
  } else if (m_refPosSet) {
    m_distanceOrigin.emplace(m_refPos.latLon);
  } else {
    m_distanceOrigin.reset();
  }
}

bool tPlaneDataManager::icaoZeroLogDue() {
  const auto now = std::chrono::steady_clock::now();
  if (m_icaoZeroLogged && now - m_icaoZeroLoggedAt < kIcaoZeroLogIntervalS) return false;
  m_icaoZeroLogged = true;
  m_icaoZeroLoggedAt = now;
  return true;
}

std::vector<tPlaneDataPoint> tPlaneDataManager::getPlanesFromTime(tTimePoint t,
                                                                  bool interpolate) const {
  std::vector<tPlaneDataPoint> result;
  std::lock_guard<std::mutex> lock(m_mutex);
  result.reserve(m_planes.size());
  for (const auto& entry : m_planes) {
    tPlaneDataPoint point = entry.second.getData(t, interpolate);
    if (point.frame.valid) result.push_back(std::move(point));
  }
  return result;
}

tIcao tPlaneDataManager::getNearestPlaneIcao2d(nApp::tLatLon const& pos, double maxDistM) const {
  const tTimePoint now = std::chrono::system_clock::now();
  double best = maxDistM;
  tIcao result = kNoIcao;
  const nApp::tDistanceOrigin origin(pos);
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& entry : m_planes) {
    const tPlane& plane = entry.second;
    if (plane.m_points.size() < 2) continue;
    const std::ptrdiff_t index = plane.newestIndexBefore(now);
    if (index < 0) continue;
    const tProtoFrame& frame = plane.m_points[static_cast<size_t>(index)].frame;
    const double d = origin.distanceTo(frame.pos);
    if (d < best) {
      best = d;
      result = planeKey(frame.icao);
    }
  }
  return result;
}

void tPlaneDataManager::processTrajectory(tIcao icao, tTrajectoryFn fn) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_planes.at(icao).processTrajectory(fn);
}

tPlaneDataPoint tPlaneDataManager::getLatestPlaneData(tIcao icao) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_planes.find(icao);
  return it == m_planes.end() ? tPlaneDataPoint{} : it->second.getLatest();
}

tTimePoint tPlaneDataManager::getUpdateTime() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_updateTime;
}

bool tPlaneDataManager::hasNewerDataThan(tTimePoint t) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_updateTime > t;
}

void tPlaneDataManager::setRefPosition(tLngLatAlt const& pos) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refPos = pos;
  m_refPosSet = true;
  updateDistanceOrigin();
}

void tPlaneDataManager::setOverridePosition(tLngLatAlt const& pos) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_overridePos = pos;
  m_overridePosSet = true;
  updateDistanceOrigin();
}

void tPlaneDataManager::clearOverridePosition() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_overridePosSet = false;
  updateDistanceOrigin();
}

tLngLatAlt tPlaneDataManager::getRefPos() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_overridePosSet) return m_overridePos;
  if (m_refPosSet) return m_refPos;
  return tLngLatAlt();
}

void tPlaneDataManager::clear() {
  std::map<tIcao, tPlane> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped.swap(m_planes);
    std::fill(m_planeSlots.begin(), m_planeSlots.end(), tPlaneSlot{});
    m_updateTime = tTimePoint{};
    m_prevTimeReport = tTimePoint{};
    m_refPosSet = false;
    updateDistanceOrigin();
  }
  // Long tracks take a while to free: not while the worker waits for the lock.
}
