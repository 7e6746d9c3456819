// Component programming through the whole updater against a device in memory: the command
// sequence, the payloads and the progress of the microcontroller, WIFI module and FPGA
// senders, directly and behind a host bootloader.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "kfw_build.h"
#include "proto/fake_bootloader.h"
#include "proto/updater_lib.h"

namespace {

using nTestBoot::tBytes;
using nTestBoot::tFakeDevice;
using nTestBoot::tRequest;
using nTestBoot::tUpdaterRun;
using nTestSlip::le32;

// Builds a block whose data is chunks*chunkSize pattern bytes and whose parameters derive from
// seed, so blocks with different seeds differ in both. For example, seed 3 gives param0 0x3000,
// param1 0x30, param2 3, param3 0x103 and a paramBlock counting up from 3.
_tKfwBuildBlock block(uint32_t type, uint32_t chunks, uint32_t chunkSize, uint32_t seed) {
  _tKfwBuildBlock b;
  b.type = type;
  b.chunkSize = chunkSize;
  // size_t{chunks} widens the count before the multiplication, so the product is computed in
  // size_t rather than uint32_t.
  b.data = kfwPatternData(size_t{chunks} * chunkSize, seed);
  b.param0 = 0x1000 * seed;
  b.param1 = 0x10 * seed;
  b.param2 = seed;
  b.param3 = 0x100 + seed;
  for (size_t i = 0; i < b.paramBlock.size(); ++i) b.paramBlock[i] = static_cast<uint8_t>(seed + i);
  return b;
}

// Wraps the blocks, in the order given, in a built container with product and hardware id 2.
tBytes containerOf(std::vector<_tKfwBuildBlock> const& blocks) {
  _tKfwBuildSpec spec;
  spec.productId = 2;
  spec.hardwareId = 2;
  spec.blocks = blocks;
  return kfwBuild(spec);
}

// The data command's payload: the index and the chunk.
tBytes dataPayload(_tKfwBuildBlock const& b, uint32_t index) {
  // The index goes first as 4 little-endian bytes, then bytes [index*chunkSize,
  // (index+1)*chunkSize) of the data; index 2 with 256-byte chunks covers bytes 512 to 767. The
  // index must be below data.size()/chunkSize.
  tBytes payload;
  nTestSlip::putLe32(payload, index);
  payload.insert(payload.end(), b.data.begin() + index * b.chunkSize,
                 b.data.begin() + (index + 1) * b.chunkSize);
  return payload;
}

// Each value is appended as 4 little-endian bytes, in the order given.
tBytes words(std::vector<uint32_t> const& values) {
  tBytes out;
  for (uint32_t value : values) nTestSlip::putLe32(out, value);
  return out;
}

// Drops the HELLO and IV requests, so the expected lists name only the component-programming
// commands.
std::vector<tRequest> programmingRequests(tFakeDevice const& device) {
  std::vector<tRequest> found;
  for (auto const& r : device.requests) {
    if (r.command != HELLO && r.command != IV) found.push_back(r);
  }
  return found;
}

void expectRequests(std::vector<tRequest> const& actual, std::vector<tRequest> const& expected) {
  // ASSERT stops the comparison on a length mismatch, before the loop could index past the shorter
  // list.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].command, expected[i].command);
    EXPECT_EQ(actual[i].data, expected[i].data);
  }
}

// A fake device that starts in boot mode.
tFakeDevice bootMode() {
  tFakeDevice device;
  device.mode = tFakeDevice::tMode::kBoot;
  return device;
}

TEST(UcSender, EveryChunkInOrderThenTheEnd) {
  const _tKfwBuildBlock image = block(kKfwBlockDevUc, 3, 256, 1);
  tFakeDevice device = bootMode();
  tUpdaterRun run(device);
  ASSERT_TRUE(run.run(kUpdaterOpAll, containerOf({image})));
  expectRequests(programmingRequests(device),
                 {{PC_SLIP_UC_PROGRAM_BEGIN, words({image.param0})},
                  {PC_SLIP_UC_PROGRAM_DATA, dataPayload(image, 0)},
                  {PC_SLIP_UC_PROGRAM_DATA, dataPayload(image, 1)},
                  {PC_SLIP_UC_PROGRAM_DATA, dataPayload(image, 2)},
                  {PC_SLIP_UC_PROGRAM_END, {}}});
  // Three chunks give integer percentages 33, 66 and 100 after each data request, after the 0 at
  // the start; the final 100 comes after the end of programming.
  EXPECT_EQ(run.progress, (std::vector<uint8_t>{0, 33, 66, 100, 100}));
}

