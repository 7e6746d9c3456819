// The updater's state machine against a device in memory: the AT handshake from each mode,
// the operations' end points, the hello checks, direct and host bootloaders, the container
// checks before the device is touched, failures and lost answers sent again, cancel within
// every wait, waits that sleep, progress and timers.
#include "proto/updater_lib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kfw_build.h"
#include "proto/fake_bootloader.h"
#include "proto/updater_slip_buffered.h"

namespace {

using nTestBoot::tBytes;
using nTestBoot::tFakeDevice;
using nTestBoot::tUpdaterRun;

constexpr uint32_t kChunk = 64;

// A container for the simulated device (product and hardware id 2) with the components
// given, every version one build newer than the device's unless `sameVersions`.
tBytes container(std::vector<tKfwComponent> const& components, bool sameVersions = false,
                 uint16_t format = kKfwFormat2) {
  _tKfwBuildSpec spec;
  spec.format = format;
  spec.productId = 2;
  spec.hardwareId = 2;
  for (int i = 0; i < 16; ++i) spec.iv[i] = static_cast<uint8_t>(0x30 + i);
  const uint32_t step = sameVersions ? 0 : 1;
  spec.uc = kfwMakeVersion(10203004 + step, "new uC");
  spec.fpga = kfwMakeVersion(10203 + step, "new FPGA");
  spec.wifi = kfwMakeVersion(10203 + step, "new WIFI");
  spec.host = kfwMakeVersion(10203004 + step, "new host");
  uint32_t seed = 1;
  for (auto component : components) kfwAddComponent(spec, component, 3, kChunk, seed++);
  return kfwBuild(spec);
}

std::vector<std::string> atLinesUntil(tFakeDevice const& device, std::string const& last) {
  std::vector<std::string> lines;
  for (auto const& line : device.atLines) {
    lines.push_back(line);
    if (line == last) break;
  }
  return lines;
}

std::vector<std::string> lastAtLines(tFakeDevice const& device, size_t count) {
  const auto& all = device.atLines;
  return {all.end() - static_cast<long>(std::min(count, all.size())), all.end()};
}

// The log lines that do not repeat the previous one (the handshake asks many times).
bool inOrder(tUpdaterRun const& run, std::vector<std::string> const& lines) {
  long at = -1;
  for (auto const& line : lines) {
    long found = -1;
    for (size_t i = static_cast<size_t>(at + 1); i < run.log.size(); ++i) {
      if (run.log[i] == line) {
        found = static_cast<long>(i);
        break;
      }
    }
    if (found < 0) {
      ADD_FAILURE() << "missing or out of order: " << line;
      return false;
    }
    at = found;
  }
  return true;
}

// A bootloader set up by `setUp`, updated with a device microcontroller image.
struct tDeviceCase {
  const char* name;
  void (*setUp)(tFakeDevice&);
  bool result;
  const char* message;  // a line the log must hold
};

// Runs each case on a fresh device in its bootloader; `check` looks further at each.
void runDeviceCases(std::vector<tDeviceCase> const& cases, bool verbose,
                    std::function<void(tDeviceCase const&, tFakeDevice const&, tUpdaterRun const&)> check) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tFakeDevice device;
    device.mode = tFakeDevice::tMode::kBoot;
    c.setUp(device);
    tUpdaterRun run(device);
    EXPECT_EQ(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc}), verbose), c.result);
    EXPECT_TRUE(run.logged(c.message)) << testing::PrintToString(run.log);
    check(c, device, run);
  }
}

