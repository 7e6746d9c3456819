// The simulated device's bootloader takes whatever arrives on its line: frames cut by its
// splitter and AT lines go to it, with and without a host, against a small container; and
// its container reader takes any file it is given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bootloader.h"
#include "fault_plan.h"
#include "sim_kfw.h"
#include "sim_slip.h"
#include "transcript.h"

namespace {

using namespace nDevsim;

constexpr uint8_t kSelectContainer = 0x01;  // first byte: read the rest as a container
constexpr uint8_t kSelectHost = 0x02;       // first byte: a host bootloader on the line
constexpr size_t kMaxLine = 256;            // as the device cuts its command lines

// One block of every type, so each component's checks run to their end.
tSimKfw smallContainer() {
  tSimKfw kfw;
  kfw.format = 2;
  kfw.iv.assign(kIvSize, 0x11);
  for (uint32_t type = kBlockWifiRam; type <= kBlockHostUc; ++type) {
    tSimBlock block;
    block.type = type;
    block.chunkSize = 4;
    block.param = {32, type, type + 1, type + 2};
    block.data.assign(8, static_cast<uint8_t>(type));
    kfw.blocks.push_back(block);
  }
  return kfw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & kSelectContainer) != 0) {
    tSimKfw kfw;
    std::string error;
    if (simKfwParse(std::vector<uint8_t>(data + 1, data + size), kfw, error)) {
      for (const auto& block : kfw.blocks) (void)block.sentPart();
    }
    return 0;
  }
  static const tSimKfw s_kfw = smallContainer();
  tFaultPlan faults;
  tTranscript transcript;  // not opened: records nothing
  tBootIdentity identity;
  identity.hasHost = (data[0] & kSelectHost) != 0;
  tBootloader bootloader(identity, &s_kfw, faults, transcript);
  bootloader.start();
  tSlipSplitter splitter;
  std::string line;
  for (size_t i = 1; i < size; ++i) {
    const tSlipSplitter::tEvent event = splitter.feed(data[i]);
    if (event == tSlipSplitter::tEvent::kFrame) {
      (void)bootloader.handleFrame(splitter.frame(), splitter.badEscape());
    } else if (event == tSlipSplitter::tEvent::kText) {
      if (data[i] == '\n' || data[i] == '\r' || line.size() >= kMaxLine) {
        const tAtAnswer answer = bootloader.handleAt(line, false);
        if (answer.bootloaderStarts) bootloader.start();
        line.clear();
      } else {
        line.push_back(static_cast<char>(data[i]));
      }
    }
  }
  (void)bootloader.state().dump();
  return 0;
}
