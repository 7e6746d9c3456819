/*
 * Pure functions and one small clock behind the map view: frame pacing, saturating time sums, the
 * display clock, colours, label texts and opacity, model matrices, the trail tolerance, ground
 * checks and 3D-mouse camera steering. None calls GL, and each result follows from its arguments
 * alone. The one exception is tDisplayClock, which keeps the last store update time and the wall
 * time at which it was seen.
 */
#include "gfx/map_logic.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace {

using std::chrono::nanoseconds;
constexpr double kMsPerSecond = 1000.0;
constexpr unsigned kMinSpeed = 1;
constexpr unsigned kMaxSpeed = 10;  // the playback-speed slider's range
constexpr double kWebMercatorEquatorM = 40075016.68557849;
constexpr double kTilePixels = 256.0;
constexpr double kTrailTolerancePx = 0.25;
constexpr double kPi = 3.14159265358979323846;
// The 3D mouse: a full deflection held for a second moves the view by about this much.
constexpr double kMouseGain = 0.008;
constexpr double kMouseUnitsPerGain = 10000.0;

}  // namespace

bool glmapFrameDue(int maxFps, std::chrono::steady_clock::time_point now,
                   std::chrono::steady_clock::time_point lastFrame) {
  if (maxFps <= 0) return true;
  const auto sinceMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastFrame).count();
  // With a cap of 60 the period is 16.67 ms, so 16 whole milliseconds since the last frame is not
  // due and 17 is.
  return !(static_cast<float>(kMsPerSecond) / static_cast<float>(maxFps) > static_cast<float>(sinceMs));
}

bool glmapValidMaxFps(int fps) { return fps > 0 && fps <= kMaxMaxFps; }

int glmapFramePeriodMs(int fps) {
  // Integer division: 60 fps gives 16 ms and 1000 fps gives 1 ms. An fps of 0 or less is treated
  // as 1, giving 1000 ms.
  return std::max(1, static_cast<int>(kMsPerSecond) / std::max(1, fps));
}

