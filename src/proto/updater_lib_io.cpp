// The updater's line and log: the port block over the caller's callbacks, the receiver that
// sorts AT lines, device log lines and packets, and the log channel.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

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
constexpr char kAtPrefix[] = "AT+";
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusMalformed = 1;
constexpr uint32_t kStatusMalformedToo = 3;
constexpr uint8_t kAtLineStart = 'A';
constexpr uint8_t kLogLineStart = 'L';
constexpr int kNoByte = -1;

bool s_isCancelled = false;
// A byte that ended a run of text without being part of it: the next turn starts with it.
int s_iPushedBack = kNoByte;
// A good answer to a request that went out more than once, held back until its other
// answers have come or the line is quiet, so that a late one is never taken for the answer
// to the next request.
uint8_t s_pHeld[kUpdaterReceiveRoom + 1];
uint16_t s_uwHeldLength = 0;
uint32_t s_ulHeldRequest = 0;

void logTo(const char* format, va_list args) {
  if (s_pCallbacks == nullptr || s_pCallbacks->cbLog == nullptr) return;
  char text[kUpdaterLogSize];
  std::vsnprintf(text, sizeof text, format, args);
  s_pCallbacks->cbLog(text, s_pCallbacks->pUser);
}

int resendOrAbort() { return tryResend() ? kUpdaterInputNone : kUpdaterInputAbort; }

bool isLineText(uint8_t byte) { return (byte >= 0x20 && byte < 0x7F) || byte == '\t'; }

enum class tLineEnd { kDone, kNotText, kIncomplete };

// The rest of a line, after its first byte, up to CR or LF, zero-terminated. A byte that is no
// text ends it as no line at all and is kept for the next turn: in run mode an answer may
// follow any binary unit of the traffic at once.
tLineEnd readLineRest(const _tSerialPort* port, char* line, uint16_t room) {
  const uint64_t startMs = port->getMs(port);
  uint16_t count = 1;
  while (count < room) {
    uint8_t byte = 0;
    if (!serialReadByte(port, &byte)) {
      if (updaterIsCancelled() || serialGetDelta(port, startMs) > kLineTimeoutMs) break;
      continue;
    }
    if (byte == '\r' || byte == '\n') {
      line[count] = '\0';
      return tLineEnd::kDone;
    }
    if (!isLineText(byte)) {
      s_iPushedBack = byte;
      return tLineEnd::kNotText;
    }
    line[count++] = static_cast<char>(byte);
  }
  return tLineEnd::kIncomplete;
}

// An AT line: the resend it asks for when it answers the AT text on the line, or the
// state machine's input.
int takeAtLine(char* line) {
  updaterVerboseLog("< %s", line);
  if (std::strncmp(line, kAtErrorPrefix, sizeof kAtErrorPrefix - 1) != 0) {
    return kUpdaterInputAtLine;
  }
  updaterVerboseLog("uC error: %s", line);
  const _tUpdaterRequest& request = slipBufferedRequest();
  // An AT error answers an AT text; a bootloader busy with a packet has not answered it.
  if (request.isPacket || request.transmissions == 0) {
    updaterVerboseLog("Ignored: no AT text waits for an answer");
    return kUpdaterInputNone;
  }
  return resendOrAbort();
}

