// What the map view draws over the map every frame, at a display time that runs on between
// the store's updates: the aircraft as models (or disks when their track or altitude is
// unknown), their fading trajectories, the receiver's position and two labels per aircraft.
// It owns the overlay's programs, models and text overlay; the map view feeds it the frame's
// inputs and the map's projection. GUI thread only, with the GL context current.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "gfx/geometry_sphere.h"
#include "gfx/geometry_trajectory.h"
#include "gfx/geometry_vehicle.h"
#include "gfx/map_labels.h"
#include "gfx/map_logic.h"
#include "gfx/map_projection.h"
#include "gfx/shader.h"
#include "gfx/text_overlay.h"
#include "plane_data.h"

class tMapOverlay {
 public:
  // The frame's inputs that the map view reads from its windows and the data source.
  struct tInput {
    tTimePoint wallNow{};
    tClockSource source = tClockSource::kNone;
    bool paused = false;   // the source's worker pauses
    bool stopped = false;  // the source's worker is stopped
    unsigned speed = 1;    // the playback-speed slider
    long highlighted = -1;
    long selected = -1;
    bool showTrajectories = true;
  };

  explicit tMapOverlay(tPlaneDataManager& store = g_cPlaneDataManager);
  ~tMapOverlay();  // the GL context must be current
  tMapOverlay(tMapOverlay const&) = delete;
  tMapOverlay& operator=(tMapOverlay const&) = delete;

  // Builds the programs, models, sphere and text overlay once; an exception leaves it to be
  // tried again on the next frame.
  void initGl(int width, int height);
  bool isInitialised() const { return m_initialised; }
  void setSize(int width, int height);
  // Draws one frame over the map; sets the GL state it needs and restores the map's.
  void drawFrame(tInput const& input, aMapProjection& map);

  // A point more than 5 s older than the display time `now` is not drawn (exactly 5 s still
  // is). A model needs a position with an altitude (or the surface) and a track; a disk only
  // the position.
  static bool isTooOldForDraw(tPlaneDataPoint const& point, tTimePoint now);
  static bool canDrawAsPlane(tPlaneDataPoint const& point);
  static bool canDrawAsDisk(tPlaneDataPoint const& point);
  // The model matrix of a model at `position` (altitude in feet) turned to `track` (degrees
  // clockwise from north) and scaled uniformly, in the map's world frame of this frame.
  static glm::mat4 lngLatAltTrackToM(aMapProjection& map, tLngLatAlt const& position, double track,
                                     double scale);
  // The first current aircraft (in address order) with a position: where the map centres.
  static std::optional<nApp::tLatLon> centreTarget(std::vector<tPlaneDataPoint> const& points,
                                                   tTimePoint now);

  tTimePoint displayTime() const { return m_displayTime; }
  bool isCentred() const { return m_centred; }
  std::map<long, std::unique_ptr<tGeometryTrajectory>> const& trajectories() const {
    return m_trajectories;
  }
  tTextOverlay* textOverlay() const { return m_text.get(); }
  tMapLabels* labels() const { return m_labels.get(); }
  tGeometryVehicle* aircraftModel() const { return m_aircraft.get(); }
  tGeometryVehicle* diskModel() const { return m_disk.get(); }
  tGeometrySphere* sphere() const { return m_sphere.get(); }
  std::vector<const tPlaneDataPoint*> const& planesDrawn() const { return m_vVehiclePlanes; }
  std::vector<const tPlaneDataPoint*> const& disksDrawn() const { return m_vVehicleOthers; }

 private:
  void resetTracks();
  void updateTrajectories(aMapProjection& map);
  void drawTrajectories(aMapProjection& map, glm::mat4 const& viewProjection);
  void drawModels(tInput const& input, aMapProjection& map, glm::mat4 const& viewProjection);

  tPlaneDataManager& m_store;
  bool m_initialised = false;
  tDisplayClock m_clock;
  tTimePoint m_displayTime{};
  tTimePoint m_lastTrajectoryUpdate{};  // the store's update time they were brought up to
  bool m_centred = false;

  tShader m_sphereShader;
  tShader m_aircraftShader;
  tShader m_trajectoryShader;
  std::unique_ptr<tGeometryVehicle> m_disk;
  std::unique_ptr<tGeometryVehicle> m_aircraft;
  std::unique_ptr<tGeometrySphere> m_sphere;
  std::unique_ptr<tTextOverlay> m_text;
  std::unique_ptr<tMapLabels> m_labels;
  std::map<long, std::unique_ptr<tGeometryTrajectory>> m_trajectories;
  std::set<long> m_missingReported;  // "no trajectory" is said once per aircraft

  // The frame's points and the two lists drawn from them; storage kept across frames.
  std::vector<tPlaneDataPoint> m_points;
  std::vector<const tPlaneDataPoint*> m_vVehiclePlanes;  // drawn with the aircraft model
  std::vector<const tPlaneDataPoint*> m_vVehicleOthers;  // drawn as disks
  std::vector<const tPlaneDataPoint*> m_current;  // drawn or not, with a position
  std::vector<tGeometryVehicle::tInstance> m_instances;
};
