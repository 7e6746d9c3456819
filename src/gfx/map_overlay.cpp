/*
 * Draws the aircraft overlay over the map each frame. It ticks the display clock from the store's
 * update time and takes the store's points for that time. The current points are sorted into
 * models with a heading and plain disks. Then, under one tGlStateGuard, it draws trails, places
 * labels, draws instanced models and the receiver, and renders text. initGl must run first with a
 * current context, and until then drawFrame does nothing. m_current and the two vehicle lists
 * point into m_points, so m_points must not change between filling those lists and drawing.
 */
#include "gfx/map_overlay.h"

#include <epoxy/gl.h>

#include <cmath>

#include <wx/log.h>

#include "gfx/embedded.h"
#include "gfx/gl_helpers.h"
#include "gfx/guarded.h"

namespace {
constexpr double kNoRotationTrackDeg = 90.0;  // a track of 90 degrees leaves a model unturned
}  // namespace

tMapOverlay::tMapOverlay(tPlaneDataManager& store) : m_store(store) {}

bool tMapOverlay::isTooOldForDraw(tPlaneDataPoint const& point, tTimePoint now) {
  // The subtraction saturates, so the end of time after a clock reset makes every point too old. A
  // point exactly 5 s old is still drawn.
  return glmapSubSaturated(now, point.time) > kMaxAgeForDraw;
}

bool tMapOverlay::canDrawAsPlane(tPlaneDataPoint const& point) {
  // On the surface the altitude does not matter; without a position nothing is drawn.
  tProtoFrame const& frame = point.frame;
  // A surface report with no valid altitude still draws as a model. A missing track makes the
  // point a disk.
  return glmapHasPosition(frame) && (frame.hasValidAlt() || frame.isSurface()) &&
         !std::isnan(frame.track);
}

bool tMapOverlay::canDrawAsDisk(tPlaneDataPoint const& point) { return glmapHasPosition(point.frame); }

glm::mat4 tMapOverlay::lngLatAltTrackToM(aMapProjection& map, tLngLatAlt const& position,
                                         double track, double scale) {
  // position.alt goes in as feet, and glmapModelMatrix converts it to metres.
  return glmapModelMatrix(map.lngLatToGl(position.latLon.lon, position.latLon.lat), position.alt,
                          track, scale);
}

std::optional<nApp::tLatLon> tMapOverlay::centreTarget(std::vector<tPlaneDataPoint> const& points,
                                                       tTimePoint now) {
  for (tPlaneDataPoint const& p : points) {
    // The first point in the store's order that is both current and positioned wins.
    if (!isTooOldForDraw(p, now) && glmapHasPosition(p.frame)) return p.frame.pos;
  }
  return std::nullopt;
}

// Labels go first because their destructor calls clear(), which removes texts from m_text, so
// m_text must still exist at that point.
tMapOverlay::~tMapOverlay() {
  m_labels.reset();  // its texts live in the text overlay
  m_text.reset();
  m_sphere.reset();
  m_aircraft.reset();
  m_disk.reset();
  m_trajectories.clear();
  m_sphereShader.dealloc();
  m_aircraftShader.dealloc();
  m_trajectoryShader.dealloc();
}

