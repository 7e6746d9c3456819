// MAVLink ADSB_VEHICLE messages as the stream cutter handles each one: parsed byte by byte
// by a parser of its own with the checksum check, then the report from the parser's message.
#include <benchmark/benchmark.h>

#include <vector>

#include "proto/proto_mavlink.h"

namespace {

constexpr int kDistinctFrames = 64;  // enough variety that no branch is always predicted

void putLe(std::vector<uint8_t>& out, uint32_t value, int octets) {
  for (int i = 0; i < octets; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<std::vector<uint8_t>> makeFrames() {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < kDistinctFrames; ++i) {
    std::vector<uint8_t> payload;
    putLe(payload, 0x400000U + static_cast<uint32_t>(i) * 977U, 4);
    putLe(payload, static_cast<uint32_t>(450000000 + i * 100000), 4);  // lat degE7
    putLe(payload, static_cast<uint32_t>(-112500000 + i * 200000), 4);
    putLe(payload, static_cast<uint32_t>(304800 + i * 7620), 4);  // altitude mm
    putLe(payload, static_cast<uint32_t>(i * 562), 2);            // heading cdeg
    putLe(payload, static_cast<uint32_t>(5144 + i * 150), 2);     // cm/s
    putLe(payload, static_cast<uint16_t>((i % 7 - 3) * 300), 2);
    putLe(payload, 0x3F, 2);  // every field valid
    putLe(payload, 7000, 2);
    payload.push_back(0);
    const char callsign[9] = {'D', 'L', 'H', '4', 'A', 'B', 0, 0, 0};
    payload.insert(payload.end(), callsign, callsign + 9);
    payload.push_back(1);
    payload.push_back(0);
    std::vector<uint8_t> frame = {MAVLINK_STX_MAVLINK1,
                                  static_cast<uint8_t>(payload.size()),
                                  static_cast<uint8_t>(i),
                                  1,
                                  1,
                                  MAVLINK_MSG_ID_ADSB_VEHICLE};
    frame.reserve(frame.size() + payload.size() + 2);
    for (uint8_t byte : payload) frame.push_back(byte);
    uint16_t crc = mavlink_crc_calculate(frame.data() + 1, frame.size() - 1);
    crc =
        mavlink_crc_accumulate(mavlink_get_msg_entry(MAVLINK_MSG_ID_ADSB_VEHICLE)->crc_extra, crc);
    putLe(frame, crc, 2);
    frames.push_back(frame);
  }
  return frames;
}

void BM_DecodeMavlink(benchmark::State& state) {
  const auto frames = makeFrames();
  mavlink_message_t rx{};
  mavlink_status_t status{};
  size_t next = 0;
  int64_t bytes = 0;
  int64_t reports = 0;
  for (auto _ : state) {
    const auto& frame = frames[next];
    next = (next + 1) % frames.size();
    for (uint8_t byte : frame) {
      if (mavlink_frame_char_buffer(&rx, &status, byte, nullptr, nullptr) == MAVLINK_FRAMING_OK) {
        const tProtoFrame report(rx);
        benchmark::DoNotOptimize(report);
        ++reports;
      }
    }
    bytes += static_cast<int64_t>(frame.size());
  }
  if (reports != state.iterations()) state.SkipWithError("a frame did not parse");
  state.SetItemsProcessed(reports);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DecodeMavlink);

}  // namespace
