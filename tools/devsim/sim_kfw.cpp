/*
 * Decodes a firmware container from raw bytes: the format field picks one of two header layouts,
 * the version records and ids are read at fixed offsets, then the counted blocks follow back to
 * back, each a 44-byte header and its data. Every read is checked against the buffer's length
 * first, so a cut file yields an error naming what ran out. simKfwLoad reads a file under a size
 * limit and passes it to simKfwParse.
 */
#include "sim_kfw.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace nDevsim {
namespace {

// Seven 32-bit words (type, size, chunk size, four params) are 28 bytes, plus the 16-byte
// parameter block.
constexpr size_t kBlockHeaderSize = 44;
constexpr size_t kMaxContainerBytes = size_t{64} << 20;  // far beyond any device's flash

struct tLayout {
  size_t productId;
  size_t hardwareId;
  size_t blockCount;
  size_t iv;
  size_t firstBlock;
  bool hasHost;
};

constexpr size_t kUcOffset = 4;
constexpr size_t kFpgaOffset = 20;
constexpr size_t kWifiOffset = 36;
constexpr size_t kHostOffset = 52;
// Format 1: product id at 52, hardware id 56, four reserved bytes, count 64, IV 65 to 80, first
// block 81. Format 2 puts the host record at 52 and moves each of these by 16.
constexpr tLayout kFormat1 = {52, 56, 64, 65, 81, false};
constexpr tLayout kFormat2 = {68, 72, 80, 81, 97, true};

}  // namespace

void simPutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t simGetLe32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Zeroing 12 bytes and copying at most 11 always leaves a zero: a 14-character text keeps its
// first 11.
void simPutText(uint8_t* out, const std::string& text) {
  std::memset(out, 0, kVersionTextSize);
  std::memcpy(out, text.data(), std::min(text.size(), kVersionTextSize - 1));
}

tSimVersion simVersionAt(const uint8_t* record) {
  tSimVersion version;
  version.number = simGetLe32(record);
  const auto* text = reinterpret_cast<const char*>(record + 4);
  version.text.assign(text, strnlen(text, kVersionTextSize));
  return version;
}

void simPutVersion(uint8_t* record, const tSimVersion& version) {
  simPutLe32(record, version.number);
  simPutText(record + 4, version.text);
}

// 1000 bytes in chunks of 256 give 768; a zero chunk size gives nothing instead of dividing by
// zero.
std::vector<uint8_t> tSimBlock::sentPart() const {
  if (chunkSize == 0) return {};
  const size_t whole = data.size() / chunkSize * chunkSize;
  return std::vector<uint8_t>(data.begin(), data.begin() + static_cast<ptrdiff_t>(whole));
}

const tSimBlock* tSimKfw::find(uint32_t type) const {
  for (const auto& block : blocks) {
    if (block.type == type) return &block;
  }
  return nullptr;
}

std::vector<const tSimBlock*> tSimKfw::all(uint32_t type) const {
  std::vector<const tSimBlock*> found;
  for (const auto& block : blocks) {
    if (block.type == type) found.push_back(&block);
  }
  return found;
}

bool simKfwParse(const std::vector<uint8_t>& bytes, tSimKfw& kfw, std::string& error) {
  // Reset first, so nothing from an earlier parse remains; on failure kfw keeps what was read up
  // to the error.
  kfw = tSimKfw();
  if (bytes.size() < 2) {
    error = "container shorter than its format field";
    return false;
  }
  kfw.format = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  if (kfw.format != 1 && kfw.format != 2) {
    error = "unknown container format " + std::to_string(kfw.format);
    return false;
  }
  const tLayout& layout = kfw.format == 1 ? kFormat1 : kFormat2;
  // From here offset never passes bytes.size(), so the subtractions below cannot wrap.
  if (bytes.size() < layout.firstBlock) {
    error = "container shorter than its header";
    return false;
  }
  const uint8_t* file = bytes.data();
  kfw.uc = simVersionAt(file + kUcOffset);
  kfw.fpga = simVersionAt(file + kFpgaOffset);
  kfw.wifi = simVersionAt(file + kWifiOffset);
  if (layout.hasHost) kfw.host = simVersionAt(file + kHostOffset);
  kfw.productId = simGetLe32(file + layout.productId);
  kfw.hardwareId = simGetLe32(file + layout.hardwareId);
  kfw.iv.assign(file + layout.iv, file + layout.iv + kIvSize);
  // One byte, so at most 255 blocks; bytes after the last counted block are not read.
  const unsigned count = file[layout.blockCount];
  size_t offset = layout.firstBlock;
  for (unsigned index = 0; index < count; ++index) {
    if (bytes.size() - offset < kBlockHeaderSize) {
      error = "block " + std::to_string(index) + " header past the end of the file";
      return false;
    }
    const uint8_t* header = file + offset;
    tSimBlock block;
    block.type = simGetLe32(header);
    const uint32_t size = simGetLe32(header + 4);
    block.chunkSize = simGetLe32(header + 8);
    for (size_t i = 0; i < block.param.size(); ++i) block.param[i] = simGetLe32(header + 12 + 4 * i);
    std::copy(header + 28, header + 28 + kParamBlockSize, block.paramBlock.begin());
    offset += kBlockHeaderSize;
    // Comparing the remaining length instead of adding size to offset keeps a huge size word from
    // wrapping past the check.
    if (bytes.size() - offset < size) {
      error = "block " + std::to_string(index) + " data past the end of the file";
      return false;
    }
    block.data.assign(file + offset, file + offset + size);
    offset += size;
    kfw.blocks.push_back(std::move(block));
  }
  return true;
}

bool simKfwLoad(const std::string& path, tSimKfw& kfw, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read container " + path;
    return false;
  }
  std::vector<uint8_t> bytes;
  char chunk[65536];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    // Checked after each 64 KiB piece, so at most one piece past the limit is ever held.
    if (bytes.size() > kMaxContainerBytes) {
      error = "container " + path + " too large";
      return false;
    }
  }
  if (!simKfwParse(bytes, kfw, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace nDevsim
