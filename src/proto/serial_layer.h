// Byte, text and clock operations on any serial line through its `_tSerialPort` block.
// Every function blocks in the block's readByte for as long as that callback waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/serial_port.h"

// `serialPrintf` formats into a buffer of this size: at most one character less goes out.
constexpr size_t kSerialPrintfBufferSize = 200;

// Only for blocks that have these callbacks (the firmware updater's has none).
void serialOpen(const _tSerialPort* port, unsigned baud);
void serialClose(const _tSerialPort* port);

void serialWriteByte(const _tSerialPort* port, unsigned char byte);
bool serialReadByte(const _tSerialPort* port, unsigned char* byte);
void serialWriteBytes(const _tSerialPort* port, const unsigned char* data, size_t length);
// The characters without the terminator.
void serialWriteStr(const _tSerialPort* port, const char* text);
// Output longer than kSerialPrintfBufferSize - 1 characters is cut.
void serialPrintf(const _tSerialPort* port, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Reads one line ended by CR or LF into `buffer` (room for `maximum` bytes). True with a
// terminated, non-empty line; false on a time-out, on a line end before any character (that
// byte is consumed) and when `maximum` characters came without a line end (then no
// terminator is stored). So a line of up to maximum - 1 characters fits.
bool serialReadStr(const _tSerialPort* port, char* buffer, uint16_t maximum, uint32_t timeoutMs);
// Reads and drops bytes until readByte reports none, for at most kSerialFlushMaxMs on the
// block's clock and at most kSerialFlushMaxBytes bytes: a device that never pauses (traffic)
// must not hold the caller, and only what was already waiting is worth dropping.
constexpr uint32_t kSerialFlushMaxMs = 10;      // a driver's buffer is read well within it
constexpr size_t kSerialFlushMaxBytes = 65536;  // a clock that does not move still ends it
void serialFlushRecv(const _tSerialPort* port);
// Milliseconds from `startMs` to the block's clock. A clock reading below the stamp wraps:
// N - S - 1 modulo 2^32.
uint32_t serialGetDelta(const _tSerialPort* port, uint64_t startMs);
// Nothing when the block has no changeBaud.
void serialChangeBaud(const _tSerialPort* port, unsigned baud);
