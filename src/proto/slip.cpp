#include "proto/slip.h"

#include <cstdarg>

#include "proto/serial_layer.h"

namespace {

// crc16 processes at most this many bytes per call, so longer data goes in pieces.
constexpr uint16_t kCrcPieceMax = 32768;
constexpr uint8_t kXorChecksumSeed = 0xEF;
constexpr int kDetectOutside = 0;
constexpr int kDetectAfterStart = 1;
constexpr int kDetectInside = 2;
constexpr int kDetectAfterEscape = 3;

uint16_t crcContinue(uint16_t crc, const uint8_t* data, size_t length) {
  while (length > 0) {
    const uint16_t piece = length > kCrcPieceMax ? kCrcPieceMax : static_cast<uint16_t>(length);
    crc = crc16(kCrc16Polynomial, crc, data, piece);
    data += piece;
    length -= piece;
  }
  return crc;
}

uint16_t crcOverChunks(uint8_t count, const _tChunk chunks[]) {
  uint16_t crc = kCrc16Initial;
  for (uint8_t i = 0; i < count; ++i) crc = crcContinue(crc, chunks[i].data, chunks[i].length);
  return crc;
}

uint16_t totalLength(uint8_t count, const _tChunk chunks[]) {
  uint32_t total = 0;
  for (uint8_t i = 0; i < count; ++i) total += chunks[i].length;
  return static_cast<uint16_t>(total);  // the field has 16 bits
}

// The header bytes after the opening delimiter, in line order.
void headerBytes(uint8_t header[8], _tSlipDir dir, uint8_t command, uint16_t length,
                 uint32_t checksum) {
  header[0] = dir;
  header[1] = command;
  header[2] = static_cast<uint8_t>(length);
  header[3] = static_cast<uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(checksum >> (8 * i));
}

uint32_t readLe32(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

// Stores one unescaped byte; false (frame dropped) when the buffer is full.
bool detectorStore(_tSlipDetector* state, uint8_t byte) {
  const uint16_t limit = state->buffer != nullptr ? state->capacity : UINT16_MAX;
  if (state->stored >= limit) {
    state->step = kDetectOutside;
    return false;
  }
  if (state->buffer != nullptr) state->buffer[state->stored] = byte;
  ++state->stored;
  return true;
}

}  // namespace

int slipEncodeByte(uint8_t* out, uint8_t byte) {
  if (byte == kSlipEnd || byte == kSlipEsc) {
    out[0] = kSlipEsc;
    out[1] = byte == kSlipEnd ? kSlipEscEnd : kSlipEscEsc;
    return 2;
  }
  out[0] = byte;
  return 1;
}

void slipSendByte(const _tSerialPort* port, uint8_t byte) {
  uint8_t encoded[2];
  const int length = slipEncodeByte(encoded, byte);
  serialWriteBytes(port, encoded, static_cast<size_t>(length));
}

bool slipDecodeByte(const uint8_t* in, uint8_t* out) {
  if (out != nullptr) *out = *in;
  return *in != kSlipEsc;
}

int slipReadByte(const _tSerialPort* port, uint8_t* out) {
  const uint64_t startMs = port->getMs(port);
  uint8_t byte = 0;
  while (!port->readByte(port, &byte)) {
    if (serialGetDelta(port, startMs) > kSlipInterByteTimeoutMs) return 0;
  }
  if (byte != kSlipEsc) {
    *out = byte;
    return 1;
  }
  while (!port->readByte(port, &byte)) {
    if (serialGetDelta(port, startMs) > kSlipInterByteTimeoutMs) return 0;
  }
  if (byte == kSlipEscEnd) {
    *out = kSlipEnd;
    return 2;
  }
  if (byte == kSlipEscEsc) {
    *out = kSlipEsc;
    return 2;
  }
  return 0;
}

uint32_t slipCalcChecksum(const uint8_t* data, uint16_t size, bool crc) {
  if (crc) return crcContinue(kCrc16Initial, data, size);
  uint8_t sum = kXorChecksumSeed;
  for (uint16_t i = 0; i < size; ++i) sum ^= data[i];
  return sum;
}

size_t slipGenerateCrcVaPacket(uint8_t* out, _tSlipDir dir, uint8_t command, uint8_t count,
                               const _tChunk chunks[]) {
  uint8_t header[8];
  headerBytes(header, dir, command, totalLength(count, chunks), crcOverChunks(count, chunks));
  size_t length = 0;
  out[length++] = kSlipEnd;
  for (uint8_t byte : header) length += static_cast<size_t>(slipEncodeByte(out + length, byte));
  for (uint8_t i = 0; i < count; ++i) {
    for (uint16_t j = 0; j < chunks[i].length; ++j) {
      length += static_cast<size_t>(slipEncodeByte(out + length, chunks[i].data[j]));
    }
  }
  out[length++] = kSlipEnd;
  return length;
}

void slipSendVaPacket(const _tSerialPort* port, _tSlipDir dir, uint8_t command, uint32_t checksum,
                      uint8_t count, const _tChunk chunks[]) {
  uint8_t header[8];
  headerBytes(header, dir, command, totalLength(count, chunks), checksum);
  const uint8_t end = kSlipEnd;
  serialWriteBytes(port, &end, 1);
  for (uint8_t byte : header) slipSendByte(port, byte);
  for (uint8_t i = 0; i < count; ++i) {
    for (uint16_t j = 0; j < chunks[i].length; ++j) slipSendByte(port, chunks[i].data[j]);
  }
  serialWriteBytes(port, &end, 1);
}

uint8_t slipChunksFromArgs(int count, va_list args, _tChunk chunks[]) {
  const uint8_t used = static_cast<uint8_t>(count < 0 ? 0 : count > UINT8_MAX ? UINT8_MAX : count);
  for (uint8_t i = 0; i < used; ++i) {
    chunks[i].data = va_arg(args, const uint8_t*);
    chunks[i].length = static_cast<uint16_t>(va_arg(args, int));
  }
  return used;
}

void slipSendCrcChunkedPacket(const _tSerialPort* port, _tSlipDir dir, uint8_t command, int count,
                              ...) {
  _tChunk chunks[UINT8_MAX];
  va_list args;
  va_start(args, count);
  const uint8_t used = slipChunksFromArgs(count, args, chunks);
  va_end(args);
  slipSendVaPacket(port, dir, command, crcOverChunks(used, chunks), used, chunks);
}

size_t slipReadPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t maximum,
                      uint16_t timeoutMs) {
  const uint64_t startMs = port->getMs(port);
  buffer[0] = kSlipEnd;
  if (maximum == 0) return 0;
  size_t position = 1;
  while (position <= maximum) {
    const int result = slipReadByte(port, buffer + position);
    if (result != 0) {
      ++position;
      // Only a plain C0 ends the packet; an escaped one is data.
      if (result == 1 && buffer[position - 1] == kSlipEnd) return position;
    }
    // Also while bytes keep coming: a packet that never ends must not hold the caller.
    if (serialGetDelta(port, startMs) > timeoutMs) return 0;
  }
  return 0;
}

