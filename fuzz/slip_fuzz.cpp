// SLIP packet reception from an arbitrary line: the receivers, the validity check, the packet
// and hardware record parsers and the byte-at-a-time detector. A valid packet must survive
// encoding and receiving again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/serial_layer.h"
#include "proto/slip.h"
#include "ui/nx.h"

namespace {

constexpr uint16_t kMaxPacket = 200;  // the firmware updater's receive room
constexpr uint16_t kTimeoutMs = 500;
constexpr uint64_t kSilentReadMs = 10;
constexpr uint16_t kDetectorCapacity = 64;

// The input as the bytes arriving on a line; once it is used up the line stays silent.
struct tFuzzLine {
  const uint8_t* data;
  size_t size;
  size_t position = 0;
  uint64_t nowMs = 0;
  _tSerialPort block{};

  tFuzzLine(const uint8_t* bytes, size_t length) : data(bytes), size(length) {
    block.readByte = [](const _tSerialPort* port, unsigned char* out) {
      auto* line = static_cast<tFuzzLine*>(port->context);
      if (line->position == line->size) {
        line->nowMs += kSilentReadMs;
        return false;
      }
      *out = line->data[line->position++];
      return true;
    };
    block.writeByte = [](const _tSerialPort*, unsigned char) {};
    block.getMs = [](const _tSerialPort* port) {
      return static_cast<tFuzzLine*>(port->context)->nowMs;
    };
    block.context = this;
  }
};

void checkRoundTrip(tSlipPacket const& packet, const uint8_t* received, size_t length) {
  const std::vector<uint8_t> line = packet.Encode();
  tFuzzLine again(line.data(), line.size());
  std::vector<uint8_t> buffer(size_t{kMaxPacket} + 1);
  const size_t length2 = slipWaitForPacket(&again.block, buffer.data(), kMaxPacket, kTimeoutMs);
  if (length2 != length || !std::equal(received, received + length, buffer.begin())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tFuzzLine line(data, size);
  std::vector<uint8_t> buffer(size_t{kMaxPacket} + 1);
  for (;;) {
    const size_t length = slipWaitForPacket(&line.block, buffer.data(), kMaxPacket, kTimeoutMs);
    if (length == 0) break;
    if (length > size_t{kMaxPacket} + 1) abort();
    tSlipPacket packet;
    if (packet.parseFromDecoded(buffer.data(), length)) {
      checkRoundTrip(packet, buffer.data(), length);
      unsigned answerLength = 0;
      const uint8_t* answer = packet.getResponseData(answerLength);
      if (answer != nullptr) tHwParams params(answer, answerLength);
    }
    slipIsPacketValid(buffer.data(), static_cast<uint16_t>(length), false);
  }

  uint8_t frame[kDetectorCapacity + 1];
  frame[kDetectorCapacity] = 0x5A;
  _tSlipDetector detector = {0, frame, kDetectorCapacity, 0, 0};
  for (size_t i = 0; i < size; ++i) {
    if (slipDetectFrame(&detector, data[i]) == 1 && detector.stored > kDetectorCapacity) abort();
  }
  if (frame[kDetectorCapacity] != 0x5A) abort();

  tFuzzLine textLine(data, size);
  char text[32];
  while (textLine.position < size) serialReadStr(&textLine.block, text, sizeof text, kTimeoutMs);
  return 0;
}
