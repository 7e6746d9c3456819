// The simulated device's bootloader over its pseudo-terminal, driven by hand-built packets
// in the order an updater sends them: the AT handshake, hello, IV, the programming of each
// component checked against the container, forwarding through a host bootloader, faults
// on command and the state a test reads at the end.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/devsim_line.h"
#include "core/devsim_process.h"
#include "core/temp_dir.h"
#include "proto/slip_reference.h"

namespace {

using nlohmann::json;
using nTestDevsim::slipRequest;
using nTestDevsim::tAnswerFrame;
using nTestDevsim::tDevsimProcess;
using nTestDevsim::tLine;
using nTestDevsim::transcriptLines;
using nTestDevsim::waitUntil;
using nTestSlip::le32;
using nTestSlip::putLe32;
using nTestSlip::referenceCrc;
using tBytes = std::vector<uint8_t>;

constexpr uint32_t kNoStatus = 0xFFFFFFFF;  // no whole answer of the command came
constexpr uint32_t kFpgaPageSize = 16;

// Bytes that also hold the two SLIP specials, so escaping is exercised everywhere.
tBytes pattern(size_t size, uint8_t seed) {
  tBytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + seed);
  bytes[size / 2] = 0xC0;
  if (size > 1) bytes[size / 2 + 1] = 0xDB;
  return bytes;
}

tBytes words(std::initializer_list<uint32_t> values) {
  tBytes bytes;
  for (const uint32_t value : values) putLe32(bytes, value);
  return bytes;
}

