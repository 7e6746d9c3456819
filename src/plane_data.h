// The aircraft store: every aircraft's whole time-ordered track since the last clear, the
// store's update time and the receiver's position. The acquisition worker writes it, the GUI
// thread reads it; one mutex guards all of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "proto/positions.h"
#include "proto/proto_frame.h"

using tTimePoint = std::chrono::system_clock::time_point;
// An aircraft's address as the store keys and names it: any 32-bit address a report carries
// (MAVLink's are 32 bits wide) keeps its value, and -1 names no aircraft.
using tIcao = int64_t;
constexpr tIcao kNoIcao = -1;
static_assert(std::is_same<tTimePoint::duration, std::chrono::nanoseconds>::value,
              "report times are nanoseconds of the system clock");

// One point of a track: the time the store gave it and the report, held by value.
struct tPlaneDataPoint {
  tTimePoint time{};
  tProtoFrame frame;

  tPlaneDataPoint() = default;
  tPlaneDataPoint(tTimePoint t, tProtoFrame const& f) : time(t), frame(f) {}
  tPlaneDataPoint(tTimePoint t, tProtoFrame&& f) : time(t), frame(std::move(f)) {}
};

// One aircraft: its points in order of non-decreasing time (only ever appended to).
class tPlane {
 public:
  tPlane() = default;

  // Appends unless t is earlier than the newest point; an equal time is appended.
  void addData(tTimePoint t, tProtoFrame&& frame);
  // The point to show at t: the newest point strictly before t (the newest point when t is
  // past the track), optionally inter- or extrapolated from its neighbour. Empty (time 0,
  // report not valid) for an aircraft with fewer than two points or when t precedes them.
  tPlaneDataPoint getData(tTimePoint t, bool interpolate) const;
  tPlaneDataPoint getLatest() const;  // empty when there is no point
  tTimePoint getUpdateTime() const { return m_updateTime; }
  size_t getTrajectoryLength() const { return m_points.size(); }
  void processTrajectory(std::function<void(std::vector<tPlaneDataPoint> const&)> const& fn) const;

 private:
  friend class tPlaneDataManager;

  // Index of the newest point strictly earlier than t, or -1. A time near the present costs
  // one or two steps, any other time a binary search: never a scan of the track.
  std::ptrdiff_t newestIndexBefore(tTimePoint t) const;

  std::vector<tPlaneDataPoint> m_points;
  tTimePoint m_updateTime{};
};

class tPlaneDataManager {
 public:
  using tTrajectoryFn = std::function<void(std::vector<tPlaneDataPoint> const&)>;

  tPlaneDataManager() = default;
  tPlaneDataManager(tPlaneDataManager const&) = delete;
  tPlaneDataManager& operator=(tPlaneDataManager const&) = delete;

  // Aircraft reports go to their track (with the distance from the receiver or the picked
  // position), time reports move the update time one report late, own-position reports set
  // the receiver's position; other kinds are ignored.
  void insertFrame(tProtoFrame&& frame, tTimePoint t);
  // tPlane::getData of every aircraft in ascending address order, valid points only.
  std::vector<tPlaneDataPoint> getPlanesFromTime(tTimePoint t, bool interpolate) const;
  // Address of the aircraft nearest to pos (its newest point before the wall clock) closer
  // than maxDistM metres, kNoIcao when none; the lower address wins a tie.
  tIcao getNearestPlaneIcao2d(nApp::tLatLon const& pos, double maxDistM) const;
  // Runs fn on the aircraft's whole track with the store locked: fn must not call the store.
  // Throws std::out_of_range for an address the store does not hold.
  void processTrajectory(tIcao icao, tTrajectoryFn fn) const;
  tPlaneDataPoint getLatestPlaneData(tIcao icao) const;
  tTimePoint getUpdateTime() const;
  bool hasNewerDataThan(tTimePoint t) const;

  void setRefPosition(tLngLatAlt const& pos);
  void setOverridePosition(tLngLatAlt const& pos);
  void clearOverridePosition();
  // The picked position if set, else the receiver's if known, else (0, 0, 0).
  tLngLatAlt getRefPos() const;

  // Forgets every aircraft, both times and the receiver's position; a picked position stays.
  void clear();

 private:
  bool icaoZeroLogDue();

  mutable std::mutex m_mutex;
  std::map<tIcao, tPlane> m_planes;
  tTimePoint m_updateTime{};
  tTimePoint m_prevTimeReport{};
  tLngLatAlt m_refPos;
  tLngLatAlt m_overridePos;
  bool m_refPosSet = false;
  bool m_overridePosSet = false;
  std::chrono::steady_clock::time_point m_icaoZeroLoggedAt{};
  bool m_icaoZeroLogged = false;
};

extern tPlaneDataManager g_cPlaneDataManager;
