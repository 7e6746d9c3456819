/*
 * Programs the WIFI module through a chain of answer handlers: each After function runs on the
 * device's answer to the previous command and sends the next one. Init resets the module state,
 * sums the chunk counts of all flash blocks for the progress and sends ESP_BEGIN. AfterBegin
 * starts the RAM block and AfterProgramBegin sends a block's first chunk. AfterProgramData walks
 * the chunks, then moves from RAM to RAM_DATA, finishes RAM_DATA, or steps through the flash
 * blocks and finishes them. AfterProgramFinish turns from RAM_DATA to flash or reports the module
 * done; the block and chunk indexes in file statics tie the handlers together.
 */
#include "proto/updater_esp.h"

#include <algorithm>
#include <cstring>

#include "proto/updater_slip_buffered.h"

namespace {

// Marks that no block has been started; currentBlock then returns null.
constexpr uint16_t kNoBlock = 0xFFFF;
constexpr uint32_t kRamPartition = 0;    // PROGRAM_BEGIN's flash flag for RAM and RAM_DATA
constexpr uint32_t kFlashPartition = 1;  // and for every other block
constexpr size_t kHeadSize = 32;         // flash flag, param2, param1, param0, paramBlock

// Only answers that follow a head of this update find a block: a stray answer finds none.
uint16_t s_wBlockIdx = kNoBlock;
uint32_t s_ulBlockChunkIdx = 0;   // the chunk last sent of that block
uint32_t s_ulTotalPartCount = 0;  // chunks of all flash partitions together
uint32_t s_ulTotalSentPart = 0;   // flash chunks acknowledged so far

const uint8_t* currentBlock(const uint8_t* container) {
  return s_wBlockIdx == kNoBlock ? nullptr : kfwGetBlock(container, static_cast<uint8_t>(s_wBlockIdx));
}

// Makes the block with the index current and sends its head.
bool startBlock(_tUpdaterContext* context, const uint8_t* container, int16_t index) {
  // A failed search (negative index) keeps the current block and sends nothing.
  if (index < 0) return false;
  s_wBlockIdx = static_cast<uint16_t>(index);
  return updaterEspSendBlockHead(context, kfwGetBlock(container, static_cast<uint8_t>(index)));
}

}  // namespace

bool updaterEspInFile(const uint8_t* container) {
  return kfwHasBlocks(container, {kKfwBlockEspRamData, kKfwBlockEspRam, kKfwBlockEspFlash});
}

bool updaterEspInit(_tUpdaterContext* context, const uint8_t* container) {
  if (!updaterEspInFile(container)) return false;
  s_wBlockIdx = kNoBlock;
  s_ulBlockChunkIdx = 0;
  s_ulTotalPartCount = 0;
  // Walks the flash blocks in file order by searching again from one past each match, the same
  // walk AfterProgramData uses for the next partition.
  for (int16_t index = kfwFindBlock(container, kKfwBlockEspFlash, 0); index >= 0;
       index = kfwFindBlock(container, kKfwBlockEspFlash, static_cast<uint8_t>(index + 1))) {
    const uint8_t* block = kfwGetBlock(container, static_cast<uint8_t>(index));
    s_ulTotalPartCount += kfwChunkCount(kfwReadBlock(block));
  }
  s_ulTotalSentPart = 0;
  return updaterSendWords(context, ESP_BEGIN, {});
}

bool updaterEspAfterBegin(_tUpdaterContext* context, const uint8_t* container) {
  return startBlock(context, container, kfwFindBlock(container, kKfwBlockEspRam, 0));
}

bool updaterEspSendBlockHead(_tUpdaterContext* context, const uint8_t* block) {
  const _tKfwBlock header = kfwReadBlock(block);
  updaterVerboseLog("Sending ESP block head of type %lu", static_cast<unsigned long>(header.type));
  // RAM and RAM_DATA get the RAM flag; every other type, flash included, gets the flash flag.
  const bool ram = header.type == kKfwBlockEspRam || header.type == kKfwBlockEspRamData;
  uint8_t head[kHeadSize];
  // All little-endian: the flag at 0, param2 at 4, param1 at 8, param0 at 12, the paramBlock bytes
  // from 16.
  kfwPutLe32(head, ram ? kRamPartition : kFlashPartition);
  kfwPutLe32(head + 4, header.param2);
  kfwPutLe32(head + 8, header.param1);
  kfwPutLe32(head + 12, header.param0);
  std::memcpy(head + 16, header.paramBlock, sizeof header.paramBlock);
  // Reset here so AfterProgramBegin sends chunk 0 of the new block first.
  s_ulBlockChunkIdx = 0;
  return slipBufferedSendPacket(context->forward, kSlipToDevice, PROGRAM_BEGIN, head, sizeof head);
}

