// The aircraft store: every aircraft's whole time-ordered track since the last clear, the
// store's update time and the receiver's position. The acquisition worker writes it, the GUI
// thread reads it; one mutex guards all of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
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

// A track's points, in blocks that never move once written: appending copies nothing that
// is stored. (A vector that grows by an eighth, to keep its spare room small, copies each
// point some eight times and takes fresh pages for every copy.) Reads like a vector: size,
// indexes and random-access iterators. The first block grows with a young track, so an
// aircraft heard once takes little room; the last block is the only one not full.
class tTrack {
 public:
  static constexpr size_t kBlockBits = 5;
  static constexpr size_t kBlockPoints = size_t{1} << kBlockBits;  // a block is 5.6 KB

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = tPlaneDataPoint;
    using difference_type = std::ptrdiff_t;
    using pointer = const tPlaneDataPoint*;
    using reference = const tPlaneDataPoint&;

    const_iterator() = default;
    const_iterator(const tTrack* track, size_t index) : m_track(track), m_index(index) {}

    reference operator*() const { return (*m_track)[m_index]; }
    pointer operator->() const { return &(*m_track)[m_index]; }
    reference operator[](difference_type n) const { return *(*this + n); }
    const_iterator& operator++() { ++m_index; return *this; }
    const_iterator operator++(int) { const_iterator old = *this; ++m_index; return old; }
    const_iterator& operator--() { --m_index; return *this; }
    const_iterator operator--(int) { const_iterator old = *this; --m_index; return old; }
    const_iterator& operator+=(difference_type n) { m_index += static_cast<size_t>(n); return *this; }
    const_iterator& operator-=(difference_type n) { m_index -= static_cast<size_t>(n); return *this; }
    const_iterator operator+(difference_type n) const { return const_iterator(*this) += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    const_iterator operator-(difference_type n) const { return const_iterator(*this) -= n; }
    difference_type operator-(const_iterator other) const {
      return static_cast<difference_type>(m_index) - static_cast<difference_type>(other.m_index);
    }
    bool operator==(const_iterator other) const { return m_index == other.m_index; }
    bool operator!=(const_iterator other) const { return m_index != other.m_index; }
    bool operator<(const_iterator other) const { return m_index < other.m_index; }
    bool operator>(const_iterator other) const { return m_index > other.m_index; }
    bool operator<=(const_iterator other) const { return m_index <= other.m_index; }
    bool operator>=(const_iterator other) const { return m_index >= other.m_index; }

   private:
    const tTrack* m_track = nullptr;
    size_t m_index = 0;
  };

  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const tPlaneDataPoint& operator[](size_t i) const {
    return m_blocks[i >> kBlockBits][i & (kBlockPoints - 1)];
  }
  const tPlaneDataPoint& front() const { return (*this)[0]; }
  const tPlaneDataPoint& back() const { return (*this)[m_size - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_size); }

  void emplace_back(tTimePoint t, tProtoFrame&& frame);

 private:
  std::vector<std::vector<tPlaneDataPoint>> m_blocks;
  size_t m_size = 0;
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
  void processTrajectory(std::function<void(tTrack const&)> const& fn) const;

 private:
  friend class tPlaneDataManager;

  // Index of the newest point strictly earlier than t, or -1. A time near the present costs
  // one or two steps, any other time a binary search: never a scan of the track.
  std::ptrdiff_t newestIndexBefore(tTimePoint t) const;

  tTrack m_points;
  tTimePoint m_updateTime{};
};

class tPlaneDataManager {
 public:
  using tTrajectoryFn = std::function<void(tTrack const&)>;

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
  // The aircraft's track, created empty for a new address.
  tPlane& planeOf(tIcao icao);
  // Where report distances are measured from now: the picked position, else the receiver's.
  void updateDistanceOrigin();

  // Addresses seen lately, hashed into slots, with their tracks (the map's nodes stay put
  // until clear): most reports find their aircraft without walking the map.
  static constexpr size_t kPlaneSlots = 4096;
  struct tPlaneSlot {
    tIcao icao = kNoIcao;
    tPlane* plane = nullptr;
  };

  mutable std::mutex m_mutex;
  std::map<tIcao, tPlane> m_planes;
  std::vector<tPlaneSlot> m_planeSlots = std::vector<tPlaneSlot>(kPlaneSlots);
  std::optional<nApp::tDistanceOrigin> m_distanceOrigin;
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
