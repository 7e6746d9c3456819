// Record and replay: a played traffic log recorded by the traffic log writer, then that
// recording played back, gives the same units in the same order and the same reports.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app_events.h"
#include "core/temp_dir.h"
#include "core/wx_environment.h"
#include "data_sources/data_source_file.h"
#include "event_journal.h"
#include "file_log.h"
#include "plane_data.h"
#include "safe_thread.h"
#include "trafficgen.h"
#include "unit_cutter.h"

namespace {

namespace fs = std::filesystem;
using nTestFiles::readFile;

// The toolkit makes its registry of per-thread data in the first thread it starts, behind a
// check that ThreadSanitizer cannot see into. Made by a thread that has ended before the test
// starts any, it is seen as made before all of them.
void startAFirstThread() {
  tSafeThread first([]() -> void* { return nullptr; }, wxTHREAD_JOINABLE);
  if (first.Run() == wxTHREAD_NO_ERROR) first.Wait(wxTHREAD_WAIT_BLOCK);
}
::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment(startAFirstThread));

const std::string kStopped = std::string(tEventJournal::kMonitorPrefix) + "Playback stopped.\n";

// Every stored point of the aircraft, as it was when playback stopped.
using tPoint = std::tuple<int64_t, double, double, double, std::string>;
using tTracks = std::vector<std::pair<uint32_t, std::vector<tPoint>>>;

std::string joined(std::vector<tCutUnit> const& units, size_t from, size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) text += units[i].text;
  return text;
}

// "\r\nL --------------------- Log <what>: YYYY.MM.DD | HH:MM:SS ---------------------\r\n"
// at `pos`: its length, or 0 when it is not there.
size_t bannerAt(std::string const& text, size_t pos, std::string const& what) {
  const std::string head = "\r\nL --------------------- Log " + what + ": ";
  const std::string stamp = "dddd.dd.dd | dd:dd:dd";  // d: a decimal digit
  const std::string tail = " ---------------------\r\n";
  if (text.compare(pos, head.size(), head) != 0) return 0;
  pos += head.size();
  if (text.size() < pos + stamp.size()) return 0;
  for (size_t i = 0; i < stamp.size(); ++i) {
    const char c = text[pos + i];
    if (stamp[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != stamp[i]) return 0;
  }
  pos += stamp.size();
  if (text.compare(pos, tail.size(), tail) != 0) return 0;
  return head.size() + stamp.size() + tail.size();
}

// The recorded units between the writer's banners; fails when the banners are not there.
std::string unitsBetweenBanners(std::string const& recording) {
  const size_t start = bannerAt(recording, 0, "started");
  EXPECT_GT(start, 0u);
  EXPECT_EQ(recording.compare(start, 2, "\r\n"), 0);
  const size_t stopAt = recording.rfind("\r\nL ");
  EXPECT_NE(stopAt, std::string::npos);
  if (start == 0 || stopAt == std::string::npos || stopAt < start + 4) return std::string();
  EXPECT_EQ(bannerAt(recording, stopAt, "stopped"), recording.size() - stopAt);
  EXPECT_EQ(recording.compare(stopAt - 2, 2, "\r\n"), 0);
  return recording.substr(start + 2, stopAt - 2 - (start + 2));
}

class RecordReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    nApp::setFileLogSource([this] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return m_recorder;
    });
    m_journal.setOnEvent([this](std::string const& entry) {
      if (entry != kStopped) return;
      tTracks tracks;
      for (uint32_t icao : m_icaos) {
        tracks.emplace_back(icao, std::vector<tPoint>());
        g_cPlaneDataManager.processTrajectory(icao, [&](tTrack const& points) {
          for (const auto& p : points) {
            tracks.back().second.emplace_back(p.time.time_since_epoch().count(), p.frame.pos.lat,
                                              p.frame.pos.lon, p.frame.getAlt(), p.frame.ident);
          }
        });
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_tracks = tracks;
    });
  }
  void TearDown() override {
    m_journal.setOnEvent(nullptr);
    nApp::setFileLogSource(nullptr);
  }

  // Plays the file to its end while recording into `recording`; returns the tracks.
  tTracks playWhileRecording(fs::path const& file, fs::path const& recording) {
    auto recorder = std::make_shared<tFileLog>(wxString(recording.string()));
    EXPECT_TRUE(recorder->isOk());
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_recorder.swap(recorder);
    }
    const size_t ends = m_journal.count(tEventJournal::kEndOfFile);
    {
      tDataSourceFile source(wxString(file.string()), tDataSourceFile::kMaxSpeed);
      source.setState(tDataSourceBase::kRun);
      EXPECT_TRUE(m_journal.waitForCount(tEventJournal::kEndOfFile, ends + 1));
    }
    tTracks tracks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      recorder.swap(m_recorder);
      tracks = m_tracks;
    }
    recorder.reset();  // the last copy: the writer adds its stop banner and closes
    return tracks;
  }

  // Plays `generated` while recording it, then plays that recording while recording it
  // again. The first recording holds exactly the units that the cutter gives for the bytes
  // however they are read; the second holds them between the first's banners.
  void expectRecordingsAgree(std::string const& generated, tTracks* played, tTracks* replayed) {
    const fs::path original = m_dir.write("generated.kvl", generated);
    const fs::path first = m_dir / "first.kvl";
    *played = playWhileRecording(original, first);
    const auto units = cutAll(generated, 1);
    for (uint32_t seed = 2; seed <= kReadSizeSeeds; ++seed) {
      SCOPED_TRACE("reads of seed " + std::to_string(seed));
      const auto other = cutAll(generated, seed);
      ASSERT_EQ(joined(other, 0, other.size()), joined(units, 0, units.size()));
      ASSERT_EQ(other.size(), units.size());
    }
    EXPECT_EQ(unitsBetweenBanners(readFile(first)), joined(units, 0, units.size()));

    // Its banners come as text around the very same units.
    const fs::path second = m_dir / "second.kvl";
    *replayed = playWhileRecording(first, second);
    const auto replayedUnits = cutAll(readFile(first), kReadSizeSeeds + 1);
    // "\r", "\n", the banner line, "\r", "\n" on either side.
    constexpr size_t kBannerUnits = 5;
    ASSERT_EQ(replayedUnits.size(), units.size() + 2 * kBannerUnits);
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE(i);
      const tCutUnit& replayedUnit = replayedUnits[kBannerUnits + i];
      ASSERT_EQ(replayedUnit.text, units[i].text);
      ASSERT_EQ(replayedUnit.flags, units[i].flags);
    }
    EXPECT_EQ(unitsBetweenBanners(readFile(second)),
              joined(replayedUnits, 0, replayedUnits.size()));
  }

  static constexpr uint32_t kReadSizeSeeds = 4;  // different random read sizes compared

  nTestFiles::tTempDir m_dir;
  tEventJournal m_journal;
  std::vector<uint32_t> m_icaos;
  std::mutex m_mutex;
  std::shared_ptr<tFileLog> m_recorder;
  tTracks m_tracks;
};

