/*
 * Implements the sphere geometry. Haversine distances go through a precomputed origin, moves by
 * metres follow the local east and north axes, and chord distances are taken between points placed
 * in Earth-centred coordinates.
 */
#include "proto/positions.h"

#include <cmath>
#include <limits>

namespace nApp {

double tLatLon::flatDistanceFrom(tLatLon other) const {
  // Builds a one-off origin, so both paths run the same formula.
  return tDistanceOrigin(*this).distanceTo(other);
}

tDistanceOrigin::tDistanceOrigin(tLatLon origin)
    : m_phi(origin.lat * kDegToRad), m_lambda(origin.lon * kDegToRad), m_cosPhi(std::cos(m_phi)) {}

double tDistanceOrigin::distanceTo(tLatLon other) const {
  const double phi2 = other.lat * kDegToRad;
  const double sinDPhi = std::sin((m_phi - phi2) / 2.0);
  const double sinDLambda = std::sin((m_lambda - other.lon * kDegToRad) / 2.0);
  // a is the haversine term: sin²(Δφ/2) + cos φ1 · cos φ2 · sin²(Δλ/2). A NaN coordinate on either
  // side makes it NaN.
  const double a = sinDPhi * sinDPhi + m_cosPhi * std::cos(phi2) * sinDLambda * sinDLambda;
  // Near the antipode rounding can take a past 1: keep the square root real.
  const double c = 2.0 * std::atan2(std::sqrt(a), std::sqrt(std::fabs(1.0 - a)));
  return c * kEarthRadiusM;
}

void tLatLon::moveByMeters(double east, double north) {
  // One degree of latitude is kEarthRadiusM·π/180 ≈ 111319.5 m, so 1000 m north adds about
  // 0.00898°. The longitude step grows as 1/cos(latitude) toward a pole.
  lat += north / kEarthRadiusM * 180.0 / kPi;
  lon += east / kEarthRadiusM * 180.0 / kPi / std::cos(lat * kPi / 180.0);
}

}  // namespace nApp

namespace {
struct tXyz {
  double x, y, z;
};
tXyz toEarthCentred(const tLngLatAlt& p) {
  const double r = nApp::kEarthRadiusM + p.alt;
  // theta is the colatitude, so z = r·cos(theta) = r·sin(latitude). The altitude is added to the
  // radius as it stands.
  const double theta = (90.0 - p.latLon.lat) * nApp::kDegToRad;
  const double lambda = p.latLon.lon * nApp::kDegToRad;
  return {r * std::sin(theta) * std::cos(lambda), r * std::sin(theta) * std::sin(lambda),
          r * std::cos(theta)};
}
}  // namespace

double tLngLatAlt::distanceBetween(tLngLatAlt other) const {
  const tXyz a = toEarthCentred(*this);
  const tXyz b = toEarthCentred(other);
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

void tLngLatAlt::moveByMeters(double east, double north, double up) {
  latLon.moveByMeters(east, north);
  alt += up;
}
