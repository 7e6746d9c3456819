/*
 * Simulates air traffic second by second from one seeded random engine and hands each encoded unit
 * to a sink in send order. trafficgenGenerate creates every flight up front with a distinct
 * nonzero address, then for each second moves every flight one second on (except at second 0) and
 * emits a time unit, an own-position unit and one report per aircraft in shuffled order, sometimes
 * with a noise line slipped in. carrier picks each unit's format and falls back to text records
 * when the requested one can't carry that kind. Every draw comes from the same engine in a fixed
 * order, so adding, removing or reordering a draw changes every later byte of the scenario.
 */
#include "trafficgen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <unordered_set>

#include "proto/positions.h"
#include "trafficgen_encode.h"

namespace {

// Used to wrap any time of day, including a negative start, into 0 .. 86399.
constexpr int kSecondsPerDay = 86400;
// fly moves each aircraft its speed times this many metres per one-second step.
constexpr double kMetresPerSecondPerKnot = 0.514444;
constexpr double kSpawnRadiusM = 80000.0;   // aircraft start within the receiver's range
constexpr double kMaxRangeM = 150000.0;     // beyond it they turn back towards the receiver
constexpr double kMinAltFt = 1500.0;
constexpr double kMaxAltFt = 41000.0;
constexpr double kMinStartAltFt = 2000.0;
constexpr double kMaxStartAltFt = 39000.0;
constexpr double kStandardTurnDegS = 3.0;   // rate-one turn
constexpr double kGentleTurnDegS = 1.0;
// Checked once per second for every flight that is not already turning.
constexpr double kTurnStartChance = 0.03;   // per aircraft and second
constexpr unsigned kMinTurnS = 5;
constexpr unsigned kMaxTurnS = 40;
constexpr double kClimbStartChance = 0.01;  // per aircraft and second
// A new target altitude lies within this of the current one, then is clamped to kMinAltFt ..
// kMaxAltFt.
constexpr double kMaxLevelChangeFt = 8000.0;
constexpr double kMinClimbFpm = 800.0;
constexpr double kMaxClimbFpm = 2500.0;
constexpr double kMaxGeoOffsetFt = 200.0;   // geometric minus pressure altitude
constexpr double kSecondsPerMinute = 60.0;
constexpr double kNoiseLineChance = 0.5;    // per second, when garbage is asked for
// A noise line has 1 .. kMaxNoiseBytes of these bytes, then CR LF.
constexpr unsigned kMaxNoiseBytes = 24;
// Noise bytes: none is a line end or a start byte of a binary unit, and none starts a text
// line, so each is dropped on its own and the unit after the noise line is cut intact.
constexpr unsigned kNoiseLow = 0x80;
// Inclusive: noiseLine draws from kNoiseLow through kNoiseHigh.
constexpr unsigned kNoiseHigh = 0xFD;
// Addresses are 24 bits; newFlight masks a 32-bit draw down to them.
constexpr unsigned kIcaoMask = 0xFFFFFF;
// Emergency codes would make a quiet scenario look like a crisis.
constexpr int kEmergencySquawks[] = {7500, 7600, 7700};
constexpr char kBannerDate[] = "2024.06.01";  // the day every scenario plays on

// Every random choice in the generator goes through this one engine.
class tRandom {
 public:
  explicit tRandom(uint32_t seed) : m_engine(seed) {}
  // mt19937 is fully specified: the same seed gives the same scenario everywhere.
  double uniform(double lo, double hi) { return lo + (hi - lo) * (m_engine() / 4294967296.0); }
  // Modulo of a 32-bit draw gives 0 .. n-1; n must not be zero.
  unsigned below(unsigned n) { return static_cast<unsigned>(m_engine() % n); }
  // True with probability p, as uniform draws from [0, 1).
  bool chance(double p) { return uniform(0.0, 1.0) < p; }
  uint32_t next() { return m_engine(); }