TEST(UcSender, ImageWithAPartialChunkIsRefused) {
  _tKfwBuildBlock image = block(kKfwBlockDevUc, 3, 256, 1);
  // 1000 bytes is not a multiple of 256, so the image is refused before anything is written, as
  // the written count of 0 confirms.
  image.data.resize(1000);
  tFakeDevice device = bootMode();
  tUpdaterRun run(device);
  EXPECT_FALSE(run.run(kUpdaterOpAll, containerOf({image})));
  EXPECT_TRUE(run.logged("ERR: Block 0 (type 7, 1000 bytes) is not a whole number of 256-byte chunks"));
  EXPECT_EQ(run.written, 0u);
}

TEST(EspSender, RamPartitionsThenEveryFlashPartition) {
  const auto ram = block(kKfwBlockEspRam, 1, 32, 1);
  const auto ramData = block(kKfwBlockEspRamData, 2, 32, 2);
  const auto flashA = block(kKfwBlockEspFlash, 4, 32, 3);
  const auto flashB = block(kKfwBlockEspFlash, 6, 32, 4);
  // The PROGRAM_BEGIN payload is a flash flag, param2, param1 and param0 as words, followed by the
  // raw paramBlock bytes.
  const auto head = [](_tKfwBuildBlock const& b, uint32_t flash) {
    tBytes out = words({flash, b.param2, b.param1, b.param0});
    out.insert(out.end(), b.paramBlock.begin(), b.paramBlock.end());
    return out;
  };
  // Expected order: the RAM block, then the RAM-data block, then a finish carrying ramData.param3.
  // After that come flash A and flash B, closed by a finish carrying flashB.param3, which is the
  // param3 of the last block in each group.
  std::vector<tRequest> expected = {{ESP_BEGIN, {}}, {PROGRAM_BEGIN, head(ram, 0)}};
  expected.push_back({PROGRAM_DATA, dataPayload(ram, 0)});
  expected.push_back({PROGRAM_BEGIN, head(ramData, 0)});
  for (uint32_t i = 0; i < 2; ++i) expected.push_back({PROGRAM_DATA, dataPayload(ramData, i)});
  expected.push_back({PROGRAM_FINISH, words({ramData.param3})});
  expected.push_back({PROGRAM_BEGIN, head(flashA, 1)});
  for (uint32_t i = 0; i < 4; ++i) expected.push_back({PROGRAM_DATA, dataPayload(flashA, i)});
  expected.push_back({PROGRAM_BEGIN, head(flashB, 1)});
  for (uint32_t i = 0; i < 6; ++i) expected.push_back({PROGRAM_DATA, dataPayload(flashB, i)});
  expected.push_back({PROGRAM_FINISH, words({flashB.param3})});

  // Blocks in any order in the file; the flash partitions keep theirs.
  for (bool host : {false, true}) {
    SCOPED_TRACE(host ? "behind a host" : "direct");
    tFakeDevice device = bootMode();
    // The file lists the blocks as flashA, ramData, flashB, ram, yet the expected requests put ram
    // before ramData and keep flashA before flashB.
    std::vector<_tKfwBuildBlock> blocks = {flashA, ramData, flashB, ram};
    if (host) {
      device.isHost = true;
      device.behind = std::make_unique<tFakeDevice>(bootMode());
      // Behind a host, a host uC block is added to the file, and the ESP requests are expected on
      // the device behind the host rather than on the host itself.
      blocks.push_back(block(kKfwBlockHostUc, 1, 32, 9));
    }
    tUpdaterRun run(device);
    ASSERT_TRUE(run.run(kUpdaterOpAll, containerOf(blocks)));
    tFakeDevice& target = host ? *device.behind : device;
    expectRequests(programmingRequests(target), expected);
    EXPECT_TRUE(run.logged("Finished RAM upload - sending FLASH. This may take few minutes."));
    EXPECT_TRUE(run.logged("WIFI Done"));
    if (!host) {
      // Only flash chunks move the gauge: ten of them.
      EXPECT_EQ(run.progress, (std::vector<uint8_t>{0, 0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80,
                                                    90, 100}));
    }
  }
}

