// The serial source against the simulated device on a real pseudo-terminal: the start-up
// exchange, traffic, a lost port, queued commands and lending the port. Monitor text is
// watched through the window-event seam.
#include "data_sources/data_source_serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/devsim_process.h"
#include "core/wx_environment.h"
#include "event_journal.h"
#include "plane_data.h"
#include "proto/backtracer.h"
#include "test_clock.h"
#include "ui/nx.h"

namespace {

using nTestDevsim::tDevsimProcess;
using tClock = std::chrono::steady_clock;

void backtracesToStderr() {
  backtracerInit("/proc/self/exe", [](const char* line) { std::fprintf(stderr, "%s\n", line); });
}
::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment(backtracesToStderr));

constexpr unsigned kRunBauds[] = {115200, 921600, 3000000};  // BAUDRATE 0, 1, 2
// A text line that the cutter takes whole (a line beginning with '*').
const char kTrafficLine[] = "*H11 TRAFFIC LINE";
const std::string kShownTraffic = std::string(kTrafficLine) + "\n";
const std::string kInfo = "Device: NX-50\nSerial number: 06-000123\nFirmware version: 20100003\n";
// Long enough that a lost port shows more than one dot.
constexpr auto kUnpluggedFor = std::chrono::milliseconds(2500);
constexpr int kBorrowRounds = 5;
// Long enough for a start-up exchange on a loaded machine.
constexpr auto kBorrowWait = std::chrono::seconds(30);
constexpr int kRestartAttempts = 5;
// More than one worker turn (a port read waits at most its time-out).
constexpr auto kStopSettle = std::chrono::milliseconds(500);

size_t countOf(std::string const& text, std::string const& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// A traffic log of one text line for the simulator to play in a loop.
const std::string kTrafficLog = std::string(kTrafficLine) + "\r\n";

std::vector<std::string> deviceOptions(unsigned baudIndex) {
  return {"--strict-baud", "--run-baud", std::to_string(baudIndex), "--line-interval-ms", "20"};
}

// Waits until the monitor has shown `piece` at least `times` times.
bool monitorHas(tEventJournal& journal, std::string const& piece, size_t times = 1) {
  const std::string prefix = tEventJournal::kMonitorPrefix;
  return journal.waitFor([&](tEventJournal::tEntries const& entries) {
    std::string text;
    for (const auto& entry : entries) {
      if (entry.compare(0, prefix.size(), prefix) == 0) text += entry.substr(prefix.size());
    }
    return countOf(text, piece) >= times;
  });
}

using tMs = std::chrono::milliseconds;

// The waits of the start-up exchange, in order, and the device's mode by the end of each:
// entering configuration mode, the settle before "AT+INFO", the first answer line, leaving
// configuration mode.
struct tStartUpWait {
  const char* name;
  tMs length;
  const char* modeAfter;
};
const tStartUpWait kStartUpWaits[] = {
    {"entering configuration", tMs(1000), "config"},
    {"the settle", tMs(1000), "config"},
    {"the info query", tMs(100), "config"},
    {"leaving", tMs(200), "run"},
};
constexpr size_t kStartUpWaitCount = sizeof kStartUpWaits / sizeof kStartUpWaits[0];

// Lets the exchange through its first `count` waits; true once it waits in the next one.
// Each wait ends only once the device has taken what came before it: a rate switched under
// bytes the device has not read yet would garble them.
bool driveStartUpTo(tTestClock& clock, tDevsimProcess const& devsim, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint64_t wait = 0;
    if (!clock.awaitWait(kStartUpWaits[i].length, &wait) ||
        !nTestDevsim::waitUntil([&] { return devsim.status("mode") == kStartUpWaits[i].modeAfter; })) {
      return false;
    }
    clock.advance(kStartUpWaits[i].length);
    if (!clock.awaitEnd(wait)) return false;
  }
  return count == kStartUpWaitCount || clock.awaitWait(kStartUpWaits[count].length);
}

// Takes the start-up exchange through its waits as soon as the device is ready for each
// (rather than after a second each), then lets time run as it does.
bool runStartUp(tTestClock& clock, tDevsimProcess const& devsim) {
  if (!driveStartUpTo(clock, devsim, kStartUpWaitCount)) return false;
  clock.run(1);
  return true;
}

// Runs `fn` on a thread of its own; false when it has not returned within the deadline, which
// only a hang passes.
bool returns(std::function<void()> fn) {
  auto done = std::async(std::launch::async, std::move(fn));
  return done.wait_for(nTestDevsim::kDeadline) == std::future_status::ready;
}

