// What the bootloader makes of the programming commands: each component's image rebuilt
// chunk by chunk, and at the component's last command checked against the container the
// device was given (the whole chunks of each block, its parameters, the IV).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_kfw.h"

namespace nDevsim {

using tJson = nlohmann::ordered_json;

// Status words of the answers.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusBadLength = 1;    // the request's length or a size in it is wrong
constexpr uint32_t kStatusRefused = 2;      // unknown here, or out of order
constexpr uint32_t kStatusBadChecksum = 3;  // the request's checksum or an escape is wrong
constexpr uint32_t kStatusCheckFailed = 5;  // what was written differs from the container

// What the device compares with; null container: nothing to compare, everything accepted.
struct tExpectation {
  const tSimKfw* kfw = nullptr;
  bool ivMatches = false;
};

struct tStep {
  uint32_t status = kStatusOk;
  std::string note;       // what the device did, for its log line and the transcript
  bool finished = false;  // the component's last command was taken
  bool matched = false;   // ... and what was written is the container's
};

// The chunks of one image in the order of their indexes; a chunk sent again is written
// again, a chunk beyond the next is refused.
class tImageRecord {
 public:
  bool put(uint32_t index, const uint8_t* data, size_t size);
  std::vector<uint8_t> bytes() const;
  size_t chunkCount() const { return m_chunks.size(); }
  const std::vector<uint8_t>& chunk(size_t index) const { return m_chunks[index]; }
  size_t byteCount() const;
  void clear() { m_chunks.clear(); }

 private:
  std::vector<std::vector<uint8_t>> m_chunks;
};

enum class tComponentState { kIdle, kBegun, kDone, kFailed };
const char* componentStateName(tComponentState state);

// A microcontroller image: BEGIN with the image parameter, DATA chunks, END.
class tUcWriter {
 public:
  explicit tUcWriter(uint32_t blockType) : m_blockType(blockType) {}
  tStep begin(const std::vector<uint8_t>& data);
  tStep write(const std::vector<uint8_t>& data);
  tStep end(const tExpectation& expect);
  tComponentState state() const { return m_state; }
  tJson json() const;

 private:
  uint32_t m_blockType;
  tComponentState m_state = tComponentState::kIdle;
  uint32_t m_param = 0;
  tImageRecord m_image;
  std::optional<bool> m_matches;
};

// The WIFI module: RAM and RAM_DATA partitions, a finish, flash partitions, a finish.
class tWifiWriter {
 public:
  tStep begin();
  tStep partition(const std::vector<uint8_t>& data);
  tStep write(const std::vector<uint8_t>& data);
  tStep finish(const std::vector<uint8_t>& data, const tExpectation& expect);
  tComponentState state() const { return m_state; }
  tJson json() const;

 private:
  struct tPartition {
    uint32_t flash = 0;
    std::array<uint32_t, 3> param{};  // param0, param1, param2
    std::array<uint8_t, kParamBlockSize> paramBlock{};
    tImageRecord image;
  };
  bool phaseMatches(size_t first, uint32_t finishWord, const tExpectation& expect,
                    bool flashPhase) const;

  tComponentState m_state = tComponentState::kIdle;
  std::vector<tPartition> m_partitions;
  size_t m_phaseStart = 0;  // first partition since the last finish
  std::vector<uint32_t> m_finishes;
  std::optional<bool> m_matches;
};

// The FPGA: each memory written and verified, the usercode, the end.
class tFpgaWriter {
 public:
  tStep begin();
  tStep program(const std::vector<uint8_t>& data);
  tStep write(const std::vector<uint8_t>& data);
  tStep meta(const std::vector<uint8_t>& data);
  tStep end(const tExpectation& expect);
  tComponentState state() const { return m_state; }
  tJson json() const;

 private:
  struct tMemory {
    bool written = false;
    uint32_t pages = 0;
    tImageRecord image;
    size_t verified = 0;  // chunks compared equal in the last verify pass
    bool verifyFailed = false;
  };
  bool memoryMatches(const tMemory& memory, const tSimBlock* block) const;

  tComponentState m_state = tComponentState::kIdle;
  std::array<tMemory, 2> m_memories;
  int m_current = -1;   // memory of the running pass, -1 none
  bool m_writing = false;
  std::optional<std::vector<uint8_t>> m_usercode;
  std::optional<bool> m_matches;
};

}  // namespace nDevsim
