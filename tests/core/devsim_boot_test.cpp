// The simulated device's bootloader over its pseudo-terminal, driven by hand-built packets
// in the order an updater sends them: the AT handshake, hello, IV, the programming of each
// component checked against the container, forwarding through a host bootloader, faults
// on command and the state a test reads at the end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/devsim_line.h"
#include "core/devsim_process.h"
#include "core/temp_dir.h"
#include "kfw_build.h"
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

// status() returns this when the answer is not whole, carries another direction or command, or is
// shorter than a status word; the resend test expects it where a badcrc fault spoils the answer to
// command 17.
constexpr uint32_t kNoStatus = 0xFFFFFFFF;  // no whole answer of the command came
// Turns an NVCM block's param0 byte count into the page count sent with command 33: kNvcm0's 64
// bytes give 4 pages, kNvcm1's 32 give 2, and a param0 of 15 gives 0 by integer division.
constexpr uint32_t kFpgaPageSize = 16;

// Bytes that also hold the two SLIP specials, so escaping is exercised everywhere.
tBytes pattern(size_t size, uint8_t seed) {
  tBytes bytes(size);
  // The product is truncated to a byte, so values repeat every 256 and differ by seed: seed 1
  // starts 1, 38, 75.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + seed);
  // The specials sit in the middle so they land inside a chunk rather than at its edges; for size
  // 16 they are bytes 8 and 9.
  bytes[size / 2] = 0xC0;
  if (size > 1) bytes[size / 2 + 1] = 0xDB;
  return bytes;
}

// Each value becomes four bytes as putLe32 lays them out, so words({1, 2}) is eight bytes; the
// helpers use it for parameters and for the index word in front of each chunk.
tBytes words(std::initializer_list<uint32_t> values) {
  tBytes bytes;
  for (const uint32_t value : values) putLe32(bytes, value);
  return bytes;
}

