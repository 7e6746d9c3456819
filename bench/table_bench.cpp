// One refresh of the aircraft table at 5,000 aircraft: the store's newest points, the sort
// and the removal of the stale rows. The list control itself is virtual and only asks for
// the visible cells when it repaints, so this is the whole cost a refresh adds per aircraft.
// Target: 10 ms per refresh, so that the table keeps pace with a file played at 10x.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "adsb_table_model.h"
#include "plane_data.h"

namespace {

constexpr int kAircraft = 5000;
constexpr int kPointsPerAircraft = 20;     // ten seconds of reports at 2 Hz
constexpr int64_t kReportIntervalMs = 500;

tTimePoint at(int64_t ms) { return tTimePoint(std::chrono::milliseconds(ms)); }

// Spreads the aircraft over the map in no particular order of address.
double scatter(uint32_t icao, uint32_t salt) {
  const uint32_t h = (icao * 2654435761u) ^ (salt * 40503u);
  return static_cast<double>(h % 100000u) / 100000.0;
}

void fill(tPlaneDataManager& store) {
  for (int step = 0; step < kPointsPerAircraft; ++step) {
    for (uint32_t icao = 0x400000; icao < 0x400000 + kAircraft; ++icao) {
      tProtoFrame f;
      f.valid = true;
      f.kind = tProtoFrame::kAircraft;
      f.icao = icao;
      f.ident = "KST1234";
      f.pos = nApp::tLatLon(40.0 + 10.0 * scatter(icao, 1) + 1e-4 * step,
                            5.0 + 20.0 * scatter(icao, 2));
      f.altBaro = 1000.0 + 40000.0 * scatter(icao, 3);
      f.velo = 450;
      f.track = 90;
      store.insertFrame(std::move(f), at(step * kReportIntervalMs));
    }
  }
}

// Argument: the sorting column (the address, in the table's starting order, or the
// longitude, which the store's address order does not help).
void BM_TableRefresh5000(benchmark::State& state) {
  tPlaneDataManager store;
  fill(store);
  tAdsbTableModel model;
  const auto column = static_cast<long>(state.range(0));
  if (column != tAdsbTableModel::kIcao) model.clickColumn(column);
  const tTimePoint t = store.getUpdateTime();
  // Two update times in turn, as a played file moves the store on between refreshes.
  const tTimePoint times[] = {t, t - std::chrono::milliseconds(kReportIntervalMs)};
  size_t turn = 0;
  size_t rows = 0;
  for (auto _ : state) {
    const tTimePoint now = times[turn++ % 2];
    rows = model.refresh(store.getPlanesFromTime(now, false), now).rows;
    benchmark::DoNotOptimize(rows);
  }
  if (rows != kAircraft) state.SkipWithError("the refresh lost aircraft");
  state.SetItemsProcessed(state.iterations() * kAircraft);
}
BENCHMARK(BM_TableRefresh5000)
    ->ArgName("column")
    ->Arg(tAdsbTableModel::kIcao)
    ->Arg(tAdsbTableModel::kLon)
    ->Unit(benchmark::kMillisecond);

}  // namespace