TEST(UpdaterHandshake, DeviceInRunModeIsRebootedIntoTheBootloader) {
  tFakeDevice device;
  tUpdaterRun run(device);
  const tBytes file = container({tKfwComponent::kDevUc});
  ASSERT_TRUE(run.run(kUpdaterOpAll, file));
  // What the device said before and while it restarted is dropped after the settle: the
  // second "AT+BOOT=0" and the bootloader's "AT+BOOTLOADER_START".
  EXPECT_EQ(atLinesUntil(device, "AT+LOCK=1"),
            (std::vector<std::string>{"AT+BOOT?", "AT+BOOT?", "AT+REBOOT_BOOTLOADER", "AT+BOOT?",
                                      "AT+BOOT?", "AT+LOCK=1"}));
  // Unlocked, and asked whether the bootloader has gone.
  EXPECT_EQ(lastAtLines(device, 2), (std::vector<std::string>{"AT+LOCK=0", "AT+BOOT?"}));
  EXPECT_TRUE(device.unlocked);
  // The bootloader talks at its own rate, whatever the run rate was.
  EXPECT_EQ(run.bauds, (std::vector<uint32_t>{kUpdaterBootBaud}));
  EXPECT_EQ(device.commands(),
            (std::vector<uint8_t>{HELLO, IV, PC_SLIP_UC_PROGRAM_BEGIN, PC_SLIP_UC_PROGRAM_DATA,
                                  PC_SLIP_UC_PROGRAM_DATA, PC_SLIP_UC_PROGRAM_DATA,
                                  PC_SLIP_UC_PROGRAM_END}));
  EXPECT_EQ(device.requests[1].data, tBytes(file.begin() + 81, file.begin() + 97));  // the IV
  inOrder(run, {"Checking if device is in BOOT mode...", "Entering bootloader...",
                "Checking if device is in BOOT mode...", "Entered bootloader, locking...",
                "Requested bootloader information",
                "Bootloader version: 10203 (1.2.3), product id: 2, hw id: 2", "Components:",
                "\t  uC: 1.2.3.4 (sim uC) -> 1.2.3.5 (new uC)", "Programming DEVICE uC",
                "Uploading DEVICE uC firmware", "Finishing data transfer", "DEVICE uC Done",
                "Leaving BOOT mode..."});
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
}

TEST(UpdaterHandshake, DeviceAlreadyInTheBootloaderIsLockedAtOnce) {
  tFakeDevice device;
  device.mode = tFakeDevice::tMode::kBoot;
  tUpdaterRun run(device);
  ASSERT_TRUE(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc})));
  EXPECT_EQ(atLinesUntil(device, "AT+LOCK=1"),
            (std::vector<std::string>{"AT+BOOT?", "AT+BOOT?", "AT+LOCK=1"}));
  EXPECT_TRUE(run.bauds.empty());
}

// While its traffic flows (every byte a turn of the updater), the unanswered query goes out
// again three times once per half second, and the detour's discard of what waits on the line
// ends although the traffic does not.
TEST(UpdaterHandshake, DeviceThatHearsOnlyConfigurationModeGoesThroughIt) {
  constexpr long kMostQueries = 2 + 3 * 3;  // two, then three at 500, 1000 and 1500 ms
  tFakeDevice device;
  device.hearsBootQueryInRun = false;
  device.talks = true;
  tUpdaterRun run(device);
  const uint64_t start = run.nowMs;
  ASSERT_TRUE(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc})));
  EXPECT_GT(run.nowMs - start, 2000u);
  inOrder(run, {"Checking if device is in BOOT mode...", "Putting device into CONFIG mode...",
                "Entering bootloader...", "Entered bootloader, locking...", "Leaving BOOT mode..."});
  const auto detour = std::find(device.atLines.begin(), device.atLines.end(), "AT+CONFIG=1");
  EXPECT_GT(std::count(device.atLines.begin(), detour, "AT+BOOT?"), kMostQueries - 3);
  EXPECT_LE(std::count(device.atLines.begin(), detour, "AT+BOOT?"), kMostQueries);
  EXPECT_EQ(std::count(device.atLines.begin(), device.atLines.end(), "AT+CONFIG=1"), 3);
  EXPECT_EQ(run.bauds, (std::vector<uint32_t>{kUpdaterBootBaud, kUpdaterBootBaud}));
}

