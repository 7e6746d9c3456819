// Decoding ASTERIX records into reports: the cost per record the stream cutter pays.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "proto/proto_asterix.h"
#include "proto/proto_frame.h"

namespace {

// A mix as the device sends it: mostly edition 2.1 target reports, a CAT023 time now and then.
std::vector<std::vector<uint8_t>> makeRecords() {
  std::vector<std::vector<uint8_t>> records;
  uint8_t buffer[kAsterixMaxEncodedLen];
  asterixSetProtocol(1, 0x00A1);
  for (uint32_t i = 0; i < 16; ++i) {
    const _tAsterixTarget target{0x400000 + i,    48.0 + i * 0.01,
                                 11.0 - i * 0.02, 2500.0 + i * 100,
                                 9000.0,          -640.0,
                                 250.0,           i * 20.0,
                                 01200,           3,
                                 "DLH4AB"};
    const uint64_t timeUs = 3600ULL * 1000000 * 12 + i * 500000;
    records.emplace_back(buffer,
                         buffer + asterixCreatePlaneFrame(target, timeUs, buffer, sizeof buffer));
  }
  records.emplace_back(buffer, buffer + asterixCreateReportFrame(buffer, sizeof buffer, 1, 0));
  return records;
}

void BM_DecodeAsterix(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> records = makeRecords();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::vector<uint8_t>& record : records) {
      const tProtoFrame report{nAsterix::tFrame(record.data(), record.size())};
      benchmark::DoNotOptimize(report.valid);
      bytes += record.size();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_DecodeAsterix);

}  // namespace
