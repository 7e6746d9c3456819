// Geographic positions: latitude/longitude (and altitude) on a sphere of the WGS 84
// equatorial radius, with great-circle distances and moves by metres.
#pragma once

#include <limits>

namespace nApp {

constexpr double kEarthRadiusM = 6378137.0;  // WGS 84 equatorial radius
constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;

struct tLatLon {
  double lat = std::numeric_limits<double>::quiet_NaN();  // degrees, north positive
  double lon = std::numeric_limits<double>::quiet_NaN();  // degrees, east positive

  tLatLon() = default;  // no position: both NaN
  tLatLon(double latitude, double longitude) : lat(latitude), lon(longitude) {}

  // Great-circle (haversine) distance in metres; NaN when either side has a NaN coordinate.
  double flatDistanceFrom(tLatLon other) const;
  // Moves east/north by metres (negative: west/south); latitude first, then longitude
  // with the cosine of the new latitude.
  void moveByMeters(double east, double north);
};

// A position that many haversine distances are measured from: its radians and the cosine
// of its latitude are worked out once. Gives exactly what flatDistanceFrom gives.
class tDistanceOrigin {
 public:
  explicit tDistanceOrigin(tLatLon origin);
  double distanceTo(tLatLon other) const;

 private:
  double m_phi;     // latitude, radians
  double m_lambda;  // longitude, radians
  double m_cosPhi;
};

}  // namespace nApp

// Latitude, longitude (in this order, despite the name) and altitude. Filled from a report
// or the map, the altitude is in feet.
struct tLngLatAlt {
  nApp::tLatLon latLon;
  double alt;

  tLngLatAlt() : latLon(0.0, 0.0), alt(0.0) {}
  tLngLatAlt(nApp::tLatLon ll, double altitude) : latLon(ll), alt(altitude) {}
  tLngLatAlt(double lat, double lon, double altitude) : latLon(lat, lon), alt(altitude) {}

  // Chord distance between the two points in Earth-centred coordinates, each on a sphere
  // of the Earth's radius plus its own altitude (taken as metres).
  double distanceBetween(tLngLatAlt other) const;
  void moveByMeters(double east, double north, double up);
};
