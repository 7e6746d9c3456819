// A plain Web Mercator camera over a map that is not drawn: centre, zoom (256-pixel tiles)
// and tilt, looking down from where the viewport shows zoom's metres per pixel. Tests and
// benchmarks of the overlay project with it as the map renderer would.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "gfx/map_projection.h"

class tMercatorCamera : public aMapProjection {
 public:
  tMercatorCamera(int width, int height, double lng, double lat, double zoom, double tilt = 0.0);

  glm::mat4 viewProjection() override { return m_viewProjection; }
  glm::dvec2 lngLatToGl(double lng, double lat) override;
  bool lngLatAltToScreen(double lng, double lat, double altM, double& x, double& y) override;
  double zoom() override { return m_zoom; }
  void easeTo(double lng, double lat) override;

  static glm::dvec2 mercatorMetres(double lng, double lat);
  double metresPerPixel() const;
  // The camera stays where it is: tests see where the overlay asked it to go.
  int easeCount() const { return m_eases; }
  glm::dvec2 easedTo() const { return m_easedTo; }

 private:
  void update();

  int m_width, m_height;
  double m_lng, m_lat, m_zoom, m_tilt;
  glm::mat4 m_viewProjection{1.0f};
  int m_eases = 0;
  glm::dvec2 m_easedTo{0.0};
};
