// The updater's sender: SLIP packets and AT texts that keep a copy of the last transmission
// exactly as it went on the line, so that the receiver can send it again; a request for the
// device behind a host bootloader goes wrapped whole in a FORWARD packet. Module state: one
// update at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/crc.h"
#include "proto/serial_port.h"
#include "proto/slip.h"
#include "proto/updater_kfw.h"

constexpr size_t kUpdaterRecordSize = kKfwTransferBufferSize;
constexpr uint8_t kUpdaterMaxRetries = 20;         // a transmission goes out at most 21 times
constexpr uint32_t kUpdaterResendPauseMs = 500;    // the device finishes what it was doing

// Takes a copy of the real line and empties the record.
void slipBufferedInit(const _tSerialPort* port);
void bufferReset();
// Records the byte and writes it to the line.
void bufferedWriteByte(const _tSerialPort* port, unsigned char byte);
// Each send empties the record first. False, with nothing sent, when the packet would not
// fit the record (kfwValidate keeps every container's packets within it).
bool slipBufferedSendVaPacket(bool forward, _tSlipDir dir, uint8_t command, uint8_t count,
                              const _tChunk chunks[]);
// The chunks as `count` pairs of (const uint8_t* data, int length).
bool slipBufferedSendCrcChunkedPacket(bool forward, _tSlipDir dir, uint8_t command, int count, ...);
// A null `data` with length 0 sends a packet without data.
bool slipBufferedSendPacket(bool forward, _tSlipDir dir, uint8_t command, const uint8_t* data,
                            uint16_t length);
// The text carries its own "\r\n". Longer texts than the record are cut.
void serialBufferedWriteStr(const char* text);
// Waits kUpdaterResendPauseMs (unless `pause` is false: the line has been silent long
// enough), drops what input is waiting (bounded in time: traffic never stops) and writes the
// record again; false when the retries are used up. A cancel during the pause or the drop
// sends nothing and is no failure.
bool slipBufferedResendPacket(bool pause = true);

// The request on the line, the last packet or AT text, and what came back for it: an answer
// counts only for the request it answers.
struct _tUpdaterRequest {
  uint32_t serial;        // tells one request from the next
  bool isPacket;          // false: an AT text, or nothing sent yet
  bool isForwarded;       // wrapped for the device behind a host bootloader
  uint8_t command;        // the packet's; the one inside when forwarded
  uint8_t transmissions;  // once, and every resend
  uint8_t replies;        // answers taken for it, broken ones included
  bool isAnswered;        // a good answer came
  uint64_t lastSendMs;    // when it last went on the line
  uint32_t lineBytes;     // its size on the line
};
const _tUpdaterRequest& slipBufferedRequest();
// One answer for the current request: `good` when it is the one the request waited for.
void slipBufferedNoteReply(bool good);
