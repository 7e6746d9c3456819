// GDL90 detector and decoder on arbitrary bytes, cut as the stream cutter cuts them: a fresh
// detector at every flag, the decoder given exactly the bytes the detector counted.
#include <cstddef>
#include <cstdint>

#include "proto/proto_frame.h"
#include "proto/proto_gdl90.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

void decodeAndCheck(const uint8_t* frame, size_t length) {
  const nGdl90::tFrame decoded(frame, length);
  const tProtoFrame report(decoded);
  check(decoded.kind <= nGdl90::tFrame::kOther);
  check(decoded.callsign[8] == '\0');
  if (report.valid) check(decoded.crcValid);
  if (report.kind == tProtoFrame::kTime) check(report.time >= 0 && report.time <= 0x1FFFF);
  if (decoded.positionValid)
    check(decoded.lat >= -180 && decoded.lat < 180 && decoded.lon >= -180 && decoded.lon < 180);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decodeAndCheck(data, size);
  for (size_t start = 0; start < size; ++start) {
    if (data[start] != nGdl90::kFlag) continue;
    _tGdl90Detector state{};
    gdl90DetectFrame(data[start], &state);
    for (size_t i = start + 1; i < size; ++i) {
      const int result = gdl90DetectFrame(data[i], &state);
      if (result == 0) continue;
      if (result == 1) {
        check(state.rawCount == i - start + 1);
        decodeAndCheck(data + start, state.rawCount);
      }
      break;
    }
  }
  return 0;
}