void tMapOverlay::initGl(int width, int height) {
  // initGl runs only once. Later calls do nothing, including with a new size; setSize handles
  // resizes.
  if (m_initialised) return;
  if (glGetString(GL_VERSION) == nullptr) wxLogError("gladLoadGL() error!");
  m_aircraftShader.dealloc();
  m_sphereShader.dealloc();
  m_trajectoryShader.dealloc();
  m_aircraftShader = tShader(incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size,
                             incbin_plane_fsh_glsl_data, incbin_plane_fsh_glsl_size);
  m_sphereShader = tShader(incbin_sphere_vsh_glsl_data, incbin_sphere_vsh_glsl_size,
                           incbin_sphere_fsh_glsl_data, incbin_sphere_fsh_glsl_size);
  m_trajectoryShader = tShader(incbin_trajectory_vsh_glsl_data, incbin_trajectory_vsh_glsl_size,
                               incbin_trajectory_fsh_glsl_data, incbin_trajectory_fsh_glsl_size);
  m_disk = std::make_unique<tGeometryVehicle>(incbin_disk_obj_data, incbin_disk_obj_size);
  m_aircraft = std::make_unique<tGeometryVehicle>(incbin_plane_obj_data, incbin_plane_obj_size);
  m_sphere = std::make_unique<tGeometrySphere>();
  // Labels are dropped before m_text is replaced, because they hold a reference to it.
  m_labels.reset();
  m_text = std::make_unique<tTextOverlay>(width, height);
  m_labels = std::make_unique<tMapLabels>(*m_text);
  m_initialised = true;
}

void tMapOverlay::setSize(int width, int height) {
  // Before initGl there is no text overlay, so the size is ignored.
  if (m_text) m_text->setSize(width, height);
}

void tMapOverlay::resetTracks() {
  // With the clock reset, nothing counts as current until the store's update time changes. Setting
  // the last trajectory update to the epoch makes the next update rebuild every trail.
  m_clock.reset();
  m_trajectories.clear();
  m_missingReported.clear();
  m_lastTrajectoryUpdate = tTimePoint{};
  m_centred = false;
}

void tMapOverlay::drawFrame(tInput const& input, aMapProjection& map) {
  if (!m_initialised) return;
  const tTimePoint storeUpdate = m_store.getUpdateTime();
  // The display time is computed before the reset check, so a reset frame still draws the points
  // of that time.
  m_displayTime = m_clock.tick(storeUpdate, input.wallNow, input.source, input.paused, input.speed);
  const tTimePoint T = m_displayTime;
  m_points = m_store.getPlanesFromTime(T, false);
  const glm::mat4 viewProjection = map.viewProjection();

  // A stopped source, or a store that went back in time (another file), starts over; the
  // trajectories are built again and the map centred from the next frame on.
  const bool reset = input.stopped || storeUpdate < m_lastTrajectoryUpdate;
  if (reset) resetTracks();

  m_vVehiclePlanes.clear();
  m_vVehicleOthers.clear();
  m_current.clear();
  for (const tPlaneDataPoint& p : m_points) {
    // Points more than kMaxAgeForDraw behind the display time, or without a position, are dropped.
    // Everything left gets labels, and because it has a position, whatever cannot be a model
    // becomes a disk.
    if (isTooOldForDraw(p, T) || !glmapHasPosition(p.frame)) continue;
    m_current.push_back(&p);
    if (canDrawAsPlane(p)) {
      m_vVehiclePlanes.push_back(&p);
    } else if (canDrawAsDisk(p)) {
      m_vVehicleOthers.push_back(&p);
    }
  }

  // The guard lives to the end of the function, so the map's state comes back only after the text
  // is rendered and errors are drained.
  tGlStateGuard state;
  tGlStateGuard::clearDepth();
  if (input.showTrajectories && !reset) {
    // Trails take new points only when the store has moved on, not on every frame.
    if (m_lastTrajectoryUpdate < storeUpdate) {
      m_lastTrajectoryUpdate = storeUpdate;
      updateTrajectories(map);
    }
    drawTrajectories(map, viewProjection);
  }
  // Labels are placed after the trails and before the models. They work from m_current, so only
  // current aircraft keep labels.
  m_labels->update(m_current, input.highlighted, input.selected, map);
  drawModels(input, map, viewProjection);

  // Centring waits until the frame after any reset and then happens once per run of tracks.
  if (!m_centred && !reset) {
    if (const auto target = centreTarget(m_points, T)) {
      map.easeTo(target->lon, target->lat);
      m_centred = true;
    }
  }
  GLMAP_GUARDED([&] { m_text->render(); });
  // Drains and logs any GL error the frame left, under this place.
  GL_HERE.isError();
}