tBytes concat(tBytes first, const tBytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A KFW container written by hand: header of format 1 or 2, then blocks of a 44-byte head
// and their data.
struct tBlock {
  uint32_t type;
  uint32_t chunk;
  std::array<uint32_t, 4> param;
  tBytes data;
  tBytes paramBlock = tBytes(16, 0x5A);

  size_t chunkCount() const { return data.size() / chunk; }
  tBytes chunkAt(size_t index) const {
    return tBytes(data.begin() + index * chunk, data.begin() + (index + 1) * chunk);
  }
};

struct tContainer {
  uint16_t format = 2;
  uint32_t uc = 30000001;
  uint32_t fpga = 20304;
  uint32_t wifi = 50607;
  uint32_t host = 40000002;
  uint32_t productId = 2;
  uint32_t hardwareId = 2;
  tBytes iv = pattern(16, 3);
  std::vector<tBlock> blocks;

  std::string bytes() const {
    tBytes file = {static_cast<uint8_t>(format), 0, 0, 0};
    const auto version = [&](uint32_t number, const char* text) {
      putLe32(file, number);
      tBytes padded(12, 0);
      std::copy(text, text + std::strlen(text), padded.begin());
      file.insert(file.end(), padded.begin(), padded.end());
    };
    version(uc, "new uC");
    version(fpga, "new FPGA");
    version(wifi, "new WIFI");
    if (format == 2) version(host, "new host");
    putLe32(file, productId);
    putLe32(file, hardwareId);
    putLe32(file, 0);
    file.push_back(static_cast<uint8_t>(blocks.size()));
    file.insert(file.end(), iv.begin(), iv.end());
    for (const auto& block : blocks) {
      for (const uint32_t value : {block.type, static_cast<uint32_t>(block.data.size()),
                                   block.chunk, block.param[0], block.param[1], block.param[2],
                                   block.param[3]}) {
        putLe32(file, value);
      }
      file.insert(file.end(), block.paramBlock.begin(), block.paramBlock.end());
      file.insert(file.end(), block.data.begin(), block.data.end());
    }
    return std::string(file.begin(), file.end());
  }

  const tBlock& block(uint32_t type, size_t nth = 0) const {
    for (const auto& candidate : blocks) {
      if (candidate.type == type && nth-- == 0) return candidate;
    }
    throw std::out_of_range("no such block");
  }
};

// 1000 bytes in chunks of 256: three chunks go, the last 232 bytes never do.
const tBlock kDeviceUc = {7, 256, {0x1234, 0, 0, 0}, pattern(1000, 1)};
const tBlock kHostUc = {8, 128, {0x4321, 0, 0, 0}, pattern(384, 2)};
const tBlock kWifiRam = {1, 64, {0x100, 0x101, 0x102, 0x103}, pattern(128, 4)};
const tBlock kWifiRamData = {2, 64, {0x200, 0x201, 0x202, 0x203}, pattern(64, 5)};
const tBlock kWifiFlashA = {3, 32, {0x300, 0x301, 0x302, 0x303}, pattern(128, 6)};
const tBlock kWifiFlashB = {3, 32, {0x400, 0x401, 0x402, 0x403}, pattern(192, 7)};
const tBlock kNvcm0 = {4, 48, {64, 0, 0, 0}, pattern(96, 8)};
const tBlock kNvcm1 = {5, 32, {32, 0, 0, 0}, pattern(64, 9)};
const tBlock kUsercode = {6, 4, {0, 0, 0, 0}, pattern(4, 10)};

// One request and its answer, direct or through the host bootloader (command 9).
using tCall = std::function<tAnswerFrame(uint8_t cmd, const tBytes& data)>;

// The device's bootloader on a line: the handshake, requests and the state.
class tBootLine {
 public:
  explicit tBootLine(tDevsimProcess& devsim) : m_devsim(devsim), m_line(devsim.link()) {}

  tLine& line() { return m_line; }

  // Run mode to a locked bootloader, as an updater gets there.
  void enter() {
    EXPECT_EQ(m_line.query("AT+BOOT?"), "AT+BOOT=0");
    EXPECT_EQ(m_line.query("AT+REBOOT_BOOTLOADER"), "AT+OK");
    EXPECT_EQ(m_line.nextLine(), "AT+BOOTLOADER_START");
    EXPECT_EQ(m_line.query("AT+BOOT?"), "AT+BOOT=1");
    EXPECT_EQ(m_line.query("AT+LOCK=1"), "AT+OK");
  }

  tAnswerFrame direct(uint8_t cmd, const tBytes& data) {
    m_line.send(slipRequest(cmd, data));
    return m_line.nextFrame();
  }

  // The inner packet framed and escaped inside command 9; the device's answer unwrapped.
  tAnswerFrame forwarded(uint8_t cmd, const tBytes& data) {
    const tBytes inner = nTestSlip::escaped(nTestSlip::rawPacket(0, cmd, data, referenceCrc(data)));
    const tAnswerFrame outer = direct(9, inner);
    tAnswerFrame answer;
    if (!outer.whole || outer.cmd != 9 || outer.data.size() < 4 + 10 || le32(outer.data, 0) != 0) {
      ADD_FAILURE() << "no forwarded answer to command " << int(cmd);
      return answer;
    }
    const tBytes raw(outer.data.begin() + 4, outer.data.end());
    EXPECT_EQ(raw.front(), 0xC0);
    EXPECT_EQ(raw.back(), 0xC0);
    answer.dir = raw[1];
    answer.cmd = raw[2];
    answer.data.assign(raw.begin() + 9, raw.end() - 1);
    answer.whole = answer.data.size() == size_t(raw[3] | raw[4] << 8) &&
                   le32(raw, 5) == referenceCrc(answer.data);
    return answer;
  }

  tCall call(bool forward) {
    return [this, forward](uint8_t cmd, const tBytes& data) {
      return forward ? forwarded(cmd, data) : direct(cmd, data);
    };
  }

  json state() {
    const std::string answer = m_devsim.command("state");
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
    return json::parse(answer.size() > 3 ? answer.substr(3) : "{}", nullptr, false);
  }

 private:
  tDevsimProcess& m_devsim;
  tLine m_line;
};

// The status of a whole answer to `cmd`, or kNoStatus.
uint32_t status(const tCall& call, uint8_t cmd, const tBytes& data) {
  const tAnswerFrame answer = call(cmd, data);
  if (!answer.whole || answer.dir != 1 || answer.cmd != cmd || answer.data.size() < 4) {
    return kNoStatus;
  }
  return le32(answer.data, 0);
}

// The statuses of a component's whole command sequence, last command last.
std::vector<uint32_t> programUc(const tCall& call, const tBlock& block) {
  std::vector<uint32_t> statuses = {status(call, 48, words({block.param[0]}))};
  for (size_t i = 0; i < block.chunkCount(); ++i) {
    statuses.push_back(status(call, 49, concat(words({uint32_t(i)}), block.chunkAt(i))));
  }
  statuses.push_back(status(call, 50, {}));
  return statuses;
}

void sendPartition(const tCall& call, const tBlock& block, std::vector<uint32_t>& statuses) {
  const uint32_t flash = block.type == 3 ? 1 : 0;
  statuses.push_back(status(call, 17, concat(words({flash, block.param[2], block.param[1],
                                                    block.param[0]}),
                                             block.paramBlock)));
  for (size_t i = 0; i < block.chunkCount(); ++i) {
    statuses.push_back(status(call, 18, concat(words({uint32_t(i)}), block.chunkAt(i))));
  }
}

std::vector<uint32_t> programWifi(const tCall& call, const std::vector<tBlock>& flash,
                                  uint32_t flashFinish) {
  std::vector<uint32_t> statuses = {status(call, 16, {})};
  sendPartition(call, kWifiRam, statuses);
  sendPartition(call, kWifiRamData, statuses);
  statuses.push_back(status(call, 19, words({kWifiRamData.param[3]})));
  for (const auto& block : flash) sendPartition(call, block, statuses);
  statuses.push_back(status(call, 19, words({flashFinish})));
  return statuses;
}

void fpgaPass(const tCall& call, const tBlock& block, uint32_t memory, uint32_t phase,
              std::vector<uint32_t>& statuses) {
  statuses.push_back(status(call, 33, words({memory, phase, block.param[0] / kFpgaPageSize})));
  for (size_t i = 0; i < block.chunkCount(); ++i) {
    statuses.push_back(status(call, 34, concat(words({uint32_t(i)}), block.chunkAt(i))));
  }
}

std::vector<uint32_t> programFpga(const tCall& call, const tBlock& nvcm0, const tBlock* nvcm1) {
  std::vector<uint32_t> statuses = {status(call, 32, {})};
  fpgaPass(call, nvcm0, 0, 1, statuses);
  statuses.push_back(status(call, 35, kUsercode.data));
  fpgaPass(call, nvcm0, 0, 0, statuses);
  if (nvcm1 != nullptr) {
    fpgaPass(call, *nvcm1, 1, 1, statuses);
    fpgaPass(call, *nvcm1, 1, 0, statuses);
  }
  statuses.push_back(status(call, 36, {}));
  return statuses;
}

// All answered 0 but the last, which answered `last`.
void expectStatuses(const std::vector<uint32_t>& statuses, uint32_t last) {
  ASSERT_FALSE(statuses.empty());
  for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], 0u) << "request " << i;
  EXPECT_EQ(statuses.back(), last);
}