// first is taken by value so the caller's vector is untouched; the tests use it to put an index
// word before a chunk or four words before a parameter block.
tBytes concat(tBytes first, const tBytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A KFW container for the device to check against, its blocks kept for the requests.
struct tBlock {
  // Selects how the block is sent: sendPartition treats 3 as flash and the WIFI/FPGA test rewrites
  // param0 of the block whose type is 5.
  uint32_t type;
  // Bytes per chunk request; data beyond the last whole chunk is never sent.
  uint32_t chunk;
  // Used differently per component: the microcontroller begin sends param[0], a WIFI head sends
  // param[2], param[1], param[0] and finishes with param[3], and an FPGA pass divides param[0]
  // into pages.
  std::array<uint32_t, 4> param;
  tBytes data;
  // Sixteen bytes that go into the container and after the four words of a WIFI partition head,
  // making that head 32 bytes; the out-of-order test's 31-byte head is refused with 1.
  tBytes paramBlock = tBytes(16, 0x5A);

  // Integer division drops a partial tail: 1000 / 256 gives 3 chunks, so only 768 bytes ever go,
  // as the state check expects.
  size_t chunkCount() const { return data.size() / chunk; }
  // index must be below chunkCount(); the range is built straight from data's iterators.
  tBytes chunkAt(size_t index) const {
    return tBytes(data.begin() + index * chunk, data.begin() + (index + 1) * chunk);
  }
};

// Holds the container's header values and blocks, and builds the KFW file the device is started
// with.
struct tContainer {
  uint16_t format = 2;
  // Versions the device must report once updated; the tests compare hello fields and state against
  // these.
  uint32_t uc = 30000001;
  uint32_t fpga = 20304;
  uint32_t wifi = 50607;
  uint32_t host = 40000002;
  uint32_t productId = 2;
  uint32_t hardwareId = 2;
  // The IV sent with command 1; the microcontroller test sends pattern(16, 99) instead and the
  // image ends failed with status 5.
  tBytes iv = pattern(16, 3);
  std::vector<tBlock> blocks;

  // Copies the fields into the builder's spec with fixed version texts, which the final state
  // check expects, and returns the file as a string so tests can write or cut it with substr.
  std::string bytes() const {
    _tKfwBuildSpec spec;
    spec.format = format;
    spec.uc = kfwMakeVersion(uc, "new uC");
    spec.fpga = kfwMakeVersion(fpga, "new FPGA");
    spec.wifi = kfwMakeVersion(wifi, "new WIFI");
    spec.host = kfwMakeVersion(host, "new host");
    spec.productId = productId;
    spec.hardwareId = hardwareId;
    std::copy(iv.begin(), iv.end(), spec.iv.begin());
    for (const auto& block : blocks) {
      _tKfwBuildBlock built;
      built.type = block.type;
      built.chunkSize = block.chunk;
      built.param0 = block.param[0];
      built.param1 = block.param[1];
      built.param2 = block.param[2];
      built.param3 = block.param[3];
      std::copy(block.paramBlock.begin(), block.paramBlock.end(), built.paramBlock.begin());
      built.data = block.data;
      spec.blocks.push_back(built);
    }
    // The built bytes go into a std::string unchanged, so any value including 0 survives.
    const tBytes file = kfwBuild(spec);
    return std::string(file.begin(), file.end());
  }

  // nth is decremented only on blocks of the wanted type, so block(3, 1) on fullContainer() yields
  // kWifiFlashB; fewer matches than nth + 1 throws std::out_of_range.
  const tBlock& block(uint32_t type, size_t nth = 0) const {
    for (const auto& candidate : blocks) {
      if (candidate.type == type && nth-- == 0) return candidate;
    }
    throw std::out_of_range("no such block");
  }
};

// 1000 bytes in chunks of 256: three chunks go, the last 232 bytes never do.
const tBlock kDeviceUc = {7, 256, {0x1234, 0, 0, 0}, pattern(1000, 1)};
// 384 / 128 gives three whole chunks, so the host and the device together send six chunk requests
// in the host test.
const tBlock kHostUc = {8, 128, {0x4321, 0, 0, 0}, pattern(384, 2)};
// Two chunks of 64; this and the next block are the RAM partitions sent before the first finish.
const tBlock kWifiRam = {1, 64, {0x100, 0x101, 0x102, 0x103}, pattern(128, 4)};
// One chunk; its param[3], 0x203, is the word the first finish (command 19) carries.
const tBlock kWifiRamData = {2, 64, {0x200, 0x201, 0x202, 0x203}, pattern(64, 5)};
// Four chunks of 32, sent as flash because of type 3; finishing flash with its param[3] instead of
// kWifiFlashB's fails with 5.
const tBlock kWifiFlashA = {3, 32, {0x300, 0x301, 0x302, 0x303}, pattern(128, 6)};
// Six chunks; its param[3], 0x403, is the finish word the container expects after both flash
// partitions.
const tBlock kWifiFlashB = {3, 32, {0x400, 0x401, 0x402, 0x403}, pattern(192, 7)};
// param0 of 64 gives 4 pages; its 96 bytes go as two chunks of 48 in each pass.
const tBlock kNvcm0 = {4, 48, {64, 0, 0, 0}, pattern(96, 8)};
// param0 of 32 gives 2 pages; its 64 bytes go as two chunks in each pass.
const tBlock kNvcm1 = {5, 32, {32, 0, 0, 0}, pattern(64, 9)};
// Its four bytes are the whole payload of command 35, sent between the NVCM0 passes.
const tBlock kUsercode = {6, 4, {0, 0, 0, 0}, pattern(4, 10)};

// One request and its answer, direct or through the host bootloader (command 9).
using tCall = std::function<tAnswerFrame(uint8_t cmd, const tBytes& data)>;

// The device's bootloader on a line: the handshake, requests and the state.
class tBootLine {
 public:
  // Holds a reference to the process, which must outlive this object, and its own tLine on the
  // process's link.
  explicit tBootLine(tDevsimProcess& devsim) : m_devsim(devsim), m_line(devsim.link()) {}

  // Gives tests the line for raw AT queries and raw frames outside the request helpers.
  tLine& line() { return m_line; }

  // Run mode to a locked bootloader, as an updater gets there.
  void enter() {
    // Expects run mode first; the reboot is answered AT+OK and then AT+BOOTLOADER_START arrives
    // unasked, so it is read with nextLine before the next query.
    EXPECT_EQ(m_line.query("AT+BOOT?"), "AT+BOOT=0");
    EXPECT_EQ(m_line.query("AT+REBOOT_BOOTLOADER"), "AT+OK");
    EXPECT_EQ(m_line.nextLine(), "AT+BOOTLOADER_START");
    EXPECT_EQ(m_line.query("AT+BOOT?"), "AT+BOOT=1");
    // The bootloader is left locked; tests leave it with AT+LOCK=0 once programming is done.
    EXPECT_EQ(m_line.query("AT+LOCK=1"), "AT+OK");
  }

  // From the bootloader into a new session of it.
  void restart() {
    // Skips the AT+BOOT? checks of enter(); the tests use it between cases so each case starts
    // with a fresh session.
    EXPECT_EQ(m_line.query("AT+REBOOT_BOOTLOADER"), "AT+OK");
    EXPECT_EQ(m_line.nextLine(), "AT+BOOTLOADER_START");
    EXPECT_EQ(m_line.query("AT+LOCK=1"), "AT+OK");
  }

  // Exactly one frame is read per request, so a fault that duplicates an answer leaves the extra
  // frame for the next read.
  tAnswerFrame direct(uint8_t cmd, const tBytes& data) {
    m_line.send(slipRequest(cmd, data));
    return m_line.nextFrame();
  }

  // The inner packet framed and escaped inside command 9; the device's answer unwrapped.
  tAnswerFrame forwarded(uint8_t cmd, const tBytes& data) {
    // The inner packet is framed with its own CRC and escaped, then carried as the data of an
    // outer request that slipRequest frames again.
    const tBytes inner = nTestSlip::escaped(nTestSlip::rawPacket(0, cmd, data, referenceCrc(data)));
    const tAnswerFrame outer = direct(9, inner);
    tAnswerFrame answer;
    // The outer answer must be a whole command-9 answer whose status word is 0 and which holds at
    // least 10 more bytes: two frame ends plus the 8 header bytes read below.
    if (!outer.whole || outer.cmd != 9 || outer.data.size() < 4 + 10 || le32(outer.data, 0) != 0) {
      ADD_FAILURE() << "no forwarded answer to command " << int(cmd);
      return answer;
    }
    // raw is the device's frame after the host's status word: raw[0] and the last byte are frame
    // ends, raw[1] direction, raw[2] command, raw[3..4] length, raw[5..8] CRC, data from raw[9].
    const tBytes raw(outer.data.begin() + 4, outer.data.end());
    EXPECT_EQ(raw.front(), 0xC0);
    EXPECT_EQ(raw.back(), 0xC0);
    answer.dir = raw[1];
    answer.cmd = raw[2];
    answer.data.assign(raw.begin() + 9, raw.end() - 1);
    // The length field is read low byte first; a 4-byte status answer has a 14-byte raw frame with
    // length 4, and whole also needs the CRC over the data to match.
    answer.whole = answer.data.size() == size_t(raw[3] | raw[4] << 8) &&
                   le32(raw, 5) == referenceCrc(answer.data);
    return answer;
  }

  // The lambda captures this, so the tBootLine must outlive every tCall made from it; the
  // microcontroller test rebuilds its call each case because boot may be replaced.
  tCall call(bool forward) {
    return [this, forward](uint8_t cmd, const tBytes& data) {
      return forward ? forwarded(cmd, data) : direct(cmd, data);
    };
  }

  // The process answers "ok " and a JSON object; parse with exceptions off yields a discarded
  // value on bad text instead of throwing, and a bare prefix parses as an empty object.
  json state() {
    const std::string answer = m_devsim.command("state");
    EXPECT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
    return json::parse(answer.size() > 3 ? answer.substr(3) : "{}", nullptr, false);
  }

 private:
  // Not owned; tBootDevice or the test keeps the process alive.
  tDevsimProcess& m_devsim;
  tLine m_line;
};

// The status of a whole answer to `cmd`, or kNoStatus.
uint32_t status(const tCall& call, uint8_t cmd, const tBytes& data) {
  // Sends the request through call, so the same check serves direct and forwarded requests.
  const tAnswerFrame answer = call(cmd, data);
  // A status counts only from a whole frame with direction byte 1, the same command and at least
  // four data bytes.
  if (!answer.whole || answer.dir != 1 || answer.cmd != cmd || answer.data.size() < 4) {
    return kNoStatus;
  }
  return le32(answer.data, 0);
}

// The statuses of a component's whole command sequence, last command last.
std::vector<uint32_t> programUc(const tCall& call, const tBlock& block) {
  // Begin with param[0], one request per whole chunk with its index word in front, then an empty
  // end; kDeviceUc gives five statuses.
  std::vector<uint32_t> statuses = {status(call, 48, words({block.param[0]}))};
  for (size_t i = 0; i < block.chunkCount(); ++i) {
    statuses.push_back(status(call, 49, concat(words({uint32_t(i)}), block.chunkAt(i))));
  }
  statuses.push_back(status(call, 50, {}));
  return statuses;
}

// Appends the head's status and one per chunk to statuses, so programWifi can collect a whole run
// in one vector.
void sendPartition(const tCall& call, const tBlock& block, std::vector<uint32_t>& statuses) {
  // Flash word 1 for type-3 blocks and 0 for the RAM types 1 and 2.
  const uint32_t flash = block.type == 3 ? 1 : 0;
  // The head is 32 bytes: the flash word, param[2], param[1], param[0], then the 16-byte parameter
  // block; param[3] is kept for the finish.
  statuses.push_back(status(call, 17, concat(words({flash, block.param[2], block.param[1],
                                                    block.param[0]}),
                                             block.paramBlock)));
  for (size_t i = 0; i < block.chunkCount(); ++i) {
    statuses.push_back(status(call, 18, concat(words({uint32_t(i)}), block.chunkAt(i))));
  }
}

// Begin, both RAM partitions, a finish with kWifiRamData's param[3], the given flash partitions,
// then a finish with flashFinish; with both flash blocks that is 20 statuses.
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

// Command 33 names the memory, the phase and the pages, then each chunk goes as command 34 with
// its index word.
void fpgaPass(const tCall& call, const tBlock& block, uint32_t memory, uint32_t phase,
              std::vector<uint32_t>& statuses) {
  statuses.push_back(status(call, 33, words({memory, phase, block.param[0] / kFpgaPageSize})));
  for (size_t i = 0; i < block.chunkCount(); ++i) {
    statuses.push_back(status(call, 34, concat(words({uint32_t(i)}), block.chunkAt(i))));
  }
}

// Begin, NVCM0 in phase 1, the usercode, NVCM0 in phase 0, NVCM1 in both phases when given, then
// command 36; nullptr leaves NVCM1 out, which passes only when the container's NVCM1 has no page.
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
  // An ASSERT in a void function returns early, so an empty vector stops here instead of reading
  // back().
  ASSERT_FALSE(statuses.empty());
  // Stops before the last status, which is checked against last; the streamed index is the
  // request's position in the sequence.
  for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], 0u) << "request " << i;
  EXPECT_EQ(statuses.back(), last);
}

