// SLIP packets of the device and its bootloader. On the line a packet is
//   C0 | direction | command | length (16, LE) | checksum (32, LE) | data | C0
// with every byte between the delimiters escaped (C0 -> DB DC, DB -> DB DD). Receive buffers
// hold the packet unescaped, both delimiters included: data length + kSlipOverhead bytes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "proto/crc.h"
#include "proto/serial_port.h"

enum _tSlipDir : uint8_t { kSlipToDevice = 0, kSlipFromDevice = 1 };

constexpr uint8_t kSlipEnd = 0xC0;
constexpr uint8_t kSlipEsc = 0xDB;
constexpr uint8_t kSlipEscEnd = 0xDC;          // DB DC stands for C0
constexpr uint8_t kSlipEscEsc = 0xDD;          // DB DD stands for DB
constexpr size_t kSlipDataOffset = 9;          // delimiter, direction, command, length, checksum
constexpr size_t kSlipOverhead = 10;           // the header and the closing delimiter
constexpr size_t kSlipMaxDataLength = 0xFFFF;  // the length field has 16 bits
// Bytes are awaited this long inside a packet, and between an escape and its second byte.
constexpr uint32_t kSlipInterByteTimeoutMs = 50;
// Worst case of an encoded packet: every header and data byte escaped.
constexpr size_t slipMaxEncodedSize(size_t dataLength) { return 2 * dataLength + 16; }

// Writes the byte or its escape pair; returns 1 or 2.
int slipEncodeByte(uint8_t* out, uint8_t byte);
void slipSendByte(const _tSerialPort* port, uint8_t byte);
// Copies the byte to `out` (may be null); false for the escape byte.
bool slipDecodeByte(const uint8_t* in, uint8_t* out);
// One logical byte within kSlipInterByteTimeoutMs: 1 a plain byte (C0 is a delimiter here),
// 2 an escaped one, 0 on a time-out or an invalid escape (both bytes are lost).
int slipReadByte(const _tSerialPort* port, uint8_t* out);

// CRC-16 (polynomial 0x1021, initial 0) zero-extended when `crc`, else 0xEF XORed with every
// data byte.
uint32_t slipCalcChecksum(const uint8_t* data, uint16_t size, bool crc);

// Writes the escaped packet with the CRC-16 of the chunks into `out`, which must hold
// slipMaxEncodedSize(sum of the chunk lengths) bytes; returns the bytes written.
size_t slipGenerateCrcVaPacket(uint8_t* out, _tSlipDir dir, uint8_t command, uint8_t count,
                               const _tChunk chunks[]);
// Sends the escaped packet with the given checksum, byte by byte through writeByte.
void slipSendVaPacket(const _tSerialPort* port, _tSlipDir dir, uint8_t command, uint32_t checksum,
                      uint8_t count, const _tChunk chunks[]);
// Takes `count` (at most 255, more are left) pairs of (const uint8_t* data, int length) from
// `args` into `chunks`, which has room for 255; returns how many it took.
uint8_t slipChunksFromArgs(int count, va_list args, _tChunk chunks[]);
// The chunks as `count` (at most 255) pairs of (const uint8_t* data, int length), with their
// CRC-16. The count is an int: va_start needs a parameter that is not promoted.
void slipSendCrcChunkedPacket(const _tSerialPort* port, _tSlipDir dir, uint8_t command, int count,
                              ...);

// The receivers store the unescaped packet into `buffer`, which must hold maximum + 1 bytes,
// and return its length with both delimiters, or 0 on a time-out or when it does not fit.
// The time-out holds whatever arrives. `slipReadPacket` starts after an opening delimiter the
// caller has read already.
size_t slipReadPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t maximum,
                      uint16_t timeoutMs);
// Drops bytes up to an opening delimiter, then reads like slipReadPacket with a fresh clock:
// a call lasts at most about twice its time-out.
size_t slipWaitForPacket(const _tSerialPort* port, uint8_t* buffer, uint16_t maximum,
                         uint16_t timeoutMs);
// Skips packets with other commands, each with a fresh time-out.
size_t slipReadResponse(const _tSerialPort* port, uint8_t command, uint8_t* buffer,
                        uint16_t maximum, uint16_t timeoutMs);

// Size, length field and checksum agree.
bool slipIsPacketValid(const uint8_t* packet, uint16_t size, bool crc);
// Fields of an unescaped packet; the packet must hold at least its header (kSlipDataOffset
// bytes), as any packet that slipIsPacketValid accepts does.
_tSlipDir slipGetDir(const uint8_t* packet);
uint8_t slipGetCmd(const uint8_t* packet);
uint16_t slipGetDataLength(const uint8_t* packet);
uint32_t slipGetChecksum(const uint8_t* packet);
const uint8_t* slipGetDataStart(const uint8_t* packet);

// Byte-at-a-time frame detector state. With a null buffer bytes are only counted.
struct _tSlipDetector {
  int step;  // 0 outside, 1 after C0, 2 inside, 3 after an escape byte
  uint8_t* buffer;
  uint16_t capacity;
  uint16_t stored;    // unescaped, delimiters included
  uint16_t consumed;  // line bytes of the frame so far
};
// -1 no frame (or the frame was dropped), 0 inside a frame, 1 a frame ended with this byte.
int slipDetectFrame(_tSlipDetector* state, uint8_t byte);