TEST(UpdaterHandshake, StuckOrSilentDevicesEndTheUpdate) {
  struct Case {
    const char* name;
    void (*setUp)(tFakeDevice&);
    const char* message;
  };
  const Case kCases[] = {
      {"answers CONFIG=0 for ever",
       [](tFakeDevice& d) {
         d.hearsBootQueryInRun = false;
         d.configZeroForever = true;
       },
       "ERR: Device did not enter BOOT mode"},
      {"silent", [](tFakeDevice& d) { d.silent = true; }, "ERR: No response from CONFIG mode"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tFakeDevice device;
    c.setUp(device);
    tUpdaterRun run(device);
    EXPECT_FALSE(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc})));
    EXPECT_TRUE(run.logged(c.message));
    EXPECT_TRUE(device.requests.empty());
    EXPECT_FALSE(run.logged("Leaving BOOT mode..."));
  }
}

TEST(UpdaterOperations, EndPoints) {
  struct Case {
    const char* name;
    int op;
    tFakeDevice::tMode mode;
    bool hearsBoot;
    bool withContainer;
    bool result;
    std::vector<std::string> atLines;
    std::vector<uint8_t> commands;
  };
  const auto kRun = tFakeDevice::tMode::kRun;
  const auto kBoot = tFakeDevice::tMode::kBoot;
  const Case kCases[] = {
      {"nothing", kUpdaterOpNone, kBoot, true, false, false, {}, {}},
      {"lock", kUpdaterOpLock, kBoot, true, false, true, {"AT+LOCK=1"}, {}},
      {"unlock", kUpdaterOpUnlock, kBoot, true, false, true, {"AT+LOCK=0"}, {}},
      {"hello only", kUpdaterOpHello, kBoot, true, true, true, {"AT+BOOT?", "AT+BOOT?", "AT+LOCK=1"}, {HELLO}},
      {"boot mode", kUpdaterOpBootMode, kBoot, true, false, true, {"AT+BOOT?", "AT+BOOT?"}, {}},
      {"config mode", kUpdaterOpConfigMode, kRun, false, false, true,
       {"AT+BOOT?", "AT+BOOT?", "AT+BOOT?"}, {}},
      {"unknown operation", 8, kBoot, true, true, false, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tFakeDevice device;
    device.mode = c.mode;
    device.hearsBootQueryInRun = c.hearsBoot;
    tUpdaterRun run(device);
    EXPECT_EQ(run.run(c.op, c.withContainer ? container({tKfwComponent::kDevUc}) : tBytes()), c.result);
    for (size_t i = 0; i < c.atLines.size(); ++i) EXPECT_EQ(device.atLines.at(i), c.atLines[i]);
    EXPECT_EQ(device.commands(), c.commands);
  }
  tFakeDevice device;
  tUpdaterRun run(device);
  EXPECT_FALSE(run.run(kUpdaterOpNone, tBytes()));
  EXPECT_EQ(run.log, (std::vector<std::string>{"No op selected!\n"}));
  run.log.clear();
  run.callbacks.cbRead = nullptr;
  EXPECT_FALSE(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc})));
  EXPECT_EQ(run.log, (std::vector<std::string>{"cbGetMs, cbWrite, cbRead can't be NULL"}));
  EXPECT_EQ(run.written, 0u);
}

