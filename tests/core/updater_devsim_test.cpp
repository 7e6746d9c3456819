// The firmware updater over a real serial port against the simulated device's bootloader on
// a pseudo-terminal: a direct bootloader and one behind a host, a quick update with nothing
// to do, faults that recover and faults that end the update, answers twice or late for every
// command, a lost answer, an unplugged device, cancel, a device at 921600, and the handshake
// from run mode while traffic flows. Each run ends as the firmware dialog's does: "AT+LOCK=0",
// then the run rate again; the device then runs the new versions, or the update reported an
// error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/devsim_process.h"
#include "data_sources/data_source_serial.h"
#include "proto/clock.h"
#include "safe_thread.h"
#include "core/temp_dir.h"
#include "core/wx_environment.h"
#include "kfw_build.h"
#include "serial.h"
#include "trafficgen.h"
#include "updater_link.h"

// ThreadSanitizer cannot see how the toolkit (built without it) hands a new thread the
// mutexes it made on another: a wxThread started beside the serial source's now and then
// draws a report whose only frames are the toolkit's and the mutex's construction.
extern "C" const char* __tsan_default_suppressions() { return "race:wxMutex::wxMutex\n"; }

namespace {

using nlohmann::json;

// The serial source's threads need wxBase.
::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment(nTestWx::backtracesToLog));

constexpr uint16_t kPortTimeoutMs = 200;  // the serial source's
constexpr auto kUnlockSettle = std::chrono::milliseconds(100);

// The machine's clock, except that a sleep passes ten times faster: the updater's waits (the
// reboot settle, the resend pause) cost the test little, yet the device still gets real time
// to restart and to send what it sends when it does, and the updater's time-outs run in real
// time against it.
class tFastSleepClock final : public aClock {
 public:
  static constexpr int kSleepSpeedUp = 10;

  tSteadyTime steadyNow() override { return std::chrono::steady_clock::now() + skipped(); }
  tWallTime wallNow() override {
    return std::chrono::system_clock::now() +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(skipped());
  }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 tSteadyTime deadline, std::function<bool()> const& done) override {
    const auto left = deadline - steadyNow();
    if (left.count() > 0 && changed.wait_for(lock, left / kSleepSpeedUp, done)) return true;
    const auto rest = deadline - steadyNow();
    if (rest.count() > 0) m_skippedNs += std::chrono::nanoseconds(rest).count();
    return done();
  }

 private:
  std::chrono::nanoseconds skipped() const { return std::chrono::nanoseconds(m_skippedNs.load()); }
  std::atomic<int64_t> m_skippedNs{0};
};

constexpr uint32_t kNewUc = 10302001;
constexpr uint32_t kNewModule = 10302;  // FPGA and WIFI
constexpr uint32_t kNewHost = 10302002;

struct tRun {
  bool result = false;
  std::vector<std::string> log;
  std::vector<int> progress;

  bool logged(std::string const& text) const {
    for (auto const& line : log) {
      if (line == text) return true;
    }
    return false;
  }
  size_t count(std::string const& text) const {
    size_t n = 0;
    for (auto const& line : log) n += line == text;
    return n;
  }
};

struct tFailure;

class tUpdaterDevsimTest : public ::testing::Test {
 protected:
  // Each case on a device of its own: the update fails with the message, the device keeps
  // its version.
  void expectFailures(std::vector<tFailure> const& cases);

  // A container with new versions of the components given.
  std::vector<uint8_t> makeContainer(std::vector<tKfwComponent> const& components,
                                     uint32_t chunks = 6, uint32_t chunkSize = 256) {
    _tKfwBuildSpec spec;
    spec.productId = 2;
    spec.hardwareId = 2;
    for (size_t i = 0; i < spec.iv.size(); ++i) spec.iv[i] = static_cast<uint8_t>(0x40 + i);
    spec.uc = kfwMakeVersion(kNewUc, "e2e uC");
    spec.fpga = kfwMakeVersion(kNewModule, "e2e FPGA");
    spec.wifi = kfwMakeVersion(kNewModule, "e2e WIFI");
    spec.host = kfwMakeVersion(kNewHost, "e2e host");
    uint32_t seed = 11;
    for (auto component : components) kfwAddComponent(spec, component, chunks, chunkSize, seed++);
    const auto bytes = kfwBuild(spec);
    m_kfwPath = m_dir.write("update.kfw", std::string(bytes.begin(), bytes.end())).string();
    return bytes;
  }

