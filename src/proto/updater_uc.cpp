#include "proto/updater_uc.h"

namespace {

uint32_t s_ulSeq = 0;        // index of the next chunk to send
uint32_t s_ulPartCount = 0;  // whole chunks of the image

const uint8_t* imageBlock(const uint8_t* container, bool host) {
  const int16_t index = kfwFindBlock(container, host ? kKfwBlockHostUc : kKfwBlockDevUc, 0);
  return index < 0 ? nullptr : kfwGetBlock(container, static_cast<uint8_t>(index));
}

}  // namespace

bool updaterUcInFile(const uint8_t* container, bool host) {
  return imageBlock(container, host) != nullptr;
}

bool updaterUcInit(_tUpdaterContext* context, const uint8_t* container, bool host) {
  const uint8_t* block = imageBlock(container, host);
  if (block == nullptr) return false;
  s_ulSeq = 0;
  s_ulPartCount = 0;
  return updaterSendWords(context, PC_SLIP_UC_PROGRAM_BEGIN, {kfwReadBlock(block).param0});
}

bool updaterUcAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container, bool host) {
  const uint8_t* block = imageBlock(container, host);
  if (block == nullptr) return false;
  s_ulPartCount = kfwChunkCount(kfwReadBlock(block));
  updaterComponentProgress(context, 0);
  s_ulSeq = 1;
  return updaterSendBlockChunk(context, PC_SLIP_UC_PROGRAM_DATA, block, 0);
}

bool updaterUcAfterProgramData(_tUpdaterContext* context, const uint8_t* container, bool host) {
  const uint8_t* block = imageBlock(container, host);
  // A data answer before the begin answer is out of order: nothing is known to send.
  if (block == nullptr || s_ulPartCount == 0) return false;
  updaterComponentProgress(context, static_cast<uint8_t>(uint64_t{s_ulSeq} * 100 / s_ulPartCount));
  if (s_ulSeq >= s_ulPartCount) {
    updaterLog("Finishing data transfer");
    return updaterSendWords(context, PC_SLIP_UC_PROGRAM_END, {});
  }
  return updaterSendBlockChunk(context, PC_SLIP_UC_PROGRAM_DATA, block, s_ulSeq++);
}
