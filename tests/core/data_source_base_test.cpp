#include "data_sources/data_source_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/utils.h>

#include "core/wx_environment.h"
#include "event_journal.h"
#include "test_clock.h"

namespace {

using nTestWx::tLogCapture;

::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment(nTestWx::backtracesToLog));

// A source whose input is what the test feeds it; it notes its hooks in the journal.
class tTestSource final : public tDataSourceBase {
 public:
  // What the worker does once the fed input is used up.
  enum class tThen { kWait, kStop, kQuit, kThrow };

  explicit tTestSource(tEventJournal& journal, aClock& clock = clockSystem())
      : tDataSourceBase(clock), m_journal(journal) {
    startWorker();
  }
  ~tTestSource() override { quit(); }

  void feed(std::string bytes, tThen then) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunks.push_back(std::move(bytes));
    m_then = then;
  }

  using tDataSourceBase::addNoticeToRx;
  using tDataSourceBase::addPendingToRx;
  using tDataSourceBase::sendNoticeToRx;
  using tDataSourceBase::sendPendingToRx;

  std::atomic<int> m_starts{0};
  std::atomic<int> m_stops{0};
  std::atomic<int> m_needs{0};

 private:
  void onNeedMoreData() override {
    std::string chunk;
    tThen then;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_needs;
      if (!m_chunks.empty()) {
        chunk = std::move(m_chunks.front());
        m_chunks.pop_front();
      }
      then = m_then;
      if (chunk.empty() && then == tThen::kStop) m_then = tThen::kWait;  // stop once
    }
    if (!chunk.empty()) {
      postForProcessing("Test", chunk);
      return;
    }
    switch (then) {
      case tThen::kStop:
        setState(kStop);
        break;
      case tThen::kQuit:
        setState(kQuit);
        break;
      case tThen::kThrow:
        throw std::runtime_error("input vanished");
      case tThen::kWait:
        wxMilliSleep(1);  // as a port read waits for its time-out
        break;
    }
  }
  void onStart() override {
    ++m_starts;
    m_journal.add("onStart");
  }
  void onStop() override {
    ++m_stops;
    m_journal.add("onStop");
  }

  tEventJournal& m_journal;
  std::mutex m_mutex;
  std::deque<std::string> m_chunks;
  tThen m_then = tThen::kWait;
};

const std::string kMonitor = tEventJournal::kMonitorPrefix;
// The monitor gets at most one batch per this period.
constexpr auto kFlushPeriod = std::chrono::milliseconds(100);

TEST(DataSourceBase, ConstructedAndDestroyedWithoutRunningCallsNoHook) {
  tEventJournal journal;
  {
    tTestSource source(journal);
    EXPECT_EQ(source.getState(), tDataSourceBase::kStop);
  }
  EXPECT_TRUE(journal.entries().empty());
}

TEST(DataSourceBase, StateTransitions) {
  tEventJournal journal;
  tTestSource source(journal);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(waitUntil([&] { return source.m_needs > 0; }));
  EXPECT_EQ(source.m_starts, 1);

  // Pause and run again: no new start, no stop.
  source.setState(tDataSourceBase::kPause);
  source.setState(tDataSourceBase::kRun);
  const int needs = source.m_needs;
  ASSERT_TRUE(waitUntil([&] { return source.m_needs > needs; }));
  source.setState(tDataSourceBase::kPause);
  source.setState(tDataSourceBase::kStop);
  ASSERT_TRUE(journal.waitForCount("onStop", 1));
  EXPECT_EQ(source.m_starts, 1);

  // Stop to run starts again; quit ends without a stop.
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(journal.waitForCount("onStart", 2));
  source.quit();
  EXPECT_EQ(source.getState(), tDataSourceBase::kQuit);
  EXPECT_EQ(journal.entries(), (tEventJournal::tEntries{"onStart", "onStop", "onStart"}));
}

TEST(DataSourceBase, StopFlushesPendingTextBeforeOnStop) {
  tEventJournal journal;
  tTestSource source(journal);
  source.feed("AT+OK\r\n", tTestSource::tThen::kStop);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(journal.waitForCount("onStop", 1));
  const auto entries = journal.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], "onStart");
  EXPECT_EQ(entries[1], kMonitor + "AT+OK\n");
  EXPECT_EQ(entries[2], "onStop");
}