 private:
  std::mt19937 m_engine;
};

// The broadcast state plus hidden steering: a fixed geometric-minus-pressure offset, the current
// turn rate and seconds left in the turn, and the altitude a climb or descent is heading for.
struct tFlight {
  _tTrafficAircraft state;
  double geoOffsetFt;
  double turnDegS;
  unsigned turnLeftS;
  double targetAltFt;
};

// Maps any angle into [0, 360): -30 stays -30 after fmod and becomes 330; 725 becomes 5.
double normalisedDeg(double deg) {
  deg = std::fmod(deg, 360.0);
  return deg < 0 ? deg + 360.0 : deg;
}

// Initial great-circle bearing from `from` to `to`, clockwise from north; for two points on the
// equator with `to` further east, y = sin(dLon) and x = 0, so atan2 gives 90.
double bearingDeg(nApp::tLatLon from, nApp::tLatLon to) {
  const double dLon = (to.lon - from.lon) * nApp::kDegToRad;
  const double lat1 = from.lat * nApp::kDegToRad;
  const double lat2 = to.lat * nApp::kDegToRad;
  const double y = std::sin(dLon) * std::cos(lat2);
  const double x = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dLon);
  return normalisedDeg(std::atan2(y, x) / nApp::kDegToRad);
}

tFlight newFlight(tRandom& rnd, _tTrafficScenario const& s, std::unordered_set<uint32_t>& used) {
  tFlight f{};
  _tTrafficAircraft& a = f.state;
  // insert both tests and records the address, so each address is used once across the whole
  // scenario; zero is never used.
  do {
    a.icao = rnd.next() & kIcaoMask;
  } while (a.icao == 0 || !used.insert(a.icao).second);
  // Three letters, a digit 1..9, then 0..3 more digits: four to seven characters.
  int n = 0;
  for (int i = 0; i < 3; ++i) a.ident[n++] = static_cast<char>('A' + rnd.below(26));
  a.ident[n++] = static_cast<char>('1' + rnd.below(9));
  for (unsigned digits = rnd.below(4); digits > 0; --digits) {
    a.ident[n++] = static_cast<char>('0' + rnd.below(10));
  }
  a.ident[n] = '\0';
  // Each digit is drawn 0..7, as squawks are octal; emergency codes are drawn again.
  do {
    a.squawk = 0;
    for (int i = 0; i < 4; ++i) a.squawk = a.squawk * 10 + static_cast<int>(rnd.below(8));
  } while (std::find(std::begin(kEmergencySquawks), std::end(kEmergencySquawks), a.squawk) !=
           std::end(kEmergencySquawks));
  nApp::tLatLon pos(s.receiverLat, s.receiverLon);
  // The square root spreads starts evenly over the disc's area rather than crowding the centre: a
  // draw of 0.25 gives 40 km, half the radius.
  const double distanceM = kSpawnRadiusM * std::sqrt(rnd.uniform(0.0, 1.0));
  const double bearing = rnd.uniform(0.0, 360.0) * nApp::kDegToRad;
  // With the bearing measured from north, sin gives the east component and cos the north one.
  pos.moveByMeters(distanceM * std::sin(bearing), distanceM * std::cos(bearing));
  a.lat = pos.lat;
  a.lon = pos.lon;
  // Rounded to whole hundreds of feet: 12345.6 becomes 12300.
  a.altBaroFt = std::round(rnd.uniform(kMinStartAltFt, kMaxStartAltFt) / 100.0) * 100.0;
  f.geoOffsetFt = rnd.uniform(-kMaxGeoOffsetFt, kMaxGeoOffsetFt);
  a.altGeoFt = a.altBaroFt + f.geoOffsetFt;
  // Target equal to the current altitude: every flight starts level.
  f.targetAltFt = a.altBaroFt;
  // Faster higher up, as airliners cruise and light aircraft stay low.
  a.speedKt = 140.0 + a.altBaroFt / kMaxStartAltFt * 320.0 + rnd.uniform(-20.0, 20.0);
  a.trackDeg = rnd.uniform(0.0, 360.0);
  a.vrateFpm = 0.0;
  // Link fields in fixed ranges: category 1..5, strength 300..699, quality 400..599, 2..8 frames
  // per second, nicNac 0x80..0x8F.
  a.emitterCategory = static_cast<uint8_t>(1 + rnd.below(5));
  a.signalStrength = 300 + static_cast<int>(rnd.below(400));
  a.signalQuality = 400 + static_cast<int>(rnd.below(200));
  a.framesPerSecond = 2 + static_cast<int>(rnd.below(7));
  a.nicNac = 0x80 + static_cast<int>(rnd.below(0x10));
  return f;
}

