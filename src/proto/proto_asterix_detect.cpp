// Byte-by-byte detector of where an ASTERIX record of the device ends.
#include "proto/proto_asterix.h"

namespace {

enum : int {
  kStepIdle = 0,
  kStepLenHigh = 1,
  kStepLenLow = 2,
  kStepFspec = 3,
  kStepSac = 4,
  kStepSic = 5,
  kStepBody = 6,
};

constexpr uint16_t kMinRecordLen = 9;    // shorter ones are noise that happens to start with a CAT
constexpr uint16_t kMaxRecordLen = 255;  // the device never sends longer; bounds the cutter's wait
constexpr uint16_t kMaxCountBeforeFspecOctet = 7;  // five FSPEC octets at most
constexpr uint8_t kFxBit = 0x01;
constexpr uint8_t kMaxSac = 1;
constexpr uint8_t kSicA1 = 0xA1;
constexpr uint8_t kSic81 = 0x81;
constexpr uint8_t kSic97 = 0x97;

constexpr int kResultIdle = -1;
constexpr int kResultIncomplete = 0;
constexpr int kResultSac1SicA1 = 1;
constexpr int kResultSic81Or97 = 2;
constexpr int kResultSac0SicA1 = 3;

// Idle step: a CAT octet starts a record; -1 in every case.
int startOrIdle(uint8_t byte, _tAsterixDetector* state) {
  *state = _tAsterixDetector{};
  if (byte == nAsterix::kCategory21 || byte == nAsterix::kCategory23) {
    state->step = kStepLenHigh;
    state->count = 1;
  }
  return kResultIdle;
}

int complete(_tAsterixDetector* state) {
  state->step = kStepIdle;
  if (state->isSic81Or97) return kResultSic81Or97;
  return state->isSac0SicA1 ? kResultSac0SicA1 : kResultSac1SicA1;
}

// The per-byte step, inline in both of the module's entries.
inline int detectByte(uint8_t byte, _tAsterixDetector* state) {
  switch (state->step) {
    case kStepLenHigh:
      state->recordLength = static_cast<uint16_t>(byte << 8);
      state->step = kStepLenLow;
      break;
    case kStepLenLow: {
      const uint16_t length = static_cast<uint16_t>(state->recordLength | byte);
      if (length < kMinRecordLen || length > kMaxRecordLen) return startOrIdle(byte, state);
      state->recordLength = length;
      state->step = kStepFspec;
      break;
    }
    case kStepFspec:
      if (state->count > kMaxCountBeforeFspecOctet) return startOrIdle(byte, state);
      if (!(byte & kFxBit)) state->step = kStepSac;
      break;
    case kStepSac:
      // A LEN that leaves no room for the SIC is not a record.
      if (byte > kMaxSac || state->count + 1 >= state->recordLength)
        return startOrIdle(byte, state);
      state->isSac0SicA1 = byte == 0;  // completed by the SIC
      state->step = kStepSic;
      break;
    case kStepSic:
      if (byte != kSic81 && byte != kSic97 && byte != kSicA1) return startOrIdle(byte, state);
      state->isSac0SicA1 = state->isSac0SicA1 && byte == kSicA1;
      state->isSic81Or97 = byte == kSic81 || byte == kSic97;
      state->step = kStepBody;
      // A LEN that the header already fills ends the record here, or the wait never ends.
      if (++state->count >= state->recordLength) return complete(state);
      return kResultIncomplete;
    case kStepBody:
      if (++state->count >= state->recordLength) return complete(state);
      return kResultIncomplete;
    default:
      return startOrIdle(byte, state);
  }
  ++state->count;
  return kResultIncomplete;
}

}  // namespace

int asterixDetectFrame(uint8_t byte, _tAsterixDetector* state) { return detectByte(byte, state); }

int asterixDetectRecord(const uint8_t* record, size_t available, size_t* index) {
  _tAsterixDetector state{};
  if (available > 0) detectByte(record[0], &state);  // enters the record
  for (size_t i = 1; i < available; ++i) {
    if (state.step == kStepBody) {
      // Every byte before it was counted, so the count is i; the body ends at byte LEN - 1.
      const size_t last = state.recordLength - 1u;
      if (last >= available) break;
      state.count = static_cast<uint16_t>(last);
      i = last;
    }
    const int result = detectByte(record[i], &state);
    if (result != kResultIncomplete) {
      *index = i;
      return result;
    }
  }
  *index = available;
  return kResultIncomplete;
}