// Time stands still, so no timer flush can come: only the stop could have sent the line.
TEST(DataSourceBase, QuitDoesNotFlush) {
  tEventJournal journal;
  tTestClock clock;
  auto source = std::make_unique<tTestSource>(journal, clock);
  source->feed("AT+QUIT\r\n", tTestSource::tThen::kQuit);
  source->setState(tDataSourceBase::kRun);
  ASSERT_TRUE(waitUntil([&] { return source->getState() == tDataSourceBase::kQuit; }));
  source.reset();
  EXPECT_EQ(journal.entries(), (tEventJournal::tEntries{"onStart"}));
}

TEST(DataSourceBase, MonitorGetsOneEventPerBurst) {
  constexpr int kLines = 50;
  std::string burst;
  std::string shown;
  for (int i = 0; i < kLines; ++i) {
    burst += "AT+LINE=" + std::to_string(i) + "\r\n";
    shown += "AT+LINE=" + std::to_string(i) + "\n";
  }
  tEventJournal journal;
  tTestClock clock;
  tTestSource source(journal, clock);
  source.feed(burst, tTestSource::tThen::kWait);
  source.setState(tDataSourceBase::kRun);
  // The first turn reads the burst and flushes nothing; a second read comes only once every
  // line is cut.
  ASSERT_TRUE(waitUntil([&] { return source.m_needs >= 2; }));

  // A batch goes out only when strictly more than the period has passed.
  clock.advance(kFlushPeriod);
  int needs = source.m_needs;
  ASSERT_TRUE(waitUntil([&] { return source.m_needs > needs + 1; }));  // a whole turn more
  EXPECT_EQ(journal.entries(), (tEventJournal::tEntries{"onStart"}));

  clock.advance(std::chrono::nanoseconds(1));
  ASSERT_TRUE(journal.waitFor([&](tEventJournal::tEntries const& e) { return e.size() >= 2; }));
  needs = source.m_needs;
  ASSERT_TRUE(waitUntil([&] { return source.m_needs > needs + 1; }));
  source.quit();
  EXPECT_EQ(journal.entries(), (tEventJournal::tEntries{"onStart", kMonitor + shown}));
}

TEST(DataSourceBase, ReportsTakeTheWallTimeOfTheSourcesClock) {
  tEventJournal journal;
  tTestClock clock;
  clock.advance(std::chrono::hours(3));
  tTestSource source(journal, clock);
  g_cPlaneDataManager.clear();
  // Two points: an aircraft with fewer is not listed yet.
  const std::string report =
      "#A:ABCDEF,FFF,1234567,1337,-51.11957,-14.58287,32025,353,404,-1088,567,542,60,FFF,32025,23,"
      "CAFE\r\n";
  source.feed(report + report, tTestSource::tThen::kStop);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(journal.waitForCount("onStop", 1));
  const tPlaneDataPoint point = g_cPlaneDataManager.getLatestPlaneData(0xABCDEF);
  ASSERT_TRUE(point.frame.valid);
  EXPECT_EQ(point.time, std::chrono::time_point_cast<tTimePoint::duration>(clock.wallNow()));
  g_cPlaneDataManager.clear();
}

TEST(DataSourceBase, WithoutMonitorPendingTextIsDropped) {
  auto journal = std::make_unique<tEventJournal>();
  tTestSource source(*journal);
  nApp::setWindowEventSink(nullptr);  // no monitor window
  source.feed("AT+LOST\r\n", tTestSource::tThen::kStop);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(journal->waitForCount("onStop", 1));

  tEventJournal monitor;  // the monitor appears
  source.feed("AT+SEEN\r\n", tTestSource::tThen::kStop);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(journal->waitForCount("onStop", 2));
  EXPECT_EQ(monitor.entries(), (tEventJournal::tEntries{kMonitor + "AT+SEEN\n"}));
}

struct tDisplayCase {
  const char* name;
  std::string text;
  tProcessFlagSet flags;
  std::string shown;  // UTF-8
};

const tProcessFlagSet kDropped = tProcessFlags::kText;
const tProcessFlagSet kBinaryUnit = tProcessFlags::kBinary;
const tProcessFlagSet kDroppedAtBinary = tProcessFlags::kText | tProcessFlags::kBinary;
const tProcessFlagSet kRecordLine = tProcessFlags::kRecord;
const tProcessFlagSet kTextLine = tProcessFlags::kText | tProcessFlags::kRecord;