// A line that began with 'A' or 'L': an AT line, or the device's log line. Traffic may run
// straight into an answer: an AT line found inside a line is that AT line.
int receiveLine(const _tSerialPort* port, uint8_t* buffer, uint16_t room) {
  char* line = reinterpret_cast<char*>(buffer);
  const bool isAt = line[0] == kAtLineStart;
  // A line that fills the room has no terminator: the zeros keep it bounded.
  std::memset(line + 1, 0, room);
  const tLineEnd end = readLineRest(port, line, room);
  if (end == tLineEnd::kNotText) return kUpdaterInputNone;
  if (end == tLineEnd::kIncomplete) {
    if (isAt && !updaterIsCancelled()) {
      updaterLog("AT timeout: %.*s", static_cast<int>(strnlen(line, size_t{room} + 1)), line);
    }
    return kUpdaterInputNone;
  }
  const char* at = std::strstr(line, kAtPrefix);
  if (at != nullptr && at != line) {
    std::memmove(line, at, std::strlen(at) + 1);
    return takeAtLine(line);
  }
  if (isAt) return takeAtLine(line);
  updaterVerboseLog("\tuC log:%s", line + 1);
  return kUpdaterInputNone;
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

// Whether a packet of `command` with `status` answers the request on the line. A refusal of a
// forwarded request may come from the host itself, on the wrapper.
bool answersRequest(uint8_t command, uint32_t status) {
  const _tUpdaterRequest& request = slipBufferedRequest();
  if (!request.isPacket) return false;
  return command == request.command ||
         (request.isForwarded && command == FORWARD && status != kStatusOk);
}

int releaseHeld(uint8_t* buffer) {
  std::memcpy(buffer, s_pHeld, s_uwHeldLength);
  s_uwHeldLength = 0;
  return kUpdaterInputPacket;
}

bool isHeld() { return s_uwHeldLength != 0 && s_ulHeldRequest == slipBufferedRequest().serial; }

int receivePacket(const _tSerialPort* port, uint8_t* buffer, uint16_t room) {
  // No packet is on the line: a delimiter here is a byte of the traffic.
  if (!slipBufferedRequest().isPacket) return kUpdaterInputNone;
  uint16_t length = static_cast<uint16_t>(slipReadPacket(port, buffer, room, kPacketTimeoutMs));
  if (length == 0) {
    updaterLog("SLIP Timeout");
    slipBufferedNoteReply(false);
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
      slipBufferedNoteReply(false);
      return resendOrAbort();
    }
    const uint32_t status = updaterCheckSlipError(buffer);
    const uint8_t command = slipGetCmd(buffer);
    const uint16_t dataLength = slipGetDataLength(buffer);
    if (status == kStatusOk && command == FORWARD && dataLength > kUpdaterStatusSize) {
      length = static_cast<uint16_t>(dataLength - kUpdaterStatusSize);
      std::memmove(buffer, slipGetDataStart(buffer) + kUpdaterStatusSize, length);
      continue;
    }
    if (!answersRequest(command, status)) {
      if (status != kStatusOk) {
        // A refusal of a request already counted as answered: which one it was cannot be told
        // (answers carry no block or chunk), so nothing written since can be trusted.
        updaterVerboseLog("A refusal that answers no request on the line");
        updaterLog("UB ERROR: %02X - %08X", command, status);
        return kUpdaterInputAbort;
      }
      updaterVerboseLog("Ignored an answer to %02X: it answers no request on the line", command);
      return kUpdaterInputNone;
    }
    const _tUpdaterRequest& request = slipBufferedRequest();
    if (request.isAnswered) {
      // Its answer came already: this one repeats it, or answers a resend.
      updaterVerboseLog("Ignored a repeated answer to %02X", command);
      slipBufferedNoteReply(false);
      if (isHeld() && request.replies >= request.transmissions) return releaseHeld(buffer);
      return kUpdaterInputNone;
    }
    slipBufferedNoteReply(status == kStatusOk);
    if (status == kStatusMalformed || status == kStatusMalformedToo) {
      updaterLog("Malformed SLIP request packet");
      ++uwMalformedCounter;
      return resendOrAbort();
    }
    if (status != kStatusOk) {
      updaterLog("UB ERROR: %02X - %08X", command, status);
      return kUpdaterInputAbort;
    }
    if (request.replies < request.transmissions && length <= sizeof s_pHeld) {
      std::memcpy(s_pHeld, buffer, length);
      s_uwHeldLength = length;
      s_ulHeldRequest = request.serial;
      return kUpdaterInputNone;
    }
    return kUpdaterInputPacket;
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

bool tryResend(bool pause) {
  if (!slipBufferedResendPacket(pause)) {
    updaterLog("ERR: Maximum number of retries reached");
    return false;
  }
  // A cancel during the pause sent nothing: the update ends at the end of this turn.
  if (!updaterIsCancelled()) updaterLog("Resending last packet");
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
  if (s_iPushedBack != kNoByte) {
    buffer[0] = static_cast<uint8_t>(s_iPushedBack);
    s_iPushedBack = kNoByte;
  } else if (!serialReadByte(port, buffer)) {
    // A quiet line: no other answer to the held one is on its way.
    return isHeld() ? releaseHeld(buffer) : kUpdaterInputNone;
  }
  switch (buffer[0]) {
    case kAtLineStart:
    case kLogLineStart:
      return receiveLine(port, buffer, room);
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

void updaterReceiverReset() {
  s_isCancelled = false;
  s_iPushedBack = kNoByte;
  s_uwHeldLength = 0;
}

bool updaterIsCancelled() {
  if (!s_isCancelled && s_pCallbacks != nullptr && s_pCallbacks->cbCancel != nullptr) {
    s_isCancelled = s_pCallbacks->cbCancel(s_pCallbacks->pUser);
  }
  return s_isCancelled;
}

bool updaterWaitMs(const _tSerialPort* port, uint32_t ms) {
  const uint64_t startMs = port->getMs(port);
  for (;;) {
    if (updaterIsCancelled()) return false;
    const uint32_t elapsed = serialGetDelta(port, startMs);
    if (elapsed >= ms) return true;
    if (s_pCallbacks != nullptr && s_pCallbacks->cbSleep != nullptr) {
      s_pCallbacks->cbSleep(std::min(ms - elapsed, kUpdaterWaitStepMs), s_pCallbacks->pUser);
    } else {
      // On a clock of the caller's that moves as it is read; others get the processor.
      std::this_thread::yield();
    }
  }
}