// Fixture holding an NVCM0 image of 4 chunks and a four-byte usercode block that tests may alter.
class tFpgaTest : public ::testing::Test {
 protected:
  // One pass over a memory: a begin carrying memory, phase and param0/16 (64 gives 4), then one
  // data request per whole chunk.
  std::vector<tRequest> nvcmPass(_tKfwBuildBlock const& b, uint32_t memory, uint32_t phase) {
    std::vector<tRequest> out = {{FPGA_PROGRAM_BEGIN, words({memory, phase, b.param0 / 16})}};
    for (uint32_t i = 0; i < b.data.size() / b.chunkSize; ++i) {
      out.push_back({FPGA_PROGRAM_DATA, dataPayload(b, i)});
    }
    return out;
  }
  static void append(std::vector<tRequest>& to, std::vector<tRequest> const& more) {
    to.insert(to.end(), more.begin(), more.end());
  }

  _tKfwBuildBlock m_nvcm0 = [] {
    auto b = block(kKfwBlockFpgaNvcm0, 4, 16, 1);
    b.param0 = 64;  // 4 pages
    return b;
  }();
  // The usercode has no chunk size; it is expected whole as the FPGA_META payload.
  _tKfwBuildBlock m_usercode = [] {
    _tKfwBuildBlock b;
    b.type = kKfwBlockFpgaUsercode;
    b.data = {0xDE, 0xC0, 0xAD, 0xDE};
    return b;
  }();
};

TEST_F(tFpgaTest, BothMemoriesWrittenAndVerified) {
  auto nvcm1 = block(kKfwBlockFpgaNvcm1, 2, 16, 2);
  nvcm1.param0 = 32;
  tFakeDevice device = bootMode();
  tUpdaterRun run(device);
  // The blocks are given as usercode, NVCM1, NVCM0. The expected order is NVCM0 phase 1, the
  // metadata, NVCM0 phase 0, then NVCM1 phase 1 and phase 0.
  ASSERT_TRUE(run.run(kUpdaterOpAll, containerOf({m_usercode, nvcm1, m_nvcm0})));
  std::vector<tRequest> expected = {{FPGA_BEGIN, {}}};
  append(expected, nvcmPass(m_nvcm0, 0, 1));
  expected.push_back({FPGA_META, m_usercode.data});
  append(expected, nvcmPass(m_nvcm0, 0, 0));
  append(expected, nvcmPass(nvcm1, 1, 1));
  append(expected, nvcmPass(nvcm1, 1, 0));
  expected.push_back({FPGA_END, {}});
  expectRequests(programmingRequests(device), expected);
  // The numbers give each memory half the gauge and each pass a quarter. NVCM0's eight chunks step
  // by 6.25 truncated (6, 12, 18, 25, …, 50), and NVCM1's four step by 12.5 (62, 75, 87, 100).
  EXPECT_EQ(run.progress, (std::vector<uint8_t>{0, 6, 12, 18, 25, 31, 37, 43, 50, 62, 75, 87, 100,
                                                100}));
  EXPECT_TRUE(run.logged("FPGA Done"));
}

TEST_F(tFpgaTest, NvcmOneWithoutPagesIsSkipped) {
  // A default block with param0 0, meaning zero pages.
  _tKfwBuildBlock nvcm1;
  nvcm1.type = kKfwBlockFpgaNvcm1;
  tFakeDevice device = bootMode();
  tUpdaterRun run(device);
  ASSERT_TRUE(run.run(kUpdaterOpAll, containerOf({m_nvcm0, nvcm1, m_usercode}), true));
  std::vector<tRequest> expected = {{FPGA_BEGIN, {}}};
  append(expected, nvcmPass(m_nvcm0, 0, 1));
  expected.push_back({FPGA_META, m_usercode.data});
  append(expected, nvcmPass(m_nvcm0, 0, 0));
  expected.push_back({FPGA_END, {}});
  expectRequests(programmingRequests(device), expected);
  // With NVCM1 skipped, NVCM0's eight chunks share the whole gauge at 12.5 each.
  EXPECT_EQ(run.progress, (std::vector<uint8_t>{0, 12, 25, 37, 50, 62, 75, 87, 100, 100}));
  EXPECT_TRUE(run.logged("No pages to program in NVCM1 - skipping"));
}