// A device with a container to check against, its state file beside it.
struct tBootDevice {
  // Declared before devsim, so it is destroyed after the process and the files stay while it runs.
  nTestFiles::tTempDir dir;
  std::unique_ptr<tDevsimProcess> devsim;

  // The container is written as update.kfw and the file options are appended after the caller's
  // own.
  tBootDevice(const tContainer& container, std::vector<std::string> options) {
    const std::string kfw = dir.write("update.kfw", container.bytes()).string();
    options.insert(options.end(), {"--kfw", kfw, "--state", (dir / "state.json").string()});
    devsim = std::make_unique<tDevsimProcess>(options);
  }
  // Parsing without exceptions, a half-written or absent file does not throw here.
  json stateFile() const {
    return json::parse(nTestFiles::readFile(dir / "state.json"), nullptr, false);
  }
};

// Every block type appears once except type 3, which comes twice for the two flash partitions.
tContainer fullContainer() {
  tContainer container;
  container.blocks = {kHostUc,     kDeviceUc, kWifiRam, kWifiRamData, kWifiFlashA,
                      kWifiFlashB, kNvcm0,    kNvcm1,   kUsercode};
  return container;
}

TEST(DevsimBoot, DirectUpdateOfEveryComponentEndsRunningTheNewVersions) {
  const tContainer container = fullContainer();
  // These are the versions hello must report before the update.
  tBootDevice device(container, {"--firmware", "20100003", "--fpga-version", "10101:old FPGA"});
  ASSERT_TRUE(device.devsim->started());
  tBootLine boot(*device.devsim);
  boot.enter();
  const tCall call = boot.call(false);

  const tAnswerFrame hello = call(0, {});
  ASSERT_TRUE(hello.whole);
  // A status word then 80 bytes; offsets below count from the end of the status word: 28
  // microcontroller, 44 FPGA, 48 FPGA text, 60 WIFI, 76 the host flag.
  ASSERT_EQ(hello.data.size(), 84u);
  EXPECT_EQ(le32(hello.data, 0), 0u);
  EXPECT_EQ(le32(hello.data, 4 + 28), 20100003u);  // the firmware the AT side names
  EXPECT_EQ(le32(hello.data, 4 + 44), 10101u);
  // The text is read as a C string, so it ends at the first zero byte inside the answer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&hello.data[4 + 48])), "old FPGA");
  EXPECT_EQ(le32(hello.data, 4 + 76), 0u);

  // The IV goes before any component, as an updater sends it.
  EXPECT_EQ(status(call, 1, container.iv), 0u);
  expectStatuses(programUc(call, kDeviceUc), 0);
  expectStatuses(programWifi(call, {kWifiFlashA, kWifiFlashB}, kWifiFlashB.param[3]), 0);
  expectStatuses(programFpga(call, kNvcm0, &kNvcm1), 0);

  const json state = boot.state();
  EXPECT_EQ(state["components"]["uc"]["state"], "done");
  EXPECT_EQ(state["components"]["uc"]["chunks"], 3);
  EXPECT_EQ(state["components"]["uc"]["bytes"], 768);
  EXPECT_EQ(state["components"]["uc"]["matches"], true);
  // Two RAM and two flash partitions.
  EXPECT_EQ(state["components"]["wifi"]["partitions"].size(), 4u);
  EXPECT_EQ(state["components"]["wifi"]["finishes"],
            json::array({kWifiRamData.param[3], kWifiFlashB.param[3]}));
  EXPECT_EQ(state["components"]["wifi"]["matches"], true);
  EXPECT_EQ(state["components"]["fpga"]["nvcm1"]["verified"], 2);
  EXPECT_EQ(state["components"]["fpga"]["matches"], true);
  EXPECT_EQ(state["iv_matches"]["device"], true);
  // No faults were set, so no request was repeated.
  EXPECT_EQ(state["retries_total"], 0);

  // Unlocked, it runs what it was given.
  EXPECT_EQ(boot.line().query("AT+LOCK=0"), "AT+OK");
  // Once unlocked the firmware version reads container.uc, not the 20100003 given at start.
  EXPECT_EQ(boot.line().query("AT+FIRMWARE_VERSION?"), "AT+FIRMWARE_VERSION=30000001");
  // The state file is written by the process on its own, so the test polls until it shows run
  // mode.
  EXPECT_TRUE(waitUntil([&] { return device.stateFile().value("mode", "") == "run"; }));
  const json final = device.stateFile();
  EXPECT_EQ(final["versions"]["uc"], json({{"version", container.uc}, {"text", "new uC"}}));
  EXPECT_EQ(final["versions"]["wifi"], json({{"version", container.wifi}, {"text", "new WIFI"}}));
  EXPECT_EQ(final["versions"]["fpga"], json({{"version", container.fpga}, {"text", "new FPGA"}}));
  EXPECT_EQ(final["valid"]["uc"], true);
  EXPECT_EQ(final["locked"], false);

  // The next hello tells the new versions.
  boot.enter();
  // The same call works after enter() since it captures the boot line, not a session.
  const tAnswerFrame again = call(0, {});
  ASSERT_TRUE(again.whole);
  EXPECT_EQ(le32(again.data, 4 + 28), container.uc);
  EXPECT_EQ(le32(again.data, 4 + 60), container.wifi);
  // Components start empty after re-entering, so nothing of the earlier programming is carried
  // over.
  EXPECT_EQ(boot.state()["components"], json::object());  // a new session
}