void tMapOverlay::updateTrajectories(aMapProjection& map) {
  const auto project = [&map](double lng, double lat) { return map.lngLatToGl(lng, lat); };
  for (const tPlaneDataPoint& p : m_points) {
    const long icao = static_cast<long>(p.frame.icao);
    // Every store point gets a trajectory, created on first sight, whether it is current or not.
    // Drawing later looks only at current aircraft.
    auto& trajectory = m_trajectories[icao];
    if (!trajectory) trajectory = std::make_unique<tGeometryTrajectory>();
    trajectory->getNewPoints(icao, project, m_store);
  }
}

void tMapOverlay::drawTrajectories(aMapProjection& map, glm::mat4 const& viewProjection) {
  tGlStateGuard::blendedLines();
  glUseProgram(m_trajectoryShader);
  tGeometryTrajectory::prepareForDraw();
  const float tolerance = glmapTrailTolerance(map.zoom());
  for (const tPlaneDataPoint* p : m_current) {
    GLMAP_GUARDED([&] {
      const long icao = static_cast<long>(p->frame.icao);
      const auto found = m_trajectories.find(icao);
      if (found == m_trajectories.end()) {
        // The store had nothing newer when the aircraft first showed; the next update makes it.
        if (m_missingReported.insert(icao).second) wxLogError("No trajectory for icao %06lX\n", icao);
        return;
      }
      tGeometryTrajectory& trajectory = *found->second;
      if (!trajectory.hasInitialPos()) return;
      // The trail's model matrix only moves it to the trajectory's initial position, unturned
      // (track 90) and at scale 1.
      const glm::mat4 model =
          lngLatAltTrackToM(map, trajectory.getInitialPos(), kNoRotationTrackDeg, 1.0);
      // The tolerance is one value per frame, taken from the zoom.
      trajectory.setTolerance(tolerance);
      trajectory.draw(model, viewProjection);
    });
  }
}

void tMapOverlay::drawModels(tInput const& input, aMapProjection& map,
                             glm::mat4 const& viewProjection) {
  tGlStateGuard::solidModels();
  glUseProgram(m_aircraftShader);
  // At zoom 10, 4007501.67 / 1024 ≈ 3913.6 m per scaled unit, so one model unit is about 1957 m.
  const double scale = glmapScaledUnit(map.zoom()) * kModelScale;
  const auto instanceOf = [&](tPlaneDataPoint const& p, bool asPlane) {
    tLngLatAlt position = p.frame.getLatLonAlt();
    // Disks and surface reports sit at altitude 0, and disks also get track 0 instead of the
    // aircraft's track.
    if (!asPlane || p.frame.isSurface()) position.alt = 0.0;
    return tGeometryVehicle::tInstance{
        lngLatAltTrackToM(map, position, asPlane ? p.frame.track : 0.0, scale),
        glmapPlaneColour(static_cast<long>(p.frame.icao), input.selected, input.highlighted)};
  };
  // Each geometry looks up the program's variables before its own batch, and m_instances is
  // cleared and reused for both batches.
  m_aircraft->prepareForDraw();
  m_instances.clear();
  for (const tPlaneDataPoint* p : m_vVehiclePlanes) m_instances.push_back(instanceOf(*p, true));
  m_aircraft->drawInstances(m_instances, viewProjection);

  m_disk->prepareForDraw();
  m_instances.clear();
  for (const tPlaneDataPoint* p : m_vVehicleOthers) m_instances.push_back(instanceOf(*p, false));
  m_disk->drawInstances(m_instances, viewProjection);

  const tLngLatAlt receiver = m_store.getRefPos();
  // The receiver is drawn only when its full position, altitude included, is known. It is drawn as
  // a single call in its own colour.
  if (!std::isnan(receiver.latLon.lat) && !std::isnan(receiver.latLon.lon) && !std::isnan(receiver.alt)) {
    m_disk->draw(lngLatAltTrackToM(map, receiver, 0.0, scale), viewProjection, kReceiverColour);
  }
}
