/*
 * Programs the FPGA through answer handlers, each sending the next command. The order is
 * FPGA_BEGIN, NVCM0 written, the usercode sent as FPGA_META, NVCM0 verified, NVCM1 written and
 * verified, then FPGA_END. Each write or verify phase is an FPGA_PROGRAM_BEGIN with memory, phase
 * and page count, then one FPGA_PROGRAM_DATA per chunk of the block. Phase, memory, block and
 * chunk indexes and the progress band live in file statics set by updaterFpgaWriteVerifyBegin and
 * read by the other handlers, so these run in that order within one update. An NVCM1 without pages
 * ends the update with FPGA_END instead of its phases.
 */
#include "proto/updater_fpga.h"

#include "proto/updater_slip_buffered.h"

namespace {

constexpr uint16_t kNoBlock = 0xFFFF;
constexpr uint8_t s_ubFpgaPageSize = 16;  // bytes per FPGA page: param0 / this is the page count
constexpr uint8_t kMemNvcm0 = 0;
constexpr uint8_t kMemNvcm1 = 1;
// Sent as the second word of FPGA_PROGRAM_BEGIN.
constexpr uint8_t kPhaseWrite = 1;
constexpr uint8_t kPhaseVerify = 0;
// Where each phase starts within the component's percent: four bands of 25, or two of 50
// when NVCM1 has nothing to write.
constexpr uint8_t kBandNvcm0Write = 0;
constexpr uint8_t kBandNvcm0Verify = 25;
constexpr uint8_t kBandNvcm1Write = 50;
constexpr uint8_t kBandNvcm1Verify = 75;

// Only answers that follow a begin of this update find a block: a stray answer finds none.
uint16_t s_wBlockIdx = kNoBlock;
uint32_t s_ulBlockChunkIdx = 0;  // the next chunk to send
// With s_ubFpgaOp, tells updaterFpgaAfterProgramData which phase has just ended.
uint8_t s_ubFpgaMemType = kMemNvcm0;
uint8_t s_ubFpgaOp = kPhaseVerify;
// Start of the current phase's band, added to its scaled percent.
uint8_t s_ubProgressOffs = 0;
// NVCM1 absent or with param0 0; NVCM0's two phases then take 50 each.
bool s_isNoNvcm1 = false;

const uint8_t* currentNvcmBlock(const uint8_t* container) {
  if (s_wBlockIdx == kNoBlock) return nullptr;
  const uint8_t* block = kfwGetBlock(container, static_cast<uint8_t>(s_wBlockIdx));
  if (block == nullptr) return nullptr;
  const uint32_t type = kfwReadBlock(block).type;
  // The type test keeps an index pointing at another block type from being sent as NVCM data.
  return type == kKfwBlockFpgaNvcm0 || type == kKfwBlockFpgaNvcm1 ? block : nullptr;
}

bool sendUsercode(_tUpdaterContext* context, const uint8_t* container) {
  const int16_t index = kfwFindBlock(container, kKfwBlockFpgaUsercode, 0);
  if (index < 0) return false;
  const uint8_t* block = kfwGetBlock(container, static_cast<uint8_t>(index));
  // The usercode block's data goes out as is, its size as the length; false when the file has no
  // such block.
  return slipBufferedSendPacket(context->forward, kSlipToDevice, FPGA_META, kfwGetBlockData(block),
                                static_cast<uint16_t>(kfwReadBlock(block).size));
}

}  // namespace

bool updaterFpgaInFile(const uint8_t* container) {
  return kfwHasBlocks(container, {kKfwBlockFpgaNvcm0, kKfwBlockFpgaNvcm1, kKfwBlockFpgaUsercode});
}

bool updaterFpgaInit(_tUpdaterContext* context, const uint8_t* container) {
  if (!updaterFpgaInFile(container)) return false;
  s_ubProgressOffs = 0;
  s_wBlockIdx = kNoBlock;
  s_ulBlockChunkIdx = 0;
  s_ubFpgaOp = kPhaseVerify;
  s_ubFpgaMemType = kMemNvcm0;
  const int16_t nvcm1 = kfwFindBlock(container, kKfwBlockFpgaNvcm1, 0);
  // Decided once here, so the progress bands stay fixed for the whole update.
  s_isNoNvcm1 =
      nvcm1 < 0 || kfwReadBlock(kfwGetBlock(container, static_cast<uint8_t>(nvcm1))).param0 == 0;
  return updaterSendWords(context, FPGA_BEGIN, {});
}