// Advances one flight by exactly one second: maybe begins a turn, applies one second of it, maybe
// begins a level change, applies one second of vertical rate, then moves along the track.
void fly(tFlight& f, tRandom& rnd, _tTrafficScenario const& s) {
  _tTrafficAircraft& a = f.state;
  const nApp::tLatLon receiver(s.receiverLat, s.receiverLon);
  nApp::tLatLon pos(a.lat, a.lon);
  // A new turn is chosen only when none is running, so each turn runs its full count of seconds.
  if (f.turnLeftS == 0) {
    if (pos.flatDistanceFrom(receiver) > kMaxRangeM) {
      // Turn back towards the receiver, the short way round.
      const double diff = normalisedDeg(bearingDeg(pos, receiver) - a.trackDeg);
      // A difference of up to 180 degrees puts the receiver to the right, so the turn is
      // clockwise.
      f.turnDegS = diff <= 180.0 ? kStandardTurnDegS : -kStandardTurnDegS;
      // Just long enough at 3 degrees a second: a difference of 100 gives ceil(33.3) = 34 s; 300
      // is a 60-degree left turn of 20 s.
      f.turnLeftS = static_cast<unsigned>(std::ceil(std::min(diff, 360.0 - diff) / kStandardTurnDegS));
    } else if (rnd.chance(kTurnStartChance)) {
      // A gentle random turn of 1..3 degrees a second either way, for 5..40 seconds.
      f.turnDegS = rnd.uniform(kGentleTurnDegS, kStandardTurnDegS) * (rnd.below(2) ? 1.0 : -1.0);
      f.turnLeftS = kMinTurnS + rnd.below(kMaxTurnS - kMinTurnS + 1);
    }
  }
  if (f.turnLeftS > 0) {
    a.trackDeg = normalisedDeg(a.trackDeg + f.turnDegS);
    --f.turnLeftS;
  }
  // Level changes begin only from level flight, with a rate of 800..2500 ft/min signed towards the
  // target.
  if (a.vrateFpm == 0.0 && rnd.chance(kClimbStartChance)) {
    f.targetAltFt = std::clamp(a.altBaroFt + rnd.uniform(-kMaxLevelChangeFt, kMaxLevelChangeFt),
                               kMinAltFt, kMaxAltFt);
    const double rate = rnd.uniform(kMinClimbFpm, kMaxClimbFpm);
    a.vrateFpm = f.targetAltFt > a.altBaroFt ? rate : -rate;
  }
  if (a.vrateFpm != 0.0) {
    // One second of the minute rate: 1200 ft/min adds 20 ft.
    a.altBaroFt += a.vrateFpm / kSecondsPerMinute;
    // Climbing and at or above the target, or descending and below it: the step reached or passed
    // the target, so it snaps there and levels off.
    if ((a.vrateFpm > 0) == (a.altBaroFt >= f.targetAltFt)) {
      a.altBaroFt = f.targetAltFt;
      a.vrateFpm = 0.0;
    }
  }
  // Geometric altitude follows pressure altitude by the flight's fixed offset.
  a.altGeoFt = a.altBaroFt + f.geoOffsetFt;
  // One second of travel: 400 kt gives about 205.8 m.
  const double metres = a.speedKt * kMetresPerSecondPerKnot;
  const double track = a.trackDeg * nApp::kDegToRad;
  pos.moveByMeters(metres * std::sin(track), metres * std::cos(track));
  a.lat = pos.lat;
  a.lon = pos.lon;
}

// The formats that can carry each kind of unit; under a mix an index into these is drawn, so their
// order shapes the scenario.
constexpr tTrafficFormat kTimeCarriers[] = {tTrafficFormat::kText, tTrafficFormat::kAsterix,
                                            tTrafficFormat::kGdl90, tTrafficFormat::kMavlink};
