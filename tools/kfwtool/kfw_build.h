// Writes KFW containers of formats 1 and 2 with any blocks, and the usual sets of blocks of
// each component, filled with repeatable bytes. For tests and kfwtool; the program itself
// only reads containers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/updater_kfw.h"

struct _tKfwBuildBlock {
  uint32_t type = 0;
  uint32_t chunkSize = 0;
  uint32_t param0 = 0;
  uint32_t param1 = 0;
  uint32_t param2 = 0;
  uint32_t param3 = 0;
  std::array<uint8_t, 16> paramBlock{};
  std::vector<uint8_t> data;  // its size is the block's size
};

struct _tKfwBuildSpec {
  uint16_t format = kKfwFormat2;  // any value is written as it stands
  _tComponentVersion uc{};
  _tComponentVersion fpga{};
  _tComponentVersion wifi{};
  _tComponentVersion host{};  // format 2 only
  uint32_t productId = 0;
  uint32_t hardwareId = 0;
  std::array<uint8_t, kKfwIvSize> iv{};
  std::vector<_tKfwBuildBlock> blocks;  // at most 255 are counted
};

// The container's bytes: a format 1 header for format 1, a format 2 header for any other.
std::vector<uint8_t> kfwBuild(const _tKfwBuildSpec& spec);

// `size` bytes that depend on `seed` only.
std::vector<uint8_t> kfwPatternData(size_t size, uint32_t seed);
_tComponentVersion kfwMakeVersion(uint32_t version, const std::string& text);

enum class tKfwComponent { kHostUc, kDevUc, kWifi, kFpga };
// Appends the blocks a component needs, `chunks` whole chunks of `chunkSize` bytes each
// (a WIFI module gets RAM, RAM_DATA and two flash partitions; an FPGA its two memories, whose
// image length param0 is the data's size, and a 4-byte usercode).
void kfwAddComponent(_tKfwBuildSpec& spec, tKfwComponent component, uint32_t chunks,
                     uint32_t chunkSize, uint32_t seed);
// "host", "uc", "wifi" or "fpga"; false for any other name.
bool kfwComponentByName(const std::string& name, tKfwComponent& component);
