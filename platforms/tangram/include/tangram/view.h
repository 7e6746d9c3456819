// The map's camera: Web Mercator on a sphere of radius 6378137 m, a perspective camera
// above the view centre that swings back as the map tilts. World coordinates handed to GL
// are Mercator metres relative to the view centre (x east, y north) and altitude in metres.
#pragma once

#include <glm/glm.hpp>

namespace Tangram {

class MapProjection {
 public:
  static constexpr double kEarthRadiusM = 6378137.0;
  static constexpr double kHalfCircumferenceM = 3.14159265358979323846 * kEarthRadiusM;
  static constexpr double kMaxLatitudeDeg = 85.05112878;  // where Mercator's square world ends

  static glm::dvec2 LonLatToMeters(glm::dvec2 lonLat);
  static glm::dvec2 MetersToLonLat(glm::dvec2 meters);
  // Metres per pixel of a 256-pixel tile at this zoom, at the equator of the projection.
  static double metersPerPixel(double zoom);
};

// The screen position of a world point under `viewProjection`; `clipped` is set when the
// point lies behind the camera (the position is then meaningless).
glm::vec2 worldToScreenSpace(const glm::mat4& viewProjection, const glm::vec4& worldPosition,
                             const glm::vec2& screenSize, bool& clipped);

class View {
 public:
  static constexpr double kMinZoom = 0.0;
  static constexpr double kMaxZoom = 20.5;  // beyond this the camera sits inside buildings
  static constexpr double kMaxTiltRad = 1.3613568165555772;  // 78 degrees: the horizon stays off the top
  static constexpr double kFieldOfViewRad = 0.25 * 3.14159265358979323846;

  View(int width = 800, int height = 600);

  void setSize(int width, int height);
  int getWidth() const { return m_width; }
  int getHeight() const { return m_height; }

  // Centre in Mercator metres; x wraps round the world, y stays inside the square world.
  void setPosition(double x, double y);
  // (x, y) the centre in Mercator metres, z the camera's height above the ground in metres.
  glm::dvec3 getPosition() const;
  void setZoom(double zoom);
  double getZoom() const { return m_zoom; }
  void setRoll(double radians);  // the map's rotation
  double getRoll() const { return m_roll; }
  void setPitch(double radians);  // the map's tilt, 0 (straight down) to kMaxTiltRad
  double getPitch() const { return m_pitch; }

  const MapProjection& getMapProjection() const { return m_projection; }
  // Brings the matrices up to date with the last changes.
  void update();
  const glm::mat4& getViewProjectionMatrix() const { return m_viewProjection; }
  const glm::dmat4& getViewProjectionMatrixD() const { return m_viewProjectionD; }
  // Distance from the camera to the view centre, metres.
  double getCameraDistance() const { return m_distance; }
  double metersPerPixel() const { return MapProjection::metersPerPixel(m_zoom); }

  glm::vec2 lonLatAltToScreenPosition(double lon, double lat, double alt, bool& clipped) const;
  // The ground point under a screen position, relative to the centre; false when the ray
  // through it misses the ground (above the horizon): (x, y) then lies far out on its bearing.
  bool screenToGroundPlane(double screenX, double screenY, double& x, double& y) const;
  // Ground point of the camera's eye (relative to the centre) and its height.
  glm::dvec3 getEye() const { return m_eye; }

 private:
  MapProjection m_projection;
  int m_width;
  int m_height;
  double m_x = 0.0;
  double m_y = 0.0;
  double m_zoom = 0.0;
  double m_roll = 0.0;
  double m_pitch = 0.0;
  double m_distance = 1.0;
  glm::dvec3 m_eye{0.0};
  glm::dmat4 m_viewProjectionD{1.0};
  glm::dmat4 m_inverseViewProjectionD{1.0};
  glm::mat4 m_viewProjection{1.0f};
};

}  // namespace Tangram