constexpr tTrafficFormat kOwnCarriers[] = {tTrafficFormat::kText, tTrafficFormat::kGdl90,
                                           tTrafficFormat::kLxr};
constexpr tTrafficFormat kAircraftCarriers[] = {tTrafficFormat::kText, tTrafficFormat::kAsterix,
                                                tTrafficFormat::kGdl90, tTrafficFormat::kMavlink};

// The format that carries one unit: the requested one when it can, else the text records;
// a mix picks among the formats that can.
template <size_t N>
tTrafficFormat carrier(tTrafficFormat requested, const tTrafficFormat (&carriers)[N],
                       tRandom& rnd) {
  // Only a mix draws from the engine here; any other format leaves the draw sequence unchanged.
  if (requested == tTrafficFormat::kMix) return carriers[rnd.below(N)];
  return std::find(carriers, carriers + N, requested) != carriers + N ? requested
                                                                       : tTrafficFormat::kText;
}

// The CR LF ends the noise as a line of its own.
std::string noiseLine(tRandom& rnd) {
  std::string line;
  for (unsigned n = 1 + rnd.below(kMaxNoiseBytes); n > 0; --n) {
    line += static_cast<char>(kNoiseLow + rnd.below(kNoiseHigh - kNoiseLow + 1));
  }
  return line + "\r\n";
}

std::string banner(const char* what, int secondOfDay) {
  // The double modulo wraps negatives too: -10 becomes 86390, read as 23:59:50.
  const int t = ((secondOfDay % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
  char text[128];
  std::snprintf(text, sizeof text,
                "\r\nL --------------------- Log %s: %s | %02d:%02d:%02d "
                "---------------------\r\n",
                what, kBannerDate, t / 3600, t / 60 % 60, t % 60);
  return text;
}

}  // namespace

void trafficgenGenerate(_tTrafficScenario const& s,
                        std::function<void(_tTrafficUnit const&)> const& sink) {
  // A fresh engine and encoder each call, so the same scenario gives the same units every time.
  tRandom rnd(s.seed);
  _tTrafficEncoder encoder;
  std::unordered_set<uint32_t> used;
  std::vector<tFlight> flights;
  flights.reserve(s.aircraft);
  // All flights are drawn before the first second, so their start states depend only on the seed
  // and the count.
  for (unsigned i = 0; i < s.aircraft; ++i) flights.push_back(newFlight(rnd, s, used));
  const _tTrafficOwnPosition own{s.receiverLat, s.receiverLon, s.receiverAltFt};

  std::vector<_tTrafficUnit> units;
  for (unsigned second = 0; second < s.seconds; ++second) {
    // Wraps past midnight: a start of 86000 at second 500 gives 100.
    const int timeOfDay =
        ((s.startSecondOfDay + static_cast<int>(second)) % kSecondsPerDay + kSecondsPerDay) %
        kSecondsPerDay;
    // Second 0 reports the starting states; each later second moves every flight once before
    // reporting.
    if (second > 0) {
      for (tFlight& f : flights) fly(f, rnd, s);
    }
    units.clear();

    // Within a second the time unit comes first, then the own position, then the aircraft.
    _tTrafficUnit time;
    time.kind = _tTrafficUnit::kTime;
    time.format = carrier(s.format, kTimeCarriers, rnd);
    time.bytes = trafficgenEncodeTime(&encoder, time.format, timeOfDay);
    units.push_back(std::move(time));

    _tTrafficUnit position;
    position.kind = _tTrafficUnit::kOwnPosition;
    position.format = carrier(s.format, kOwnCarriers, rnd);
    position.lat = own.lat;
    position.lon = own.lon;
    position.altFt = own.altFt;
    position.bytes = trafficgenEncodeOwnPosition(&encoder, position.format, own, timeOfDay);
    units.push_back(std::move(position));

    // Aircraft are heard in no fixed order.
    std::vector<size_t> order(flights.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Fisher-Yates shuffle: each position i - 1 swaps with one drawn from 0 .. i - 1.
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rnd.below(i)]);
    for (size_t i : order) {
      const _tTrafficAircraft& a = flights[i].state;
      _tTrafficUnit report;
      report.kind = _tTrafficUnit::kAircraft;
      report.format = carrier(s.format, kAircraftCarriers, rnd);
      report.icao = a.icao;
      report.ident = a.ident;
      report.lat = a.lat;
      report.lon = a.lon;
      report.altFt = a.altBaroFt;
      report.altGeoFt = a.altGeoFt;
      report.bytes = trafficgenEncodeAircraft(&encoder, report.format, a, timeOfDay);
      units.push_back(std::move(report));
    }

    // The noise may go into any of size + 1 places, before the time unit or after the last
    // aircraft included; it keeps kind kGarbage.
    if (s.garbage && rnd.chance(kNoiseLineChance)) {
      _tTrafficUnit noise;
      noise.bytes = noiseLine(rnd);
      units.insert(units.begin() + rnd.below(static_cast<unsigned>(units.size()) + 1),
                   std::move(noise));
    }
    // Every unit, noise included, is stamped with its second and time of day just before the sink
    // sees it.
    for (_tTrafficUnit& unit : units) {
      unit.second = second;
      unit.timeOfDay = timeOfDay;
      sink(unit);
    }
  }
}