TEST_F(RecordReplay, UnitsAndReportsSurviveRecordingAndPlayback) {
  _tTrafficScenario scenario;
  scenario.aircraft = 8;
  scenario.seconds = 20;
  scenario.garbage = true;
  const std::string generated = trafficgenLog(scenario);
  for (const auto& unit : trafficgenUnits(scenario)) {
    if (unit.kind == _tTrafficUnit::kAircraft && unit.second == 0) m_icaos.push_back(unit.icao);
  }
  tTracks played;
  tTracks replayed;
  expectRecordingsAgree(generated, &played, &replayed);
  ASSERT_EQ(played.size(), scenario.aircraft);
  for (const auto& track : played) EXPECT_EQ(track.second.size(), scenario.seconds);
  EXPECT_EQ(replayed, played);
}

// Lines around the cutter's length limit, with every terminator, among the traffic, each
// ending where a read of the file source ends: however the reads fall, each line is cut
// alike, so a recording of a recording holds the same units.
TEST_F(RecordReplay, OverLongLinesAreCutAlikeInEveryRecording) {
  constexpr size_t kFileReadBlock = 400;  // the file source reads its file in such blocks
  _tTrafficScenario scenario;
  scenario.aircraft = 2;
  scenario.seconds = 4;
  const std::string traffic = trafficgenLog(scenario);
  const size_t middle = traffic.find('\n', traffic.size() / 2) + 1;
  std::string generated = traffic.substr(0, middle);
  for (size_t length = tProtoProcessor::kMaxLineLength - 1;
       length <= tProtoProcessor::kMaxLineLength + 2; ++length) {
    for (const char* terminator : {"\r\n", "\n", "\r"}) {
      for (const std::string head : {"AT+", "*"}) {
        // A short line first, so that the long one's terminator is a read's last byte.
        const std::string minimalFiller = "*\r\n";
        size_t pad = (kFileReadBlock - (generated.size() + length + 1) % kFileReadBlock) % kFileReadBlock;
        if (pad < minimalFiller.size()) pad += kFileReadBlock;
        generated += "*" + std::string(pad - minimalFiller.size(), 'y') + "\r\n";
        generated += head + std::string(length - head.size(), 'x') + terminator + "AT+OK\r\n";
      }
    }
  }
  generated += traffic.substr(middle);
  tTracks played;
  tTracks replayed;
  expectRecordingsAgree(generated, &played, &replayed);
}

}  // namespace
