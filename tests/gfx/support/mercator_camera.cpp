/*
 * Builds one view-projection matrix at construction from the viewport size, centre, zoom and tilt.
 * Longitude, latitude and altitude are projected through it to window pixels, with positions in
 * Web Mercator metres relative to the centre. easeTo only records what was asked.
 */
#include "mercator_camera.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/vec4.hpp>

#include "tangram/view.h"

namespace {
using Tangram::MapProjection;
constexpr double kFieldOfViewRad = Tangram::View::kFieldOfViewRad;
}  // namespace

tMercatorCamera::tMercatorCamera(int width, int height, double lng, double lat, double zoom, double tilt)
    : m_width(width), m_height(height), m_lng(lng), m_lat(lat), m_zoom(zoom), m_tilt(tilt) {
  update();
}

glm::dvec2 tMercatorCamera::mercatorMetres(double lng, double lat) {
  return MapProjection::LonLatToMeters({lng, lat});
}

double tMercatorCamera::metresPerPixel() const { return MapProjection::metersPerPixel(m_zoom); }

void tMercatorCamera::update() {
  // Chosen so that half the view height, m_height × metres per pixel / 2, fills half the field of
  // view. For example, 240 px at 10 m/px is 1200 m, which with tan(fov/2) = 0.5 would give 2400 m.
  const double distance = m_height * metresPerPixel() / 2.0 / std::tan(kFieldOfViewRad / 2.0);
  // Tilt 0 puts the eye straight above the centre with +y as up. A larger tilt moves the eye
  // towards -y, looking towards +y.
  const glm::dvec3 eye(0.0, -distance * std::sin(m_tilt), distance * std::cos(m_tilt));
  const glm::dvec3 up(0.0, std::cos(m_tilt), std::sin(m_tilt));
  const glm::dmat4 view = glm::lookAt(eye, glm::dvec3(0.0), up);
  const glm::dmat4 projection = glm::perspective(kFieldOfViewRad, static_cast<double>(m_width) / m_height,
                                                 distance / 50.0, distance * 4.0);
  // Computed in double and stored as float for viewProjection().
  m_viewProjection = glm::mat4(projection * view);
}

glm::dvec2 tMercatorCamera::lngLatToGl(double lng, double lat) {
  // Subtracting the centre's metres puts the centre at the origin.
  return mercatorMetres(lng, lat) - mercatorMetres(m_lng, m_lat);
}

bool tMercatorCamera::lngLatAltToScreen(double lng, double lat, double altM, double& x, double& y) {
  const glm::dvec2 gl = lngLatToGl(lng, lat);
  const glm::dvec4 clip = glm::dmat4(m_viewProjection) * glm::dvec4(gl, altM, 1.0);
  // Normalised x of -1 maps to 0 and +1 to m_width. y is flipped so the top row is 0, and 0 lands
  // mid-screen.
  x = (clip.x / clip.w + 1.0) / 2.0 * m_width;
  y = (1.0 - clip.y / clip.w) / 2.0 * m_height;
  // w ≤ 0 means the point is behind the eye. x and y are written even when false is returned.
  return clip.w > 0.0 && x >= 0.0 && x <= m_width && y >= 0.0 && y <= m_height;
}

void tMercatorCamera::easeTo(double lng, double lat) {
  // Neither the centre nor the matrix changes here.
  ++m_eases;
  m_easedTo = {lng, lat};
}