TEST(UpdaterOperations, ContainerIsCheckedBeforeTheDeviceIsTouched) {
  struct Case {
    const char* name;
    tBytes file;
    const char* message;
  };
  tBytes partial = container({tKfwComponent::kDevUc});
  partial.pop_back();
  const Case kCases[] = {
      {"none", {}, "ERR: No KFW file given"},
      {"truncated", partial, "ERR: Block 0 (type 7, 192 bytes) runs past the end of the file"},
      {"unknown format", container({tKfwComponent::kDevUc}, false, 3), "ERR: Unknown KFW format 3"},
      {"no blocks", container({}), "ERR: The KFW file holds no complete component"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tFakeDevice device;
    tUpdaterRun run(device);
    EXPECT_FALSE(run.run(kUpdaterOpAll, c.file));
    EXPECT_EQ(run.log, (std::vector<std::string>{c.message}));
    EXPECT_EQ(run.written, 0u);
  }
}

TEST(UpdaterHello, Checks) {
  runDeviceCases({
      {"protocol 6", [](tFakeDevice& d) { d.protocolId = 6; }, false,
       "ERR: Unsupported protocol id: 6, expected max: 5"},
      {"another product", [](tFakeDevice& d) { d.productId = 3; }, false,
       "Product/hardware ID mismatch!\nKFW: 2 / 2\nDev: 3 / 2"},
      {"another hardware", [](tFakeDevice& d) { d.hardwareId = 9; }, false,
       "Product/hardware ID mismatch!\nKFW: 2 / 2\nDev: 2 / 9"},
      {"protocol 3 ignores the host flag",
       [](tFakeDevice& d) {
         d.protocolId = 3;
         d.isHost = true;
         d.helloCut = 4;
       },
       true, "DEVICE uC Done"},
      {"protocol 3 record of 76 bytes", [](tFakeDevice& d) { d.protocolId = 3; d.helloCut = 4; },
       true, "DEVICE uC Done"},
      {"protocol 4 record without the host flag", [](tFakeDevice& d) { d.helloCut = 4; }, false,
       "ERR: Bootloader information too short: 76 bytes"},
      {"only a protocol id", [](tFakeDevice& d) { d.helloCut = 76; }, false,
       "ERR: Bootloader information too short: 4 bytes"},
      },
      false, [](tDeviceCase const& c, tFakeDevice const& device, tUpdaterRun const&) {
        if (!c.result) {
          EXPECT_EQ(device.commands(), (std::vector<uint8_t>{HELLO}));
        }
      });
}

TEST(UpdaterVersions, QuickUpdateWithNothingToDo) {
  tFakeDevice device;
  device.mode = tFakeDevice::tMode::kBoot;
  tUpdaterRun run(device);
  const tBytes file = container({tKfwComponent::kDevUc, tKfwComponent::kWifi, tKfwComponent::kFpga}, true);
  ASSERT_TRUE(run.run(kUpdaterOpChanged, file));
  EXPECT_EQ(device.commands(), (std::vector<uint8_t>{HELLO, IV}));
  inOrder(run, {"Components:", "\tWIFI: 1.2.3 (sim WIFI)", "\tFPGA: 1.2.3 (sim FPGA)",
                "\t  uC: 1.2.3.4 (sim uC)", "DEVICE uC Done", "WIFI Done", "FPGA Done",
                "Leaving BOOT mode..."});
  EXPECT_EQ(run.progress, (std::vector<uint8_t>{33, 66, 100}));
  EXPECT_EQ(lastAtLines(device, 2), (std::vector<std::string>{"AT+LOCK=0", "AT+BOOT?"}));
}

TEST(UpdaterVersions, FullUpdateListsEveryComponentWithAnArrow) {
  tFakeDevice device;
  device.mode = tFakeDevice::tMode::kBoot;
  tUpdaterRun run(device);
  const tBytes file = container({tKfwComponent::kDevUc, tKfwComponent::kWifi}, true);
  ASSERT_TRUE(run.run(kUpdaterOpAll, file));
  inOrder(run, {"\tWIFI: 1.2.3 (sim WIFI) -> 1.2.3 (new WIFI)",
                "\t  uC: 1.2.3.4 (sim uC) -> 1.2.3.4 (new uC)", "Programming DEVICE uC",
                "Programming WIFI"});
  EXPECT_FALSE(run.loggedStarting("\tFPGA").size());
}

TEST(UpdaterVersions, Formats) {
  char text[kUpdaterVersionTextSize];
  EXPECT_EQ(fmtMajMinFix(text, 10203), 5);
  EXPECT_STREQ(text, "1.2.3");
  EXPECT_EQ(fmtMajMinFixBuild(text, 10203 * 1000 + 4), 7);
  EXPECT_STREQ(text, "1.2.3.4");
  fmtMajMinFixBuild(text, UINT32_MAX);
  EXPECT_STREQ(text, "29.49.67.295");
}

class tHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host.mode = tFakeDevice::tMode::kBoot;
    m_host.isHost = true;
    m_host.uc = {20304005, "sim host"};
    m_host.behind = std::make_unique<tFakeDevice>();
    m_host.behind->mode = tFakeDevice::tMode::kBoot;
  }
  tFakeDevice& device() { return *m_host.behind; }

  tFakeDevice m_host;
};