// Copies each unit as it is generated.
std::vector<_tTrafficUnit> trafficgenUnits(_tTrafficScenario const& scenario) {
  std::vector<_tTrafficUnit> units;
  trafficgenGenerate(scenario, [&](_tTrafficUnit const& unit) { units.push_back(unit); });
  return units;
}

// The units' bytes back to back, exactly as sent.
std::string trafficgenStream(_tTrafficScenario const& scenario) {
  std::string stream;
  trafficgenGenerate(scenario, [&](_tTrafficUnit const& unit) { stream += unit.bytes; });
  return stream;
}

std::string trafficgenRecordedText(_tTrafficUnit const& unit) {
  // Garbage is tested first because its format defaults to text, yet its bytes must stay as they
  // are.
  const bool isLine = unit.kind != _tTrafficUnit::kGarbage &&
                      (unit.format == tTrafficFormat::kText || unit.format == tTrafficFormat::kLxr);
  if (!isLine) return unit.bytes;  // binary units and dropped noise bytes are kept as they are
  std::string text = unit.bytes;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + "\n";
}

std::string trafficgenLog(_tTrafficScenario const& scenario) {
  // An extra CR LF follows the start banner.
  std::string log = banner("started", scenario.startSecondOfDay) + "\r\n";
  trafficgenGenerate(scenario,
                     [&](_tTrafficUnit const& unit) { log += trafficgenRecordedText(unit); });
  log += "\r\n";
  // The stop banner reads the start plus the scenario's length, wrapped into the day.
  log += banner("stopped", scenario.startSecondOfDay + static_cast<int>(scenario.seconds));
  return log;
}

namespace {
struct tFormatName {
  tTrafficFormat format;
  const char* name;
};
// One table serves both the name and the parse, so each name maps back to its format.
constexpr tFormatName kFormatNames[] = {
    {tTrafficFormat::kText, "text"},       {tTrafficFormat::kAsterix, "asterix"},
    {tTrafficFormat::kGdl90, "gdl90"},     {tTrafficFormat::kMavlink, "mavlink"},
    {tTrafficFormat::kLxr, "lxr"},         {tTrafficFormat::kMix, "mix"},
};
}  // namespace

const char* trafficgenFormatName(tTrafficFormat format) {
  for (const auto& entry : kFormatNames) {
    if (entry.format == format) return entry.name;
  }
  // "?" for a value not in the table.
  return "?";
}

// Exact, case-sensitive match; on failure *format is left untouched.
bool trafficgenParseFormat(std::string const& name, tTrafficFormat* format) {
  for (const auto& entry : kFormatNames) {
    if (name == entry.name) {
      *format = entry.format;
      return true;
    }
  }
  return false;
}