TEST(DevsimBoot, MicrocontrollerImageUnlikeTheContainerFailsAndCannotRun) {
  // Each case sends an IV, a begin parameter and chunks, and names the status the end must give.
  struct Case {
    const char* name;
    tBytes iv;
    uint32_t param;
    std::vector<tBytes> chunks;
    uint32_t endStatus;
  };
  tContainer container;
  container.blocks = {kDeviceUc};
  // Only the lowest bit of one byte of chunk 1 differs from the container.
  tBytes changed = kDeviceUc.chunkAt(1);
  changed[7] ^= 0x01;
  // Every case but the last ends with 5; the last matches and ends the loop through break.
  const Case kCases[] = {
      {"another IV", pattern(16, 99), 0x1234, {kDeviceUc.chunkAt(0), kDeviceUc.chunkAt(1),
                                               kDeviceUc.chunkAt(2)}, 5},
      {"another parameter", container.iv, 0x1235, {kDeviceUc.chunkAt(0), kDeviceUc.chunkAt(1),
                                                   kDeviceUc.chunkAt(2)}, 5},
      {"a changed byte", container.iv, 0x1234, {kDeviceUc.chunkAt(0), changed,
                                                kDeviceUc.chunkAt(2)}, 5},
      {"the last chunk missing", container.iv, 0x1234, {kDeviceUc.chunkAt(0),
                                                        kDeviceUc.chunkAt(1)}, 5},
      {"the partial tail sent too", container.iv, 0x1234,
       {kDeviceUc.chunkAt(0), kDeviceUc.chunkAt(1), kDeviceUc.chunkAt(2),
        tBytes(kDeviceUc.data.begin() + 768, kDeviceUc.data.end())}, 5},
      {"as the container", container.iv, 0x1234, {kDeviceUc.chunkAt(0), kDeviceUc.chunkAt(1),
                                                  kDeviceUc.chunkAt(2)}, 0},
  };
  // No version options, so the microcontroller version before any success is 20100003.
  tBootDevice device(container, {});
  ASSERT_TRUE(device.devsim->started());
  // Held by pointer so the line can be closed before the replug and opened again after.
  auto boot = std::make_unique<tBootLine>(*device.devsim);
  boot->enter();
  // Only the first failing case is replugged; later ones just restart.
  bool first = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const tCall call = boot->call(false);
    EXPECT_EQ(status(call, 1, c.iv), 0u);
    EXPECT_EQ(status(call, 48, words({c.param})), 0u);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // Every chunk is answered 0, even the changed one and the 232-byte tail; the mismatch shows
      // only at the end.
      EXPECT_EQ(status(call, 49, concat(words({uint32_t(i)}), c.chunks[i])), 0u);
    }
    EXPECT_EQ(status(call, 50, {}), c.endStatus);
    const json state = boot->state();
    const bool ok = c.endStatus == 0;
    EXPECT_EQ(state["components"]["uc"]["state"], ok ? "done" : "failed");
    EXPECT_EQ(state["components"]["uc"]["matches"], ok);
    EXPECT_EQ(state["valid"]["uc"], ok);
    // A failed image keeps the old version in state.
    EXPECT_EQ(state["versions"]["uc"]["version"], ok ? container.uc : 20100003u);
    if (ok) break;
    // An erased image cannot run: unlocking and even a power cycle end in the bootloader.
    EXPECT_EQ(boot->line().query("AT+LOCK=0"), "AT+ERROR");
    EXPECT_EQ(boot->line().query("AT+BOOT?"), "AT+BOOT=1");
    if (first) {
      first = false;
      // The old line is closed before the replug so the new tBootLine gets a fresh link.
      boot.reset();
      EXPECT_EQ(device.devsim->command("replug"), "ok");
      EXPECT_EQ(device.devsim->status("mode"), "boot");
      boot = std::make_unique<tBootLine>(*device.devsim);
      EXPECT_EQ(boot->line().query("AT+BOOT?"), "AT+BOOT=1");
    }
    // A fresh session before the next case, which sends its own IV again.
    boot->restart();
  }
  // After the matching image, unlocking is accepted.
  EXPECT_EQ(boot->line().query("AT+LOCK=0"), "AT+OK");
  EXPECT_EQ(boot->line().query("AT+CONFIG?"), "AT+CONFIG=0");
}

