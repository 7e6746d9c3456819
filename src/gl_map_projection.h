// The overlay's view of the map renderer: projections and the centring ease of a
// Tangram::Map, for the frame in which it is taken.
#pragma once

#include "gfx/map_projection.h"
#include "tangram/map.h"

class tTangramProjection : public aMapProjection {
 public:
  static constexpr float kCentringEaseS = 1.0f;

  explicit tTangramProjection(Tangram::Map& map) : m_map(map) {}

  glm::mat4 viewProjection() override { return m_map.getViewProjectionMatrix(); }
  glm::dvec2 lngLatToGl(double lng, double lat) override {
    glm::dvec2 gl(0.0);
    m_map.lngLatToGlPosition(lng, lat, &gl.x, &gl.y);
    return gl;
  }
  bool lngLatAltToScreen(double lng, double lat, double altM, double& x, double& y) override {
    return m_map.lngLatAltToScreenPosition(lng, lat, altM, &x, &y);
  }
  double zoom() override { return m_map.getZoom(); }
  void easeTo(double lng, double lat) override {
    m_map.setPositionEased(lng, lat, kCentringEaseS, Tangram::EaseType::quint);
  }

 private:
  Tangram::Map& m_map;
};
