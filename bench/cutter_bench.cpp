// The stream cutter with every decoder behind it, fed as a data source feeds it: blocks of
// 400 bytes, each drained before the next is read.
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "data_sources/proto_processor.h"
#include "mavlink.h"
#include "proto/proto_asterix.h"
#include "proto/proto_gdl90.h"
#include "proto/proto_lxr_csv.h"
#include "trafficgen.h"

namespace {

constexpr size_t kReadBlock = 400;       // what a data source reads at a time
constexpr size_t kStreamBytes = 1 << 20;  // large enough that set-up cost does not show

std::string asterixPlane(uint32_t address) {
  _tAsterixFlarmTarget target{};
  target.address = address;
  target.lat = 47.25;
  target.lon = 8.5;
  target.altGeoFt = 4500;
  target.vrateFpm = 300;
  target.groundSpeedKt = 140;
  target.trackDeg = 270;
  std::strcpy(target.ident, "BENCH");
  uint8_t buffer[kAsterixMaxEncodedLen];
  const size_t length = asterixPlaneFromFlarm(target, 43200000000ULL, buffer, sizeof buffer);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string gdl90Traffic(uint32_t address) {
  nGdl90::_tGdl90Target target{};
  target.address = address;
  target.lat = 47.5;
  target.lon = 8.75;
  target.altBaroFt = 6000;
  target.altGeoFt = NAN;
  target.groundSpeedKt = 180;
  target.vrateFpm = -320;
  target.trackDeg = 45;
  target.airborne = true;
  target.nic = 8;
  std::strcpy(target.callsign, "GDL");
  uint8_t buffer[kGdl90MaxFrameBytes];
  const size_t length = gdl90CreateTrafficReportMsg(buffer, sizeof buffer, target,
                                                    nGdl90::tAltitudeChoice::kBaro);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

std::string mavlinkAdsb(uint32_t icao, uint8_t seq) {
  uint8_t frame[6 + MAVLINK_MSG_ID_ADSB_VEHICLE_LEN + 2] = {
      MAVLINK_STX_MAVLINK1, MAVLINK_MSG_ID_ADSB_VEHICLE_LEN, seq, 1, 1,
      static_cast<uint8_t>(MAVLINK_MSG_ID_ADSB_VEHICLE)};
  mavlink_adsb_vehicle_t vehicle{};
  vehicle.ICAO_address = icao;
  vehicle.lat = 472000000;
  vehicle.lon = 85000000;
  vehicle.altitude = 1500000;
  vehicle.flags = ADSB_FLAGS_VALID_COORDS | ADSB_FLAGS_VALID_ALTITUDE;
  uint8_t* payload = frame + 6;
  std::memcpy(payload + 0, &vehicle.ICAO_address, 4);  // the wire is little-endian, as is x86
  std::memcpy(payload + 4, &vehicle.lat, 4);
  std::memcpy(payload + 8, &vehicle.lon, 4);
  std::memcpy(payload + 12, &vehicle.altitude, 4);
  std::memcpy(payload + 22, &vehicle.flags, 2);
  uint16_t crc = mavlink_crc_calculate(frame + 1, 5 + MAVLINK_MSG_ID_ADSB_VEHICLE_LEN);
  crc = mavlink_crc_accumulate(mavlink_get_msg_entry(MAVLINK_MSG_ID_ADSB_VEHICLE)->crc_extra, crc);
  frame[sizeof frame - 2] = static_cast<uint8_t>(crc);
  frame[sizeof frame - 1] = static_cast<uint8_t>(crc >> 8);
  return std::string(reinterpret_cast<char*>(frame), sizeof frame);
}

std::string textRecord(uint32_t icao) {
  char line[200];
  std::snprintf(line, sizeof line,
                "#A:%06X,0,TXT%04u,1200,47.1234,8.5678,4500,90,120,-256,567,542,12,0,4600,3\r\n",
                icao, icao % 10000);
  return line;
}

std::string lxrRecord() {
  tLxrData record{};
  lxrSetStaticInfo(&record, kLxrExtraTextVersion, "D-EBEN", 'S', "Bench glider", 7);
  lxrSetUniqueObjectIdent(&record, "BENCH-0001");
  lxrUpdateMessageStatistics(&record, 'A', 1000000, 1);
  record.fix = kLxrFix;
  std::strcpy(record.latitude, "471500000N");
  std::strcpy(record.longitude, "0083000000E");
  record.altitude = 1350;
  char buffer[kLxrMaxFrameSize];
  const int length = lxrCreateFrame(&record, buffer, sizeof buffer, 1);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

// The five formats in turn, with a time unit now and then, until the stream is long enough.
std::string mixedStream(size_t* reports) {
  std::string stream;
  *reports = 0;
  const std::string lxr = lxrRecord();
  uint8_t timeBuffer[kAsterixMaxEncodedLen];
  for (uint32_t n = 0; stream.size() < kStreamBytes; ++n) {
    const uint32_t icao = 0x400000 + n;
    stream += asterixPlane(icao);
    stream += gdl90Traffic(icao);
    stream += mavlinkAdsb(icao, static_cast<uint8_t>(n));
    stream += textRecord(icao);
    stream += lxr;
    *reports += 5;
    if (n % 16 == 0) {
      const size_t length = asterixCreateReportFrame(timeBuffer, sizeof timeBuffer, 1,
                                                     3600000000ULL * (n % 24));
      stream.append(reinterpret_cast<char*>(timeBuffer), length);
      ++*reports;
    }
  }
  return stream;
}

// Feeds the stream in read blocks and counts the valid reports cut.
size_t cutStream(const std::string& stream) {
  tProtoProcessor processor;
  std::string text;
  tProcessFlagSet flags;
  size_t valid = 0;
  for (size_t pos = 0; pos < stream.size(); pos += kReadBlock) {
    processor.insertData(stream.substr(pos, kReadBlock));
    for (;;) {
      const tProtoFrame report = processor.getNextFrame(text, flags);
      if (flags.empty()) break;
      valid += report.valid ? 1 : 0;
    }
  }
  return valid;
}

void BM_CutMixedStream(benchmark::State& state) {
  size_t reports = 0;
  const std::string stream = mixedStream(&reports);
  if (cutStream(stream) != reports) {
    state.SkipWithError("the mixed stream did not decode completely");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cutStream(stream));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * reports));
}
BENCHMARK(BM_CutMixedStream)->Unit(benchmark::kMillisecond);

// Every unit of one format that a generated scenario sends, end to end, until the stream is
// long enough; the count of its units.
std::string formatStream(tTrafficFormat format, size_t* units) {
  _tTrafficScenario scenario;
  scenario.format = format;
  scenario.aircraft = 200;
  scenario.seconds = 600;
  std::string stream;
  *units = 0;
  trafficgenGenerate(scenario, [&](_tTrafficUnit const& unit) {
    if (unit.format != format || stream.size() >= kStreamBytes) return;
    stream += unit.bytes;
    ++*units;
  });
  return stream;
}

// One format alone, as a device set to it sends it. Items: units (all of them reports).
void cutFormatStream(benchmark::State& state, tTrafficFormat format) {
  size_t units = 0;
  const std::string stream = formatStream(format, &units);
  if (units == 0 || cutStream(stream) != units) {
    state.SkipWithError("the stream did not decode completely");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(cutStream(stream));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * units));
}

void BM_CutMavlinkStream(benchmark::State& state) {
  cutFormatStream(state, tTrafficFormat::kMavlink);
}
BENCHMARK(BM_CutMavlinkStream)->Unit(benchmark::kMillisecond);

void BM_CutAsterixStream(benchmark::State& state) {
  cutFormatStream(state, tTrafficFormat::kAsterix);
}
BENCHMARK(BM_CutAsterixStream)->Unit(benchmark::kMillisecond);

// A run of one byte value: every byte starts a candidate that fails (a MAVLink frame of 262
// bytes, a GDL90 message, an ASTERIX record, a record line). Each dropped byte must cost the
// same whatever the byte.
void BM_CutAdversarial(benchmark::State& state) {
  constexpr size_t kRunBytes = 256 << 10;
  const std::string stream(kRunBytes, static_cast<char>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cutStream(stream));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutAdversarial)->Arg(0xFE)->Arg(0x7E)->Arg(0x15)->Arg('#')->Unit(benchmark::kMillisecond);

void BM_CutGarbage(benchmark::State& state) {
  std::mt19937 random(20240601);
  std::string stream(kStreamBytes, '\0');
  for (char& c : stream) c = static_cast<char>(random());
  for (auto _ : state) benchmark::DoNotOptimize(cutStream(stream));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_CutGarbage)->Unit(benchmark::kMillisecond);

}  // namespace
