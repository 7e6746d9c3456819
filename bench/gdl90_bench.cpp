// GDL90 messages as the stream cutter handles each one: detector over the frame's bytes,
// decoder, report.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "proto/proto_frame.h"
#include "proto/proto_gdl90.h"

namespace {

constexpr int kDistinctFrames = 64;  // enough variety that no branch is always predicted

std::vector<std::vector<uint8_t>> makeFrames() {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kDistinctFrames; ++i) {
    nGdl90::_tGdl90Target target{};
    target.address = 0x400000U + static_cast<uint32_t>(i) * 977U;
    target.lat = 45.0 + i * 0.01;
    target.lon = -11.25 + i * 0.02;
    target.altBaroFt = 1000 + i * 250;
    target.altGeoFt = target.altBaroFt + 150;
    target.groundSpeedKt = 100 + i * 3;
    target.vrateFpm = (i % 7 - 3) * 640;
    target.trackDeg = i * 5.625;
    target.airborne = true;
    target.nic = 8;
    target.nacp = 9;
    target.emitterCategory = 1;
    std::strcpy(target.callsign, "DLH4AB");
    uint8_t out[kGdl90MaxFrameBytes];
    const size_t size =
        gdl90CreateTrafficReportMsg(out, sizeof(out), target, nGdl90::tAltitudeChoice::kBaro);
    frames.emplace_back(out, out + size);
  }
  return frames;
}

void BM_DecodeGdl90(benchmark::State& state) {
  const auto frames = makeFrames();
  size_t next = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const auto& frame = frames[next];
    next = (next + 1) % frames.size();
    _tGdl90Detector detector{};
    gdl90DetectFrame(frame[0], &detector);
    int result = 0;
    for (size_t i = 1; i < frame.size() && result == 0; ++i)
      result = gdl90DetectFrame(frame[i], &detector);
    const tProtoFrame report(nGdl90::tFrame(frame.data(), detector.rawCount));
    benchmark::DoNotOptimize(report);
    bytes += static_cast<int64_t>(frame.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodeGdl90);

}  // namespace