TEST_F(tHostTest, HostThenTheDeviceBehindIt) {
  tUpdaterRun run(m_host);
  ASSERT_TRUE(run.run(kUpdaterOpAll, container({tKfwComponent::kHostUc, tKfwComponent::kDevUc})));
  EXPECT_EQ(m_host.commands(),
            (std::vector<uint8_t>{HELLO, IV, PC_SLIP_UC_PROGRAM_BEGIN, PC_SLIP_UC_PROGRAM_DATA,
                                  PC_SLIP_UC_PROGRAM_DATA, PC_SLIP_UC_PROGRAM_DATA,
                                  PC_SLIP_UC_PROGRAM_END, DEVICE_BOOTLOADER, FORWARD, FORWARD,
                                  FORWARD, FORWARD, FORWARD, FORWARD, FORWARD, DEVICE_BOOTLOADER}));
  EXPECT_EQ(device().commands(),
            (std::vector<uint8_t>{HELLO, IV, PC_SLIP_UC_PROGRAM_BEGIN, PC_SLIP_UC_PROGRAM_DATA,
                                  PC_SLIP_UC_PROGRAM_DATA, PC_SLIP_UC_PROGRAM_DATA,
                                  PC_SLIP_UC_PROGRAM_END}));
  EXPECT_EQ(m_host.deviceBootloaderStarts, 1);
  EXPECT_EQ(m_host.deviceReboots, 1);
  inOrder(run, {"\tHOST: 2.3.4.5 (sim host) -> 1.2.3.5 (new host)", "Programming HOST uC",
                "Uploading HOST uC firmware", "HOST uC Done", "Entering DEVICE bootloader",
                "Requested bootloader information", "\t  uC: 1.2.3.4 (sim uC) -> 1.2.3.5 (new uC)",
                "Programming DEVICE uC", "DEVICE uC Done", "Rebooting DEVICE...",
                "Leaving BOOT mode..."});
  EXPECT_NE(std::find(run.progress.begin(), run.progress.end(), 50), run.progress.end());
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_TRUE(m_host.unlocked);
}

TEST_F(tHostTest, HostImageAloneLeavesTheDeviceAlone) {
  tUpdaterRun run(m_host);
  ASSERT_TRUE(run.run(kUpdaterOpAll, container({tKfwComponent::kHostUc})));
  EXPECT_EQ(m_host.deviceBootloaderStarts, 0);
  EXPECT_EQ(run.indexOf("HOST uC Done") + 1, run.indexOf("Leaving BOOT mode..."));
  EXPECT_TRUE(device().requests.empty());
}

TEST_F(tHostTest, HostBootloaderWithoutHostImageIsAnError) {
  tUpdaterRun run(m_host);
  EXPECT_FALSE(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc, tKfwComponent::kWifi})));
  EXPECT_TRUE(run.logged("ERR: The KFW file has no HOST uC image for this host bootloader"));
  EXPECT_EQ(m_host.commands(), (std::vector<uint8_t>{HELLO, IV}));
  EXPECT_FALSE(run.logged("Leaving BOOT mode..."));
}

TEST_F(tHostTest, QuickUpdateSkipsAnUnchangedHost) {
  m_host.uc = {10203004, "sim host"};
  tUpdaterRun run(m_host);
  ASSERT_TRUE(run.run(kUpdaterOpChanged,
                      container({tKfwComponent::kHostUc, tKfwComponent::kDevUc}, true)));
  EXPECT_TRUE(m_host.requestsOf(PC_SLIP_UC_PROGRAM_BEGIN).empty());
  EXPECT_TRUE(device().requestsOf(PC_SLIP_UC_PROGRAM_BEGIN).empty());
  EXPECT_EQ(m_host.deviceBootloaderStarts, 1);
  inOrder(run, {"\tHOST: 1.2.3.4 (sim host)", "HOST uC Done", "Entering DEVICE bootloader",
                "DEVICE uC Done", "Rebooting DEVICE...", "Leaving BOOT mode..."});
}

