// One decoded report: what every decoder turns one unit of device output into.
#pragma once

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proto/positions.h"

namespace nAsterix {
struct tFrame;
}
namespace nGdl90 {
struct tFrame;
}
struct __mavlink_message;
struct tLxrData;

struct tProtoFrame {
  enum tKind : int { kTime = 0, kOwnPosition = 1, kAircraft = 2, kNone = 3 };

  bool valid = false;
  uint32_t icao = 0;
  std::string ident;
  int kind = kNone;
  int time = INT_MIN;       // seconds; each decoder states its reference
  int gnssExtra = INT_MIN;  // fourth value of a six-field own-position text record
  int flags = INT_MIN;      // bit 0: on the surface
  int squawk = INT_MIN;     // four octal digits read as a decimal number
  int nicNac = -1;
  int ecat = INT_MIN;
  nApp::tLatLon pos;
  double altBaro = NAN;  // feet
  double altGeo = NAN;   // feet
  double track = NAN;    // degrees
  double velo = NAN;     // knots
  double vrate = NAN;    // feet per minute
  double dst = NAN;      // km
  double sigs = NAN;
  double sigq = NAN;
  double fps = NAN;
  bool fromLxr = false;

  // User-provided, so that a value-initialised report is not zero-filled first: every field
  // has its initialiser, and reports are built once per cut unit.
  tProtoFrame() {}
  explicit tProtoFrame(std::string line);  // device text record
  explicit tProtoFrame(nAsterix::tFrame const& frame);
  explicit tProtoFrame(nGdl90::tFrame const& frame);
  explicit tProtoFrame(__mavlink_message const& message);
  explicit tProtoFrame(tLxrData const& data);

  tProtoFrame(tProtoFrame const&) = default;
  tProtoFrame(tProtoFrame&&) = default;
  tProtoFrame& operator=(tProtoFrame const&) = default;
  tProtoFrame& operator=(tProtoFrame&&) = default;

  bool isSurface() const { return flags != INT_MIN && (flags & 1) != 0; }
  bool isAltBasedOnGeo() const { return !std::isnan(altGeo); }
  bool hasValidAlt() const { return !std::isnan(altGeo) || !std::isnan(altBaro); }
  double getAlt() const;
  tLngLatAlt getLatLonAlt() const;

  // Text-field parsers: conversion stops at the first foreign character; never throw.
  static int parseInt(std::string text);        // INT_MIN on failure
  static int parseHexUint(std::string text);    // -1 on failure or above 0x7FFFFFFF
  static double parseDouble(std::string text);  // NaN on failure or out of range
};

namespace nUtils {
// Splits at any character of `delimiters`, keeping empty fields: always one field more
// than there are delimiter characters in the text.
std::vector<std::string> split(std::string_view text, std::string_view delimiters);
}  // namespace nUtils