const tDisplayCase kDisplayCases[] = {
    {"binary start byte dropped", "\x7E", kDroppedAtBinary, "7E \n"},
    {"printable text byte dropped", "A", kDropped, "A"},
    {"control byte dropped", "\x01", kDropped, "01 "},
    {"tab, CR and LF dropped", "\t\r\n", kDropped, "\t\r\n"},
    {"byte above ASCII dropped", "\xB0", kDropped, "B0 "},
    {"binary unit", std::string("\x15\x00\x0A\xFF", 4), kBinaryUnit, "15 00 0A FF \n"},
    {"empty binary unit", "", kBinaryUnit, "\n"},
    {"text line", "AT+OK\n", kTextLine, "AT+OK\n"},
    {"text line with a control byte", "+X\x02Y\n", kTextLine, "+X02 Y\n"},
    {"record line verbatim", "#T:5\n", kRecordLine, "#T:5\n"},
    {"record line with a byte above ASCII", "#A:\xB0\n", kRecordLine, "#A:\xC2\xB0\n"},
};

TEST(DataSourceBase, DisplayForm) {
  tEventJournal journal;
  tTestSource source(journal);  // stopped: nothing but the test touches the pending text
  for (const auto& c : kDisplayCases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal.entries().size();
    source.addPendingToRx(c.text, c.flags);
    source.sendPendingToRx();
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), before + 1);
    EXPECT_EQ(entries.back(), kMonitor + c.shown);
  }
  // Pieces batch in order until the next flush; an empty flush sends nothing.
  source.addPendingToRx("AT+A\n", kTextLine);
  source.addPendingToRx("\x7E", kDroppedAtBinary);
  source.sendPendingToRx();
  source.sendPendingToRx();
  EXPECT_EQ(journal.entries().back(), kMonitor + "AT+A\n7E \n");
  EXPECT_EQ(journal.count(kMonitor + "AT+A\n7E \n"), 1u);
}

// Sets the character type of the C library's locale, which the monitor's conversion
// follows, for as long as it lives.
class tCharacterLocale {
 public:
  explicit tCharacterLocale(const char* name) : m_before(std::setlocale(LC_CTYPE, nullptr)) {
    m_set = std::setlocale(LC_CTYPE, name) != nullptr;
  }
  ~tCharacterLocale() { std::setlocale(LC_CTYPE, m_before.c_str()); }
  tCharacterLocale(tCharacterLocale const&) = delete;
  tCharacterLocale& operator=(tCharacterLocale const&) = delete;
  bool set() const { return m_set; }

 private:
  std::string m_before;
  bool m_set = false;
};

// Whatever bytes a record line holds, the monitor gets characters that its text control can
// take (UTF-8 has no NUL inside a text, no surrogate half, nothing above U+10FFFF), in the
// locale the application runs in ("C") and in a UTF-8 one. A record line cut from binary
// bytes, as a cutter that joins a stream mid-unit makes one, may hold any byte.
TEST(DataSourceBase, MonitorTextIsAlwaysShowable) {
  struct tCase {
    const char* name;
    std::string record;
    std::string shownInC;     // UTF-8
    std::string shownInUtf8;  // UTF-8
  };
  const std::string lxrTail(40, ',');
  const tCase kCases[] = {
      {"NUL", std::string("\x80\x00<", 3) + lxrTail + "\n", "\xC2\x80" "00 <" + lxrTail + "\n",
       "\xC2\x80" "00 <" + lxrTail + "\n"},
      {"UTF-8 text", "#A:caf\xC3\xA9\n", "#A:caf\xC3\x83\xC2\xA9\n", "#A:caf\xC3\xA9\n"},
      {"a code above U+10FFFF", "#A:\xF4\x90\x80\x80\n", "#A:\xC3\xB4\xC2\x90\xC2\x80\xC2\x80\n",
       "#A:\xC3\xB4\xC2\x90\xC2\x80\xC2\x80\n"},
      {"a surrogate half", "#A:\xED\xA0\x80\n", "#A:\xC3\xAD\xC2\xA0\xC2\x80\n",
       "#A:\xC3\xAD\xC2\xA0\xC2\x80\n"},
      {"a character cut short", "#A:\xC3\n", "#A:\xC3\x83\n", "#A:\xC3\x83\n"},
  };
  std::vector<wxString> handed;
  tEventJournal journal;
  tTestSource source(journal);  // stopped: nothing but the test touches the pending text
  nApp::setWindowEventSink([&](int windowId, wxEventType type, const wxString& text) {
    if (windowId == nApp::kIdMonitor && type == evtRX_DISPLAY) handed.push_back(text);
  });
  for (const char* locale : {"C", "C.UTF-8"}) {
    const tCharacterLocale characters(locale);
    ASSERT_TRUE(characters.set()) << locale;
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.name);
      handed.clear();
      source.addPendingToRx(c.record, tProcessFlags::kRecord);
      source.sendPendingToRx();
      ASSERT_EQ(handed.size(), 1u);
      for (const wxUniChar ch : handed[0]) {
        const auto code = ch.GetValue();
        ASSERT_TRUE(code != 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) << std::hex << code;
      }
      const wxScopedCharBuffer utf8 = handed[0].utf8_str();
      EXPECT_EQ(std::string(utf8.data(), utf8.length()),
                std::string(locale) == "C" ? c.shownInC : c.shownInUtf8);
    }
  }
}

