// The updater's line and log: the port block over the caller's callbacks, the receiver that
// sorts AT lines, device log lines and packets, and the log channel.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "proto/serial_layer.h"
#include "proto/slip.h"
#include "proto/updater_lib.h"
#include "proto/updater_slip_buffered.h"

const _tUpdaterCallbacks* s_pCallbacks = nullptr;
bool s_isVerbose = false;
uint16_t uwMalformedCounter = 0;

namespace {

constexpr uint32_t kLineTimeoutMs = 500;    // the rest of a line after its first byte
constexpr uint16_t kPacketTimeoutMs = 500;  // the rest of a packet after its delimiter
constexpr size_t kRecvDumpSize = 500;       // the dump of a packet: at most 499 characters
constexpr char kAtErrorPrefix[] = "AT+ERROR";
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusMalformed = 1;
constexpr uint32_t kStatusMalformedToo = 3;
constexpr uint8_t kAtLineStart = 'A';
constexpr uint8_t kLogLineStart = 'L';

void logTo(const char* format, va_list args) {
  if (s_pCallbacks == nullptr || s_pCallbacks->cbLog == nullptr) return;
  char text[kUpdaterLogSize];
  std::vsnprintf(text, sizeof text, format, args);
  s_pCallbacks->cbLog(text, s_pCallbacks->pUser);
}

int resendOrAbort() { return tryResend() ? kUpdaterInputNone : kUpdaterInputAbort; }

int receiveAtLine(const _tSerialPort* port, uint8_t* buffer, uint16_t room) {
  char* line = reinterpret_cast<char*>(buffer);
  // A line that fills the room has no terminator: the zeros keep it bounded.
  std::memset(line + 1, 0, room);
  if (!serialReadStr(port, line + 1, room, kLineTimeoutMs)) {
    updaterLog("AT timeout: %.*s", static_cast<int>(strnlen(line, size_t{room} + 1)), line);
    return kUpdaterInputNone;
  }
  updaterVerboseLog("< %s", line);
  if (std::strncmp(line, kAtErrorPrefix, sizeof kAtErrorPrefix - 1) == 0) {
    updaterVerboseLog("uC error: %s", line);
    return resendOrAbort();
  }
  return kUpdaterInputAtLine;
}

void receiveLogLine(const _tSerialPort* port, uint8_t* buffer, uint16_t room) {
  char* line = reinterpret_cast<char*>(buffer);
  if (serialReadStr(port, line, room, kLineTimeoutMs)) updaterVerboseLog("\tuC log:%s", line);
}

void logInvalidDetails(const uint8_t* packet, uint16_t length) {
  if (length < kSlipDataOffset) return;  // no header to compare with
  // Counted wide: a length field near its top must not wrap round to the received size.
  const size_t expected = size_t{slipGetDataLength(packet)} + kSlipOverhead;
  if (length != expected) {
    updaterVerboseLog("response true packet size %u != header's size %u\r\n", unsigned{length},
                      static_cast<unsigned>(expected));
    return;
  }
  updaterVerboseLog("response cheksum %08X, expected %08X\r\n",
                    slipCalcChecksum(slipGetDataStart(packet), slipGetDataLength(packet), true),
                    slipGetChecksum(packet));
}

int receivePacket(const _tSerialPort* port, uint8_t* buffer, uint16_t room) {
  uint16_t length = static_cast<uint16_t>(slipReadPacket(port, buffer, room, kPacketTimeoutMs));
  if (length == 0) {
    updaterLog("SLIP Timeout");
    return resendOrAbort();
  }
  // Each pass takes one layer of forwarding off; every layer is checked like the first.
  for (;;) {
    updaterLogRecv(buffer, length);
    // Without a status word an answer says nothing: it is as bad as a broken one.
    if (!slipIsPacketValid(buffer, length, true) ||
        slipGetDataLength(buffer) < kUpdaterStatusSize) {
      logInvalidDetails(buffer, length);
      updaterLog("Malformed SLIP packet");
      ++uwMalformedCounter;
      return resendOrAbort();
    }
    const uint32_t status = updaterCheckSlipError(buffer);
    if (status == kStatusMalformed || status == kStatusMalformedToo) {
      updaterLog("Malformed SLIP request packet");
      ++uwMalformedCounter;
      return resendOrAbort();
    }
    if (status != kStatusOk) {
      updaterLog("UB ERROR: %02X - %08X", slipGetCmd(buffer), status);
      return kUpdaterInputAbort;
    }
    const uint16_t dataLength = slipGetDataLength(buffer);
    if (slipGetCmd(buffer) != FORWARD || dataLength <= kUpdaterStatusSize) {
      return kUpdaterInputPacket;
    }
    length = static_cast<uint16_t>(dataLength - kUpdaterStatusSize);
    std::memmove(buffer, slipGetDataStart(buffer) + kUpdaterStatusSize, length);
  }
}

}  // namespace

void updaterLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logTo(format, args);
  va_end(args);
}

void updaterVerboseLog(const char* format, ...) {
  if (!s_isVerbose) return;
  va_list args;
  va_start(args, format);
  logTo(format, args);
  va_end(args);
}

bool tryResend() {
  if (!slipBufferedResendPacket()) {
    updaterLog("ERR: Maximum number of retries reached");
    return false;
  }
  updaterLog("Resending last packet");
  return true;
}

uint32_t updaterCheckSlipError(const uint8_t* packet) {
  return kfwGetLe32(slipGetDataStart(packet));
}

void updaterLogRecv(const uint8_t* packet, uint16_t length) {
  if (!s_isVerbose || s_pCallbacks == nullptr || s_pCallbacks->cbLog == nullptr) return;
  char line[kRecvDumpSize];
  size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "Recv: "));
  constexpr size_t kByteText = 3;  // "%02X "
  for (uint16_t i = 0; i < length && used + kByteText < sizeof line; ++i) {
    used += static_cast<size_t>(std::snprintf(line + used, sizeof line - used, "%02X ", packet[i]));
  }
  s_pCallbacks->cbLog(line, s_pCallbacks->pUser);
}

int tryRecv(const _tSerialPort* port, uint8_t* buffer, uint16_t room) {
  if (!serialReadByte(port, buffer)) return kUpdaterInputNone;
  switch (buffer[0]) {
    case kAtLineStart:
      return receiveAtLine(port, buffer, room);
    case kLogLineStart:
      receiveLogLine(port, buffer, room);
      return kUpdaterInputNone;
    case kSlipEnd:
      return receivePacket(port, buffer, room);
    default:
      // Line noise, and the LF after an AT line's CR.
      return kUpdaterInputNone;
  }
}

bool updaterSerialReadByte(const _tSerialPort*, unsigned char* byte) {
  return s_pCallbacks->cbRead(byte, s_pCallbacks->pUser);
}

void updaterSerialWriteByte(const _tSerialPort*, unsigned char byte) {
  s_pCallbacks->cbWrite(byte, s_pCallbacks->pUser);
}

uint64_t updaterSerialGetMs(const _tSerialPort*) { return s_pCallbacks->cbGetMs(s_pCallbacks->pUser); }

void updaterSerialChangeBaud(const _tSerialPort*, unsigned baud) {
  if (s_pCallbacks->cbBaud != nullptr) s_pCallbacks->cbBaud(baud, s_pCallbacks->pUser);
}
