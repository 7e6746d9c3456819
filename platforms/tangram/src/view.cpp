#include "tangram/view.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace Tangram {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTileSizePx = 256.0;           // the zoom scale's unit
constexpr double kNearPlaneFraction = 0.01;     // of the camera distance: well in front of the ground
constexpr double kFarthestRayRad = 89.0 * kPi / 180.0;  // flatter rays meet the ground too far out to matter
constexpr double kFarPlaneMargin = 1.5;          // room past the farthest visible ground point
constexpr double kMaxYM = 20037508.342789244;   // y of the square world's edge

}  // namespace

glm::dvec2 MapProjection::LonLatToMeters(glm::dvec2 lonLat) {
  const double lat = std::clamp(lonLat.y, -kMaxLatitudeDeg, kMaxLatitudeDeg);
  const double x = lonLat.x * kPi / 180.0 * kEarthRadiusM;
  const double y = std::log(std::tan(kPi / 4.0 + lat * kPi / 360.0)) * kEarthRadiusM;
  return {x, y};
}

glm::dvec2 MapProjection::MetersToLonLat(glm::dvec2 meters) {
  const double lon = meters.x / kEarthRadiusM * 180.0 / kPi;
  const double lat = (2.0 * std::atan(std::exp(meters.y / kEarthRadiusM)) - kPi / 2.0) * 180.0 / kPi;
  return {lon, lat};
}

double MapProjection::metersPerPixel(double zoom) {
  return 2.0 * kHalfCircumferenceM / (kTileSizePx * std::exp2(zoom));
}

glm::vec2 worldToScreenSpace(const glm::mat4& viewProjection, const glm::vec4& worldPosition,
                             const glm::vec2& screenSize, bool& clipped) {
  const glm::vec4 clip = viewProjection * worldPosition;
  if (clip.w <= 0.0f) clipped = true;
  // Behind the camera the division mirrors the point; the caller ignores it then.
  const float w = std::fabs(clip.w) > 1e-12f ? clip.w : 1e-12f;
  const glm::vec2 ndc(clip.x / w, clip.y / w);
  return {(ndc.x + 1.0f) * 0.5f * screenSize.x, (1.0f - ndc.y) * 0.5f * screenSize.y};
}

View::View(int width, int height) : m_width(std::max(1, width)), m_height(std::max(1, height)) {
  update();
}

void View::setSize(int width, int height) {
  m_width = std::max(1, width);
  m_height = std::max(1, height);
  update();
}

void View::setPosition(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const double world = 2.0 * MapProjection::kHalfCircumferenceM;
  x = std::fmod(x + MapProjection::kHalfCircumferenceM, world);
  if (x < 0) x += world;
  m_x = x - MapProjection::kHalfCircumferenceM;
  m_y = std::clamp(y, -kMaxYM, kMaxYM);
  update();
}

glm::dvec3 View::getPosition() const { return {m_x, m_y, m_eye.z}; }

void View::setZoom(double zoom) {
  if (!std::isfinite(zoom)) return;
  m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  update();
}

void View::setRoll(double radians) {
  if (!std::isfinite(radians)) return;
  m_roll = std::remainder(radians, 2.0 * kPi);
  update();
}

void View::setPitch(double radians) {
  if (!std::isfinite(radians)) return;
  m_pitch = std::clamp(radians, 0.0, kMaxTiltRad);
  update();
}

void View::update() {
  const double halfHeightM = 0.5 * m_height * metersPerPixel();
  m_distance = halfHeightM / std::tan(0.5 * kFieldOfViewRad);
  const double s = std::sin(m_roll), c = std::cos(m_roll);
  auto rotate = [&](glm::dvec3 v) { return glm::dvec3(c * v.x - s * v.y, s * v.x + c * v.y, v.z); };
  // The camera orbits the centre: tilting swings it back (south before rotation) and down.
  m_eye = rotate({0.0, -m_distance * std::sin(m_pitch), m_distance * std::cos(m_pitch)});
  const glm::dvec3 up = rotate({0.0, std::cos(m_pitch), std::sin(m_pitch)});
  const glm::dmat4 view = glm::lookAt(m_eye, glm::dvec3(0.0), up);

  const double farRay = std::min(m_pitch + 0.5 * kFieldOfViewRad, kFarthestRayRad);
  const double farM = m_eye.z / std::cos(farRay) * kFarPlaneMargin + m_distance;
  const double nearM = m_distance * kNearPlaneFraction;
  const glm::dmat4 projection = glm::perspective(kFieldOfViewRad, double(m_width) / m_height, nearM, farM);
  m_viewProjectionD = projection * view;
  m_inverseViewProjectionD = glm::inverse(m_viewProjectionD);
  m_viewProjection = glm::mat4(m_viewProjectionD);
}

glm::vec2 View::lonLatAltToScreenPosition(double lon, double lat, double alt, bool& clipped) const {
  const glm::dvec2 m = m_projection.LonLatToMeters({lon, lat});
  const glm::vec4 world(float(m.x - m_x), float(m.y - m_y), float(alt), 1.0f);
  return worldToScreenSpace(m_viewProjection, world, glm::vec2(m_width, m_height), clipped);
}

bool View::screenToGroundPlane(double screenX, double screenY, double& x, double& y) const {
  const double nx = 2.0 * screenX / m_width - 1.0;
  const double ny = 1.0 - 2.0 * screenY / m_height;
  glm::dvec4 nearPoint = m_inverseViewProjectionD * glm::dvec4(nx, ny, -1.0, 1.0);
  glm::dvec4 farPoint = m_inverseViewProjectionD * glm::dvec4(nx, ny, 1.0, 1.0);
  const glm::dvec3 from = glm::dvec3(nearPoint) / nearPoint.w;
  const glm::dvec3 to = glm::dvec3(farPoint) / farPoint.w;
  const glm::dvec3 direction = to - from;
  if (direction.z < 0.0) {
    const double t = -from.z / direction.z;
    x = from.x + t * direction.x;
    y = from.y + t * direction.y;
    return true;
  }
  // Above the horizon: as far out as the far plane reaches, on the ray's bearing.
  glm::dvec2 flat(direction.x, direction.y);
  const double length = glm::length(flat);
  flat = length > 0.0 ? flat / length : glm::dvec2(0.0, 1.0);
  const double reach = glm::length(to - from);
  x = m_eye.x + flat.x * reach;
  y = m_eye.y + flat.y * reach;
  return false;
}

}  // namespace Tangram