TEST(UpdaterComponents, ContainerWithNothingForThisDeviceIsAnError) {
  tFakeDevice device;
  device.mode = tFakeDevice::tMode::kBoot;
  tUpdaterRun run(device);
  EXPECT_FALSE(run.run(kUpdaterOpAll, container({tKfwComponent::kHostUc})));
  EXPECT_TRUE(run.logged("ERR: No component of the KFW file is for this device"));
  EXPECT_EQ(device.commands(), (std::vector<uint8_t>{HELLO, IV}));
}

// The end of a good update: the bootloader is told to go, and asked whether it went. Only
// a device that still answers from its bootloader fails the update; one that has left the
// bootloader's line, answering or not, runs its firmware.
TEST(UpdaterLeaveBoot, Table) {
  const std::string kStayed = kUpdaterStayedInBootloader;
  struct Case {
    const char* name;
    void (*setUp)(tFakeDevice&);
    bool result;
    bool refused;  // a refusal is sent again
  };
  const Case kCases[] = {
      {"hands over", [](tFakeDevice&) {}, true, false},
      {"refuses", [](tFakeDevice& d) { d.atAnswers["AT+LOCK=0"].assign(21, "AT+ERROR"); }, false,
       true},
      {"refuses once", [](tFakeDevice& d) { d.atAnswers["AT+LOCK=0"] = {"AT+ERROR"}; }, true, true},
      {"agrees and stays", [](tFakeDevice& d) { d.unlockLeaves = false; }, false, false},
      {"silent and stays",
       [](tFakeDevice& d) {
         d.unlockAnswers = false;
         d.unlockLeaves = false;
       },
       false, false},
      // The firmware talks at another rate than the bootloader's: nothing comes back.
      {"agrees and falls silent", [](tFakeDevice& d) { d.hearsBootQueryInRun = false; }, true,
       false},
      {"silent and gone",
       [](tFakeDevice& d) {
         d.unlockAnswers = false;
         d.hearsBootQueryInRun = false;
       },
       true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tFakeDevice device;
    device.mode = tFakeDevice::tMode::kBoot;
    c.setUp(device);
    tUpdaterRun run(device);
    EXPECT_EQ(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc})), c.result);
    EXPECT_EQ(run.logged(kStayed), !c.result) << testing::PrintToString(run.log);
    EXPECT_EQ(run.logged("Resending last packet"), c.refused);
    EXPECT_EQ(device.requests.back().command, PC_SLIP_UC_PROGRAM_END);
  }
}

TEST(UpdaterFaults, Table) {
  using tFate = tFakeDevice::tFate;
  struct tExpect {
    int resends;
    uint16_t malformed;
  };
  static const std::map<std::string, tExpect> kExpected = {
      {"silent hello", {kUpdaterMaxRetries, 0}},
      {"a lost data request", {1, 0}},
      {"a lost data answer", {1, 0}},
      {"resend storm that recovers", {8, 8}},
  };
  runDeviceCases({
      {"silent hello", [](tFakeDevice& d) { d.silentCommands = {HELLO}; }, false,
       "ERR: Maximum number of retries reached"},
      {"a lost data request",
       [](tFakeDevice& d) { d.fates[PC_SLIP_UC_PROGRAM_DATA] = {tFate::kNormal, tFate::kLost}; },
       true, "Resending last packet"},
      {"a lost data answer",
       [](tFakeDevice& d) { d.fates[PC_SLIP_UC_PROGRAM_DATA] = {tFate::kNormal, tFate::kAnswerLost}; },
       true, "Resending last packet"},
      {"status 2 aborts", [](tFakeDevice& d) { d.statuses[PC_SLIP_UC_PROGRAM_BEGIN] = {2}; }, false,
       "UB ERROR: 30 - 00000002"},
      {"resend storm that recovers",
       [](tFakeDevice& d) {
         d.statuses[PC_SLIP_UC_PROGRAM_DATA] = {1, 3, 1, 3, 1};
         d.badCrcAnswers[IV] = 3;
       },
       true, "Resending last packet"},
      {"storm that does not end", [](tFakeDevice& d) { d.statuses[IV] = std::deque<uint32_t>(21, 1); },
       false, "ERR: Maximum number of retries reached"},
      },
      true, [](tDeviceCase const& c, tFakeDevice const&, tUpdaterRun const& run) {
        EXPECT_EQ(run.logged("Leaving BOOT mode..."), c.result);
        const auto expected = kExpected.find(c.name);
        if (expected == kExpected.end()) return;
        EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "Resending last packet"),
                  expected->second.resends);
        EXPECT_TRUE(run.logged("Malformed count: " + std::to_string(expected->second.malformed)));
        // Only silence is answered by a resend without a reply that went wrong.
        EXPECT_EQ(!run.loggedStarting("No answer within ").empty(), expected->second.malformed == 0);
      });
}

