// What the overlay needs of the map it draws over: the frame's view-projection matrix, the
// map's world frame (projected metres relative to the view's position), screen positions of
// points with an altitude, the zoom, and a way to move the map.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

class aMapProjection {
 public:
  virtual ~aMapProjection() = default;
  virtual glm::mat4 viewProjection() = 0;
  // Valid for the frame it is taken in; differences of two results never depend on the view.
  virtual glm::dvec2 lngLatToGl(double lng, double lat) = 0;
  // Window pixels (origin top-left) of a point at altM metres; false when it lies outside the
  // viewport or behind the camera. Always writes x and y.
  virtual bool lngLatAltToScreen(double lng, double lat, double altM, double& x, double& y) = 0;
  virtual double zoom() = 0;
  // Eases the map's centre to the position in about a second.
  virtual void easeTo(double lng, double lat) = 0;
};