  // `traffic`, when not empty, is played in run mode at the device's pace (2000 bytes a
  // second unless the options say otherwise).
  void startDevice(std::vector<std::string> options, std::string const& traffic = std::string()) {
    options.insert(options.end(), {"--kfw", m_kfwPath});
    m_device = std::make_unique<nTestDevsim::tDevsimProcess>(options, traffic);
    ASSERT_TRUE(m_device->started());
  }

  // Mixed traffic of 40 aircraft, binary units among it.
  static std::string const& mixedTraffic() {
    static const std::string s_sTraffic = [] {
      _tTrafficScenario scenario;
      scenario.aircraft = 40;
      scenario.seconds = 30;
      scenario.garbage = true;
      return trafficgenLog(scenario);
    }();
    return s_sTraffic;
  }

  // "fault RULE" for each rule; true when the device took them all.
  bool addFaults(std::vector<std::string> const& rules) const {
    for (auto const& rule : rules) {
      if (m_device->command("fault " + rule) != "ok") return false;
    }
    return true;
  }

  // One update as the firmware dialog runs it, on a port opened at `baud`. `onProgress` runs
  // on the updating thread with each percent, `onLog` with each log line as it comes.
  tRun update(int op, std::vector<uint8_t> const& container, unsigned baud = 115200,
              std::function<bool(tRun const&)> cancelWhen = nullptr,
              std::function<void(uint8_t)> onProgress = nullptr,
              std::function<void(std::string const&)> onLog = nullptr) {
    tRun run;
    tSerial serial(m_device->link(), static_cast<int>(baud), kPortTimeoutMs);
    EXPECT_TRUE(serial.isOpen());
    tUpdaterLink link(serial, *m_updaterClock);
    link.onLog = [&run, onLog](const char* text) {
      run.log.push_back(text);
      if (onLog) onLog(run.log.back());
    };
    link.onProgress = [&run, onProgress](uint8_t percent) {
      run.progress.push_back(percent);
      if (onProgress) onProgress(percent);
    };
    if (cancelWhen) link.isCancelled = [&run, cancelWhen] { return cancelWhen(run); };
    run.result = link.run(op, container, true);
    serial.writeLine("AT+LOCK=0");
    std::this_thread::sleep_for(kUnlockSettle);
    serial.changeBaud(baud);
    serial.flushInput();
    // Only a device that runs its firmware answers.
    if (run.result) m_answer = query(serial, "AT+FIRMWARE_VERSION?");
    return run;
  }

  // The first answer line to a query, waited for generously.
  static std::string query(tSerial& serial, std::string const& line) {
    std::string answer;
    const std::string key = line.substr(0, line.size() - 1) + "=";
    nTestDevsim::waitUntil([&] {
      serial.writeLine(line);
      for (int i = 0; i < 10; ++i) {
        if (serial.readLine(answer, 0) > 0 && answer.compare(0, key.size(), key) == 0) return true;
      }
      return false;
    });
    return answer;
  }

  json state() const {
    const std::string answer = m_device->command("state");
    return answer.compare(0, 3, "ok ") == 0 ? json::parse(answer.substr(3)) : json();
  }

  tFastSleepClock m_clock;
  aClock* m_updaterClock = &m_clock;  // the clock update() runs the updater on
  nTestFiles::tTempDir m_dir;
  std::string m_kfwPath;
  std::unique_ptr<nTestDevsim::tDevsimProcess> m_device;
  std::string m_answer;  // the device's answer to the firmware version query afterwards
};