tTimePoint glmapAddSaturated(tTimePoint t, nanoseconds d) {
  const int64_t a = t.time_since_epoch().count();
  const int64_t b = d.count();
  int64_t sum = 0;
  // On overflow the result clamps toward the sign of d, so adding a huge positive duration to the
  // end of time stays at the end of time.
  if (__builtin_add_overflow(a, b, &sum)) {
    sum = b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return tTimePoint(nanoseconds(sum));
}

nanoseconds glmapSubSaturated(tTimePoint a, tTimePoint b) {
  const int64_t x = a.time_since_epoch().count();
  const int64_t y = b.time_since_epoch().count();
  int64_t difference = 0;
  if (__builtin_sub_overflow(x, y, &difference)) {
    // x − y can overflow upward only when y is negative and downward only when y is positive, so
    // the sign of y picks the bound.
    difference = y < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return nanoseconds(difference);
}

tTimePoint tDisplayClock::tick(tTimePoint storeUpdate, tTimePoint wallNow, tClockSource source,
                               bool paused, unsigned speed) {
  // A new store time restarts the run: the current wall time becomes the base, and the store time
  // is shown unchanged.
  if (storeUpdate != m_lastUpdate) {
    m_lastUpdate = storeUpdate;
    m_updateWall = wallNow;
    m_wallKnown = true;
    return storeUpdate;
  }
  if (source == tClockSource::kNone || paused) return storeUpdate;
  // After reset, a running source shows the end of time until the next store update supplies a new
  // base.
  if (!m_wallKnown) return tTimePoint::max();
  // A live device reports in real time whatever the playback slider says.
  const int64_t factor =
      source == tClockSource::kLive ? 1 : std::clamp(speed, kMinSpeed, kMaxSpeed);
  const int64_t elapsed = glmapSubSaturated(wallNow, m_updateWall).count();
  int64_t scaled = 0;
  // A product beyond int64 saturates by the sign of elapsed, and glmapAddSaturated then saturates
  // the sum.
  if (__builtin_mul_overflow(elapsed, factor, &scaled)) {
    scaled = elapsed > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return glmapAddSaturated(storeUpdate, nanoseconds(scaled));
}

void tDisplayClock::reset() { m_wallKnown = false; }

bool glmapHasPosition(tProtoFrame const& frame) {
  return !std::isnan(frame.pos.lat) && !std::isnan(frame.pos.lon);
}

const glm::vec3 kReceiverColour(0.22f, 0.66f, 0.22f);

glm::vec3 glmapPlaneColour(long icao, long selected, long highlighted) {
  if (icao == selected) return {1.0f, 0.1f, 0.0f};
  if (icao == highlighted) return {0.56f, 1.0f, 0.0f};
  return {1.0f, 0.75f, 0.0f};
}

std::string glmapIcaoText(uint32_t icao) {
  char text[16];
  std::snprintf(text, sizeof text, "<%06" PRIX32 ">", icao);
  return text;
}

bool glmapDistanceText(double km, std::string& text) {
  if (std::isnan(km)) return false;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.2f km", km);
  text = buffer;
  return true;
}

tLabelAlpha glmapLabelAlpha(bool emphasised, double km) {
  constexpr float kEmphasised = 1.0f;
  constexpr float kFaint = 0.4f;
  const float icao = emphasised ? kEmphasised : kFaint;
  // Only an exact 0 hides the distance. A NaN distance keeps the address's opacity of 1.0 or 0.4.
  return {icao, km == 0.0 ? 0.0f : icao};
}

bool glmapLabelPlaceable(bool inViewport, double x, double y) {
  return inViewport && std::isfinite(x) && std::isfinite(y);
}

double glmapScaledUnit(double zoom) { return kScaledUnitAtZoom0M / std::pow(2.0, zoom); }

glm::mat4 glmapModelMatrix(glm::dvec2 gl, double altFeet, double trackDeg, double scale) {
  // Track 90 gives angle 0, and track 0 gives +90 degrees, a quarter turn of +x counter-clockwise
  // about z. Composing translate, then rotate, then scale applies to a vertex as scale first, then
  // turn, then move.
  const float angle = static_cast<float>((90.0 - trackDeg) * 2.0 * kPi / 360.0);
  glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(static_cast<float>(gl.x), static_cast<float>(gl.y),
                                                              static_cast<float>(altFeet * kFeetToMetres)));
  model = glm::rotate(model, angle, glm::vec3(0.0f, 0.0f, 1.0f));
  return glm::scale(model, glm::vec3(static_cast<float>(scale)));
}

float glmapTrailTolerance(double zoom) {
  const double level = std::ceil(zoom);
  // Zoom 3.2 rounds up to level 4, giving 0.25 × 40075016.69 / (256 × 16) ≈ 2446 m.
  return static_cast<float>(kTrailTolerancePx * kWebMercatorEquatorM / (kTilePixels * std::pow(2.0, level)));
}

bool glmapOnGround(bool hitGround, double lat, double lng) {
  return hitGround && std::isfinite(lat) && std::isfinite(lng) && std::abs(lat) <= 90.0 &&
         std::abs(lng) <= 180.0;
}

tMapCamera glmap3dMouseMotion(tMapCamera camera, tMouseMotion const& motion) {
  const auto f = [&](int axis) {
    // Deflection scales with the time since the last event: axis 500 over 16 ms gives 500 × 0.008
    // × 0.016 = 0.064.
    return (static_cast<double>(axis) * kMouseGain) * motion.periodMs / kMsPerSecond;
  };
  const std::array<int, 6>& a = motion.axes;
  // fmod keeps the sign, so the rotation stays within (−2π, 2π).
  const double rotation = std::fmod(camera.rotation + f(a[4]), 2.0 * kPi);
  camera.rotation = rotation;
  const double dx = f(a[0]);
  const double dz = f(a[2]);
  // Axes 0 and 2 are turned by the camera rotation, so the pan follows the view's heading. They
  // are then scaled by the zoom's unit and divided by 10000 into degrees, and clamped to the valid
  // ranges.
  const double ex = std::cos(rotation) * dx - std::sin(rotation) * dz;
  const double ey = std::sin(rotation) * dx + std::cos(rotation) * dz;
  const double unit = glmapScaledUnit(camera.zoom);
  camera.lng = std::clamp(camera.lng + unit * ex / kMouseUnitsPerGain, -180.0, 180.0);
  camera.lat = std::clamp(camera.lat + unit * ey / kMouseUnitsPerGain, -90.0, 90.0);
  camera.zoom -= f(a[1]);
  const double tilt = camera.tilt + f(a[3]);
  // Tilt stays between 0 and 78 degrees, and a negative result becomes 0.
  camera.tilt = tilt > 0.0 ? std::min(tilt, kMaxTiltRad) : 0.0;
  return camera;
}
