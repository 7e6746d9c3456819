#include "proto/updater_kfw.h"

#include <cstdio>
#include <cstring>

#include "proto/slip.h"

namespace {

constexpr size_t kFormatOffset = 0;
constexpr size_t kUcVersionOffset = 4;
constexpr size_t kFpgaVersionOffset = 20;
constexpr size_t kEspVersionOffset = 36;
constexpr size_t kHostVersionOffset = 52;  // format 2 only
constexpr size_t kFormatFieldSize = 2;

// Where the fields after the versions lie in each format.
struct tLayout {
  size_t productId;
  size_t hardwareId;
  size_t blockCount;
  size_t iv;
  size_t firstBlock;
};
constexpr tLayout kLayout1 = {52, 56, 64, 65, kKfwHeaderSize1};
constexpr tLayout kLayout2 = {68, 72, 80, 81, kKfwHeaderSize2};

const tLayout* layoutOf(const uint8_t* file) {
  switch (kfwGetFormat(file)) {
    case kKfwFormat1:
      return &kLayout1;
    case kKfwFormat2:
      return &kLayout2;
    default:
      return nullptr;
  }
}

_tComponentVersion versionAt(const uint8_t* file, size_t offset) {
  _tComponentVersion version;
  version.version = kfwGetLe32(file + offset);
  std::memcpy(version.text, file + offset + 4, sizeof version.text);
  return version;
}

// Blocks whose data the component senders cut into chunks; the usercode goes whole.
bool isChunked(uint32_t type) {
  switch (type) {
    case kKfwBlockEspRam:
    case kKfwBlockEspRamData:
    case kKfwBlockEspFlash:
    case kKfwBlockFpgaNvcm0:
    case kKfwBlockFpgaNvcm1:
    case kKfwBlockDevUc:
    case kKfwBlockHostUc:
      return true;
    default:
      return false;
  }
}

// The line bytes of a request with this much data: escaped in the worst case, then wrapped
// whole for a device behind a host bootloader and escaped again.
size_t worstWireSize(size_t dataLength) { return slipMaxEncodedSize(slipMaxEncodedSize(dataLength)); }

template <typename... tArgs>
bool refuse(std::string& reason, const char* format, tArgs... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  reason = text;
  return false;
}

}  // namespace

uint16_t kfwGetFormat(const uint8_t* file) {
  return static_cast<uint16_t>(file[kFormatOffset] | (file[kFormatOffset + 1] << 8));
}

uint8_t kfwGetBlockCount(const uint8_t* file) {
  const tLayout* layout = layoutOf(file);
  return layout != nullptr ? file[layout->blockCount] : 0;
}

const uint8_t* kfwGetDataStart(const uint8_t* file) {
  const tLayout* layout = layoutOf(file);
  return layout != nullptr ? file + layout->firstBlock : nullptr;
}

const uint8_t* kfwGetIv(const uint8_t* file) {
  const tLayout* layout = layoutOf(file);
  return layout != nullptr ? file + layout->iv : nullptr;
}

uint32_t kfwGetPrId(const uint8_t* file) {
  const tLayout* layout = layoutOf(file);
  return layout != nullptr ? kfwGetLe32(file + layout->productId) : 0;
}

uint32_t kfwGetHwId(const uint8_t* file) {
  const tLayout* layout = layoutOf(file);
  return layout != nullptr ? kfwGetLe32(file + layout->hardwareId) : 0;
}

_tComponentVersion kfwGetUcVersion(const uint8_t* file) { return versionAt(file, kUcVersionOffset); }

_tComponentVersion kfwGetFpgaVersion(const uint8_t* file) {
  return versionAt(file, kFpgaVersionOffset);
}

_tComponentVersion kfwGetEspVersion(const uint8_t* file) {
  return versionAt(file, kEspVersionOffset);
}

_tComponentVersion kfwGetHostVersion(const uint8_t* file) {
  if (kfwGetFormat(file) == kKfwFormat1) return _tComponentVersion{};
  return versionAt(file, kHostVersionOffset);
}