size_t slipWaitForPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t maximum,
                         uint16_t timeoutMs) {
  const uint64_t startMs = port->getMs(port);
  for (;;) {
    uint8_t byte = 0;
    if (port->readByte(port, &byte) && byte == kSlipEnd) {
      return slipReadPacket(port, buffer, maximum, timeoutMs);
    }
    // Also while bytes keep coming: a device that chatters must not hold the caller.
    if (serialGetDelta(port, startMs) > timeoutMs) return 0;
  }
}

size_t slipReadResponse(const _tSerialPort* port, uint8_t command, uint8_t* buffer,
                        uint16_t maximum, uint16_t timeoutMs) {
  for (;;) {
    const size_t length = slipWaitForPacket(port, buffer, maximum, timeoutMs);
    if (length == 0) return 0;
    if (length > 2 && buffer[2] == command) return length;
  }
}

bool slipIsPacketValid(const uint8_t* packet, uint16_t size, bool crc) {
  if (size < kSlipOverhead) return false;
  const uint16_t length = slipGetDataLength(packet);
  if (size != length + kSlipOverhead) return false;
  return slipGetChecksum(packet) == slipCalcChecksum(slipGetDataStart(packet), length, crc);
}

_tSlipDir slipGetDir(const uint8_t* packet) { return static_cast<_tSlipDir>(packet[1]); }

uint8_t slipGetCmd(const uint8_t* packet) { return packet[2]; }

uint16_t slipGetDataLength(const uint8_t* packet) {
  return static_cast<uint16_t>(packet[3] | (packet[4] << 8));
}

uint32_t slipGetChecksum(const uint8_t* packet) { return readLe32(packet + 5); }

const uint8_t* slipGetDataStart(const uint8_t* packet) { return packet + kSlipDataOffset; }

int slipDetectFrame(_tSlipDetector* state, uint8_t byte) {
  switch (state->step) {
    case kDetectAfterStart:
      ++state->consumed;
      if (byte != kSlipToDevice && byte != kSlipFromDevice) break;
      if (!detectorStore(state, byte)) return -1;
      state->step = kDetectInside;
      return 0;
    case kDetectInside:
      ++state->consumed;
      if (byte == kSlipEsc) {
        state->step = kDetectAfterEscape;
        return 0;
      }
      if (!detectorStore(state, byte)) return -1;
      if (byte != kSlipEnd) return 0;
      state->step = kDetectOutside;
      return 1;
    case kDetectAfterEscape:
      ++state->consumed;
      if (byte != kSlipEscEnd && byte != kSlipEscEsc) break;
      if (!detectorStore(state, byte == kSlipEscEnd ? kSlipEnd : kSlipEsc)) return -1;
      state->step = kDetectInside;
      return 0;
    default:
      if (byte == kSlipEnd) {
        state->consumed = 1;
        state->stored = 0;
        if (detectorStore(state, byte)) state->step = kDetectAfterStart;
      }
      return -1;
  }
  state->step = kDetectOutside;
  return -1;
}
