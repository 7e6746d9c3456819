/*
 * Serializes a build spec into container bytes: a little-endian header whose layout depends on the
 * format, the block count and IV, then each block's seven-word header, parameter block and data.
 * kfwAddComponent fills a spec with one component's blocks, sized in whole chunks and filled by
 * kfwPatternData, so the same seed and sizes always give the same container.
 */
#include "kfw_build.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFormatFieldSize = 2;
constexpr size_t kReservedAfterFormat = 2;
constexpr size_t kReservedAfterIds = 4;
constexpr size_t kMaxBlocks = 255;  // the count is one byte
constexpr uint32_t kUsercodeSize = 4;

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putVersion(std::vector<uint8_t>& out, const _tComponentVersion& version) {
  putLe32(out, version.version);
  out.insert(out.end(), version.text, version.text + sizeof version.text);
}

_tKfwBuildBlock block(uint32_t type, uint32_t chunkSize, std::vector<uint8_t> data) {
  _tKfwBuildBlock result;
  result.type = type;
  result.chunkSize = chunkSize;
  result.data = std::move(data);
  return result;
}

}  // namespace

std::vector<uint8_t> kfwBuild(const _tKfwBuildSpec& spec) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < kFormatFieldSize; ++i) out.push_back(static_cast<uint8_t>(spec.format >> (8 * i)));
  out.insert(out.end(), kReservedAfterFormat, 0);
  putVersion(out, spec.uc);
  putVersion(out, spec.fpga);
  putVersion(out, spec.wifi);
  // Any format value other than format 1 gets the host record, so an unknown format is written
  // with the format 2 layout.
  if (spec.format != kKfwFormat1) putVersion(out, spec.host);
  putLe32(out, spec.productId);
  putLe32(out, spec.hardwareId);
  out.insert(out.end(), kReservedAfterIds, 0);
  // Only the count byte is capped; the loop below still writes every block.
  out.push_back(static_cast<uint8_t>(std::min(spec.blocks.size(), kMaxBlocks)));
  out.insert(out.end(), spec.iv.begin(), spec.iv.end());
  for (const auto& b : spec.blocks) {
    // The size word is the data's own length, so it cannot disagree with the bytes that follow.
    for (uint32_t word : {b.type, static_cast<uint32_t>(b.data.size()), b.chunkSize, b.param0,
                          b.param1, b.param2, b.param3}) {
      putLe32(out, word);
    }
    out.insert(out.end(), b.paramBlock.begin(), b.paramBlock.end());
    out.insert(out.end(), b.data.begin(), b.data.end());
  }
  return out;
}

std::vector<uint8_t> kfwPatternData(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  // The seed is multiplied before the linear congruential steps; arithmetic wraps modulo 2^32 and
  // each byte is the state's top 8 bits.
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return data;
}

_tComponentVersion kfwMakeVersion(uint32_t version, const std::string& text) {
  _tComponentVersion result{};
  result.version = version;
  // The result starts zeroed, so shorter text is zero-padded; text that fills the array gets no
  // terminating zero.
  std::memcpy(result.text, text.data(), std::min(text.size(), sizeof result.text));
  return result;
}

void kfwAddComponent(_tKfwBuildSpec& spec, tKfwComponent component, uint32_t chunks,
                     uint32_t chunkSize, uint32_t seed) {
  // Multiplied in size_t so chunk counts and sizes near the 32-bit limit do not wrap.
  const size_t size = size_t{chunks} * chunkSize;
  auto& blocks = spec.blocks;
  switch (component) {
    case tKfwComponent::kHostUc:
    case tKfwComponent::kDevUc: {
      const bool host = component == tKfwComponent::kHostUc;
      blocks.push_back(block(host ? kKfwBlockHostUc : kKfwBlockDevUc, chunkSize,
                             kfwPatternData(size, seed)));
      blocks.back().param0 = static_cast<uint32_t>(size);
      break;
    }
    case tKfwComponent::kWifi: {
      // RAM and RAM data get one chunk each, whatever chunks is.
      blocks.push_back(block(kKfwBlockEspRam, chunkSize, kfwPatternData(chunkSize, seed)));
      blocks.back().param0 = 0x40080000;  // a load address, passed on unread
      blocks.push_back(block(kKfwBlockEspRamData, chunkSize, kfwPatternData(chunkSize, seed + 1)));
      blocks.back().param3 = 0x40080400;  // the entry point
      // The flash data is split in two, each at least one chunk: 5 chunks give 2 and 3, and 1
      // chunk gives 1 and 1.
      const uint32_t first = std::max<uint32_t>(1, chunks / 2);
      const uint32_t second = std::max<uint32_t>(1, chunks - first);
      blocks.push_back(block(kKfwBlockEspFlash, chunkSize, kfwPatternData(size_t{first} * chunkSize, seed + 2)));
      blocks.back().param0 = 0x10000;
      blocks.push_back(block(kKfwBlockEspFlash, chunkSize, kfwPatternData(size_t{second} * chunkSize, seed + 3)));
      // The second partition starts right after the first: chunks of 4096 with first = 2 give
      // 0x12000.
      blocks.back().param0 = 0x10000 + first * chunkSize;
      blocks.back().param3 = 1;  // reboot the module when finished
      break;
    }
    case tKfwComponent::kFpga:
      blocks.push_back(block(kKfwBlockFpgaNvcm0, chunkSize, kfwPatternData(size, seed)));
      blocks.back().param0 = static_cast<uint32_t>(size);
      // NVCM1 always gets a single chunk, with param0 set to its length.
      blocks.push_back(block(kKfwBlockFpgaNvcm1, chunkSize, kfwPatternData(chunkSize, seed + 1)));
      blocks.back().param0 = chunkSize;
      blocks.push_back(block(kKfwBlockFpgaUsercode, chunkSize, kfwPatternData(kUsercodeSize, seed + 2)));
      break;
  }
}

bool kfwComponentByName(const std::string& name, tKfwComponent& component) {
  if (name == "host") {
    component = tKfwComponent::kHostUc;
  } else if (name == "uc") {
    component = tKfwComponent::kDevUc;
  } else if (name == "wifi") {
    component = tKfwComponent::kWifi;
  } else if (name == "fpga") {
    component = tKfwComponent::kFpga;
  } else {
    // component is left unchanged on an unknown name.
    return false;
  }
  return true;
}