TEST(DevsimBoot, RefusesProgrammingOutOfOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint8_t, tBytes>> requests;
    std::vector<uint32_t> statuses;
  };
  const tBytes chunk = pattern(8, 1);
  // 2 answers a request that comes out of order or with no host, 1 one whose data is short;
  // resending chunk 0 with other bytes is still answered 0.
  const Case kCases[] = {
      {"image data before its begin", {{49, concat(words({0}), chunk)}}, {2}},
      {"image end before its begin", {{50, {}}}, {2}},
      {"a chunk skipped", {{48, words({1})}, {49, concat(words({1}), chunk)}}, {0, 2}},
      {"a chunk again", {{48, words({1})}, {49, concat(words({0}), chunk)},
                         {49, concat(words({0}), pattern(8, 2))}}, {0, 0, 0}},
      {"begin without its parameter", {{48, {}}}, {1}},
      {"IV too short", {{1, pattern(15, 1)}}, {1}},
      {"partition before the module's begin", {{17, tBytes(32, 0)}}, {2}},
      {"partition head too short", {{16, {}}, {17, tBytes(31, 0)}}, {0, 1}},
      {"finish without a partition", {{16, {}}, {19, words({0})}}, {0, 2}},
      {"verify of an unwritten memory", {{32, {}}, {33, words({1, 0, 2})}}, {0, 2}},
      {"no such memory", {{32, {}}, {33, words({2, 1, 2})}}, {0, 2}},
      {"FPGA data before a pass", {{32, {}}, {34, concat(words({0}), chunk)}}, {0, 2}},
      {"device boot on a bootloader without a host", {{8, words({1})}}, {2}},
      {"forwarding without a host", {{9, {0xC0, 0xC0}}}, {2}},
      {"unknown command", {{77, {}}}, {2}},
  };
  // Started in boot mode with no container, so only order and size are checked.
  tDevsimProcess devsim({"--mode", "boot"});
  ASSERT_TRUE(devsim.started());
  tBootLine boot(devsim);
  // Locked once; restart() then gives each case a fresh session so no case leaves state for the
  // next.
  EXPECT_EQ(boot.line().query("AT+LOCK=1"), "AT+OK");
  const tCall call = boot.call(false);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    boot.restart();
    std::vector<uint32_t> statuses;
    // One status per request, kept in order for a single vector comparison.
    for (const auto& [cmd, data] : c.requests) statuses.push_back(status(call, cmd, data));
    EXPECT_EQ(statuses, c.statuses);
  }
}

