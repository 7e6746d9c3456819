// The map view's frame decisions that need neither GL nor a window: the frame-rate cap, the
// display clock, the models' colours, the labels' texts and opacity, the model matrices,
// picking on the ground and the 3D mouse's steering (which aircraft are drawn, and how, is
// the overlay's: tMapOverlay). Times are inputs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "plane_data.h"
#include "proto/positions.h"

constexpr std::chrono::seconds kMaxAgeForDraw{5};  // the table's rule: heard within 5 s
constexpr int kDefaultMaxFps = 60;
constexpr int kMaxMaxFps = 1000;  // the frame timer's period is 1000 / fps whole milliseconds
constexpr double kFeetToMetres = 0.3048;
// One tenth of the Web Mercator equator: the models' scale unit at zoom 0.
constexpr double kScaledUnitAtZoom0M = 4007501.668557849;
constexpr double kModelScale = 0.5;  // models are half a scaled unit per model unit
constexpr double kMaxTiltRad = 1.3613568165555772;  // 78 degrees

// Whether a paint may draw a new frame under the cap: 1000/maxFps milliseconds must have
// passed, counted in whole milliseconds. A cap of 0 or less means no cap.
bool glmapFrameDue(int maxFps, std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::time_point lastFrame);
// setMaxFps accepts 1 to kMaxMaxFps.
bool glmapValidMaxFps(int fps);
// The frame timer's period for a cap: 1000 / fps, at least 1 ms.
int glmapFramePeriodMs(int fps);

enum class tClockSource { kNone, kFile, kLive };

// The time the map shows: the store's update time, running on between two updates at the
// playback speed for a file and in real time for a live device, standing still while
// paused or without a source. It saturates instead of overflowing.
class tDisplayClock {
 public:
  tTimePoint tick(tTimePoint storeUpdate, tTimePoint wallNow, tClockSource source, bool paused,
                  unsigned speed);
  // Forgets when the last update was seen: until the store's update time changes, a running
  // source puts the display time at the end of time, so no aircraft counts as current.
  void reset();

 private:
  tTimePoint m_lastUpdate{};
  tTimePoint m_updateWall{};
  bool m_wallKnown = false;
};

// Saturating time arithmetic of the display clock.
tTimePoint glmapAddSaturated(tTimePoint t, std::chrono::nanoseconds d);
std::chrono::nanoseconds glmapSubSaturated(tTimePoint a, tTimePoint b);

bool glmapHasPosition(tProtoFrame const& frame);

// Models: the selected aircraft red, else the highlighted one green, others amber.
glm::vec3 glmapPlaneColour(long icao, long selected, long highlighted);
extern const glm::vec3 kReceiverColour;

// The label texts: "<4B1805>" and "3.50 km"; a distance that is not a number leaves the text.
std::string glmapIcaoText(uint32_t icao);
bool glmapDistanceText(double km, std::string& text);
struct tLabelAlpha {
  float icao;
  float distance;
};
// Opaque for the highlighted or selected aircraft, faint for others; a distance of 0 hides.
tLabelAlpha glmapLabelAlpha(bool emphasised, double km);
// Where a label may be drawn: the projection found the point in the viewport, in front of the
// camera, at finite coordinates.
bool glmapLabelPlaceable(bool inViewport, double x, double y);

double glmapScaledUnit(double zoom);
// Translation to gl (projected metres relative to the view) at the altitude in feet, turned
// so the model's +x follows the track (degrees clockwise from north), scaled uniformly.
glm::mat4 glmapModelMatrix(glm::dvec2 gl, double altFeet, double trackDeg, double scale);
// The tolerance (metres) for simplifying faint trail parts: a quarter pixel at the next
// whole zoom level, so it changes only when the zoom crosses a whole level.
float glmapTrailTolerance(double zoom);

// Whether a pointer position the map projected is a place on the ground: the map found the
// ground under it (not the sky above the horizon) at a real latitude and longitude.
bool glmapOnGround(bool hitGround, double lat, double lng);

// The map's camera as the 3D mouse steers it.
struct tMapCamera {
  double lng, lat;  // degrees
  double zoom;
  double rotation;  // radians
  double tilt;      // radians
};
// One motion event: six axes (TX, TY, TZ, RX, RY, RZ) and the milliseconds since the last.
struct tMouseMotion {
  std::array<int, 6> axes;
  unsigned periodMs;
};
tMapCamera glmap3dMouseMotion(tMapCamera camera, tMouseMotion const& motion);
