// Frames of the map view at 1280 x 800 on an offscreen GL context (llvmpipe where there is no
// GPU): the map (the shipped scene; no tile service answers, so the world base shows) and
// over it the overlay of 500 aircraft with an hour of trail each (a point a second), or of
// 5,000 aircraft without trails. Every 30th frame a second of traffic arrives (one report
// per aircraft), as at 30 frames a second. Reported as frames per second.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "aircraft_report.h"
#include "gfx/map_overlay.h"
#include "gl_map_projection.h"
#include "offscreen_gl.h"
#include "tangram/map.h"
#include "tangram/test_platform.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr double kCentreLng = 10.0;
constexpr double kCentreLat = 48.0;
constexpr double kZoom = 6.0;               // central Europe in the window
constexpr double kViewHalfLng = 13.0;       // about the window's half width at that zoom
constexpr double kViewHalfLat = 5.5;
constexpr double kSpeedDegPerS = 0.0025;    // about 250 m/s
constexpr int kFramesPerSecondOfTraffic = 30;
const tTimePoint kStart = tTimePoint(1'700'000'000s);

// One aircraft flying straight legs joined by gentle turns.
struct tFlight {
  uint32_t icao;
  double lat, lng, heading, turnRate;
};

class tTraffic {
 public:
  tTraffic(int planes, unsigned seed) : m_random(seed) {
    std::uniform_real_distribution<double> lng(kCentreLng - kViewHalfLng, kCentreLng + kViewHalfLng);
    std::uniform_real_distribution<double> lat(kCentreLat - kViewHalfLat, kCentreLat + kViewHalfLat);
    std::uniform_real_distribution<double> heading(0.0, 360.0);
    for (int i = 0; i < planes; ++i) {
      m_flights.push_back({0x400000u + static_cast<uint32_t>(i), lat(m_random), lng(m_random), heading(m_random), 0.0});
    }
  }
  // One report per aircraft, `second` seconds into the traffic.
  void report(tPlaneDataManager& store, int second) {
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (tFlight& f : m_flights) {
      if (chance(m_random) < 0.01) f.turnRate = f.turnRate == 0.0 ? (chance(m_random) - 0.5) * 6.0 : 0.0;
      f.heading += f.turnRate;
      const double rad = f.heading * 3.14159265358979323846 / 180.0;
      f.lat += std::cos(rad) * kSpeedDegPerS;
      f.lng += std::sin(rad) * kSpeedDegPerS / std::cos(f.lat * 3.14159265358979323846 / 180.0);
      tProtoFrame frame =
          nTestGfx::aircraftReport(f.icao, f.lat, f.lng, 35000, std::fmod(f.heading + 360.0, 360.0), 123.45);
      frame.ident = "KST1234";
      frame.velo = 450;
      store.insertFrame(std::move(frame), kStart + std::chrono::seconds(second));
    }
  }

 private:
  std::mt19937 m_random;
  std::vector<tFlight> m_flights;
};

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void mapFrames(benchmark::State& state, int planes, int trailSeconds) {
  tOffscreenGl gl(kWidth, kHeight);
  if (!gl.ok()) {
    state.SkipWithError(("no OpenGL context: " + gl.error()).c_str());
    return;
  }
  tPlaneDataManager store;
  tTraffic traffic(planes, 1234);
  // The store lists an aircraft once it has two reports.
  constexpr int kMinSeconds = 1;
  int second = 0;
  for (; second <= std::max(trailSeconds, kMinSeconds); ++second) traffic.report(store, second);
  auto platform = std::make_shared<nTestMap::tTestPlatform>();  // no tile arrives
  Tangram::Map map(platform);
  map.loadSceneAsync("file://" + nTestMap::sourcePath("tangram/refill-zinc.yaml"), false,
                     {{"sources.osm.url", "http://bench.invalid/{z}/{x}/{y}.pbf"}});
  map.setupGL();
  map.resize(kWidth, kHeight);
  map.setPosition(kCentreLng, kCentreLat);
  map.setZoom(static_cast<float>(kZoom));
  nTestMap::updateUntil(map, [&] {
    map.render();
    return !map.update(0.0f);
  });
  tTangramProjection camera(map);
  auto overlay = std::make_unique<tMapOverlay>(store);
  overlay->initGl(kWidth, kHeight);
  tMapOverlay::tInput input;
  input.source = tClockSource::kLive;
  input.wallNow = kStart;
  input.showTrajectories = trailSeconds > 0;
  // The first frame builds the trails from the hour already in the store.
  overlay->drawFrame(input, camera);
  int frame = 0;
  const double cpuBefore = processCpuMs();
  for (auto _ : state) {
    if (++frame % kFramesPerSecondOfTraffic == 0) {
      state.PauseTiming();
      traffic.report(store, second++);
      state.ResumeTiming();
    }
    input.wallNow += 33ms;
    map.update(0.033f);
    map.render();
    overlay->drawFrame(input, camera);
    glFinish();
  }
  // The CPU time of every thread (the software rasteriser's too) per frame: what the frame
  // costs, whatever else the machine is doing.
  state.counters["cpu_ms_per_frame"] = (processCpuMs() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["drawn"] = static_cast<double>(overlay->planesDrawn().size());
  overlay.reset();
}

void BM_MapFrame500(benchmark::State& state) { mapFrames(state, 500, 3600); }
void BM_MapFrame5000(benchmark::State& state) { mapFrames(state, 5000, 0); }

BENCHMARK(BM_MapFrame500)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_MapFrame5000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
