// One aircraft's flown path as a fading black line: points relative to a fixed initial
// position, brought up to date from the aircraft store with the reports it has not seen yet,
// started afresh after a gap of more than 10 s. The points live in a GPU buffer that only
// grows at its end; the part older than the fade, where the line is uniformly faint, is
// drawn through a simplified index list that drops points closer than a tolerance to the
// line, so hour-long trails cost little to draw.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "gfx/geometry.h"
#include "plane_data.h"
#include "proto/positions.h"

class tGeometryTrajectory : public aGeometry {
 public:
  static constexpr std::chrono::seconds kMaxGap{10};  // a longer silence starts a new path
  // Older points (than the newest) are drawn at the fade's floor, so fewer of them do.
  static constexpr float kSettledAgeS = 30.0f;
  static constexpr size_t kBlockPoints = 64;  // settled points are simplified in blocks of this

  struct tTrajectoryPoint {
    float x;  // east-west offset from the initial position, projected metres
    float y;  // north-south offset, projected metres
    float z;  // metres above the initial position's altitude
    float t;  // whole seconds since the path's time base

    tTrajectoryPoint(float x, float y, float z, float t) : x(x), y(y), z(z), t(t) {}
  };
  static_assert(sizeof(tTrajectoryPoint) == 16, "packed as four floats in the vertex buffer");

  // Longitude and latitude in degrees to the map's projected metres. Only differences of its
  // results are used, so any fixed origin will do within one update.
  using tProjectFn = std::function<glm::dvec2(double lng, double lat)>;

  tGeometryTrajectory() = default;
  ~tGeometryTrajectory() override;
  tGeometryTrajectory(tGeometryTrajectory const&) = delete;
  tGeometryTrajectory& operator=(tGeometryTrajectory const&) = delete;

  // Appends the aircraft's reports that this path has not looked at yet, from the store.
  // The store stays locked only while they are copied; the cost is in proportion to the new
  // reports. An address the store no longer holds changes nothing.
  void getNewPoints(long icao, tProjectFn const& project,
                    tPlaneDataManager const& store = g_cPlaneDataManager);
  // The same from a history given by the caller (oldest first).
  void addReports(std::vector<tPlaneDataPoint> const& history, tProjectFn const& project);

  bool hasInitialPos() const { return m_initialSet; }
  tLngLatAlt getInitialPos() const { return m_initial; }  // (0, 0, 0) until set
  tTimePoint getUpdateTime() const { return m_lastPointTime; }
  std::vector<tTrajectoryPoint> const& points() const { return m_points; }
  float newestTime() const { return m_newestTime; }
  tTimePoint timeBase() const { return m_timeBase; }

  // How far (metres) a settled point may lie from the simplified line; the map view gives a
  // fraction of a pixel at its zoom. A change rebuilds the simplified list, nothing else.
  void setTolerance(float metres);
  // Point indices drawn for the settled part, ending with the first point of the recent part
  // (empty while nothing has settled).
  std::vector<uint32_t> settledIndices() const;
  size_t settledEnd() const { return m_settledEnd; }

  // Looks up the current program's variables for every trajectory (once per program).
  static void prepareForDraw();
  // Draws with the trajectory program current; model moves the origin to the initial position.
  void draw(glm::mat4 model, glm::mat4 viewProjection) override;

 private:
  struct tNewReport {
    tTimePoint time;
    tLngLatAlt position;
  };
  static tNewReport newReport(tPlaneDataPoint const& p);
  // Whether an earlier update looked at any report, usable or not.
  bool hasScanned() const { return m_scannedTime != tTimePoint{} || !m_points.empty(); }
  // The path's fixed origin: the first report with a position and an altitude, taken once.
  void prepareInitialPos(std::vector<tNewReport> const& reports);
  void addNew(std::vector<tNewReport> const& reports, tProjectFn const& project);
  void restart(tTimePoint base);
  void settle();
  void appendKept(size_t blockStart);
  bool upload();

  std::vector<tTrajectoryPoint> m_points;
  tLngLatAlt m_initial;
  bool m_initialSet = false;
  tTimePoint m_lastPointTime{};  // time of the newest report appended
  tTimePoint m_scannedTime{};    // time of the newest report looked at, usable or not
  tTimePoint m_timeBase{};
  float m_newestTime = 0.0f;

  // Simplification of the settled part: each settled point's importance (the tolerance
  // below which it is kept), the kept indices, and where the recent part begins.
  std::vector<float> m_importance;
  std::vector<uint32_t> m_kept;
  size_t m_settledEnd = 0;
  float m_tolerance = 0.0f;

  unsigned m_vertexBuffer = 0;
  unsigned m_indexBuffer = 0;
  size_t m_vertexCapacity = 0;  // points the vertex buffer has room for
  size_t m_uploaded = 0;        // points already in it
  size_t m_indexCapacity = 0;
  size_t m_indexUploaded = 0;   // kept indices already in the index buffer
  bool m_bufferFailed = false;  // reported once
};