// Uses a loan as the settings dialog would: the worker is paused, nobody else gets the port,
// the device's answer reaches the borrower; the loan then ends and the worker runs again.
void expectLoanWorks(tDataSourceSerial& source, tSerial* port) {
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(source.getState(), tDataSourceBase::kPause);
  EXPECT_EQ(source.borrow(tMs(0)), nullptr);  // lent already
  ASSERT_TRUE(port->writeLine("AT+DEVICE?"));
  std::string line;
  EXPECT_GT(port->readLine(line, 1000), 0);
  EXPECT_EQ(line, "AT+DEVICE=NX-50");
  source.release();
  EXPECT_EQ(source.getState(), tDataSourceBase::kRun);
}

TEST(DataSourceSerial, StartUpInfoComesFirstAndTheDeviceRunsAgainAtItsRate) {
  for (unsigned index = 0; index < 3; ++index) {
    SCOPED_TRACE(kRunBauds[index]);
    tDevsimProcess devsim(deviceOptions(index), kTrafficLog);
    ASSERT_TRUE(devsim.started());
    tEventJournal journal;
    tTestClock clock;
    tDataSourceSerial source(devsim.link(), kRunBauds[index], clock);
    EXPECT_EQ(source.getState(), tDataSourceBase::kRun);
    ASSERT_TRUE(runStartUp(clock, devsim));
    EXPECT_EQ(source.getBaud(), static_cast<long>(kRunBauds[index]));
    // Traffic arrives intact only when the port is back at the device's run rate.
    ASSERT_TRUE(monitorHas(journal, kShownTraffic, 3)) << ::testing::PrintToString(journal.monitorText().substr(0, 300));
    const std::string text = journal.monitorText();
    EXPECT_EQ(text.find(kInfo), 0u) << text.substr(0, 200);
    EXPECT_EQ(devsim.status("mode"), "run");
    EXPECT_EQ(devsim.status("device_baud"), std::to_string(kRunBauds[index]));
    EXPECT_EQ(devsim.status("line_baud"), std::to_string(kRunBauds[index]));
  }
}

TEST(DataSourceSerial, LostPortIsReopenedAndReadingResumes) {
  tDevsimProcess devsim(deviceOptions(1), kTrafficLog);
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tTestClock clock;
  tDataSourceSerial source(devsim.link(), 921600, clock);
  ASSERT_TRUE(runStartUp(clock, devsim));
  ASSERT_TRUE(monitorHas(journal, kShownTraffic));

  const auto unplugged = tClock::now();
  ASSERT_EQ(devsim.command("unplug"), "ok");
  ASSERT_TRUE(monitorHas(journal, "Reconnecting..."));
  EXPECT_EQ(source.borrow(kBorrowWait), nullptr);  // nothing to lend while the port is lost
  EXPECT_EQ(source.getState(), tDataSourceBase::kRun);
  std::this_thread::sleep_for(kUnpluggedFor);
  ASSERT_EQ(devsim.command("replug"), "ok");
  ASSERT_TRUE(monitorHas(journal, "Reconnected.\n"));
  const auto lostFor = tClock::now() - unplugged;

  std::string text = journal.monitorText();
  const std::string lostText = "Reconnecting...";
  const size_t lost = text.find(lostText);
  const size_t back = text.find("Reconnected.\n");
  ASSERT_LT(lost, back);
  const size_t dotsAt = lost + lostText.size();
  const std::string between = text.substr(dotsAt, back - dotsAt);
  EXPECT_EQ(between.find_first_not_of('.'), std::string::npos) << between;
  // The first dot comes at the next failed attempt, the others no more than once a second.
  const auto wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(lostFor).count();
  EXPECT_GE(between.size(), 1u);
  EXPECT_LE(between.size(), static_cast<size_t>(wholeSeconds) + 1);
  EXPECT_EQ(countOf(text, "Reconnecting..."), 1u);

  // Traffic flows again, without a second start-up exchange.
  ASSERT_TRUE(monitorHas(journal, kShownTraffic, countOf(text, kShownTraffic) + 3));
  text = journal.monitorText();
  EXPECT_EQ(countOf(text, "Device: NX-50"), 1u);
  EXPECT_EQ(countOf(devsim.received(), "AT+INFO"), 1u);
  tSerial* port = source.borrow(kBorrowWait);
  EXPECT_NE(port, nullptr);
  source.release();
}