TEST(DevsimBoot, WifiAndFpgaChecksFollowTheContainer) {
  struct Case {
    const char* name;
    uint32_t nvcm1Bytes;  // param0 of the container's NVCM1 block
    std::function<std::vector<uint32_t>(const tCall&)> program;
    const char* component;
    uint32_t last;
    const char* state;
  };
  // A nonzero last leaves the version at 10203 and the component failed, except the verify case
  // that never reaches its end and stays begun.
  const Case kCases[] = {
      {"WIFI finished with the first flash block's word", 32,
       [](const tCall& call) {
         // Finishing flash with kWifiFlashA's word fails with 5.
         return programWifi(call, {kWifiFlashA, kWifiFlashB}, kWifiFlashA.param[3]);
       },
       "wifi", 5, "failed"},
      {"WIFI without its second flash partition", 32,
       [](const tCall& call) { return programWifi(call, {kWifiFlashA}, kWifiFlashB.param[3]); },
       "wifi", 5, "failed"},
      {"FPGA whose NVCM1 has no page", 15,
       [](const tCall& call) { return programFpga(call, kNvcm0, nullptr); }, "fpga", 0, "done"},
      {"FPGA writing an NVCM1 that has no page", 0,
       [](const tCall& call) { return programFpga(call, kNvcm0, &kNvcm1); }, "fpga", 5,
       "failed"},
      {"FPGA without NVCM1 where it has pages", 32,
       [](const tCall& call) { return programFpga(call, kNvcm0, nullptr); }, "fpga", 5,
       "failed"},
      {"FPGA verify reading back another chunk", 32,
       [](const tCall& call) {
         // Writes NVCM0, then verifies it sending chunk 1 at index 0, without an end command.
         std::vector<uint32_t> statuses = {status(call, 32, {})};
         fpgaPass(call, kNvcm0, 0, 1, statuses);
         statuses.push_back(status(call, 33, words({0, 0, kNvcm0.param[0] / kFpgaPageSize})));
         statuses.push_back(status(call, 34, concat(words({0}), kNvcm0.chunkAt(1))));
         return statuses;
       },
       "fpga", 5, "begun"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tContainer container = fullContainer();
    for (auto& block : container.blocks) {
      // Only the NVCM1 block changes: 15 bytes give 0 pages, so leaving NVCM1 out passes, while 0
      // bytes with NVCM1 written fails.
      if (block.type == 5) block.param[0] = c.nvcm1Bytes;
    }
    // Started in boot mode, so no AT handshake is needed before the IV.
    tBootDevice device(container, {"--mode", "boot"});
    ASSERT_TRUE(device.devsim->started());
    tBootLine boot(*device.devsim);
    const tCall call = boot.call(false);
    EXPECT_EQ(status(call, 1, container.iv), 0u);
    expectStatuses(c.program(call), c.last);
    const json state = boot.state();
    const bool isWifi = std::string(c.component) == "wifi";
    // 10203 is the version this device reports for both WIFI and FPGA when not updated.
    EXPECT_EQ(state["versions"][c.component]["version"],
              c.last != 0 ? 10203u : isWifi ? container.wifi : container.fpga);
    EXPECT_EQ(state["components"][c.component]["state"], c.state);
  }
}

TEST(DevsimBoot, HostBootloaderForwardsToTheDeviceBehindIt) {
  const tContainer container = fullContainer();
  // A host bootloader reporting 777, with the device behind it.
  tBootDevice device(container, {"--host", "--host-version", "777:old host"});
  ASSERT_TRUE(device.devsim->started());
  tBootLine boot(*device.devsim);
  boot.enter();
  // Both calls share one line; the second wraps each request in command 9.
  const tCall host = boot.call(false);
  const tCall forwarded = boot.call(true);

  const tAnswerFrame hostHello = host(0, {});
  ASSERT_TRUE(hostHello.whole);
  EXPECT_EQ(le32(hostHello.data, 4 + 28), 777u);
  EXPECT_EQ(le32(hostHello.data, 4 + 76), 1u);  // a device behind it
  // Nothing to forward to before the device's bootloader runs; no WIFI on the host.
  const tBytes innerHello = nTestSlip::escaped(nTestSlip::rawPacket(0, 0, {}, 0));
  // 2 since the device's bootloader is not started yet.
  EXPECT_EQ(status(host, 9, innerHello), 2u);
  // The host refuses a WIFI begin with 2.
  EXPECT_EQ(status(host, 16, {}), 2u);

  EXPECT_EQ(status(host, 1, container.iv), 0u);
  expectStatuses(programUc(host, kHostUc), 0);
  // Command 8 with 1 starts the device's bootloader, so forwarding works from here.
  EXPECT_EQ(status(host, 8, words({1})), 0u);
  EXPECT_EQ(boot.state()["device_bootloader"], true);

  const tAnswerFrame deviceHello = forwarded(0, {});
  ASSERT_TRUE(deviceHello.whole);
  EXPECT_EQ(deviceHello.dir, 1);
  // The device behind the host reports the default firmware and a zero host flag.
  EXPECT_EQ(le32(deviceHello.data, 4 + 28), 20100003u);
  EXPECT_EQ(le32(deviceHello.data, 4 + 76), 0u);
  // A damaged inner packet: the host delivers, the device finds it malformed.
  const tBytes spoiled = nTestSlip::escaped(nTestSlip::rawPacket(0, 1, container.iv, 0x1111));
  const tAnswerFrame wrapper = boot.direct(9, spoiled);
  ASSERT_TRUE(wrapper.whole);
  // The host's own status is 0 because it delivered the packet.
  EXPECT_EQ(le32(wrapper.data, 0), 0u);
  // The device's status follows the host's status word and the 9 header bytes of its frame.
  EXPECT_EQ(le32(wrapper.data, 4 + 9), 3u);  // the device's status inside

  EXPECT_EQ(status(forwarded, 1, container.iv), 0u);
  expectStatuses(programUc(forwarded, kDeviceUc), 0);
  expectStatuses(programWifi(forwarded, {kWifiFlashA, kWifiFlashB}, kWifiFlashB.param[3]), 0);
  expectStatuses(programFpga(forwarded, kNvcm0, &kNvcm1), 0);
  // Command 8 with 0 ends the device's bootloader, as the final state shows.
  EXPECT_EQ(status(host, 8, words({0})), 0u);
  EXPECT_EQ(boot.line().query("AT+LOCK=0"), "AT+OK");

  EXPECT_TRUE(waitUntil([&] { return device.stateFile().value("mode", "") == "run"; }));
  const json state = device.stateFile();
  EXPECT_EQ(state["device_bootloader"], false);
  for (const char* component : {"host", "uc", "wifi", "fpga"}) {
    EXPECT_EQ(state["components"][component]["matches"], true) << component;
  }
  EXPECT_EQ(state["versions"]["host"]["version"], container.host);
  EXPECT_EQ(state["versions"]["uc"]["version"], container.uc);
  EXPECT_EQ(state["iv_matches"], json({{"host", true}, {"device", true}}));
  // Counts the one spoiled inner packet.
  EXPECT_EQ(state["malformed"], 1);
  EXPECT_EQ(state["requests"]["49"], 6);  // three chunks to each microcontroller
}

// What came from the line up to the marker answer "AT+BOOT=1", which is consumed.
std::string receivedBeforeMarker(tLine& line) {
  // In boot mode this query is answered AT+BOOT=1, which bounds whatever came before.
  line.sendLine("AT+BOOT?");
  const std::string marker = "AT+BOOT=1\r\n";
  EXPECT_TRUE(line.receiveUntil(
      [&](const std::string& r) { return r.find(marker) != std::string::npos; }));
  const std::string received = line.received();
  // Everything before the marker, including a cut frame or nothing at all.
  const std::string before = received.substr(0, received.find(marker));
  // Input is dropped so the next read starts after the marker.
  line.discardInput();
  return before;
}

TEST(DevsimBoot, FaultsSpoilTheAnswersOfOneCommand) {
  enum class tSeen { kWhole, kSpoiled, kCut, kNothing };
  struct Case {
    const char* rule;
    tSeen seen;
    uint32_t status;  // of a whole answer
    bool done;        // the IV was taken
  };
  // silence and a refusing status leave the IV untaken; delay, badcrc and cut carry it out though
  // the answer suffers.
  const Case kCases[] = {
      {"1 silence", tSeen::kNothing, 0, false},
      {"1 delay 200", tSeen::kWhole, 0, true},
      {"1 status 1", tSeen::kWhole, 1, false},
      {"1 status 3", tSeen::kWhole, 3, false},
      {"1 status 7", tSeen::kWhole, 7, false},
      {"1 badcrc", tSeen::kSpoiled, 0, true},
      {"1 cut", tSeen::kCut, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    tDevsimProcess devsim({"--mode", "boot", "--fault", c.rule});
    ASSERT_TRUE(devsim.started());
    tBootLine boot(devsim);
    // The request is sent raw so the answer can be read as a frame or as bytes.
    boot.line().send(slipRequest(1, pattern(16, 1)));
    if (c.seen == tSeen::kWhole || c.seen == tSeen::kSpoiled) {
      const tAnswerFrame answer = boot.line().nextFrame();
      EXPECT_EQ(answer.cmd, 1);
      EXPECT_EQ(answer.whole, c.seen == tSeen::kWhole);
      ASSERT_GE(answer.data.size(), 4u);
      EXPECT_EQ(le32(answer.data, 0), c.status);
    } else {
      // No frame end would come, so the AT marker bounds what to look at.
      const std::string before = receivedBeforeMarker(boot.line());
      if (c.seen == tSeen::kNothing) {
        EXPECT_EQ(before, "");
      } else {
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(before[0], '\xC0');
        // A cut answer starts a frame and never closes it.
        EXPECT_EQ(before.find('\xC0', 1), std::string::npos);  // never closed
      }
    }
    const json state = boot.state();
    // Shows whether the IV was carried out despite the fault.
    EXPECT_EQ(state["iv"].contains("device"), c.done);
    EXPECT_EQ(state["faults_applied"], 1);
    const auto lines = transcriptLines(devsim);
    // The transcript records the fault under its command key "1".
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const json& entry) {
      return entry.value("event", "") == "fault" && entry.value("key", "") == "1";
    }));
  }
}

