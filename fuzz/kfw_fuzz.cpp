// The KFW reader on arbitrary files: the check must refuse whatever would make a getter,
// the block walk or a component sender read outside the file, and whatever it accepts must
// be walkable to its last byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proto/updater_esp.h"
#include "proto/updater_fpga.h"
#include "proto/updater_kfw.h"
#include "proto/updater_uc.h"

namespace {

volatile uint32_t g_ulSink;  // keeps the reads from being optimised away

void touch(const uint8_t* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  g_ulSink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  if (!kfwValidate(data, size, reason)) {
    if (reason.compare(0, 5, "ERR: ") != 0) abort();
    return 0;
  }
  if (!reason.empty()) abort();
  g_ulSink = kfwGetPrId(data) + kfwGetHwId(data) + kfwGetUcVersion(data).version +
             kfwGetFpgaVersion(data).version + kfwGetEspVersion(data).version +
             kfwGetHostVersion(data).version;
  touch(kfwGetIv(data), kKfwIvSize);
  const uint8_t count = kfwGetBlockCount(data);
  for (unsigned index = 0; index < count; ++index) {
    const uint8_t* block = kfwGetBlock(data, static_cast<uint8_t>(index));
    if (block == nullptr || block < data || block + kKfwBlockHeaderSize > data + size) abort();
    const _tKfwBlock header = kfwReadBlock(block);
    if (kfwGetBlockData(block) + header.size > data + size) abort();
    touch(kfwGetBlockData(block), header.size);
    if (kfwFindBlock(data, header.type, static_cast<uint8_t>(index)) != static_cast<int16_t>(index)) {
      abort();
    }
  }
  if (kfwGetBlock(data, count) != nullptr) abort();
  g_ulSink = updaterUcInFile(data, true) + updaterUcInFile(data, false) + updaterEspInFile(data) +
             updaterFpgaInFile(data);
  return 0;
}