TEST_F(tFpgaTest, MainFlashWithoutPagesFails) {
  // 15/16 is 0 pages, so main flash has nothing to program.
  m_nvcm0.param0 = 15;
  auto nvcm1 = block(kKfwBlockFpgaNvcm1, 2, 16, 2);
  tFakeDevice device = bootMode();
  tUpdaterRun run(device);
  EXPECT_FALSE(run.run(kUpdaterOpAll, containerOf({m_nvcm0, nvcm1, m_usercode})));
  EXPECT_TRUE(run.logged("ERR: No pages of main flash"));
  // The run stops right after FPGA_BEGIN, and the log shows it never leaves boot mode.
  EXPECT_EQ(device.commands(), (std::vector<uint8_t>{HELLO, IV, FPGA_BEGIN}));
  EXPECT_FALSE(run.logged("Leaving BOOT mode..."));
}

TEST(ComponentOrder, DeviceUcThenWifiThenFpga) {
  tFakeDevice device = bootMode();
  tUpdaterRun run(device);
  _tKfwBuildSpec spec;
  spec.productId = 2;
  spec.hardwareId = 2;
  // The components are added as FPGA, WIFI, device uC, the reverse of the order their completion
  // messages are expected in.
  kfwAddComponent(spec, tKfwComponent::kFpga, 2, 16, 1);
  kfwAddComponent(spec, tKfwComponent::kWifi, 2, 16, 4);
  kfwAddComponent(spec, tKfwComponent::kDevUc, 2, 16, 8);
  ASSERT_TRUE(run.run(kUpdaterOpAll, kfwBuild(spec)));
  const long uc = run.indexOf("DEVICE uC Done");
  const long wifi = run.indexOf("WIFI Done");
  const long fpga = run.indexOf("FPGA Done");
  // uc >= 0 requires the device uC message to be logged; the strict chain then orders the other
  // two after it.
  EXPECT_TRUE(uc >= 0 && uc < wifi && wifi < fpga) << uc << " " << wifi << " " << fpga;
  EXPECT_EQ(run.progress.back(), 100);
}

// The requests a device carried out, a request carried out again at once (a resend) counted
// once.
std::vector<tRequest> carriedOut(tFakeDevice const& device) {
  // Each request is compared only with the last one kept, so only back-to-back equal requests
  // merge; equal requests with another in between both stay.
  std::vector<tRequest> once;
  for (auto const& r : programmingRequests(device)) {
    if (once.empty() || once.back().command != r.command || once.back().data != r.data) {
      once.push_back(r);
    }
  }
  return once;
}

// Runs a file against devices that answer a chosen command twice or late, and compares the result
// with a clean run.
class tStaleAnswerTest : public ::testing::Test {
 protected:
  using tFate = tFakeDevice::tFate;

  // Each command answered twice, or late (the device busy with it until the request comes
  // again), at its first and at its second request: every run sends what a clean run sends,
  // in order, and ends as it does.
  void expectEveryCommandOnce(tBytes const& file, std::vector<uint8_t> const& commands,
                              bool host) {
    // The clean run is the reference for every faulty run below.
    tFakeDevice clean = device(host);
    tUpdaterRun cleanRun(clean);
    ASSERT_TRUE(cleanRun.run(kUpdaterOpAll, file));
    for (tFate fate : {tFate::kDup, tFate::kLate}) {
      for (uint8_t command : commands) {
        for (size_t skip : {0, 1}) {
          SCOPED_TRACE(std::string(fate == tFate::kDup ? "dup " : "late ") +
                       std::to_string(command) + " skip " + std::to_string(skip));
          tFakeDevice faulty = device(host);
          std::deque<tFate>& fates = faulty.fates[command];
          // skip kNormal entries go before the fault, so the fault hits either the first (skip 0)
          // or the second (skip 1) request of that command.
          fates.assign(skip, tFate::kNormal);
          fates.push_back(fate);
          tUpdaterRun run(faulty);
          EXPECT_TRUE(run.run(kUpdaterOpAll, file, true));
          tFakeDevice& target = host ? *faulty.behind : faulty;
          expectRequests(carriedOut(target), carriedOut(host ? *clean.behind : clean));
          // With a host, the host's own requests must also match the clean host's.
          if (host) expectRequests(carriedOut(faulty), carriedOut(clean));
          // An empty progress list counts as 0, which avoids calling back() on an empty vector.
          EXPECT_EQ(run.progress.empty() ? 0 : run.progress.back(), 100);
        }
      }
    }
  }

