/*
 * Rebuilds what the bootloader would program into three components (a microcontroller image, the
 * WIFI module's partitions and the FPGA's two memories) from successive commands, and at each
 * component's last command decides whether the result equals the container. Each writer is a small
 * state machine: begin resets it to kBegun, data commands build chunk lists in tImageRecord, and
 * end or finish calls conclude, which moves it to kDone or kFailed. Every command returns a tStep
 * with a status word and a note. Commands out of order are refused without changing state. json
 * reports each writer for the state dump.
 */
#include "boot_components.h"

#include <algorithm>

namespace nDevsim {
namespace {

// Chunk indexes, parameters and finish words are all little-endian 32-bit words read with
// simGetLe32.
constexpr size_t kWordSize = 4;
// As partition reads it: flash flag at 0, param2 at 4, param1 at 8, param0 at 12, and the bytes
// from 16 on copied into paramBlock.
constexpr size_t kPartitionHeadSize = 32;  // flash flag, param2, param1, param0, param block
constexpr size_t kFpgaProgramSize = 12;    // memory, phase, page count
// The container's NVCM block gives its byte count in param[0]; divided by this it gives the page
// count, e.g. 4096 bytes make 256 pages.
constexpr uint32_t kFpgaPageSize = 16;     // bytes per page of the FPGA's memories
constexpr uint32_t kFpgaPhaseWrite = 1;
constexpr uint32_t kFpgaPhaseVerify = 0;

// Both leave finished and matched false, so a refusal never completes a component.
tStep refused(const std::string& why) { return {kStatusRefused, why}; }
tStep badLength(const std::string& what) { return {kStatusBadLength, "bad length of " + what}; }

// Null when no comparison was made, true or false otherwise.
tJson matchesJson(const std::optional<bool>& matches) {
  return matches ? tJson(*matches) : tJson(nullptr);
}

// The end of a component: done when what was written is the container's, failed otherwise.
tStep conclude(tComponentState& state, std::optional<bool>& matches, bool checked, bool ok,
               const std::string& what) {
  // Without a container ok comes in true, so the state becomes kDone, matches stays empty (null in
  // JSON) and the note reads e.g. "image done".
  matches = checked ? std::optional<bool>(ok) : std::nullopt;
  // The state follows ok alone; once it leaves kBegun, every writer refuses further data and ends
  // until a new begin.
  state = ok ? tComponentState::kDone : tComponentState::kFailed;
  tStep step;
  step.finished = true;
  step.matched = ok;
  step.status = ok ? kStatusOk : kStatusCheckFailed;
  step.note = what + (ok ? (checked ? " done, matches the container" : " done") :
                           " differs from the container");
  return step;
}

}  // namespace

const char* componentStateName(tComponentState state) {
  switch (state) {
    case tComponentState::kIdle:
      return "idle";
    case tComponentState::kBegun:
      return "begun";
    case tComponentState::kDone:
      return "done";
    case tComponentState::kFailed:
      return "failed";
  }
  return "?";
}

// An index equal to the count appends and a lower one overwrites; a higher one is refused and
// nothing changes. Example: with chunks 0 to 2 stored, 3 appends, 1 replaces chunk 1, 5 returns
// false. A chunk may be empty.
bool tImageRecord::put(uint32_t index, const uint8_t* data, size_t size) {
  if (index > m_chunks.size()) return false;
  if (index == m_chunks.size()) m_chunks.emplace_back();
  m_chunks[index].assign(data, data + size);
  return true;
}

// Concatenates in index order; this byte string is what every comparison with a block's sentPart
// uses.
std::vector<uint8_t> tImageRecord::bytes() const {
  std::vector<uint8_t> all;
  for (const auto& chunk : m_chunks) all.insert(all.end(), chunk.begin(), chunk.end());
  return all;
}

size_t tImageRecord::byteCount() const {
  size_t count = 0;
  for (const auto& chunk : m_chunks) count += chunk.size();
  return count;
}

// Microcontroller ---------------------------------------------------------------------

tStep tUcWriter::begin(const std::vector<uint8_t>& data) {
  // A bad length returns before anything is reset, so an earlier image survives. Begin is accepted
  // in any state; a repeated begin discards everything and starts over.
  if (data.size() != kWordSize) return badLength("image begin");
  m_state = tComponentState::kBegun;
  // Compared at end with the container block's param[0].
  m_param = simGetLe32(data.data());
  m_image.clear();
  m_matches.reset();
  return {kStatusOk, "image erased, parameter " + std::to_string(m_param)};
}

tStep tUcWriter::write(const std::vector<uint8_t>& data) {
  if (m_state != tComponentState::kBegun) return refused("image data before its begin");
  // A bare index word passes and stores an empty chunk.
  if (data.size() < kWordSize) return badLength("image data");
  const uint32_t index = simGetLe32(data.data());
  if (!m_image.put(index, data.data() + kWordSize, data.size() - kWordSize)) {
    return refused("image chunk " + std::to_string(index) + " out of sequence");
  }
  return {kStatusOk, "image chunk " + std::to_string(index) + ", " +
                         std::to_string(data.size() - kWordSize) + " bytes"};
}

// Refused unless begun, so after a concluded end the image stays as it was.
tStep tUcWriter::end(const tExpectation& expect) {
  if (m_state != tComponentState::kBegun) return refused("image end before its begin");
  bool ok = true;
  if (expect.kfw != nullptr) {
    const tSimBlock* block = expect.kfw->find(m_blockType);
    // With a container all three must hold: the unit's IV equals the container's, the begin
    // parameter equals param[0] of this writer's block type, and the bytes equal that block's
    // sentPart.
    ok = block != nullptr && expect.ivMatches && m_param == block->param[0] &&
         m_image.bytes() == block->sentPart();
  }
  return conclude(m_state, m_matches, expect.kfw != nullptr, ok, "image");
}

tJson tUcWriter::json() const {
  tJson json;
  json["state"] = componentStateName(m_state);
  json["param"] = m_param;
  json["chunks"] = m_image.chunkCount();
  json["bytes"] = m_image.byteCount();
  json["matches"] = matchesJson(m_matches);
  return json;
}

// WIFI module ---------------------------------------------------------------------------

tStep tWifiWriter::begin() {
  // Begin may be repeated; it drops every partition and finish word.
  m_state = tComponentState::kBegun;
  m_partitions.clear();
  m_phaseStart = 0;
  m_finishes.clear();
  m_matches.reset();
  return {kStatusOk, "WIFI module in its loader"};
}

tStep tWifiWriter::partition(const std::vector<uint8_t>& data) {
  if (m_state != tComponentState::kBegun) return refused("partition before the module's begin");
  if (data.size() != kPartitionHeadSize) return badLength("partition head");
  tPartition partition;
  partition.flash = simGetLe32(&data[0]);
  // Stored in reverse order of the wire, so param[0] is the word at offset 12.
  partition.param[2] = simGetLe32(&data[4]);
  partition.param[1] = simGetLe32(&data[8]);
  partition.param[0] = simGetLe32(&data[12]);
  std::copy(data.begin() + 16, data.end(), partition.paramBlock.begin());
  // Each head opens a new partition; data always goes to the newest one.
  m_partitions.push_back(std::move(partition));
  // Partition numbers count from the module's begin, not from the current phase.
  return {kStatusOk, std::string(m_partitions.back().flash != 0 ? "flash" : "RAM") +
                         " partition " + std::to_string(m_partitions.size() - 1) + " begun"};
}

tStep tWifiWriter::write(const std::vector<uint8_t>& data) {
  // m_phaseStart is the first partition since the last finish, so after a finish, data is refused
  // until a new head arrives.
  if (m_state != tComponentState::kBegun || m_partitions.size() <= m_phaseStart) {
    return refused("partition data before its head");
  }
  if (data.size() < kWordSize) return badLength("partition data");
  const uint32_t index = simGetLe32(data.data());
  if (!m_partitions.back().image.put(index, data.data() + kWordSize, data.size() - kWordSize)) {
    return refused("partition chunk " + std::to_string(index) + " out of sequence");
  }
  return {kStatusOk, "partition " + std::to_string(m_partitions.size() - 1) + " chunk " +
                         std::to_string(index)};
}

// Pairs the partitions from first on, one to one and in order, with the container's blocks for the
// phase: exactly RAM then RAM_DATA for the RAM phase, all flash blocks for the flash phase. The
// flash flag must be 0 for the RAM blocks and 1 for the others, and the three params, the param
// block and the image bytes must all agree.
bool tWifiWriter::phaseMatches(size_t first, uint32_t finishWord, const tExpectation& expect,
                               bool flashPhase) const {
  const tSimKfw& kfw = *expect.kfw;
  std::vector<const tSimBlock*> blocks;
  if (flashPhase) {
    blocks = kfw.all(kBlockWifiFlash);
  } else {
    blocks = {kfw.find(kBlockWifiRam), kfw.find(kBlockWifiRamData)};
  }
  if (blocks.empty() || std::find(blocks.begin(), blocks.end(), nullptr) != blocks.end() ||
      m_partitions.size() - first != blocks.size() || finishWord != blocks.back()->param[3]) {
    return false;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const tPartition& partition = m_partitions[first + i];
    const tSimBlock& block = *blocks[i];
    const uint32_t flash = block.type == kBlockWifiRam || block.type == kBlockWifiRamData ? 0 : 1;
    if (partition.flash != flash || partition.param[0] != block.param[0] ||
        partition.param[1] != block.param[1] || partition.param[2] != block.param[2] ||
        partition.paramBlock != block.paramBlock || partition.image.bytes() != block.sentPart()) {
      return false;
    }
  }
  return true;
}

tStep tWifiWriter::finish(const std::vector<uint8_t>& data, const tExpectation& expect) {
  if (m_state != tComponentState::kBegun || m_partitions.size() <= m_phaseStart) {
    return refused("finish without a partition");
  }
  if (data.size() != kWordSize) return badLength("finish");
  const uint32_t word = simGetLe32(data.data());
  // Kept before the comparison, so a failing finish is still recorded.
  m_finishes.push_back(word);
  // One flash partition since the last finish makes this the flash phase.
  const bool flashPhase =
      std::any_of(m_partitions.begin() + static_cast<ptrdiff_t>(m_phaseStart), m_partitions.end(),
                  [](const tPartition& p) { return p.flash != 0; });
  const bool checked = expect.kfw != nullptr;
  // Without a container ok stays true.
  bool ok = !checked || (expect.ivMatches && phaseMatches(m_phaseStart, word, expect, flashPhase));
  // The flash phase completes the module only after its RAM phase.
  if (flashPhase && checked) ok = ok && m_phaseStart > 0 && m_finishes.size() == 2;
  const size_t first = m_phaseStart;
  // Moves past every partition so far, even when this phase failed.
  m_phaseStart = m_partitions.size();
  // Only a successful RAM phase keeps the module begun for its flash phase; a failed RAM phase or
  // any flash phase concludes it.
  if (!flashPhase && ok) {
    return {kStatusOk, "RAM loaded, partitions " + std::to_string(first) + " to " +
                           std::to_string(m_partitions.size() - 1)};
  }
  return conclude(m_state, m_matches, checked, ok, flashPhase ? "WIFI flash" : "WIFI RAM");
}

tJson tWifiWriter::json() const {
  tJson json;
  json["state"] = componentStateName(m_state);
  tJson partitions = tJson::array();
  for (const auto& partition : m_partitions) {
    partitions.push_back({{"flash", partition.flash},
                          {"param0", partition.param[0]},
                          {"param1", partition.param[1]},
                          {"param2", partition.param[2]},
                          {"chunks", partition.image.chunkCount()},
                          {"bytes", partition.image.byteCount()}});
  }
  json["partitions"] = partitions;
  json["finishes"] = m_finishes;
  json["matches"] = matchesJson(m_matches);
  return json;
}

// FPGA ----------------------------------------------------------------------------------

tStep tFpgaWriter::begin() {
  // Value-initialises both memories: unwritten, no pages, no chunks.
  m_state = tComponentState::kBegun;
  m_memories = {};
  m_current = -1;
  m_usercode.reset();
  m_matches.reset();
  return {kStatusOk, "FPGA in programming mode"};
}

tStep tFpgaWriter::program(const std::vector<uint8_t>& data) {
  if (m_state != tComponentState::kBegun) return refused("memory pass before the FPGA's begin");
  if (data.size() != kFpgaProgramSize) return badLength("memory pass");
  const uint32_t memory = simGetLe32(&data[0]);
  const uint32_t phase = simGetLe32(&data[4]);
  const uint32_t pages = simGetLe32(&data[8]);
  // Only memories 0 and 1 exist. The phase word is 1 for write or 0 for verify.
  if (memory >= m_memories.size() || (phase != kFpgaPhaseWrite && phase != kFpgaPhaseVerify)) {
    return refused("no memory " + std::to_string(memory) + " or phase " + std::to_string(phase));
  }
  tMemory& target = m_memories[memory];
  if (phase == kFpgaPhaseVerify && !target.written) return refused("verify of an unwritten memory");
  if (phase == kFpgaPhaseWrite) {
    // A write pass replaces the memory whole, dropping earlier chunks. The page count is only
    // checked at end, against the container.
    target = tMemory();
    target.written = true;
    target.pages = pages;
  }
  // Both kinds of pass restart the verify count, so each verify pass must read every chunk back
  // again from index 0.
  target.verified = 0;
  target.verifyFailed = false;
  m_current = static_cast<int>(memory);
  m_writing = phase == kFpgaPhaseWrite;
  return {kStatusOk, std::string(m_writing ? "writing" : "verifying") + " NVCM" +
                         std::to_string(memory) + ", " + std::to_string(pages) + " pages"};
}

tStep tFpgaWriter::write(const std::vector<uint8_t>& data) {
  // m_current is -1 after begin and after end, so data needs a program pass first.
  if (m_state != tComponentState::kBegun || m_current < 0) return refused("FPGA data before a pass");
  if (data.size() < kWordSize) return badLength("FPGA data");
  tMemory& memory = m_memories[static_cast<size_t>(m_current)];
  const uint32_t index = simGetLe32(data.data());
  const std::string chunkName = "NVCM" + std::to_string(m_current) + " chunk " +
                                std::to_string(index);
  if (m_writing) {
    if (!memory.image.put(index, data.data() + kWordSize, data.size() - kWordSize)) {
      return refused(chunkName + " out of sequence");
    }
    return {kStatusOk, chunkName + " written"};
  }
  // Example with 2 chunks verified out of 4: index 2 advances the count to 3, index 1 is checked
  // without advancing, and index 3 is refused.
  if (index > memory.verified || index >= memory.image.chunkCount()) {
    return refused(chunkName + " verified out of sequence");
  }
  const std::vector<uint8_t>& written = memory.image.chunk(index);
  // Compares the payload with the stored chunk, lengths included. A mismatch marks the memory, and
  // end will fail it until a new pass clears the mark.
  if (!std::equal(data.begin() + kWordSize, data.end(), written.begin(), written.end())) {
    memory.verifyFailed = true;
    return {kStatusCheckFailed, chunkName + " differs from what was written"};
  }
  if (index == memory.verified) ++memory.verified;
  return {kStatusOk, chunkName + " verified"};
}

tStep tFpgaWriter::meta(const std::vector<uint8_t>& data) {
  if (m_state != tComponentState::kBegun) return refused("usercode before the FPGA's begin");
  // Any length is accepted; a later meta replaces the earlier one.
  m_usercode = data;
  return {kStatusOk, "usercode, " + std::to_string(data.size()) + " bytes"};
}

// Uses integer division: 4100 bytes in param[0] expect 256 pages.
bool tFpgaWriter::memoryMatches(const tMemory& memory, const tSimBlock* block) const {
  return block != nullptr && memory.written && memory.pages == block->param[0] / kFpgaPageSize &&
         memory.image.bytes() == block->sentPart();
}

tStep tFpgaWriter::end(const tExpectation& expect) {
  if (m_state != tComponentState::kBegun) return refused("FPGA end before its begin");
  // Closes any running pass.
  m_current = -1;
  // Whatever was written must have been read back whole.
  bool ok = std::all_of(m_memories.begin(), m_memories.end(), [](const tMemory& memory) {
    // Unwritten memories pass; a written one with 4 chunks needs exactly 4 verified and no
    // mismatch.
    return !memory.written ||
           (!memory.verifyFailed && memory.verified == memory.image.chunkCount());
  });
  if (expect.kfw != nullptr) {
    const tSimKfw& kfw = *expect.kfw;
    const tSimBlock* nvcm1 = kfw.find(kBlockFpgaNvcm1);
    const tSimBlock* usercode = kfw.find(kBlockFpgaUsercode);
    // NVCM1 is optional: if the container has no such block, or one under 16 bytes (0 pages),
    // memory 1 must not have been written.
    const bool nvcm1Expected = nvcm1 != nullptr && nvcm1->param[0] / kFpgaPageSize > 0;
    // The usercode must have arrived and equal the container's usercode block byte for byte.
    ok = ok && expect.ivMatches && memoryMatches(m_memories[0], kfw.find(kBlockFpgaNvcm0)) &&
         (nvcm1Expected ? memoryMatches(m_memories[1], nvcm1) : !m_memories[1].written) &&
         usercode != nullptr && m_usercode && *m_usercode == usercode->data;
  }
  return conclude(m_state, m_matches, expect.kfw != nullptr, ok, "FPGA");
}

tJson tFpgaWriter::json() const {
  tJson json;
  json["state"] = componentStateName(m_state);
  for (size_t i = 0; i < m_memories.size(); ++i) {
    const tMemory& memory = m_memories[i];
    json["nvcm" + std::to_string(i)] = {{"written", memory.written},
                                        {"pages", memory.pages},
                                        {"chunks", memory.image.chunkCount()},
                                        {"bytes", memory.image.byteCount()},
                                        {"verified", memory.verified}};
  }
  json["usercode_bytes"] = m_usercode ? tJson(m_usercode->size()) : tJson(nullptr);
  json["matches"] = matchesJson(m_matches);
  return json;
}

}  // namespace nDevsim