TEST_F(tUpdaterDevsimTest, DirectBootloaderTakesEveryComponent) {
  const auto container =
      makeContainer({tKfwComponent::kDevUc, tKfwComponent::kWifi, tKfwComponent::kFpga});
  startDevice({});
  const tRun run = update(7, container);
  ASSERT_TRUE(run.result) << testing::PrintToString(run.log);
  const json s = state();
  EXPECT_EQ(s["mode"], "run");
  EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
  EXPECT_EQ(s["versions"]["uc"]["text"], "e2e uC");
  EXPECT_EQ(s["versions"]["wifi"]["version"], kNewModule);
  EXPECT_EQ(s["versions"]["fpga"]["version"], kNewModule);
  for (const char* component : {"uc", "wifi", "fpga"}) {
    EXPECT_EQ(s["components"][component]["matches"], true) << component;
  }
  EXPECT_EQ(s["iv_matches"]["device"], true);
  EXPECT_EQ(m_answer, "AT+FIRMWARE_VERSION=" + std::to_string(kNewUc));
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
}

TEST_F(tUpdaterDevsimTest, ThroughAHostBootloader) {
  const auto container = makeContainer({tKfwComponent::kHostUc, tKfwComponent::kDevUc,
                                        tKfwComponent::kWifi});
  startDevice({"--host"});
  const tRun run = update(7, container);
  ASSERT_TRUE(run.result) << testing::PrintToString(run.log);
  EXPECT_TRUE(run.logged("Entering DEVICE bootloader"));
  EXPECT_TRUE(run.logged("Rebooting DEVICE..."));
  const json s = state();
  EXPECT_EQ(s["mode"], "run");
  EXPECT_EQ(s["versions"]["host"]["version"], kNewHost);
  EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
  EXPECT_EQ(s["versions"]["wifi"]["version"], kNewModule);
  EXPECT_EQ(s["valid"]["host"], true);
  EXPECT_EQ(s["valid"]["uc"], true);
}

TEST_F(tUpdaterDevsimTest, QuickUpdateWithNothingToDo) {
  const auto container = makeContainer({tKfwComponent::kDevUc, tKfwComponent::kFpga});
  startDevice({"--uc-version", std::to_string(kNewUc) + ":old text", "--fpga-version",
               std::to_string(kNewModule)});
  const tRun run = update(6, container);
  ASSERT_TRUE(run.result) << testing::PrintToString(run.log);
  EXPECT_TRUE(run.logged("DEVICE uC Done"));
  EXPECT_TRUE(run.logged("FPGA Done"));
  const json s = state();
  EXPECT_EQ(s["requests"].size(), 2u) << s["requests"];  // HELLO and IV only
  EXPECT_EQ(s["mode"], "run");
}

TEST_F(tUpdaterDevsimTest, ResendStormRecovers) {
  const auto container = makeContainer({tKfwComponent::kDevUc});
  startDevice({"--fault", "49 status 1 times 3", "--fault", "1 badcrc times 2", "--fault",
               "50 cut times 1"});
  const tRun run = update(7, container);
  ASSERT_TRUE(run.result) << testing::PrintToString(run.log);
  EXPECT_EQ(run.count("Resending last packet"), 6u);
  EXPECT_TRUE(run.logged("Malformed count: 5"));
  const json s = state();
  EXPECT_EQ(s["components"]["uc"]["matches"], true);
  EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
}

struct tFailure {
  const char* name;
  std::vector<std::string> options;
  const char* message;
};

void tUpdaterDevsimTest::expectFailures(std::vector<tFailure> const& cases) {
  const auto container = makeContainer({tKfwComponent::kDevUc});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startDevice(c.options);
    const tRun run = update(7, container);
    EXPECT_FALSE(run.result);
    EXPECT_TRUE(run.logged(c.message)) << testing::PrintToString(run.log);
    EXPECT_NE(state()["versions"]["uc"]["version"], kNewUc);
  }
}

TEST_F(tUpdaterDevsimTest, FatalAnswersEndTheUpdate) {
  expectFailures({
      {"status 2", {"--fault", "48 status 2"}, "UB ERROR: 30 - 00000002"},
      {"image for another device", {"--product-id", "5"},
       "Product/hardware ID mismatch!\nKFW: 2 / 2\nDev: 5 / 2"},
  });
}

