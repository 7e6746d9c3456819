#include "proto/updater_uc.h"

#include "proto/updater_slip_buffered.h"

namespace {

uint32_t s_ulSeq = 0;        // index of the next chunk to send
uint32_t s_ulPartCount = 0;  // whole chunks of the image

const uint8_t* imageBlock(const uint8_t* container, bool host) {
  const int16_t index = kfwFindBlock(container, host ? kKfwBlockHostUc : kKfwBlockDevUc, 0);
  return index < 0 ? nullptr : kfwGetBlock(container, static_cast<uint8_t>(index));
}

bool sendChunk(_tUpdaterContext* context, const uint8_t* block, uint32_t index) {
  const _tKfwBlock header = kfwReadBlock(block);
  uint8_t word[4];
  kfwPutLe32(word, index);
  const _tChunk chunks[] = {
      {word, sizeof word},
      {kfwGetBlockData(block) + size_t{index} * header.chunkSize,
       static_cast<uint16_t>(header.chunkSize)},
  };
  return slipBufferedSendVaPacket(context->forward, kSlipToDevice, PC_SLIP_UC_PROGRAM_DATA, 2,
                                  chunks);
}

}  // namespace

bool updaterUcInFile(const uint8_t* container, bool host) {
  return imageBlock(container, host) != nullptr;
}

bool updaterUcInit(_tUpdaterContext* context, const uint8_t* container, bool host) {
  const uint8_t* block = imageBlock(container, host);
  if (block == nullptr) return false;
  uint8_t word[4];
  kfwPutLe32(word, kfwReadBlock(block).param0);
  s_ulSeq = 0;
  s_ulPartCount = 0;
  return slipBufferedSendPacket(context->forward, kSlipToDevice, PC_SLIP_UC_PROGRAM_BEGIN, word,
                                sizeof word);
}

bool updaterUcAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container, bool host) {
  const uint8_t* block = imageBlock(container, host);
  if (block == nullptr) return false;
  const _tKfwBlock header = kfwReadBlock(block);
  s_ulPartCount = header.size / header.chunkSize;
  updaterComponentProgress(context, 0);
  s_ulSeq = 1;
  return sendChunk(context, block, 0);
}

bool updaterUcAfterProgramData(_tUpdaterContext* context, const uint8_t* container, bool host) {
  const uint8_t* block = imageBlock(container, host);
  // A data answer before the begin answer is out of order: nothing is known to send.
  if (block == nullptr || s_ulPartCount == 0) return false;
  updaterComponentProgress(context, static_cast<uint8_t>(uint64_t{s_ulSeq} * 100 / s_ulPartCount));
  if (s_ulSeq >= s_ulPartCount) {
    updaterLog("Finishing data transfer");
    return slipBufferedSendPacket(context->forward, kSlipToDevice, PC_SLIP_UC_PROGRAM_END, nullptr, 0);
  }
  return sendChunk(context, block, s_ulSeq++);
}