// A stop and run while the port is lost starts a start-up exchange, which reopens the port
// itself: the source is then reconnected as much as when its worker reopens it.
TEST(DataSourceSerial, StartUpThatReopensALostPortEndsTheReconnection) {
  for (int attempt = 0; attempt < kRestartAttempts; ++attempt) {
    SCOPED_TRACE(attempt);
    tDevsimProcess devsim(deviceOptions(1));  // no traffic: the borrower reads the answer
    ASSERT_TRUE(devsim.started());
    tEventJournal journal;
    tDataSourceSerial source(devsim.link(), 921600);
    ASSERT_TRUE(monitorHas(journal, kInfo));
    ASSERT_EQ(devsim.command("unplug"), "ok");
    ASSERT_TRUE(monitorHas(journal, "Reconnecting..."));
    source.setState(tDataSourceBase::kStop);
    std::this_thread::sleep_for(kStopSettle);
    ASSERT_EQ(devsim.command("replug"), "ok");
    source.setState(tDataSourceBase::kRun);
    ASSERT_TRUE(monitorHas(journal, "Reconnected.\n"));
    const std::string text = journal.monitorText();
    const size_t lost = text.find("Reconnecting...");
    // The worker acts on a state at its next turn: one that had not seen the stop yet
    // reopened the port itself, before any second exchange. Try again.
    if (text.find(kInfo, lost) > text.find("Reconnected.\n", lost)) continue;
    EXPECT_EQ(countOf(text, "Reconnected.\n"), 1u);
    expectLoanWorks(source, source.borrow(kBorrowWait));
    return;
  }
  FAIL() << "the worker never saw the stop before the port came back";
}

TEST(DataSourceSerial, QueuedCommandsGoOutInOrder) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "2"});
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tTestClock clock;
  tDataSourceSerial source(devsim.link(), 3000000, clock);
  ASSERT_TRUE(runStartUp(clock, devsim));
  ASSERT_TRUE(monitorHas(journal, kInfo));
  source.sendMessage("AT+SQUAWK?");
  source.sendMessage("AT+DEVICE?");
  ASSERT_TRUE(monitorHas(journal, "AT+DEVICE=NX-50\n"));
  const std::string text = journal.monitorText();
  EXPECT_LT(text.find("AT+SQUAWK=7000\n"), text.find("AT+DEVICE=NX-50\n"));
  EXPECT_NE(devsim.received().find("AT+SQUAWK?\r\nAT+DEVICE?\r\n"), std::string::npos);
  EXPECT_EQ(source.getMessage(), "");  // all sent
}

TEST(DataSourceSerial, BorrowerGetsTheAnswersNotTheWorker) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "1"});
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tTestClock clock;
  tDataSourceSerial source(devsim.link(), 921600, clock);
  ASSERT_TRUE(runStartUp(clock, devsim));
  ASSERT_TRUE(monitorHas(journal, kInfo));
  // Only once the start-up exchange has given the port back is it the worker's to read.
  source.sendMessage("AT+FIRMWARE_VERSION?");
  ASSERT_TRUE(monitorHas(journal, "AT+FIRMWARE_VERSION=20100003\n"));

  for (int round = 0; round < kBorrowRounds; ++round) {
    SCOPED_TRACE(round);
    expectLoanWorks(source, source.borrow(kBorrowWait));
    // Let the worker start another read before the next loan.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Settings dialogs switch modes on a borrowed port; the device still answers through it.
  tSerial* port = source.borrow(kBorrowWait);
  ASSERT_NE(port, nullptr);
  tNx nx(*port);
  ASSERT_TRUE(nx.runToConfig());
  EXPECT_EQ(devsim.status("mode"), "config");
  EXPECT_TRUE(nx.configToRun());
  EXPECT_EQ(port->getBaud(), 921600u);
  source.release();

  source.sendMessage("AT+SQUAWK?");
  ASSERT_TRUE(monitorHas(journal, "AT+SQUAWK=7000\n"));
  EXPECT_EQ(journal.monitorText().find("AT+DEVICE="), std::string::npos);
  EXPECT_EQ(journal.monitorText().find("AT+CONFIG="), std::string::npos);
}

TEST(DataSourceSerial, StopAndRunStartsAgain) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "1"});
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tDataSourceSerial source(devsim.link(), 921600);
  ASSERT_TRUE(monitorHas(journal, kInfo));
  // The worker acts on a state at its next turn: a stop and run between two turns goes
  // unseen, so the pair is repeated until a second start-up exchange comes.
  bool restarted = false;
  for (int attempt = 0; attempt < kRestartAttempts && !restarted; ++attempt) {
    source.setState(tDataSourceBase::kStop);
    std::this_thread::sleep_for(kStopSettle);
    source.release();  // sets run whatever the state was
    EXPECT_EQ(source.getState(), tDataSourceBase::kRun);
    restarted = nTestDevsim::waitUntil([&] { return countOf(devsim.received(), "AT+INFO") == 2; });
  }
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(monitorHas(journal, kInfo, 2));
  // The worker reads again once the exchange has given the port back.
  source.sendMessage("AT+DEVICE?");
  ASSERT_TRUE(monitorHas(journal, "AT+DEVICE=NX-50\n"));
  EXPECT_EQ(devsim.status("mode"), "run");
}