TEST_F(tUpdaterDevsimTest, RefusingBootloaderEndsTheUpdate) {
  expectFailures({
      {"refusals without end", {"--fault", "49 status 3"}, "ERR: Maximum number of retries reached"},
  });
}

TEST_F(tUpdaterDevsimTest, CancelHalfWayLeavesTheDeviceInItsBootloader) {
  const auto container = makeContainer({tKfwComponent::kDevUc}, 40, 256);
  startDevice({});
  const tRun run = update(7, container, 115200, [](tRun const& r) {
    return !r.progress.empty() && r.progress.back() >= 50;
  });
  EXPECT_FALSE(run.result);
  EXPECT_FALSE(run.logged("Leaving BOOT mode..."));
  const json s = state();
  // Half an image is no image: the bootloader keeps the device.
  EXPECT_EQ(s["mode"], "boot");
  EXPECT_EQ(s["valid"]["uc"], false);
  EXPECT_EQ(s["components"]["uc"]["state"], "begun");
}

TEST_F(tUpdaterDevsimTest, DeviceRunningAt921600) {
  const auto container = makeContainer({tKfwComponent::kDevUc});
  startDevice({"--run-baud", "1", "--strict-baud"});
  const tRun run = update(7, container, 921600);
  ASSERT_TRUE(run.result) << testing::PrintToString(run.log);
  const json s = state();
  EXPECT_EQ(s["mode"], "run");
  EXPECT_EQ(s["device_baud"], 921600);
  EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
  // Asked at the run rate again afterwards, the device tells its new version.
  EXPECT_EQ(m_answer, "AT+FIRMWARE_VERSION=" + std::to_string(kNewUc));
}

// As the firmware dialog runs it: the serial source lends its port, a worker thread updates
// through it while the source's own worker waits, and the port goes back. (The dialog's
// worker is detached; a detached wxThread draws ThreadSanitizer reports from inside the
// toolkit's own thread bookkeeping, with no code of ours in them, so this one is joined.)
TEST_F(tUpdaterDevsimTest, WorkerThreadOnABorrowedPort) {
  const auto container = makeContainer({tKfwComponent::kDevUc});
  startDevice({});
  tDataSourceSerial source(m_device->link(), 115200);
  ASSERT_EQ(source.getState(), tDataSourceBase::kRun);
  tSerial* port = source.borrow(std::chrono::seconds(5));
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(source.getState(), tDataSourceBase::kPause);
  std::atomic<bool> result{false};
  std::atomic<int> lastProgress{0};
  tSafeThread worker(
      [&]() -> void* {
        tUpdaterLink link(*port, m_clock);
        link.onProgress = [&](uint8_t percent) { lastProgress = percent; };
        result = link.run(7, container);
        port->writeLine("AT+LOCK=0");
        std::this_thread::sleep_for(kUnlockSettle);
        port->changeBaud(115200);
        port->flushInput();
        return nullptr;
      },
      wxTHREAD_JOINABLE);
  ASSERT_EQ(worker.Run(), wxTHREAD_NO_ERROR);
  worker.Wait();
  source.release();
  EXPECT_TRUE(result);
  EXPECT_EQ(lastProgress, 100);
  EXPECT_EQ(source.getState(), tDataSourceBase::kRun);
  EXPECT_TRUE(nTestDevsim::waitUntil([&] { return state()["mode"] == "run"; }));
  EXPECT_EQ(state()["versions"]["uc"]["version"], kNewUc);
}