int16_t kfwFindBlock(const uint8_t* file, uint32_t type, uint8_t start) {
  const uint8_t count = kfwGetBlockCount(file);
  if (start >= count) return -1;
  const uint8_t* block = kfwGetDataStart(file);
  for (unsigned index = 0; index < count; ++index) {
    if (index >= start && kfwGetLe32(block) == type) return static_cast<int16_t>(index);
    block += kKfwBlockHeaderSize + kfwGetLe32(block + 4);
  }
  return -1;
}

bool kfwHasBlocks(const uint8_t* file, std::initializer_list<uint32_t> types) {
  for (uint32_t type : types) {
    if (kfwFindBlock(file, type, 0) < 0) return false;
  }
  return true;
}

const uint8_t* kfwGetBlock(const uint8_t* file, uint8_t index) {
  if (index >= kfwGetBlockCount(file)) return nullptr;
  const uint8_t* block = kfwGetDataStart(file);
  for (unsigned i = 0; i < index; ++i) block += kKfwBlockHeaderSize + kfwGetLe32(block + 4);
  return block;
}

_tKfwBlock kfwReadBlock(const uint8_t* block) {
  _tKfwBlock header;
  uint32_t* const words[] = {&header.type,   &header.size,   &header.chunkSize, &header.param0,
                             &header.param1, &header.param2, &header.param3};
  for (size_t i = 0; i < sizeof words / sizeof words[0]; ++i) *words[i] = kfwGetLe32(block + 4 * i);
  std::memcpy(header.paramBlock, block + 28, sizeof header.paramBlock);
  return header;
}

bool kfwValidate(const uint8_t* file, size_t size, std::string& reason) {
  if (file == nullptr || size < kFormatFieldSize) {
    return refuse(reason, "ERR: The file is too short for a KFW header (%zu bytes)", size);
  }
  const tLayout* layout = layoutOf(file);
  if (layout == nullptr) return refuse(reason, "ERR: Unknown KFW format %u", kfwGetFormat(file));
  if (size < layout->firstBlock) {
    return refuse(reason, "ERR: The file is too short for a KFW header (%zu bytes)", size);
  }
  const uint8_t count = kfwGetBlockCount(file);
  uint64_t offset = layout->firstBlock;
  for (unsigned index = 0; index < count; ++index) {
    if (offset + kKfwBlockHeaderSize > size) {
      return refuse(reason, "ERR: Block %u of %u starts past the end of the file", index, count);
    }
    const _tKfwBlock block = kfwReadBlock(file + offset);
    if (offset + kKfwBlockHeaderSize + block.size > size) {
      return refuse(reason, "ERR: Block %u (type %u, %u bytes) runs past the end of the file",
                    index, block.type, block.size);
    }
    // An NVCM1 image without pages is never sent.
    const bool sent = block.type != kKfwBlockFpgaNvcm1 || block.param0 != 0;
    if (isChunked(block.type) && sent) {
      if (block.chunkSize == 0) {
        return refuse(reason, "ERR: Block %u (type %u) has chunk size 0", index, block.type);
      }
      if (block.size < block.chunkSize || block.size % block.chunkSize != 0) {
        return refuse(reason,
                      "ERR: Block %u (type %u, %u bytes) is not a whole number of %u-byte chunks",
                      index, block.type, block.size, block.chunkSize);
      }
      if (worstWireSize(size_t{block.chunkSize} + kKfwChunkIndexSize) > kKfwTransferBufferSize) {
        return refuse(reason, "ERR: Block %u (type %u) has chunks of %u bytes, more than a packet holds",
                      index, block.type, block.chunkSize);
      }
    }
    if (block.type == kKfwBlockFpgaUsercode && worstWireSize(block.size) > kKfwTransferBufferSize) {
      return refuse(reason, "ERR: Block %u (FPGA usercode, %u bytes) is longer than a packet holds",
                    index, block.size);
    }
    offset += kKfwBlockHeaderSize + block.size;
  }
  reason.clear();
  return true;
}