// A request whose answer does not come goes out again after a second, not a minute: one lost
// answer costs about that second, and the image is complete.
TEST(UpdaterFaults, OneLostAnswerCostsAboutASecond) {
  const tBytes file = container({tKfwComponent::kDevUc});
  const auto runWith = [&](std::vector<tFakeDevice::tFate> fates, tFakeDevice& device) {
    device.mode = tFakeDevice::tMode::kBoot;
    device.fates[PC_SLIP_UC_PROGRAM_DATA] = {fates.begin(), fates.end()};
    tUpdaterRun run(device);
    const uint64_t start = run.nowMs;
    EXPECT_TRUE(run.run(kUpdaterOpAll, file));
    return run.nowMs - start;
  };
  tFakeDevice clean;
  tFakeDevice lossy;
  const uint64_t cleanMs = runWith({}, clean);
  const uint64_t lossyMs = runWith({tFakeDevice::tFate::kNormal, tFakeDevice::tFate::kLost}, lossy);
  EXPECT_GT(lossyMs - cleanMs, 1000u);
  EXPECT_LT(lossyMs - cleanMs, 2000u);
  EXPECT_EQ(lossy.requestsOf(PC_SLIP_UC_PROGRAM_DATA).size(), 3u);
  EXPECT_EQ(lossy.requests.back().command, PC_SLIP_UC_PROGRAM_END);
}

TEST(UpdaterCancel, DuringProgrammingSendsNothingMore) {
  tFakeDevice device;
  device.mode = tFakeDevice::tMode::kBoot;
  tUpdaterRun run(device);
  bool cancelled = false;
  device.onRequest = [&](nTestBoot::tRequest const& request) {
    if (request.command == PC_SLIP_UC_PROGRAM_DATA) cancelled = true;
  };
  run.cancel = [&] { return cancelled; };
  EXPECT_FALSE(run.run(kUpdaterOpAll, container({tKfwComponent::kDevUc})));
  EXPECT_EQ(device.requests.back().command, PC_SLIP_UC_PROGRAM_DATA);
  EXPECT_EQ(device.requestsOf(PC_SLIP_UC_PROGRAM_DATA).size(), 1u);
  EXPECT_EQ(device.atLines.back(), "AT+LOCK=1");
  EXPECT_FALSE(run.loggedStarting("ERR").size());
}

