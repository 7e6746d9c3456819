// The KFW firmware container, read from memory: a little-endian header (formats 1 and 2)
// with the versions, the product and hardware ids and the IV, then typed blocks of a 44-byte
// header and data. Block data and the IV go to the device as they stand.
//
// The getters take only the file's first byte and trust what they read: run `kfwValidate`
// over the whole file first, which refuses anything that would make them read outside it
// or make the component senders divide by zero or overrun their transfer buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// A component's version: a number and a zero-padded text of which 11 characters are shown.
struct _tComponentVersion {
  uint32_t version;
  char text[12];
};
static_assert(sizeof(_tComponentVersion) == 16, "the record is 16 bytes on the wire");

// One block header, copied out of the file (blocks lie at any alignment).
struct _tKfwBlock {
  uint32_t type;
  uint32_t size;       // data bytes after the header
  uint32_t chunkSize;  // data bytes per data command
  uint32_t param0;
  uint32_t param1;
  uint32_t param2;
  uint32_t param3;
  uint8_t paramBlock[16];
};

enum : uint32_t {
  kKfwBlockEspRam = 1,
  kKfwBlockEspRamData = 2,
  kKfwBlockEspFlash = 3,
  kKfwBlockFpgaNvcm0 = 4,
  kKfwBlockFpgaNvcm1 = 5,
  kKfwBlockFpgaUsercode = 6,
  kKfwBlockDevUc = 7,
  kKfwBlockHostUc = 8,
};

constexpr uint16_t kKfwFormat1 = 1;
constexpr uint16_t kKfwFormat2 = 2;
constexpr size_t kKfwHeaderSize1 = 81;
constexpr size_t kKfwHeaderSize2 = 97;
constexpr size_t kKfwBlockHeaderSize = 44;
constexpr size_t kKfwIvSize = 16;
// The largest file taken for a container, far beyond any device's flash: a file that is no
// container (a disk image, a device that never ends) is refused before it fills memory.
constexpr size_t kKfwMaxFileSize = size_t{64} << 20;

// Every number of the container and of the bootloader's packets is little-endian.
inline uint32_t kfwGetLe32(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}
inline void kfwPutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t kfwGetFormat(const uint8_t* file);
// 0 for a format other than 1 and 2.
uint8_t kfwGetBlockCount(const uint8_t* file);
// The first block header; null for a format other than 1 and 2.
const uint8_t* kfwGetDataStart(const uint8_t* file);
// The 16 IV bytes; null for a format other than 1 and 2.
const uint8_t* kfwGetIv(const uint8_t* file);
// 0 for a format other than 1 and 2.
uint32_t kfwGetPrId(const uint8_t* file);
uint32_t kfwGetHwId(const uint8_t* file);
_tComponentVersion kfwGetUcVersion(const uint8_t* file);
_tComponentVersion kfwGetFpgaVersion(const uint8_t* file);
_tComponentVersion kfwGetEspVersion(const uint8_t* file);
// Format 1 has none: all zeros.
_tComponentVersion kfwGetHostVersion(const uint8_t* file);
// The first block at or after `start` with the type; -1 when none follows.
int16_t kfwFindBlock(const uint8_t* file, uint32_t type, uint8_t start);
// Whether the container holds a block of every type given.
bool kfwHasBlocks(const uint8_t* file, std::initializer_list<uint32_t> types);
// The block header with the index; null when the index is not below the block count.
const uint8_t* kfwGetBlock(const uint8_t* file, uint8_t index);
_tKfwBlock kfwReadBlock(const uint8_t* block);
inline const uint8_t* kfwGetBlockData(const uint8_t* block) { return block + kKfwBlockHeaderSize; }
// The whole chunks of the block's data; 0 for chunk size 0.
inline uint32_t kfwChunkCount(const _tKfwBlock& block) {
  return block.chunkSize == 0 ? 0 : block.size / block.chunkSize;
}

// The largest packet one request may need on the line, escapes and a wrapping for a device
// behind a host bootloader included, must fit this: the sender keeps each one whole for a
// resend.
constexpr size_t kKfwTransferBufferSize = 20000;
// Bytes a data command puts before its chunk (the chunk index).
constexpr size_t kKfwChunkIndexSize = 4;
// True when the whole container is safe to program. Otherwise `reason` says why, as a line
// that begins "ERR: ".
bool kfwValidate(const uint8_t* file, size_t size, std::string& reason);
