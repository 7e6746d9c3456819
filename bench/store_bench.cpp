// The aircraft store's hot paths: the acquisition thread's inserts, the GUI thread's query of
// every aircraft at a time, and the trajectory update that reads only new points.
// Inserts need fresh memory for every new point (a track's blocks never move, so nothing is
// copied or touched twice); where the system is slow to hand out pages, the figure measures
// that. To see the store's own cost, let malloc keep freed memory between iterations:
//   GLIBC_TUNABLES=glibc.malloc.trim_threshold=68719476736:glibc.malloc.mmap_threshold=4294967295
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <iterator>
#include <memory>
#include <vector>

#include "plane_data.h"

namespace {

constexpr int64_t kReportIntervalMs = 500;  // two reports a second per aircraft, as ADS-B sends

size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

tProtoFrame report(uint32_t icao, int64_t step) {
  tProtoFrame f;
  f.valid = true;
  f.kind = tProtoFrame::kAircraft;
  f.icao = icao;
  f.ident = "KST1234";
  f.pos = nApp::tLatLon(48.0 + 0.001 * icao, 16.0 + 1e-5 * static_cast<double>(step));
  f.altGeo = 35000;
  f.track = 90;
  f.velo = 450;
  return f;
}

tTimePoint at(int64_t ms) { return tTimePoint(std::chrono::milliseconds(ms)); }

// `planes` aircraft with `points` reports each, interleaved as a receiver hears them.
void fill(tPlaneDataManager& store, int planes, int points, int64_t firstStep = 0) {
  for (int64_t s = firstStep; s < firstStep + points; ++s) {
    for (int p = 1; p <= planes; ++p) store.insertFrame(report(p, s), at(s * kReportIntervalMs));
  }
}

void BM_StoreInsert(benchmark::State& state) {
  const int planes = static_cast<int>(state.range(0));
  constexpr int kReports = 200000;
  std::vector<tProtoFrame> decoded;
  for (int i = 0; i < kReports; ++i) decoded.push_back(report(1 + i % planes, i / planes));
  double bytesPerPoint = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<tProtoFrame> frames = decoded;
    auto store = std::make_unique<tPlaneDataManager>();
    store->setRefPosition(tLngLatAlt(48.2, 16.4, 600));
    const size_t heapBefore = heapInUse();
    state.ResumeTiming();
    for (int i = 0; i < kReports; ++i) {
      store->insertFrame(std::move(frames[i]), at(i / planes * kReportIntervalMs));
    }
    state.PauseTiming();
    bytesPerPoint = static_cast<double>(heapInUse() - heapBefore) / kReports;
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kReports);
  state.counters["bytes_per_point"] = bytesPerPoint;
}
BENCHMARK(BM_StoreInsert)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// range(0): 0 queries the present (the table and the map), 1 the middle of every track.
void BM_StoreQuery5000(benchmark::State& state) {
  constexpr int kPlanes = 5000;
  constexpr int kPoints = 120;
  tPlaneDataManager store;
  fill(store, kPlanes, kPoints);
  const tTimePoint t = state.range(0) == 0 ? store.getUpdateTime() + std::chrono::seconds(1)
                                           : at(kPoints / 2 * kReportIntervalMs + 1);
  for (auto _ : state) {
    auto points = store.getPlanesFromTime(t, false);
    if (points.size() != kPlanes) state.SkipWithError("aircraft missing");
    benchmark::DoNotOptimize(points.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlanes);
}
BENCHMARK(BM_StoreQuery5000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The map view's trajectory update: after each aircraft got new points, its track is read
// from the newest point already taken, found from the end, so the cost follows the new points
// and not the track's length. range(0): stored points per aircraft, range(1): new points per
// aircraft and turn. Items: new points.
void BM_TrajectoryUpdate(benchmark::State& state) {
  constexpr int kPlanes = 1000;
  const int stored = static_cast<int>(state.range(0));
  const int added = static_cast<int>(state.range(1));
  auto store = std::make_unique<tPlaneDataManager>();
  const size_t heapBefore = heapInUse();
  fill(*store, kPlanes, stored);
  const double bytesPerPoint =
      static_cast<double>(heapInUse() - heapBefore) / (static_cast<double>(kPlanes) * stored);
  std::vector<tTimePoint> taken(kPlanes + 1, store->getUpdateTime());
  int64_t step = stored;
  double sum = 0;
  for (auto _ : state) {
    state.PauseTiming();  // the inserts are BM_StoreInsert's
    fill(*store, kPlanes, added, step);
    step += added;
    state.ResumeTiming();
    for (int p = 1; p <= kPlanes; ++p) {
      store->processTrajectory(p, [&](tTrack const& track) {
        // New points are at the end: step back over them, then read them in order.
        auto first = track.end();
        while (first != track.begin() && std::prev(first)->time > taken[p]) --first;
        for (; first != track.end(); ++first) sum += first->frame.pos.lon;
        taken[p] = track.back().time;
      });
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kPlanes * added);
  state.counters["bytes_per_point"] = bytesPerPoint;
}
BENCHMARK(BM_TrajectoryUpdate)
    ->Args({3600, 1})
    ->Args({3600, 10})
    ->Args({360, 1})
    ->Iterations(300)  // every turn adds 1,000 points or more to a store that is never cleared
    ->Unit(benchmark::kMicrosecond);

}  // namespace