// Every command of every component answered twice, then late (the device busy with it past
// the updater's wait for an answer, so the request goes out again and both answers come back
// to back), each at its first request: the update succeeds, and succeeds only when the device
// took every image whole.
class tStaleAnswerDevsimTest : public tUpdaterDevsimTest {
 protected:
  void expectEveryCommand(std::vector<tKfwComponent> const& components,
                          std::vector<std::string> const& options, std::vector<int> const& commands) {
    const auto container = makeContainer(components, 3, 64);
    startDevice(options);
    size_t applied = 0;
    for (const char* kind : {"dup", "late"}) {
      SCOPED_TRACE(kind);
      for (int command : commands) {
        const std::string rule = std::to_string(command) + " " + kind + " times 1";
        ASSERT_EQ(m_device->command("fault " + rule), "ok") << rule;
      }
      const tRun run = update(7, container);
      const json s = state();
      ASSERT_EQ(m_device->command("fault clear"), "ok");
      applied += commands.size();
      EXPECT_EQ(s["faults_applied"], applied);
      bool whole = !s["components"].empty();
      for (auto const& component : s["components"]) whole = whole && component["matches"] == true;
      EXPECT_TRUE(run.result) << testing::PrintToString(run.log);
      EXPECT_EQ(run.result, whole) << s["components"];
    }
  }
};

TEST_F(tStaleAnswerDevsimTest, IdentificationAndMicrocontroller) {
  expectEveryCommand({tKfwComponent::kDevUc}, {}, {0, 1, 48, 49, 50});
}

TEST_F(tStaleAnswerDevsimTest, WifiModule) {
  expectEveryCommand({tKfwComponent::kWifi}, {}, {16, 17, 18, 19});
}

TEST_F(tStaleAnswerDevsimTest, Fpga) {
  expectEveryCommand({tKfwComponent::kFpga}, {}, {32, 33, 34, 35, 36});
}

TEST_F(tStaleAnswerDevsimTest, ThroughAHostBootloader) {
  expectEveryCommand({tKfwComponent::kHostUc, tKfwComponent::kDevUc}, {"--host"}, {8, 9});
}

// A request whose answer never comes goes out again after about a second: the update goes
// on and the image is whole.
TEST_F(tUpdaterDevsimTest, OneLostAnswerIsSentAgain) {
  const auto container = makeContainer({tKfwComponent::kDevUc}, 200, 256);
  startDevice({"--fault", "49 silence skip 100 times 1"});
  const tRun run = update(7, container);
  ASSERT_TRUE(run.result) << testing::PrintToString(run.log);
  EXPECT_EQ(run.count("Resending last packet"), 1u);
  const json s = state();
  EXPECT_EQ(s["components"]["uc"]["matches"], true);
  EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
}

// Unplugged half-way: the port reports it, and the update ends with that at once, without
// waiting for answers that cannot come. Plugged in again, the next update takes the device
// from its bootloader.
TEST_F(tUpdaterDevsimTest, UnpluggedDeviceEndsTheUpdateAndAReplugRecovers) {
  const auto container = makeContainer({tKfwComponent::kDevUc}, 200, 256);
  startDevice({});
  bool unplugged = false;
  const tRun lost = update(7, container, 115200, nullptr, [&](uint8_t percent) {
    if (percent >= 47 && !unplugged) unplugged = m_device->command("unplug") == "ok";
  });
  ASSERT_TRUE(unplugged);
  EXPECT_FALSE(lost.result);
  EXPECT_TRUE(lost.logged("ERR: The device was disconnected (its serial port reported an error)"))
      << testing::PrintToString(lost.log);
  EXPECT_EQ(lost.count("Resending last packet"), 0u);
  EXPECT_FALSE(lost.logged("Leaving BOOT mode..."));

  ASSERT_EQ(m_device->command("replug"), "ok");
  EXPECT_EQ(m_device->status("mode"), "boot");  // half an image cannot run
  const tRun again = update(7, container);
  ASSERT_TRUE(again.result) << testing::PrintToString(again.log);
  EXPECT_EQ(state()["versions"]["uc"]["version"], kNewUc);
}