// Every wait of the updater ends soon after a cancel, on the updater's clock, and nothing
// more goes to the device.
TEST(UpdaterCancel, EveryWaitEndsSoonAfterCancel) {
  constexpr uint64_t kCancelSeenWithinMs = 500;
  constexpr uint64_t kPressAfterMs = 100;
  struct Case {
    const char* name;
    void (*setUp)(tFakeDevice&);
    const char* trigger;  // an AT line, or a log line, that starts the wait
    std::vector<tKfwComponent> components;
    uint64_t pressAfterMs = kPressAfterMs;
  };
  const Case kCases[] = {
      {"boot-mode check", [](tFakeDevice& d) { d.hearsBootQueryInRun = false; }, "AT+BOOT?",
       {tKfwComponent::kDevUc}},
      {"reboot settle", [](tFakeDevice&) {}, "AT+REBOOT_BOOTLOADER", {tKfwComponent::kDevUc}},
      {"configuration settle", [](tFakeDevice& d) { d.hearsBootQueryInRun = false; }, "AT+CONFIG=1",
       {tKfwComponent::kDevUc}},
      {"resend pause",
       [](tFakeDevice& d) {
         d.mode = tFakeDevice::tMode::kBoot;
         d.statuses[IV] = {1};
       },
       "Malformed SLIP request packet", {tKfwComponent::kDevUc}},
      {"device bootloader settle",
       [](tFakeDevice& d) {
         d.mode = tFakeDevice::tMode::kBoot;
         d.isHost = true;
         d.behind = std::make_unique<tFakeDevice>();
         d.behind->mode = tFakeDevice::tMode::kBoot;
       },
       "Recv: C0 01 08 04 00 00 00 00 00 00 00 00 00 C0 ",
       {tKfwComponent::kHostUc, tKfwComponent::kDevUc}},
      // Pressed after the resend pause: while what waits on the line is dropped, and traffic
      // never stops coming.
      {"discard while traffic flows",
       [](tFakeDevice& d) {
         d.talks = true;
         d.atAnswers["AT+BOOT?"] = {"AT+ERROR"};
       },
       "uC error: AT+ERROR", {tKfwComponent::kDevUc}, kUpdaterResendPauseMs + 5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tFakeDevice device;
    c.setUp(device);
    tUpdaterRun run(device);
    uint64_t cancelledAtMs = 0;
    size_t sentAtCancel = 0;
    // Cancel is pressed a little after the trigger: within the wait that follows it.
    const auto press = [&](std::string const& line) {
      if (cancelledAtMs == 0 && line == c.trigger) cancelledAtMs = run.nowMs + c.pressAfterMs;
    };
    device.onAtLine = press;
    run.onLog = press;
    run.cancel = [&] {
      if (cancelledAtMs == 0 || run.nowMs < cancelledAtMs) return false;
      if (sentAtCancel == 0) sentAtCancel = run.written;
      return true;
    };
    EXPECT_FALSE(run.run(kUpdaterOpAll, container(c.components), true));
    ASSERT_NE(sentAtCancel, 0u);
    EXPECT_LE(run.nowMs - cancelledAtMs, kCancelSeenWithinMs);
    EXPECT_EQ(run.written, sentAtCancel);
    EXPECT_FALSE(run.loggedStarting("ERR").size());
  }
}

// The waits sleep on the caller's clock in short steps; they do not read it over and over.
TEST(UpdaterWaits, SleepInsteadOfSpinning) {
  tFakeDevice device;
  device.hearsBootQueryInRun = false;  // through configuration mode and a reboot: 2300 ms
  tUpdaterRun run(device);
  run.silentReadMs = 100;
  ASSERT_TRUE(run.run(kUpdaterOpBootMode, tBytes()));
  EXPECT_GE(run.sleeps, 2300u / kUpdaterWaitStepMs);
  EXPECT_LT(run.clockReadings, 500u);
}

TEST(UpdaterProgress, ComponentsShareTheGauge) {
  tFakeDevice device;
  tUpdaterRun run(device);
  s_pCallbacks = &run.callbacks;
  _tUpdaterContext context{};
  context.componentCount = 2;
  updaterComponentProgress(&context, 40);
  updaterComponentDone(&context);
  updaterComponentProgress(&context, 40);
  updaterComponentDone(&context);
  EXPECT_EQ(run.progress, (std::vector<uint8_t>{20, 50, 70, 100}));
  run.callbacks.cbProgress = nullptr;
  updaterProgress(10);  // no progress callback: nothing, and no crash
  s_pCallbacks = nullptr;
}

TEST(UpdaterTimers, ElapsedIsStrictlyMore) {
  uint64_t now = 1000;
  _tUpdaterContext context{};
  context.port.getMs = [](const _tSerialPort* port) { return *static_cast<uint64_t*>(port->context); };
  context.port.context = &now;
  measuringStart(&context);
  now += 500;
  EXPECT_FALSE(measuringIsElapsed(&context, 500));
  now += 1;
  EXPECT_TRUE(measuringIsElapsed(&context, 500));
}

}  // namespace