bool updaterEspSendBlockChunk(_tUpdaterContext* context, const uint8_t* block, uint32_t chunkIndex) {
  const _tKfwBlock header = kfwReadBlock(block);
  if (chunkIndex >= kfwChunkCount(header)) return false;
  // With no flash chunks the division is skipped and no progress is reported. Taken before
  // sending: 3 of 12 flash chunks acknowledged shows 25, and min caps it at 100.
  if (s_ulTotalPartCount != 0) {
    const uint64_t percent = uint64_t{s_ulTotalSentPart} * 100 / s_ulTotalPartCount;
    updaterComponentProgress(context, static_cast<uint8_t>(std::min<uint64_t>(percent, 100)));
  }
  // The time is only logged.
  const uint64_t startMs = updaterSerialGetMs(&context->port);
  const bool sent = updaterSendBlockChunk(context, PROGRAM_DATA, block, chunkIndex);
  updaterVerboseLog("ESP Chunk sent in: %lu ms",
                    static_cast<unsigned long>(updaterSerialGetMs(&context->port) - startMs));
  return sent;
}

bool updaterEspAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container) {
  const uint8_t* block = currentBlock(container);
  return block != nullptr && updaterEspSendBlockChunk(context, block, 0);
}

bool updaterEspAfterProgramData(_tUpdaterContext* context, const uint8_t* container) {
  const uint8_t* block = currentBlock(container);
  if (block == nullptr) return false;
  const _tKfwBlock header = kfwReadBlock(block);
  // Counted on the answer, so the progress follows acknowledged flash chunks and RAM chunks leave
  // it unchanged.
  if (header.type == kKfwBlockEspFlash) ++s_ulTotalSentPart;
  // The index is the chunk just acknowledged: with 4 chunks, the answers to 0, 1 and 2 send 1, 2
  // and 3, and the answer to 3 ends the block.
  if (s_ulBlockChunkIdx + 1 < kfwChunkCount(header)) {
    return updaterEspSendBlockChunk(context, block, ++s_ulBlockChunkIdx);
  }
  updaterVerboseLog("Finished programming partition");
  switch (header.type) {
    case kKfwBlockEspRam:
      updaterVerboseLog("Sending RAM_DATA partition");
      // RAM ends without its own PROGRAM_FINISH; RAM_DATA's head follows directly.
      return startBlock(context, container, kfwFindBlock(container, kKfwBlockEspRamData, 0));
    case kKfwBlockEspRamData:
      updaterVerboseLog("Finalizing RAM");
      // Carries the finished block's param3; its answer reaches AfterProgramFinish, which starts
      // the flash.
      return updaterSendWords(context, PROGRAM_FINISH, {header.param3});
    case kKfwBlockEspFlash: {
      const int16_t next =
          kfwFindBlock(container, kKfwBlockEspFlash, static_cast<uint8_t>(s_wBlockIdx + 1));
      if (next >= 0) return startBlock(context, container, next);
      updaterVerboseLog("Finalizing Flash");
      // Only the last flash block's param3 is sent: one PROGRAM_FINISH ends all flash partitions.
      return updaterSendWords(context, PROGRAM_FINISH, {header.param3});
    }
    default:
      return false;
  }
}

bool updaterEspAfterProgramFinish(_tUpdaterContext* context, const uint8_t* container,
                                  bool* finished) {
  *finished = false;
  const uint8_t* block = currentBlock(container);
  if (block == nullptr) {
    updaterLog("ERR: Invalid block idx");
    return false;
  }
  const uint32_t type = kfwReadBlock(block).type;
  switch (type) {
    case kKfwBlockEspRamData:
      updaterLog("Finished RAM upload - sending FLASH. This may take few minutes.");
      // A RAM block never gets here, as it moves straight to RAM_DATA; a finish after it falls to
      // the error below.
      return startBlock(context, container, kfwFindBlock(container, kKfwBlockEspFlash, 0));
    case kKfwBlockEspFlash:
      *finished = true;
      return true;
    default:
      updaterLog("ERR: Finished after unknown mem type: %lu", static_cast<unsigned long>(type));
      return false;
  }
}
