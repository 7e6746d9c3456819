#include "data_sources/data_source_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/log.h>

#include "core/temp_dir.h"
#include "core/wx_environment.h"
#include "event_journal.h"
#include "plane_data.h"
#include "test_clock.h"
#include "trafficgen.h"

namespace {

using std::chrono::seconds;

::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

const std::string kStopped = std::string(tEventJournal::kMonitorPrefix) + "Playback stopped.\n";
const std::string kEof = tEventJournal::kEndOfFile;
constexpr double kFastest = tDataSourceFile::kMaxSpeed;

// The store as it was when playback stopped: taken on the worker as the monitor receives
// "Playback stopped.\n", which comes before the store is cleared.
using tTracks = std::map<uint32_t, std::vector<tTimePoint>>;

class DataSourceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    m_journal.setOnEvent([this](std::string const& entry) {
      if (entry != kStopped) return;
      tTracks tracks;
      for (uint32_t icao : m_icaos) {
        try {
          g_cPlaneDataManager.processTrajectory(icao, [&](tTrack const& points) {
            for (const auto& p : points) tracks[icao].push_back(p.time);
          });
        } catch (std::out_of_range const&) {
          // not in the store
        }
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_snapshots.push_back(tracks);
    });
  }
  void TearDown() override { m_journal.setOnEvent(nullptr); }

  wxString writeFile(std::string const& name, std::string const& bytes) {
    return wxString(m_dir.write(name, bytes).string());
  }
  std::vector<tTracks> snapshots() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshots;
  }
  static bool storeIsEmpty() {
    return g_cPlaneDataManager.getUpdateTime() == tTimePoint{} &&
           g_cPlaneDataManager.getPlanesFromTime(tTimePoint::max(), false).empty();
  }

  nTestFiles::tTempDir m_dir;
  tEventJournal m_journal;
  std::vector<uint32_t> m_icaos;  // the aircraft to take from the store
  std::mutex m_mutex;
  std::vector<tTracks> m_snapshots;
};

tTimePoint at(int playedSeconds) { return tTimePoint(seconds(playedSeconds)); }

// One point per aircraft and played second, the first one second after the clock's epoch.
tTracks expectedTracks(_tTrafficScenario const& scenario) {
  tTracks tracks;
  for (const auto& unit : trafficgenUnits(scenario)) {
    if (unit.kind == _tTrafficUnit::kAircraft) tracks[unit.icao].push_back(at(unit.second + 1));
  }
  return tracks;
}

TEST_F(DataSourceFile, PlaysToTheEndStopsOnceAndReplaysFromTheStart) {
  _tTrafficScenario scenario;
  scenario.aircraft = 4;
  scenario.seconds = 6;
  scenario.garbage = true;
  const tTracks expected = expectedTracks(scenario);
  for (const auto& track : expected) m_icaos.push_back(track.first);

  tDataSourceFile source(writeFile("mix.kvl", trafficgenLog(scenario)), kFastest);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(m_journal.waitForCount(kEof, 1));
  ASSERT_TRUE(waitUntil(storeIsEmpty));
  EXPECT_EQ(source.getState(), tDataSourceBase::kStop);
  const auto firstRound = m_journal.entries();
  ASSERT_EQ(firstRound.back(), kEof);
  ASSERT_EQ(firstRound[firstRound.size() - 2], kStopped);
  EXPECT_EQ(m_journal.count(kStopped), 1u);
  ASSERT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(snapshots()[0], expected);
  const std::string firstText = m_journal.monitorText();
  EXPECT_EQ(firstText.rfind("\r\nL --------------------- Log started", 0), 0u) << firstText;

  // The console page's replay prompt sets the state to run.
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(m_journal.waitForCount(kEof, 2));
  EXPECT_EQ(m_journal.count(kStopped), 2u);
  ASSERT_EQ(snapshots().size(), 2u);
  EXPECT_EQ(snapshots()[1], expected);
  EXPECT_EQ(m_journal.monitorText(), firstText + firstText);
}

// Ticks: the first time report; an aircraft's second report before the next time report;
// a time report after such a tick (the tick remembered the aircraft's unset time).
// No tick: an aircraft's first report, an own position, a time report of the second already
// seen. The last line has no line end and still counts.
TEST_F(DataSourceFile, ClockTicks) {
  const std::string x = "#U:ABC001,46.1,14.5,12000,90,300,10,0,XA1,1000,500,0\r\n";
  const std::string y = "#U:ABC002,46.2,14.6,13000,90,300,10,0,YB2,1000,500,0";
  const std::string file = "#T:100\r\n" + x + x + "#T:100\r\n#G:46.0,14.5,1000\r\n#T:100\r\n" +
                           "#T:101\r\n" + x + y + "\r\n#T:102\r\n" + y;
  m_icaos = {0xABC001, 0xABC002};
  tDataSourceFile source(writeFile("ticks.kvl", file), kFastest);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(m_journal.waitForCount(kEof, 1));
  ASSERT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(snapshots()[0], (tTracks{{0xABC001, {at(1), at(2), at(4)}}, {0xABC002, {at(4), at(5)}}}));
}