// Traffic flows all through the handshake: a refusal of the boot-mode query or of the
// reboot, answered by a resend, and the detour through configuration mode each drop what
// waits on the line before they go on, and never wait for the line to fall quiet.
TEST_F(tUpdaterDevsimTest, HandshakeFaultsWhileTrafficFlows) {
  const char* const kDetour = "Putting device into CONFIG mode...";
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> faultsAtDetour;  // in place of the first from the detour on
  };
  const Case kCases[] = {
      {"boot query refused", {"AT+BOOT? answer AT+ERROR times 1"}, {}},
      {"reboot refused", {"AT+REBOOT_BOOTLOADER answer AT+ERROR times 1"}, {}},
      // The device stays in run mode, its traffic flowing, until the detour asks again.
      {"configuration detour",
       {"AT+BOOT? silence", "AT+CONFIG=1 silence"},
       {"AT+CONFIG=1 silence"}},
  };
  const auto container = makeContainer({tKfwComponent::kDevUc});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    startDevice({}, mixedTraffic());
    ASSERT_TRUE(addFaults(c.faults));
    const tRun run = update(7, container, 115200, nullptr, nullptr, [&](std::string const& line) {
      if (line != kDetour || c.faultsAtDetour.empty()) return;
      EXPECT_EQ(m_device->command("fault clear"), "ok");
      EXPECT_TRUE(addFaults(c.faultsAtDetour));
    });
    EXPECT_TRUE(run.result) << testing::PrintToString(run.log);
    EXPECT_EQ(run.logged(kDetour), !c.faultsAtDetour.empty());
    const json s = state();
    EXPECT_EQ(s["mode"], "run");
    EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
  }
}

// With traffic flowing, every byte is a turn of the updater: an unanswered boot-mode query
// goes out again three times at most every half second, not on every turn.
TEST_F(tUpdaterDevsimTest, UnansweredBootQueryWhileTrafficFlows) {
  constexpr size_t kMostQueries = 2 + 3 * 3;  // two, then three at 500, 1000 and 1500 ms
  const char* const kDetour = "Putting device into CONFIG mode...";
  const auto container = makeContainer({tKfwComponent::kDevUc});
  startDevice({"--fault", "AT+BOOT? silence"}, mixedTraffic());
  const tRun run = update(7, container, 115200, [&](tRun const& r) { return r.logged(kDetour); });
  EXPECT_FALSE(run.result);
  std::string received;
  ASSERT_TRUE(nTestDevsim::waitUntil([&] {
    received = m_device->received();
    return received.find("AT+CONFIG=1") != std::string::npos;
  }));
  received.resize(received.find("AT+CONFIG=1"));
  size_t queries = 0;
  for (size_t at = received.find("AT+BOOT?\r\n"); at != std::string::npos;
       at = received.find("AT+BOOT?\r\n", at + 1)) {
    ++queries;
  }
  EXPECT_GE(queries, kMostQueries - 3);
  EXPECT_LE(queries, kMostQueries);
}

// A device that answers the boot-mode query up to 1.5 s late, traffic flowing: it is
// updated, and its late answers from before the reboot into the bootloader, dropped after the
// reboot's settle, do not send it into its bootloader again and again.
TEST_F(tUpdaterDevsimTest, LateBootAnswersWhileTrafficFlows) {
  struct Case {
    int lateMs;
    // The answer to a query sent just before the reboot comes 2000 - lateMs ms before the
    // settle ends: with half a second left, a loaded machine may miss it once.
    int mostEntries;
  };
  const Case kCases[] = {{800, 1}, {1500, 2}};
  // The device is late in real time: the reboot settle that outlasts it must be real too.
  m_updaterClock = &clockSystem();
  const auto container = makeContainer({tKfwComponent::kDevUc});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lateMs);
    startDevice({"--fault", "AT+BOOT? delay " + std::to_string(c.lateMs)}, mixedTraffic());
    const tRun run = update(7, container);
    EXPECT_TRUE(run.result) << testing::PrintToString(run.log);
    const json s = state();
    EXPECT_GE(s["sessions"], 1);
    EXPECT_LE(s["sessions"], c.mostEntries);
    EXPECT_EQ(s["mode"], "run");
    EXPECT_EQ(s["versions"]["uc"]["version"], kNewUc);
  }
}

