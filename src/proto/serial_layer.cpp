#include "proto/serial_layer.h"

#include <cstdarg>
#include <cstdio>

void serialOpen(const _tSerialPort* port, unsigned baud) { port->open(port, baud); }

void serialClose(const _tSerialPort* port) { port->close(port); }

void serialWriteByte(const _tSerialPort* port, unsigned char byte) { port->writeByte(port, byte); }

bool serialReadByte(const _tSerialPort* port, unsigned char* byte) {
  return port->readByte(port, byte);
}

void serialWriteBytes(const _tSerialPort* port, const unsigned char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) port->writeByte(port, data[i]);
}

void serialWriteStr(const _tSerialPort* port, const char* text) {
  for (; *text != '\0'; ++text) port->writeByte(port, static_cast<unsigned char>(*text));
}

void serialPrintf(const _tSerialPort* port, const char* format, ...) {
  char buffer[kSerialPrintfBufferSize];
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written <= 0) return;
  serialWriteStr(port, buffer);
}

bool serialReadStr(const _tSerialPort* port, char* buffer, uint16_t maximum, uint32_t timeoutMs) {
  if (maximum == 0) return false;
  const uint64_t startMs = port->getMs(port);
  uint16_t count = 0;
  while (serialGetDelta(port, startMs) <= timeoutMs) {
    unsigned char byte = 0;
    if (!port->readByte(port, &byte)) continue;
    if (byte == '\r' || byte == '\n') {
      if (count == 0) return false;
      buffer[count] = '\0';
      return true;
    }
    buffer[count++] = static_cast<char>(byte);
    if (count == maximum) return false;
  }
  return false;
}

void serialFlushRecv(const _tSerialPort* port) {
  const uint64_t startMs = port->getMs(port);
  unsigned char byte = 0;
  for (size_t dropped = 0; dropped < kSerialFlushMaxBytes &&
                           serialGetDelta(port, startMs) < kSerialFlushMaxMs &&
                           port->readByte(port, &byte);
       ++dropped) {
  }
}

uint32_t serialGetDelta(const _tSerialPort* port, uint64_t startMs) {
  const uint64_t nowMs = port->getMs(port);
  if (nowMs >= startMs) return static_cast<uint32_t>(nowMs - startMs);
  return static_cast<uint32_t>(nowMs - startMs - 1);
}

void serialChangeBaud(const _tSerialPort* port, unsigned baud) {
  if (port->changeBaud != nullptr) port->changeBaud(port, baud);
}