// A message of the program's own ("Reconnecting...", the device's start-up answer, "Playback
// stopped.") starts on a new line, wherever the received text before it ended.
TEST(DataSourceBase, NoticesStartOnANewLine) {
  struct tNoticeCase {
    const char* name;
    std::string shownBefore;  // already sent to the monitor
    std::string pending;      // received since, as a dropped text byte each
    bool cleared;             // the monitor was cleared before the notice
    std::string shown;        // what the monitor gets from then on
  };
  const tNoticeCase kCases[] = {
      {"after a pending line end", "", "AT+OK\n", false, "AT+OK\nNote..."},
      {"after pending text without a line end", "", "ab", false, "ab\nNote..."},
      {"after sent text without a line end", "ab", "", false, "\nNote..."},
      {"after sent text ending a line", "ab\n", "", false, "Note..."},
      {"after a cleared monitor", "ab", "", true, "Note..."},
  };
  for (const bool pendingNotice : {true, false}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (pendingNotice ? ", pending" : ", straight"));
      tEventJournal journal;
      tTestSource source(journal);  // stopped: nothing but the test touches the pending text
      nApp::postWindowEvent(nApp::kIdMonitor, evtRX_DISPLAY, c.shownBefore);
      if (c.cleared) nApp::postWindowEvent(nApp::kIdMonitor, evtRX_CLEAR);
      const size_t before = journal.monitorText().size();
      for (const char byte : c.pending) source.addPendingToRx(std::string(1, byte), kDropped);
      if (pendingNotice) {
        source.addNoticeToRx("Note...");
        source.sendPendingToRx();
      } else {
        source.sendNoticeToRx("Note...");
      }
      EXPECT_EQ(journal.monitorText().substr(before), c.shown);
    }
  }
}

TEST(DataSourceBase, SkippedTimeIsLoggedAtDebugLevel) {
  tLogCapture log;
  tEventJournal journal;
  tTestSource source(journal);
  // 5000 then 5002 skips a second; 5002 then 5003 does not.
  source.feed("#T:5000\r\n#T:5002\r\n#T:5003\r\n", tTestSource::tThen::kStop);
  source.setState(tDataSourceBase::kRun);
  ASSERT_TRUE(journal.waitForCount("onStop", 1));
  std::vector<std::pair<wxLogLevel, std::string>> skipped;
  for (const auto& line : log.lines()) {
    if (line.second.rfind("Skipped time", 0) == 0) skipped.push_back(line);
  }
  ASSERT_FALSE(skipped.empty());
  EXPECT_EQ(skipped.back(), std::make_pair(wxLogLevel(wxLOG_Debug), std::string("Skipped time from 5000 to 5002")));
  for (const auto& line : skipped) EXPECT_NE(line.second, "Skipped time from 5002 to 5003");
}

TEST(DataSourceBase, ExceptionEndsWorkerAndSourceStillDestroys) {
  tLogCapture log;
  tEventJournal journal;
  auto source = std::make_unique<tTestSource>(journal);
  source->feed("AT+BEFORE\r\n", tTestSource::tThen::kThrow);
  source->setState(tDataSourceBase::kRun);
  const std::string kEnd = "(Entry): exception: input vanished";
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& line : log.lines()) {
      const std::string& text = line.second;
      if (line.first == wxLOG_Error && text.find(".cpp:") != std::string::npos &&
          text.size() >= kEnd.size() && text.compare(text.size() - kEnd.size(), kEnd.size(), kEnd) == 0) {
        return true;
      }
    }
    return false;
  }));
  source.reset();
  for (const auto& line : log.lines()) EXPECT_NE(line.second, "RTFC");
  EXPECT_EQ(journal.count("onStop"), 0u);
}

}  // namespace
