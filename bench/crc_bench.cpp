#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "proto/crc.h"

namespace {

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  return data;
}

// Every SLIP packet and firmware block is checksummed with this.
void BM_Crc16(benchmark::State& state) {
  const auto data = pattern(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        crc16(kCrc16Polynomial, kCrc16Initial, data.data(), static_cast<uint16_t>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(4096)->Arg(32768);

// One extended squitter's parity per message.
void BM_ModeSCrc24(benchmark::State& state) {
  const uint8_t message[] = {0x8D, 0x48, 0x40, 0xD6, 0x20, 0x2C, 0xC3,
                             0x71, 0xC3, 0x2C, 0xE0, 0x57, 0x60, 0x98};
  for (auto _ : state) benchmark::DoNotOptimize(crcAdsb(message, sizeof message));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sizeof message);
}
BENCHMARK(BM_ModeSCrc24);

}  // namespace