// Every image written and matched, the device is told to leave its bootloader and asked
// whether it did. One that refuses, agrees and stays, or never hears it has not: the update
// fails and says what to do. One refusal is sent again.
TEST_F(tUpdaterDevsimTest, DeviceThatStaysInItsBootloader) {
  const std::string kStayed = kUpdaterStayedInBootloader;
  struct Case {
    const char* fault;
    bool leaves;
  };
  const Case kCases[] = {
      {"AT+LOCK=0 answer AT+ERROR", false},
      {"AT+LOCK=0 noreboot", false},
      {"AT+LOCK=0 silence", false},
      {"AT+LOCK=0 answer AT+ERROR times 1", true},
  };
  const auto container = makeContainer({tKfwComponent::kDevUc});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault);
    startDevice({"--fault", c.fault}, mixedTraffic());
    const tRun run = update(7, container);
    EXPECT_EQ(run.result, c.leaves) << testing::PrintToString(run.log);
    EXPECT_EQ(run.logged(kStayed), !c.leaves);
    const json s = state();
    EXPECT_EQ(s["components"]["uc"]["matches"], true);
    EXPECT_EQ(s["mode"], c.leaves ? "run" : "boot");
  }
}

// From run mode with traffic flowing, binary units full of delimiters and escapes among it,
// the handshake reaches the bootloader every time, without a resend: 10 times for each
// format (TRAVONEL_HANDSHAKE_REPEATS sets another number, 34 for 204 in all).
class tHandshakeWithTrafficTest : public tUpdaterDevsimTest,
                                  public ::testing::WithParamInterface<tTrafficFormat> {};

TEST_P(tHandshakeWithTrafficTest, ReachesTheBootloaderEveryTime) {
  constexpr int kDefaultRepeats = 10;
  const char* repeatsText = std::getenv("TRAVONEL_HANDSHAKE_REPEATS");
  const int repeats = repeatsText != nullptr ? std::atoi(repeatsText) : kDefaultRepeats;
  _tTrafficScenario scenario;
  scenario.format = GetParam();
  scenario.aircraft = 40;
  scenario.seconds = 30;
  scenario.garbage = scenario.format == tTrafficFormat::kMix;
  const std::string traffic = trafficgenLog(scenario);
  // Binary units hold what a SLIP frame starts with, and its escape.
  if (scenario.format != tTrafficFormat::kText && scenario.format != tTrafficFormat::kLxr) {
    EXPECT_NE(traffic.find('\xC0'), std::string::npos);
    EXPECT_NE(traffic.find('\xDB'), std::string::npos);
  }
  m_device = std::make_unique<nTestDevsim::tDevsimProcess>(
      std::vector<std::string>{"--bytes-per-second", "8000"}, traffic);
  ASSERT_TRUE(m_device->started());
  tSerial serial(m_device->link(), 115200, kPortTimeoutMs);
  ASSERT_TRUE(serial.isOpen());
  int reached = 0;
  for (int i = 0; i < repeats; ++i) {
    SCOPED_TRACE(i);
    // The device runs, and talks; the port has nothing of the last handshake.
    ASSERT_TRUE(nTestDevsim::waitUntil([&] { return m_device->status("mode") == "run"; }));
    serial.flushInput();
    uint8_t byte = 0;
    ASSERT_TRUE(serial.readByte(&byte));
    tRun run;
    tUpdaterLink link(serial, m_clock);
    link.onLog = [&run](const char* text) { run.log.push_back(text); };
    run.result = link.run(kUpdaterOpBootMode, {}, true);
    EXPECT_TRUE(run.result) << testing::PrintToString(run.log);
    for (const char* line : {"Resending last packet", "SLIP Timeout", "Malformed SLIP packet"}) {
      EXPECT_EQ(run.count(line), 0u) << line;
    }
    reached += run.result;
    serial.writeLine("AT+LOCK=0");
  }
  EXPECT_EQ(reached, repeats);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, tHandshakeWithTrafficTest,
                         ::testing::Values(tTrafficFormat::kText, tTrafficFormat::kAsterix,
                                           tTrafficFormat::kGdl90, tTrafficFormat::kMavlink,
                                           tTrafficFormat::kLxr, tTrafficFormat::kMix),
                         [](::testing::TestParamInfo<tTrafficFormat> const& info) {
                           return std::string(trafficgenFormatName(info.param));
                         });

}  // namespace