TEST(DataSourceSerial, WithoutConfigurationModeReadingStillBegins) {
  tDevsimProcess devsim({"--mode", "boot"});
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tDataSourceSerial source(devsim.link(), 115200);
  // The start empties the queue: queue once the start-up exchange has begun.
  ASSERT_TRUE(nTestDevsim::waitUntil(
      [&] { return devsim.received().find("AT+CONFIG?") != std::string::npos; }));
  source.sendMessage("AT+BOOT?");
  ASSERT_TRUE(monitorHas(journal, "AT+BOOT=1\n"));
  EXPECT_EQ(devsim.received().find("AT+INFO"), std::string::npos);
  EXPECT_EQ(journal.monitorText().find("Device:"), std::string::npos);
}

TEST(DataSourceSerial, DestroyedDuringStartUpLeavesTheDeviceRunning) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "2"});
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  auto source = std::make_unique<tDataSourceSerial>(devsim.link(), 3000000);
  ASSERT_TRUE(nTestDevsim::waitUntil([&] { return devsim.status("mode") == "config"; }));
  source.reset();
  // The way out is sent without waiting for the device.
  EXPECT_TRUE(nTestDevsim::waitUntil([&] { return devsim.status("mode") == "run"; }))
      << devsim.transcript();
}

// ---- stopping and lending while the start-up exchange waits, on a clock that stands still

TEST(DataSourceSerialStop, DestroyedWhileTheStartUpWaitsReturnsAndLeavesTheDeviceRunning) {
  for (size_t step = 0; step < kStartUpWaitCount; ++step) {
    SCOPED_TRACE(kStartUpWaits[step].name);
    tDevsimProcess devsim(deviceOptions(1));
    ASSERT_TRUE(devsim.started());
    tEventJournal journal;
    tTestClock clock;  // stands still: only a stop ends the exchange's wait
    auto source = std::make_unique<tDataSourceSerial>(devsim.link(), 921600, clock);
    ASSERT_TRUE(driveStartUpTo(clock, devsim, step));
    EXPECT_TRUE(returns([&] { source.reset(); }));
    EXPECT_TRUE(nTestDevsim::waitUntil([&] { return devsim.status("mode") == "run"; }));
  }
}

TEST(DataSourceSerialBorrow, WaitsForTheStartUpUntilItsDeadline) {
  tDevsimProcess devsim(deviceOptions(1));
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tTestClock clock;
  tDataSourceSerial source(devsim.link(), 921600, clock);
  ASSERT_TRUE(driveStartUpTo(clock, devsim, 0));

  // The exchange holds the port: the loan ends at its deadline, and the worker runs on.
  constexpr tMs kMaxWait(50);  // shorter than every wait of the exchange
  auto loan = std::async(std::launch::async, [&] { return source.borrow(kMaxWait); });
  ASSERT_TRUE(clock.awaitWait(kMaxWait));
  clock.advance(kMaxWait + tMs(1));
  ASSERT_EQ(loan.wait_for(nTestDevsim::kDeadline), std::future_status::ready);
  EXPECT_EQ(loan.get(), nullptr);
  EXPECT_EQ(source.getState(), tDataSourceBase::kRun);

  // A loan asked for during the exchange gets the port once the exchange is over.
  loan = std::async(std::launch::async, [&] { return source.borrow(kBorrowWait); });
  ASSERT_TRUE(driveStartUpTo(clock, devsim, kStartUpWaitCount));
  ASSERT_EQ(loan.wait_for(nTestDevsim::kDeadline), std::future_status::ready);
  expectLoanWorks(source, loan.get());
}

// ---- unplugged and plugged in again during the start-up exchange

// Traffic with an aircraft report, so the store shows whether reports are decoded.
constexpr uint32_t kReportedIcao = 0xAABBCC;
const std::string kReportLog =
    "#A:AABBCC,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,"
    "CAFE\r\n" +
    kTrafficLog;

bool aircraftReported() { return g_cPlaneDataManager.getLatestPlaneData(kReportedIcao).frame.valid; }

// Which wait of the exchange the device is unplugged in, and whether the user then
// disconnects (the source is destroyed while the device is away) or the device comes back.
struct tUnplugCase {
  size_t step;
  bool disconnect;
};

