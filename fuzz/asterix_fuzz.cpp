// ASTERIX detector and decoder on arbitrary bytes, cut as the stream cutter cuts them, and the
// encoders on arbitrary targets: whatever they write must detect and decode as a whole record.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "proto/proto_asterix.h"
#include "proto/proto_frame.h"

namespace {

constexpr size_t kMaxRecordLen = 255;  // the detector's own limit: a verdict must come by then

// Decodes from a heap copy of exactly `length` octets, so any over-read is caught.
void decodeExact(const uint8_t* data, size_t length, bool trustLen) {
  std::vector<uint8_t> copy(data, data + length);
  const nAsterix::tFrame frame =
      trustLen ? nAsterix::tFrame(copy.data()) : nAsterix::tFrame(copy.data(), copy.size());
  const tProtoFrame report(frame);
  // A report that comes out valid from a frame the decoder marked invalid traps.
  if (report.valid && !frame.valid) __builtin_trap();
}

// Each byte that could open a category 21 or 23 record starts its own fresh detector, so
// overlapping candidates are all tried, not only the one a real cutter would pick.
void cutStream(const uint8_t* data, size_t size) {
  for (size_t start = 0; start < size; ++start) {
    if (data[start] != nAsterix::kCategory21 && data[start] != nAsterix::kCategory23) continue;
    _tAsterixDetector state{};
    asterixDetectFrame(data[start], &state);
    for (size_t i = start + 1; i < size; ++i) {
      const int result = asterixDetectFrame(data[i], &state);
      // The start byte is counted too: with start at 3 and i at 5, fed is 3.
      const size_t fed = i - start + 1;
      if (result == 0) {
        if (fed >= kMaxRecordLen) __builtin_trap();  // the cutter would wait forever
        continue;
      }
      if (result > 0) {
        // Octets 1 and 2 of the record are its length, high byte first: 0x00 0x0C gives 12, which
        // must equal the bytes fed.
        const size_t len = (size_t{data[start + 1]} << 8) | data[start + 2];
        if (len != fed) __builtin_trap();
        decodeExact(data + start, fed, true);
      }
      // A negative verdict also ends this start without decoding anything.
      break;
    }
  }
}

// With fewer than eight bytes left only the first bytes are filled and the rest stay zero, so an
// exhausted input gives 0.0; any bit pattern, NaN and infinities included, can reach the encoders.
double takeDouble(FuzzedDataProvider& provider) {
  double value = 0;
  const std::vector<uint8_t> bytes = provider.ConsumeBytes<uint8_t>(sizeof value);
  if (!bytes.empty()) std::memcpy(&value, bytes.data(), bytes.size());
  return value;
}

// At most eight characters are taken and the buffer is zeroed first, so the ninth byte stays a
// terminator.
void takeIdent(FuzzedDataProvider& provider, char (&ident)[9]) {
  const std::vector<char> text = provider.ConsumeBytes<char>(sizeof ident - 1);
  std::memset(ident, 0, sizeof ident);
  if (!text.empty()) std::memcpy(ident, text.data(), text.size());
}

// A record an encoder wrote must complete the detector on its last byte and decode valid.
void checkEncoded(const uint8_t* buffer, size_t length) {
  if (length == 0) __builtin_trap();  // the buffer is always large enough
  _tAsterixDetector state{};
  for (size_t i = 0; i < length; ++i) {
    const int result = asterixDetectFrame(buffer[i], &state);
    // The detector must finish on the last byte and on no earlier one.
    if ((i + 1 == length) != (result > 0)) __builtin_trap();
  }
  const nAsterix::tFrame frame(buffer, length);
  if (!frame.valid || !tProtoFrame(frame).valid) __builtin_trap();
}

void encodeTargets(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::optional<uint64_t> timeUs =
      provider.ConsumeBool() ? std::optional<uint64_t>(provider.ConsumeIntegral<uint64_t>())
                             : std::nullopt;
  uint8_t buffer[kAsterixMaxEncodedLen];

  _tAsterixFlarmTarget flarm{};
  flarm.address = provider.ConsumeIntegral<uint32_t>();
  flarm.lat = takeDouble(provider);
  flarm.lon = takeDouble(provider);
  flarm.altGeoFt = takeDouble(provider);
  flarm.vrateFpm = takeDouble(provider);
  flarm.groundSpeedKt = takeDouble(provider);
  flarm.trackDeg = takeDouble(provider);
  flarm.aircraftType = provider.ConsumeIntegral<uint8_t>();
  flarm.noTrack = provider.ConsumeBool();
  flarm.stealth = provider.ConsumeBool();
  takeIdent(provider, flarm.ident);
  checkEncoded(buffer, asterixPlaneFromFlarm(flarm, timeUs, buffer, sizeof buffer));

  _tAsterixTarget own{};
  own.address = provider.ConsumeIntegral<uint32_t>();
  own.lat = takeDouble(provider);
  own.lon = takeDouble(provider);
  own.altGeoFt = takeDouble(provider);
  own.altBaroFt = takeDouble(provider);
  own.vrateFpm = takeDouble(provider);
  own.groundSpeedKt = takeDouble(provider);
  own.trackDeg = takeDouble(provider);
  own.mode3A = provider.ConsumeIntegral<int>();
  own.emitterCategory = provider.ConsumeIntegral<uint8_t>();
  takeIdent(provider, own.ident);
  // The SAC is 0 or 1 and the SIC one of three values; together they make the high and low bytes
  // of the argument.
  const uint8_t sac = provider.ConsumeIntegralInRange<uint8_t>(0, 1);
  const uint8_t sics[] = {0x81, 0x97, 0xA1};
  const uint8_t sic = sics[provider.ConsumeIntegralInRange<size_t>(0, 2)];
  asterixSetProtocol(provider.ConsumeBool() ? 1 : 0, static_cast<uint16_t>((sac << 8) | sic));
  checkEncoded(buffer, asterixCreatePlaneFrame(own, timeUs, buffer, sizeof buffer));

  // The report record must always decode as a frame, but gives a valid report exactly when a time
  // was given.
  const size_t length =
      asterixCreateReportFrame(buffer, sizeof buffer, provider.ConsumeIntegral<uint8_t>(), timeUs);
  const nAsterix::tFrame frame(buffer, length);
  if (!frame.valid || (tProtoFrame(frame).valid != timeUs.has_value())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cutStream(data, size);
  decodeExact(data, size, false);
  encodeTargets(data, size);
  return 0;
}