TEST(DevsimBoot, ResendsAreAnsweredAgainButCarriedOutOnce) {
  // The badcrc spoils the first answer to 17; two refusals of 49 follow, and skip 3 lets three 49s
  // pass before the fourth is refused with 7.
  tDevsimProcess devsim({"--mode", "boot", "--fault", "17 badcrc times 1", "--fault",
                         "49 status 1 times 2", "--fault", "49 status 7 skip 3 times 1"});
  ASSERT_TRUE(devsim.started());
  tBootLine boot(devsim);
  const tCall call = boot.call(false);

  // A lost answer: the resend gets the answer, the partition is begun once.
  EXPECT_EQ(status(call, 16, {}), 0u);
  const tBytes head = concat(words({0, 1, 2, 3}), tBytes(16, 0));
  // The answer is spoiled, so status() gives kNoStatus while the partition is begun.
  EXPECT_EQ(status(call, 17, head), kNoStatus);
  // The resend is answered 0 and the partition count stays at one.
  EXPECT_EQ(status(call, 17, head), 0u);
  EXPECT_EQ(boot.state()["components"]["wifi"]["partitions"].size(), 1u);

  // Refused twice, taken the third time; then the fourth occurrence refused once more.
  EXPECT_EQ(status(call, 48, words({5})), 0u);
  const tBytes chunk0 = concat(words({0}), pattern(8, 1));
  const tBytes chunk1 = concat(words({1}), pattern(8, 2));
  EXPECT_EQ(status(call, 49, chunk0), 1u);
  EXPECT_EQ(status(call, 49, chunk0), 1u);
  // The third 49 is the first the refusals leave alone, and chunk 0 is taken.
  EXPECT_EQ(status(call, 49, chunk0), 0u);
  // The fourth 49, after three skipped, meets the 7 rule.
  EXPECT_EQ(status(call, 49, chunk1), 7u);
  EXPECT_EQ(status(call, 49, chunk1), 0u);
  EXPECT_EQ(status(call, 49, chunk1), 0u);  // an answer lost on its way: given again

  const json state = boot.state();
  // Six chunk requests, but only two distinct chunks were carried out.
  EXPECT_EQ(state["components"]["uc"]["chunks"], 2);
  EXPECT_EQ(state["requests"]["49"], 6);
  // Chunk 0 and chunk 1 were each repeated twice, giving 4 for 49, plus the one resend of 17.
  EXPECT_EQ(state["retries"], json({{"17", 1}, {"49", 4}}));
  EXPECT_EQ(state["retries_total"], 5);
  // One badcrc, two refusals with 1 and one with 7.
  EXPECT_EQ(state["faults_applied"], 4);
}

// A duplicated answer goes out twice. A late one keeps the device busy: what comes meanwhile
// (here another request, or another AT line) is answered only after it, as a device that
// takes one thing at a time would.
TEST(DevsimBoot, DuplicatedAndLateAnswers) {
  struct Case {
    const char* rule;
    std::vector<uint8_t> answered;  // the commands of the frames that come back, in order
    bool heldBack;                  // the hello was taken only once the IV's answer was out
  };
  // dup answers the IV twice before the hello; late holds the hello until the IV's answer is out;
  // delay does not.
  const Case kCases[] = {
      {"1 dup", {1, 1, 0}, false},
      {"1 late", {1, 0}, true},
      {"1 delay 300", {1, 0}, false},  // a delayed answer keeps the device free
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    tDevsimProcess devsim({"--mode", "boot", "--fault", c.rule});
    ASSERT_TRUE(devsim.started());
    tBootLine boot(devsim);
    // Both requests go in one write, so the device has the hello waiting while the IV's answer is
    // due.
    boot.line().send(slipRequest(1, pattern(16, 1)) + slipRequest(0, {}));
    for (const uint8_t cmd : c.answered) {
      const tAnswerFrame answer = boot.line().nextFrame();
      EXPECT_EQ(answer.cmd, cmd);
      EXPECT_TRUE(answer.whole);
    }
    // Each request is carried out once, even when its answer is sent twice.
    EXPECT_EQ(boot.state()["requests"], json({{"0", 1}, {"1", 1}}));
    const auto lines = transcriptLines(devsim);
    // Index of the first matching transcript line, or the line count when none matches.
    const auto first = [&](const std::function<bool(const json&)>& match) {
      return std::find_if(lines.begin(), lines.end(), match) - lines.begin();
    };
    const auto helloTaken = first([](const json& e) {
      return e.value("event", "") == "request" && e.value("cmd", -1) == 0;
    });
    const auto answerSent = first([](const json& e) { return e.value("dir", "") == "tx"; });
    // For late, the hello is taken only after the first sent answer.
    EXPECT_EQ(helloTaken > answerSent, c.heldBack);
  }
  // The AT+LOCK=1 answer comes after the faulted one in both, duplicated or late.
  const std::pair<const char*, std::vector<std::string>> kAtCases[] = {
      {"AT+BOOT? dup", {"AT+BOOT=1", "AT+BOOT=1"}},
      {"AT+BOOT? late", {"AT+BOOT=1"}},
  };
  for (const auto& [rule, before] : kAtCases) {
    SCOPED_TRACE(rule);
    tDevsimProcess devsim({"--mode", "boot", "--fault", rule});
    ASSERT_TRUE(devsim.started());
    tLine line(devsim.link());
    line.send("AT+BOOT?\r\nAT+LOCK=1\r\n");
    // The lines before AT+OK show how many AT+BOOT=1 answers came and that the late one was not
    // overtaken.
    EXPECT_EQ(line.linesUntil("AT+OK"), before);
  }
}

