// The firmware container as the simulated device knows it: read apart from the program's
// reader, every field checked against the file's length, so the device can compare the
// images it rebuilds with what the container holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace nDevsim {

constexpr size_t kIvSize = 16;
constexpr size_t kVersionTextSize = 12;
constexpr size_t kParamBlockSize = 16;

// A component's version: its number and up to 12 bytes of text, zero-padded on the wire.
struct tSimVersion {
  uint32_t number = 0;
  std::string text;
};

enum tKfwBlockType : uint32_t {
  kBlockWifiRam = 1,
  kBlockWifiRamData = 2,
  kBlockWifiFlash = 3,
  kBlockFpgaNvcm0 = 4,
  kBlockFpgaNvcm1 = 5,
  kBlockFpgaUsercode = 6,
  kBlockDeviceUc = 7,
  kBlockHostUc = 8,
};

struct tSimBlock {
  uint32_t type = 0;
  uint32_t chunkSize = 0;
  std::array<uint32_t, 4> param{};
  std::array<uint8_t, kParamBlockSize> paramBlock{};
  std::vector<uint8_t> data;

  // What an updater sends of the data: whole chunks only.
  std::vector<uint8_t> sentPart() const;
};

struct tSimKfw {
  uint16_t format = 0;
  tSimVersion uc;
  tSimVersion fpga;
  tSimVersion wifi;
  tSimVersion host;  // zero in format 1, which has none
  uint32_t productId = 0;
  uint32_t hardwareId = 0;
  std::vector<uint8_t> iv;
  std::vector<tSimBlock> blocks;

  // The first block of a type, or null.
  const tSimBlock* find(uint32_t type) const;
  // Every block of a type, in file order.
  std::vector<const tSimBlock*> all(uint32_t type) const;
};

// Formats 1 and 2; false with the reason when the header or a block lies outside the file
// or the format is another.
bool simKfwParse(const std::vector<uint8_t>& bytes, tSimKfw& kfw, std::string& error);
bool simKfwLoad(const std::string& path, tSimKfw& kfw, std::string& error);

// Reads a version record: the number, then the text up to its first zero.
tSimVersion simVersionAt(const uint8_t* record);
// Writes one: the number, then the text cut to 11 characters and zero-padded.
void simPutVersion(uint8_t* record, const tSimVersion& version);
void simPutText(uint8_t* out, const std::string& text);
void simPutLe32(uint8_t* out, uint32_t value);
uint32_t simGetLe32(const uint8_t* in);

}  // namespace nDevsim
