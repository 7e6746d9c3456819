#include "proto/updater_slip_buffered.h"

#include <cstdarg>
#include <cstring>

#include "proto/serial_layer.h"
#include "proto/updater_lib.h"

namespace {

_tSerialPort s_sSourceSerial;
_tSerialPort s_sBufferedSerial;
uint8_t s_pPacketBuffer[kUpdaterRecordSize];
uint32_t s_ulBufferedCount = 0;
uint8_t s_ubRetries = 0;
uint8_t s_pTransparentBuffer[kUpdaterRecordSize];
_tUpdaterRequest s_sRequest{};
uint32_t s_ulRequestSerial = 0;

size_t escapedSize(uint8_t byte) { return byte == kSlipEnd || byte == kSlipEsc ? 2 : 1; }

// The packet's exact size on the line, as slipSendVaPacket writes it.
size_t wireSize(_tSlipDir dir, uint8_t command, uint16_t length, uint16_t crc, uint8_t count,
                const _tChunk chunks[]) {
  // Delimiters, and the checksum field: the CRC zero-extended to 32 bits.
  size_t size = 4 + escapedSize(dir) + escapedSize(command) + escapedSize(length & 0xFF) +
                escapedSize(length >> 8) + escapedSize(crc & 0xFF) + escapedSize(crc >> 8);
  for (uint8_t i = 0; i < count; ++i) {
    for (uint16_t j = 0; j < chunks[i].length; ++j) size += escapedSize(chunks[i].data[j]);
  }
  return size;
}

// A new request on the line: nothing has answered it yet.
void noteRequest(bool isPacket, bool isForwarded, uint8_t command) {
  s_sRequest = _tUpdaterRequest{};
  s_sRequest.serial = ++s_ulRequestSerial;
  s_sRequest.isPacket = isPacket;
  s_sRequest.isForwarded = isForwarded;
  s_sRequest.command = command;
  s_sRequest.transmissions = 1;
  s_sRequest.lineBytes = s_ulBufferedCount;
  s_sRequest.lastSendMs = s_sSourceSerial.getMs(&s_sSourceSerial);
}

}  // namespace

void slipBufferedInit(const _tSerialPort* port) {
  s_sSourceSerial = *port;
  s_sBufferedSerial = *port;
  s_sBufferedSerial.writeByte = bufferedWriteByte;
  s_sBufferedSerial.context = nullptr;
  bufferReset();
  s_sRequest = _tUpdaterRequest{};
}

void bufferReset() {
  s_ulBufferedCount = 0;
  s_ubRetries = 0;
}

void bufferedWriteByte(const _tSerialPort*, unsigned char byte) {
  // The senders check the size first; a byte beyond the record is still sent, never stored.
  if (s_ulBufferedCount < kUpdaterRecordSize) s_pPacketBuffer[s_ulBufferedCount++] = byte;
  s_sSourceSerial.writeByte(&s_sSourceSerial, byte);
}

bool slipBufferedSendVaPacket(bool forward, _tSlipDir dir, uint8_t command, uint8_t count,
                              const _tChunk chunks[]) {
  bufferReset();
  uint32_t length = 0;
  for (uint8_t i = 0; i < count; ++i) length += chunks[i].length;
  if (forward) {
    if (slipMaxEncodedSize(length) > sizeof s_pTransparentBuffer) return false;
    const size_t inner = slipGenerateCrcVaPacket(s_pTransparentBuffer, dir, command, count, chunks);
    const _tChunk wrapped = {s_pTransparentBuffer, static_cast<uint16_t>(inner)};
    if (!slipBufferedSendVaPacket(false, kSlipToDevice, FORWARD, 1, &wrapped)) return false;
    noteRequest(true, true, command);
    return true;
  }
  if (length > kSlipMaxDataLength) return false;
  const uint16_t crc = crc16Va(kCrc16Polynomial, kCrc16Initial, count, chunks);
  if (wireSize(dir, command, static_cast<uint16_t>(length), crc, count, chunks) >
      kUpdaterRecordSize) {
    return false;
  }
  slipSendVaPacket(&s_sBufferedSerial, dir, command, crc, count, chunks);
  noteRequest(true, false, command);
  return true;
}

bool slipBufferedSendCrcChunkedPacket(bool forward, _tSlipDir dir, uint8_t command, int count,
                                      ...) {
  _tChunk chunks[UINT8_MAX];
  va_list args;
  va_start(args, count);
  const uint8_t used = slipChunksFromArgs(count, args, chunks);
  va_end(args);
  return slipBufferedSendVaPacket(forward, dir, command, used, chunks);
}

bool slipBufferedSendPacket(bool forward, _tSlipDir dir, uint8_t command, const uint8_t* data,
                            uint16_t length) {
  const _tChunk chunk = {data, length};
  return slipBufferedSendVaPacket(forward, dir, command, data != nullptr ? 1 : 0, &chunk);
}

void serialBufferedWriteStr(const char* text) {
  bufferReset();
  const size_t length = strnlen(text, kUpdaterRecordSize);
  std::memcpy(s_pPacketBuffer, text, length);
  s_ulBufferedCount = static_cast<uint32_t>(length);
  serialWriteBytes(&s_sSourceSerial, s_pPacketBuffer, length);
  noteRequest(false, false, 0);
}

bool slipBufferedResendPacket(bool pause) {
  if (s_ubRetries >= kUpdaterMaxRetries) return false;
  ++s_ubRetries;
  if (pause && !updaterWaitMs(&s_sSourceSerial, kUpdaterResendPauseMs)) return true;
  serialFlushRecv(&s_sSourceSerial);
  if (updaterIsCancelled()) return true;
  serialWriteBytes(&s_sSourceSerial, s_pPacketBuffer, s_ulBufferedCount);
  ++s_sRequest.transmissions;
  s_sRequest.lastSendMs = s_sSourceSerial.getMs(&s_sSourceSerial);
  return true;
}

const _tUpdaterRequest& slipBufferedRequest() { return s_sRequest; }

void slipBufferedNoteReply(bool good) {
  if (s_sRequest.replies < UINT8_MAX) ++s_sRequest.replies;
  if (good) s_sRequest.isAnswered = true;
}
