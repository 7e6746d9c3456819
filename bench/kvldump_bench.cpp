// kvldump's JSON lines over one format's stream, cut and written as the tool does (to a
// discarding output): the cost per unit of looking through a capture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kvldump_writer.h"
#include "trafficgen.h"

namespace {

constexpr size_t kStreamBytes = 4 << 20;

// Everything a device set to the format sends, time and own-position lines included.
std::string deviceStream(tTrafficFormat format) {
  _tTrafficScenario scenario;
  scenario.format = format;
  scenario.aircraft = 200;
  scenario.seconds = 3600;
  std::string stream;
  trafficgenGenerate(scenario, [&](_tTrafficUnit const& unit) {
    if (stream.size() < kStreamBytes) stream += unit.bytes;
  });
  return stream;
}

// Counts the units on their way to the writer.
class tCountingSink : public aDumpSink {
 public:
  explicit tCountingSink(aDumpSink& next) : m_next(next) {}
  void unit(size_t offset, size_t consumed, tProcessFlagSet flags, std::string const& text,
            tProtoFrame const& report) override {
    ++units;
    m_next.unit(offset, consumed, flags, text, report);
  }
  void end() override { m_next.end(); }
  int64_t units = 0;

 private:
  aDumpSink& m_next;
};

void dumpJson(benchmark::State& state, tTrafficFormat format) {
  const std::string stream = deviceStream(format);
  std::FILE* out = std::fopen("/dev/null", "w");
  if (out == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  int64_t units = 0;
  for (auto _ : state) {
    tJsonDumpWriter writer(out);
    tCountingSink counter(writer);
    tDumpCutter cutter(counter);
    cutter.feed(stream.data(), stream.size());
    cutter.finish();
    units += counter.units;
  }
  std::fclose(out);
  state.SetItemsProcessed(units);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_KvldumpJson(benchmark::State& state) {
  dumpJson(state, state.range(0) == 0 ? tTrafficFormat::kMavlink : tTrafficFormat::kAsterix);
}
// 0: MAVLink, 1: ASTERIX.
BENCHMARK(BM_KvldumpJson)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