class DataSourceSerialUnplug : public ::testing::TestWithParam<tUnplugCase> {};

TEST_P(DataSourceSerialUnplug, DuringTheStartUp) {
  const tUnplugCase c = GetParam();
  SCOPED_TRACE(kStartUpWaits[c.step].name);
  g_cPlaneDataManager.clear();
  tDevsimProcess devsim(deviceOptions(1), kReportLog);
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tTestClock clock;  // stands still until the device is back
  auto source = std::make_unique<tDataSourceSerial>(devsim.link(), 921600, clock);
  ASSERT_TRUE(driveStartUpTo(clock, devsim, c.step));
  ASSERT_EQ(devsim.command("unplug"), "ok");

  // The exchange has the port: a loan ends at its deadline, on a device that is away.
  constexpr tMs kMaxWait(50);  // shorter than every wait of the exchange
  auto loan = std::async(std::launch::async, [&] { return source->borrow(kMaxWait); });
  ASSERT_TRUE(clock.awaitWait(kMaxWait));
  clock.advance(kMaxWait + tMs(1));
  ASSERT_EQ(loan.wait_for(nTestDevsim::kDeadline), std::future_status::ready);
  EXPECT_EQ(loan.get(), nullptr);

  if (c.disconnect) {
    // Time still stands: only the stop can end the exchange's wait.
    EXPECT_TRUE(returns([&] { source.reset(); }));
    return;
  }
  ASSERT_EQ(devsim.command("replug"), "ok");  // the device starts again in run mode
  clock.run(1);
  // Reports decode again: the port is back at the run rate, where a strict device is heard.
  ASSERT_TRUE(waitUntil(aircraftReported)) << journal.monitorText().substr(0, 2000);
  EXPECT_EQ(devsim.status("line_baud"), "921600");
  EXPECT_EQ(devsim.status("mode"), "run");
  EXPECT_TRUE(returns([&] { source.reset(); }));
  g_cPlaneDataManager.clear();
}

std::vector<tUnplugCase> unplugCases() {
  std::vector<tUnplugCase> cases;
  for (size_t step = 0; step < kStartUpWaitCount; ++step) {
    cases.push_back({step, false});
    cases.push_back({step, true});
  }
  return cases;
}

std::string unplugCaseName(::testing::TestParamInfo<tUnplugCase> const& info) {
  static const char* const kNames[kStartUpWaitCount] = {"Entering", "Settle", "InfoQuery",
                                                        "Leaving"};
  return std::string(kNames[info.param.step]) +
         (info.param.disconnect ? "ThenDisconnect" : "ThenReplug");
}

INSTANTIATE_TEST_SUITE_P(EachWait, DataSourceSerialUnplug, ::testing::ValuesIn(unplugCases()),
                         unplugCaseName);

TEST(DataSourceSerial, PortThatDoesNotOpenThrows) {
  EXPECT_THROW(tDataSourceSerial("/nonexistent/travonel-port", 115200), serial::SerialException);
}

// A device that switches modes can cut a binary message in half. On a live link that then
// falls quiet, the answer behind the half message is shown without waiting for more bytes.
TEST(DataSourceSerial, QuietLinkShowsTheAnswerBehindAHalfMessage) {
  // A marker line, then the head of a MAVLink message of 263 bytes that never comes whole:
  // the device sends the piece as it enters run mode and once a minute after that, ten
  // minutes short of completing the message.
  const std::string halfMessage = std::string("\xFE\xFF\x00\x01\x01\x83", 6) + "abcdefghij\n";
  tDevsimProcess devsim({"--run-baud", "1", "--line-interval-ms", "60000"}, "*MARK\r" + halfMessage);
  ASSERT_TRUE(devsim.started());
  tEventJournal journal;
  tDataSourceSerial source(devsim.link(), 921600);
  ASSERT_TRUE(monitorHas(journal, kInfo));
  // Back into run mode, as the console would take it: the piece comes at once.
  source.sendMessage("AT+CONFIG=1");
  source.sendMessage("AT+CONFIG=0");
  ASSERT_TRUE(journal.waitFor([&](tEventJournal::tEntries const& entries) {
    std::string text;
    for (const auto& entry : entries) text += entry;
    return text.find("*MARK\n", text.find(kInfo)) != std::string::npos;
  }));
  // The half message is in the cutter now, and nothing more comes for a minute.
  source.sendMessage("AT+SQUAWK?");
  ASSERT_TRUE(monitorHas(journal, "AT+SQUAWK=7000\n"));
}

}  // namespace