TEST_F(DataSourceFile, PauseKeepsPositionClockAndStore) {
  _tTrafficScenario scenario;
  scenario.aircraft = 2;
  scenario.seconds = 12;
  const tTracks expected = expectedTracks(scenario);
  for (const auto& track : expected) m_icaos.push_back(track.first);
  tDataSourceFile source(writeFile("pause.kvl", trafficgenLog(scenario)), kFastest);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(waitUntil([] { return g_cPlaneDataManager.getUpdateTime() >= at(3); }));
  source.setState(tDataSourceBase::kPause);
  ASSERT_TRUE(waitUntil([] { return !storeIsEmpty(); }));
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(m_journal.waitForCount(kEof, 1));
  EXPECT_EQ(m_journal.count(kStopped), 1u);
  ASSERT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(snapshots()[0], expected);
}

// A user's stop: no end-of-file notice; the next run starts at the file's first byte, not
// with what the cutter held when it stopped; destruction while playing sends nothing.
TEST_F(DataSourceFile, StopByUserRewindsWithoutEndOfFile) {
  _tTrafficScenario scenario;
  scenario.aircraft = 3;
  scenario.seconds = 300;
  const std::string log = trafficgenLog(scenario);
  auto source = std::make_unique<tDataSourceFile>(writeFile("long.kvl", log), kFastest);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const size_t monitorBefore = m_journal.entries().size();
    source->setState(tDataSourceBase::kRun);
    ASSERT_TRUE(waitUntil([] { return g_cPlaneDataManager.getUpdateTime() >= at(2); }));
    source->setState(tDataSourceBase::kStop);
    ASSERT_TRUE(m_journal.waitForCount(kStopped, round));
    ASSERT_TRUE(waitUntil(storeIsEmpty));
    const auto entries = m_journal.entries();
    ASSERT_GT(entries.size(), monitorBefore);
    EXPECT_EQ(entries[monitorBefore].rfind(std::string(tEventJournal::kMonitorPrefix) +
                                               "\r\nL --------------------- Log started", 0),
              0u)
        << entries[monitorBefore];
  }
  EXPECT_EQ(m_journal.count(kEof), 0u);

  source->setState(tDataSourceBase::kRun);
  ASSERT_TRUE(waitUntil([] { return g_cPlaneDataManager.getUpdateTime() >= at(2); }));
  source.reset();
  EXPECT_EQ(m_journal.count(kStopped), 2u);
  EXPECT_EQ(m_journal.count(kEof), 0u);
}

// On a clock that stands still a tick ends only when the test moves time on, or at quit.
TEST_F(DataSourceFile, TicksSleepOnTheSourcesClockAndQuitEndsThem) {
  constexpr auto kTick = std::chrono::milliseconds(1000);  // at real time
  tTestClock clock;
  auto source = std::make_unique<tDataSourceFile>(
      writeFile("ticks.kvl", "#T:100\r\n#T:101\r\n#T:102\r\n"), tDataSourceFile::kMinSpeed, clock);
  source->setState(tDataSourceBase::kRun);
  uint64_t tick = 0;
  ASSERT_TRUE(clock.awaitWait(kTick, &tick));
  clock.advance(kTick);
  ASSERT_TRUE(clock.awaitEnd(tick));
  ASSERT_TRUE(clock.awaitWait(kTick));
  auto destroyed = std::async(std::launch::async, [&] { source.reset(); });
  EXPECT_EQ(destroyed.wait_for(tEventJournal::kDeadline), std::future_status::ready);
  EXPECT_EQ(m_journal.count(kEof), 0u);
}

TEST_F(DataSourceFile, FileThatDoesNotOpenEndsAtOnce) {
  wxLogNull quiet;  // the failed open is logged; not the point here
  tDataSourceFile source(wxString((m_dir / "missing.kvl").string()), kFastest);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(m_journal.waitForCount(kEof, 1));
  EXPECT_EQ(m_journal.entries(), (tEventJournal::tEntries{kStopped, kEof}));
}

// The program's own notice starts on a line of its own, even after a file whose last bytes
// were garbage without a line end.
TEST_F(DataSourceFile, PlaybackStoppedStartsOnANewLine) {
  struct tCase {
    const char* name;
    std::string file;
    std::string shown;
  };
  const tCase kCases[] = {
      {"garbage without a line end", "no line end", "no line end\nPlayback stopped.\n"},
      {"a last line", "AT+OK\r\n", "AT+OK\nPlayback stopped.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t eofBefore = m_journal.count(kEof);
    const size_t shownBefore = m_journal.monitorText().size();
    tDataSourceFile source(writeFile("shown.kvl", c.file), kFastest);
    source.setState(tDataSourceBase::kRun);
    ASSERT_TRUE(m_journal.waitForCount(kEof, eofBefore + 1));
    EXPECT_EQ(m_journal.monitorText().substr(shownBefore), c.shown);
  }
}

TEST(DataSourceFileSpeed, TickSleep) {
  struct tCase {
    const char* name;
    double speed;
    unsigned long ms;
  };
  const tCase kCases[] = {
      {"real time", 1.0, 1000},    {"fastest", 10.0, 100},       {"a third", 3.0, 333},
      {"above the slider", 1000.0, 100}, {"below real time", 0.5, 1000}, {"negative", -2.0, 1000},
      {"not a number", NAN, 1000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tDataSourceFile::tickSleepMs(c.speed), c.ms);
  }
}

}  // namespace