  static tFakeDevice device(bool host) {
    tFakeDevice d = bootMode();
    if (host) {
      d.isHost = true;
      d.behind = std::make_unique<tFakeDevice>(bootMode());
    }
    return d;
  }
};

TEST_F(tStaleAnswerTest, DirectBootloaderEveryComponent) {
  // param0 32 gives 2 pages per memory, so both NVCM passes are sent.
  auto nvcm0 = block(kKfwBlockFpgaNvcm0, 2, 16, 5);
  nvcm0.param0 = 32;
  auto nvcm1 = block(kKfwBlockFpgaNvcm1, 2, 16, 6);
  nvcm1.param0 = 32;
  _tKfwBuildBlock usercode;
  usercode.type = kKfwBlockFpgaUsercode;
  usercode.data = {1, 2, 3, 4};
  // One file holds every component, so each command in the list below is actually sent and can be
  // faulted.
  const tBytes file = containerOf({block(kKfwBlockDevUc, 3, 32, 1), block(kKfwBlockEspRam, 2, 32, 2),
                                   block(kKfwBlockEspRamData, 2, 32, 3),
                                   block(kKfwBlockEspFlash, 3, 32, 4), nvcm0, nvcm1, usercode});
  expectEveryCommandOnce(file,
                         {HELLO, IV, PC_SLIP_UC_PROGRAM_BEGIN, PC_SLIP_UC_PROGRAM_DATA,
                          PC_SLIP_UC_PROGRAM_END, ESP_BEGIN, PROGRAM_BEGIN, PROGRAM_DATA,
                          PROGRAM_FINISH, FPGA_BEGIN, FPGA_PROGRAM_BEGIN, FPGA_PROGRAM_DATA,
                          FPGA_META, FPGA_END},
                         false);
}

TEST_F(tStaleAnswerTest, ThroughAHostBootloader) {
  // A host uC image and a device uC image, so requests both to the host and forwarded through it
  // are faulted.
  const tBytes file = containerOf({block(kKfwBlockHostUc, 2, 32, 1), block(kKfwBlockDevUc, 2, 32, 2)});
  expectEveryCommandOnce(file,
                         {HELLO, IV, PC_SLIP_UC_PROGRAM_BEGIN, PC_SLIP_UC_PROGRAM_DATA,
                          PC_SLIP_UC_PROGRAM_END, DEVICE_BOOTLOADER, FORWARD},
                         true);
}

// A late answer and the answer to its resend come together; the next request is lost. The
// second answer must not be taken for the lost request's, or the image misses a chunk.
TEST_F(tStaleAnswerTest, LateAnswerThenALostRequest) {
  const auto image = block(kKfwBlockDevUc, 3, 32, 1);
  tFakeDevice faulty = bootMode();
  // The first data request answers late, its resend is answered normally, and the third data
  // request is lost.
  faulty.fates[PC_SLIP_UC_PROGRAM_DATA] = {tFate::kLate, tFate::kNormal, tFate::kLost};
  tUpdaterRun run(faulty);
  ASSERT_TRUE(run.run(kUpdaterOpAll, containerOf({image})));
  // Every chunk must still be carried out exactly once and in order.
  expectRequests(carriedOut(faulty), {{PC_SLIP_UC_PROGRAM_BEGIN, words({image.param0})},
                                      {PC_SLIP_UC_PROGRAM_DATA, dataPayload(image, 0)},
                                      {PC_SLIP_UC_PROGRAM_DATA, dataPayload(image, 1)},
                                      {PC_SLIP_UC_PROGRAM_DATA, dataPayload(image, 2)},
                                      {PC_SLIP_UC_PROGRAM_END, {}}});
}

}  // namespace
