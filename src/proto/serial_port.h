// The callback block through which the plain-function serial layer and SLIP framing reach a
// serial line, whoever owns it: the serial wrapper hands out one over itself, the firmware
// updater fills one over its caller's callbacks.
#pragma once

#include <cstdint>

struct _tSerialPort {
  void (*open)(const _tSerialPort* port, unsigned baud);
  void (*close)(const _tSerialPort* port);
  // True only when a byte was stored; may wait up to the line's read time-out.
  bool (*readByte)(const _tSerialPort* port, unsigned char* out);
  void (*writeByte)(const _tSerialPort* port, unsigned char byte);
  uint64_t (*getMs)(const _tSerialPort* port);
  // May be null: the line then keeps its rate.
  void (*changeBaud)(const _tSerialPort* port, unsigned baud);
  void* context;
};