// A device with a container to check against, its state file beside it.
struct tBootDevice {
  nTestFiles::tTempDir dir;
  std::unique_ptr<tDevsimProcess> devsim;

  tBootDevice(const tContainer& container, std::vector<std::string> options) {
    const std::string kfw = dir.write("update.kfw", container.bytes()).string();
    options.insert(options.end(), {"--kfw", kfw, "--state", (dir / "state.json").string()});
    devsim = std::make_unique<tDevsimProcess>(options);
  }
  json stateFile() const {
    return json::parse(nTestFiles::readFile(dir / "state.json"), nullptr, false);
  }
};

tContainer fullContainer() {
  tContainer container;
  container.blocks = {kHostUc,     kDeviceUc, kWifiRam, kWifiRamData, kWifiFlashA,
                      kWifiFlashB, kNvcm0,    kNvcm1,   kUsercode};
  return container;
}

TEST(DevsimBoot, DirectUpdateOfEveryComponentEndsRunningTheNewVersions) {
  const tContainer container = fullContainer();
  tBootDevice device(container, {"--firmware", "20100003", "--fpga-version", "10101:old FPGA"});
  ASSERT_TRUE(device.devsim->started());
  tBootLine boot(*device.devsim);
  boot.enter();
  const tCall call = boot.call(false);

  const tAnswerFrame hello = call(0, {});
  ASSERT_TRUE(hello.whole);
  ASSERT_EQ(hello.data.size(), 84u);
  EXPECT_EQ(le32(hello.data, 0), 0u);
  EXPECT_EQ(le32(hello.data, 4 + 28), 20100003u);  // the firmware the AT side names
  EXPECT_EQ(le32(hello.data, 4 + 44), 10101u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&hello.data[4 + 48])), "old FPGA");
  EXPECT_EQ(le32(hello.data, 4 + 76), 0u);

  EXPECT_EQ(status(call, 1, container.iv), 0u);
  expectStatuses(programUc(call, kDeviceUc), 0);
  expectStatuses(programWifi(call, {kWifiFlashA, kWifiFlashB}, kWifiFlashB.param[3]), 0);
  expectStatuses(programFpga(call, kNvcm0, &kNvcm1), 0);

  const json state = boot.state();
  EXPECT_EQ(state["components"]["uc"]["state"], "done");
  EXPECT_EQ(state["components"]["uc"]["chunks"], 3);
  EXPECT_EQ(state["components"]["uc"]["bytes"], 768);
  EXPECT_EQ(state["components"]["uc"]["matches"], true);
  EXPECT_EQ(state["components"]["wifi"]["partitions"].size(), 4u);
  EXPECT_EQ(state["components"]["wifi"]["finishes"],
            json::array({kWifiRamData.param[3], kWifiFlashB.param[3]}));
  EXPECT_EQ(state["components"]["wifi"]["matches"], true);
  EXPECT_EQ(state["components"]["fpga"]["nvcm1"]["verified"], 2);
  EXPECT_EQ(state["components"]["fpga"]["matches"], true);
  EXPECT_EQ(state["iv_matches"]["device"], true);
  EXPECT_EQ(state["retries_total"], 0);

  // Unlocked, it runs what it was given.
  EXPECT_EQ(boot.line().query("AT+LOCK=0"), "AT+OK");
  EXPECT_EQ(boot.line().query("AT+FIRMWARE_VERSION?"), "AT+FIRMWARE_VERSION=30000001");
  EXPECT_TRUE(waitUntil([&] { return device.stateFile().value("mode", "") == "run"; }));
  const json final = device.stateFile();
  EXPECT_EQ(final["versions"]["uc"], json({{"version", container.uc}, {"text", "new uC"}}));
  EXPECT_EQ(final["versions"]["wifi"], json({{"version", container.wifi}, {"text", "new WIFI"}}));
  EXPECT_EQ(final["versions"]["fpga"], json({{"version", container.fpga}, {"text", "new FPGA"}}));
  EXPECT_EQ(final["valid"]["uc"], true);
  EXPECT_EQ(final["locked"], false);

  // The next hello tells the new versions.
  boot.enter();
  const tAnswerFrame again = call(0, {});
  ASSERT_TRUE(again.whole);
  EXPECT_EQ(le32(again.data, 4 + 28), container.uc);
  EXPECT_EQ(le32(again.data, 4 + 60), container.wifi);
  EXPECT_EQ(boot.state()["components"], json::object());  // a new session
}

}  // namespace