TEST(DevsimBoot, HandshakeFaultsOnAtCommands) {
  struct Case {
    const char* rule;
    const char* mode;
    std::vector<std::pair<const char*, const char*>> exchange;  // sent, first line back
  };
  // noreboot answers AT+OK but stays in its mode, answer replaces the reply, silence drops it and
  // delay still applies the setting; the last exchange reads the unasked AT+BOOTLOADER_START after
  // the reboot.
  const Case kCases[] = {
      {"AT+REBOOT_BOOTLOADER noreboot", "run",
       {{"AT+REBOOT_BOOTLOADER", "AT+OK"}, {"AT+BOOT?", "AT+BOOT=0"}}},
      {"AT+CONFIG? answer AT+CONFIG=0", "run",
       {{"AT+CONFIG=1", "AT+OK"}, {"AT+CONFIG?", "AT+CONFIG=0"}, {"AT+CONFIG?", "AT+CONFIG=0"},
        {"AT+BOOT?", "AT+BOOT=0"}}},
      {"AT+BOOT? silence", "run", {{"AT+BOOT?", nullptr}, {"AT+CONFIG?", "AT+CONFIG=0"}}},
      {"AT+CONFIG=1 delay 300", "run", {{"AT+CONFIG=1", "AT+OK"}, {"AT+CONFIG?", "AT+CONFIG=1"}}},
      {"AT+LOCK=0 noreboot", "boot", {{"AT+LOCK=0", "AT+OK"}, {"AT+BOOT?", "AT+BOOT=1"}}},
      {"AT+LOCK=0 answer AT+ERROR", "boot",
       {{"AT+LOCK=0", "AT+ERROR"}, {"AT+BOOT?", "AT+BOOT=1"}}},
      // No fault: the configuration detour of an updater that lost the bootloader.
      {"AT+NOTHING silence", "boot",
       {{"AT+CONFIG?", "AT+CONFIG=0"}, {"AT+BOOT?", "AT+BOOT=1"}, {"AT+LOCK=0", "AT+OK"},
        {"AT+CONFIG=1", "AT+OK"}, {"AT+REBOOT_BOOTLOADER", "AT+OK"},
        {"AT+BOOT?", "AT+BOOTLOADER_START"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule);
    tDevsimProcess devsim({"--mode", c.mode, "--fault", c.rule});
    ASSERT_TRUE(devsim.started());
    tLine line(devsim.link());
    for (const auto& [sent, answer] : c.exchange) {
      SCOPED_TRACE(sent);
      if (answer == nullptr) {
        line.sendLine(sent);  // the next answer comes first if this one gets none
      } else {
        EXPECT_EQ(line.query(sent), answer);
      }
    }
  }
}

TEST(DevsimBoot, RefusesBadRulesAndContainers) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  // Each rule is refused with an answer starting "error:".
  for (const char* rule : {"300 silence", "49", "49 sleep", "49 dup 3", "49 late 1500", "AT+BOOT? status 1", "49 answer X",
                           "48 noreboot", "AT+BOOT? noreboot", "BOOT? silence", "49 cut times",
                           "49 cut times many", "49 delay 70000", "49 cut often 3"}) {
    SCOPED_TRACE(rule);
    EXPECT_EQ(devsim.command(std::string("fault ") + rule).compare(0, 6, "error:"), 0);
  }
  // skip and times together form a rule that is accepted.
  EXPECT_EQ(devsim.command("fault 49 cut skip 2 times 3"), "ok");
  // Clears the rule just set.
  EXPECT_EQ(devsim.command("fault clear"), "ok");

  nTestFiles::tTempDir dir;
  tContainer container;
  container.blocks = {kDeviceUc};
  const std::string whole = container.bytes();
  // One byte short of the whole container.
  const std::string truncated = dir.write("truncated.kfw", whole.substr(0, whole.size() - 1));
  // Only the first 90 bytes.
  const std::string header = dir.write("header.kfw", whole.substr(0, 90));
  // The first byte replaced by 3, the rest unchanged.
  const std::string format3 = dir.write("format3.kfw", "\x03" + whole.substr(1));
  // Every one of these command lines must make the process exit with a nonzero code.
  const std::vector<std::vector<std::string>> kCommandLines = {
      {"--kfw", truncated},
      {"--kfw", header},
      {"--kfw", format3},
      {"--kfw", (dir / "missing.kfw").string()},
      {"--fault", "49 bogus"},
      {"--uc-version", "1:twelve chars"},
      {"--fpga-version", "x"},
      {"--host-flag", "-1"},
  };
  for (const auto& options : kCommandLines) {
    // The last option names the case, being the argument that is refused.
    SCOPED_TRACE(options.back());
    tDevsimProcess refused(options);
    // The process exits on its own; stop() then gives its exit code.
    EXPECT_TRUE(waitUntil([&] { return refused.exited(); }));
    EXPECT_NE(refused.stop(), 0);
  }
}

TEST(DevsimBoot, LogLinesGoBeforeTheAnswers) {
  tDevsimProcess devsim({"--mode", "boot", "--boot-log"});
  ASSERT_TRUE(devsim.started());
  tLine line(devsim.link());
  line.send(slipRequest(0, {}));
  // With --boot-log, a text line goes out before the answer frame.
  EXPECT_EQ(line.nextLine(), "Lcmd 0 status 0: device bootloader's hello");
  EXPECT_TRUE(line.nextFrame().whole);
  // Switched off through the control command, log lines stop.
  EXPECT_EQ(devsim.command("bootlog off"), "ok");
  line.send(slipRequest(1, pattern(16, 1)));
  const tAnswerFrame answer = line.nextFrame();
  EXPECT_TRUE(answer.whole);
  // Nothing beyond the answer frame came, so no log line was sent.
  EXPECT_EQ(line.received(), "");
}

}  // namespace