bool updaterFpgaWriteVerifyBegin(_tUpdaterContext* context, const uint8_t* container,
                                 int16_t blockIndex, uint8_t phase) {
  // Rejects a failed search (negative) and an index past the last block before any state changes.
  if (blockIndex < 0 || blockIndex >= kfwGetBlockCount(container)) return false;
  const _tKfwBlock header = kfwReadBlock(kfwGetBlock(container, static_cast<uint8_t>(blockIndex)));
  const bool writing = phase == kPhaseWrite;
  const char* name = nullptr;
  if (header.type == kKfwBlockFpgaNvcm0) {
    name = "NVCM0";
    s_ubFpgaMemType = kMemNvcm0;
    s_ubProgressOffs = writing ? kBandNvcm0Write : kBandNvcm0Verify;
    // Without NVCM1 the verify band moves from 25 to 50.
    if (s_isNoNvcm1) s_ubProgressOffs = static_cast<uint8_t>(s_ubProgressOffs * 2);
  } else if (header.type == kKfwBlockFpgaNvcm1) {
    name = "NVCM1";
    s_ubFpgaMemType = kMemNvcm1;
    s_ubProgressOffs = writing ? kBandNvcm1Write : kBandNvcm1Verify;
  } else {
    return false;
  }
  // Taken over before the page test, so an NVCM1 skipped for having no pages still becomes
  // current.
  s_wBlockIdx = static_cast<uint16_t>(blockIndex);
  s_ulBlockChunkIdx = 0;
  // Integer division: param0 40 gives 2 pages, anything under 16 gives none.
  const uint32_t pages = header.param0 / s_ubFpgaPageSize;
  if (pages == 0) {
    if (s_ubFpgaMemType == kMemNvcm0) {
      updaterLog("ERR: No pages of main flash");
      return false;
    }
    updaterVerboseLog("No pages to program in NVCM1 - skipping");
    // Skipping NVCM1 ends the update with FPGA_END.
    return updaterSendWords(context, FPGA_END, {});
  }
  // Set only once a phase really begins, so a skipped NVCM1 keeps the previous value.
  s_ubFpgaOp = phase;
  updaterVerboseLog("%s %s", writing ? "Programming" : "Verifying", name);
  updaterVerboseLog("%s %d pages of %s", writing ? "Writing" : "Verifying", static_cast<int>(pages),
                    name);
  return updaterSendWords(context, FPGA_PROGRAM_BEGIN, {s_ubFpgaMemType, phase, pages});
}

bool updaterFpgaSendNextDataChunk(_tUpdaterContext* context, const uint8_t* container) {
  const uint8_t* block = currentNvcmBlock(container);
  if (block == nullptr) return false;
  const _tKfwBlock header = kfwReadBlock(block);
  const uint32_t count = kfwChunkCount(header);
  if (s_ulBlockChunkIdx >= count) return false;
  // Share of this block's chunks already sent, scaled into the band: chunk 5 of 10 is 50, giving
  // 50 / 4 + 25 = 37 in the NVCM0 verify, or 50 / 2 + 50 = 75 without NVCM1.
  const auto percent = static_cast<uint8_t>(uint64_t{s_ulBlockChunkIdx} * 100 / count);
  updaterComponentProgress(
      context, static_cast<uint8_t>((s_isNoNvcm1 ? percent / 2 : percent / 4) + s_ubProgressOffs));
  // After the post-increment the index names the next chunk, which updaterFpgaAfterProgramData
  // compares with the count.
  return updaterSendBlockChunk(context, FPGA_PROGRAM_DATA, block, s_ulBlockChunkIdx++);
}

bool updaterFpgaAfterBegin(_tUpdaterContext* context, const uint8_t* container) {
  return updaterFpgaWriteVerifyBegin(context, container,
                                     kfwFindBlock(container, kKfwBlockFpgaNvcm0, 0), kPhaseWrite);
}

bool updaterFpgaAfterProgramBegin(_tUpdaterContext* context, const uint8_t* container) {
  return updaterFpgaSendNextDataChunk(context, container);
}

bool updaterFpgaAfterProgramData(_tUpdaterContext* context, const uint8_t* container) {
  const uint8_t* block = currentNvcmBlock(container);
  if (block == nullptr) return false;
  // While chunks are left the phase goes on; otherwise it has ended and the switch picks the next
  // step.
  if (s_ulBlockChunkIdx < kfwChunkCount(kfwReadBlock(block))) {
    return updaterFpgaSendNextDataChunk(context, container);
  }
  // Used by both NVCM1 steps; a negative result makes updaterFpgaWriteVerifyBegin fail.
  const int16_t nvcm1 = kfwFindBlock(container, kKfwBlockFpgaNvcm1, 0);
  switch (s_ubFpgaMemType) {
    case kMemNvcm0:
      if (s_ubFpgaOp == kPhaseWrite) {
        updaterVerboseLog("Writing usercode");
        // updaterFpgaAfterUsercode then starts the NVCM0 verify.
        return sendUsercode(context, container);
      }
      if (s_ubFpgaOp == kPhaseVerify) {
        return updaterFpgaWriteVerifyBegin(context, container, nvcm1, kPhaseWrite);
      }
      updaterLog("ERR: Finished unknown NVCM0 op");
      return false;
    case kMemNvcm1:
      if (s_ubFpgaOp == kPhaseWrite) {
        return updaterFpgaWriteVerifyBegin(context, container, nvcm1, kPhaseVerify);
      }
      if (s_ubFpgaOp == kPhaseVerify) return updaterSendWords(context, FPGA_END, {});
      updaterLog("ERR: Finished unknown NVCM1 op");
      return false;
    default:
      updaterLog("Finished unknown FPGA mem type: %hu", static_cast<unsigned short>(s_ubFpgaMemType));
      return false;
  }
}

bool updaterFpgaAfterUsercode(_tUpdaterContext* context, const uint8_t* container) {
  return updaterFpgaWriteVerifyBegin(context, container,
                                     kfwFindBlock(container, kKfwBlockFpgaNvcm0, 0), kPhaseVerify);
}

// Only reports completion; the statics keep their values until the next updaterFpgaInit.
void updaterFpgaAfterEnd(_tUpdaterContext* context) { updaterComponentProgress(context, 100); }
