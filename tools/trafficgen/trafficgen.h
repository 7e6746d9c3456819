// Realistic device traffic for tests, benchmarks and the device simulator: aircraft flying
// plausible tracks around a fixed receiver, the receiver's own position and one time report
// every second, encoded by the decoder modules' own encoders in one output format or a mix,
// optionally with line noise. The same scenario and seed always give the same bytes.
//
// A format carries what it can and the device's text records carry the rest: ASTERIX and
// MAVLink have no own-position report, LXR records carry only the own position. Every time
// report of a scenario holds the UTC seconds of the day, whatever its format, so a mix
// advances a playback clock once per second.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class tTrafficFormat { kText, kAsterix, kGdl90, kMavlink, kLxr, kMix };

struct _tTrafficScenario {
  tTrafficFormat format = tTrafficFormat::kMix;
  unsigned aircraft = 10;
  unsigned seconds = 60;
  uint32_t seed = 1;
  bool garbage = false;  // noise lines between the units
  int startSecondOfDay = 12 * 3600;  // UTC time of the first second
  double receiverLat = 46.05;        // degrees
  double receiverLon = 14.51;        // degrees
  double receiverAltFt = 1000.0;
};

// One unit as the device sends it, with what it stands for.
struct _tTrafficUnit {
  enum tKind { kTime, kOwnPosition, kAircraft, kGarbage };

  tKind kind = kGarbage;
  tTrafficFormat format = tTrafficFormat::kText;  // the encoding used (garbage: text)
  unsigned second = 0;                            // 0 .. seconds - 1
  int timeOfDay = 0;                              // UTC seconds: the time report's value
  uint32_t icao = 0;                              // aircraft
  std::string ident;                              // aircraft
  double lat = 0.0;                               // aircraft and own position, degrees
  double lon = 0.0;
  double altFt = 0.0;     // own position; aircraft: pressure altitude
  double altGeoFt = 0.0;  // aircraft: geometric altitude
  std::string bytes;  // as sent: text lines end in CR LF
};

// Calls `sink` for every unit in the order the device sends them, second by second.
void trafficgenGenerate(_tTrafficScenario const& scenario,
                        std::function<void(_tTrafficUnit const&)> const& sink);
std::vector<_tTrafficUnit> trafficgenUnits(_tTrafficScenario const& scenario);
// The device's byte stream.
std::string trafficgenStream(_tTrafficScenario const& scenario);
// A traffic log file (.kvl) as the traffic log writer records the stream: start banner, the
// units with every line ended by a single LF, stop banner. The banners carry a fixed date
// and the scenario's start and end times.
std::string trafficgenLog(_tTrafficScenario const& scenario);
// What a unit becomes in a traffic log: a line with a single LF in place of its CR LF.
std::string trafficgenRecordedText(_tTrafficUnit const& unit);

// "text", "asterix", "gdl90", "mavlink", "lxr", "mix".
const char* trafficgenFormatName(tTrafficFormat format);
bool trafficgenParseFormat(std::string const& name, tTrafficFormat* format);
