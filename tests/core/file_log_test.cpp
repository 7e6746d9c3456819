/*
 * Checks tFileLog against real files in a per-test temporary folder. Opening a log adds a started
 * banner after whatever the file already holds, each write adds its unit byte for byte, and the
 * end of the log object adds a stopped banner. The banners carry the local date and time, so
 * maskBanners checks each time against the test's window and swaps the banner for a fixed token
 * before whole files are compared. Failures are forced through a path that cannot open, /dev/full
 * and a file size limit, and write must return false in each. A last test runs two writers while
 * the flush thread commits, then rebuilds each writer's sequence from the file.
 */
#include "file_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "core/wx_environment.h"

namespace {

namespace fs = std::filesystem;

using nTestFiles::readFile;

::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

class FileLog : public ::testing::Test {
 protected:
  nTestFiles::tTempDir m_dir;
};

// Replaces every banner by "<started>" or "<stopped>" after checking that its local date and
// time lie within [from, to] (whole seconds).
std::string maskBanners(std::string const& text, std::time_t from, std::time_t to) {
  // The match takes in the CR LF before and after the banner line, so the \r\n left after
  // <started> and before <stopped> in the expected texts is what the log adds around the units.
  static const std::regex kBanner(
      "\r\nL --------------------- Log (started|stopped): ([0-9]{4})\\.([0-9]{2})\\.([0-9]{2}) "
      "\\| ([0-9]{2}):([0-9]{2}):([0-9]{2}) ---------------------\r\n");
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), kBanner), end; it != end; ++it) {
    const std::smatch& m = *it;
    std::tm tm{};
    tm.tm_year = std::stoi(m[2]) - 1900;
    tm.tm_mon = std::stoi(m[3]) - 1;
    tm.tm_mday = std::stoi(m[4]);
    tm.tm_hour = std::stoi(m[5]);
    tm.tm_min = std::stoi(m[6]);
    tm.tm_sec = std::stoi(m[7]);
    // -1 lets mktime work out whether daylight saving applied at that local time.
    tm.tm_isdst = -1;
    const std::time_t at = std::mktime(&tm);
    EXPECT_GE(at, from) << m.str();
    EXPECT_LE(at, to) << m.str();
    // Copies the text between the previous banner and this one, then the token.
    out.append(last, m[0].first);
    out += "<" + m[1].str() + ">";
    last = m[0].second;
  }
  out.append(last, text.cend());
  return out;
}

struct tRecordCase {
  const char* name;
  std::string before;                           // the file's content before, if any
  std::vector<std::vector<std::string>> units;  // one list per recording
  std::string expected;                         // banners masked
};

// Units go in unchanged, NUL and 0xFF bytes and a unit without a newline included; the four-byte
// string gets an explicit length so that its NUL is kept.
const tRecordCase kRecordCases[] = {
    {"recording without traffic", "", {{}}, "<started>\r\n\r\n<stopped>"},
    {"units as they are, nothing between them",
     "",
     {{"AT+OK\n", std::string("\x15\x00\x07\xff", 4), "x"}},
     "<started>\r\nAT+OK\n" + std::string("\x15\x00\x07\xff", 4) + "x\r\n<stopped>"},
    {"a second recording follows the first",
     "",
     {{"one\n"}, {"two\n"}},
     "<started>\r\none\n\r\n<stopped><started>\r\ntwo\n\r\n<stopped>"},
    {"earlier content stays",
     "older traffic\n",
     {{"new\n"}},
     "older traffic\n<started>\r\nnew\n\r\n<stopped>"},
};

TEST_F(FileLog, RecordsTable) {
  for (const auto& c : kRecordCases) {
    SCOPED_TRACE(c.name);
    const fs::path path = m_dir / "traffic.kvl";
    // Each case starts from no file, or from its before content.
    fs::remove(path);
    if (!c.before.empty()) std::ofstream(path, std::ios::binary) << c.before;
    // from is taken before the first open and to after the last close, so every banner time must
    // fall between them.
    const std::time_t from = std::time(nullptr);
    for (const auto& recording : c.units) {
      // Each recording is one log object, whose creation and destruction write the two banners.
      tFileLog log(path.string());
      ASSERT_TRUE(log.isOk());
      for (const auto& unit : recording) EXPECT_TRUE(log.write(unit));
    }
    const std::time_t to = std::time(nullptr);
    EXPECT_EQ(maskBanners(readFile(path), from, to), c.expected);
  }
}

TEST_F(FileLog, FileThatDoesNotOpenWritesNothing) {
  // A path inside a folder that does not exist, and the temporary folder itself.
  const fs::path paths[] = {m_dir / "missing" / "traffic.kvl", m_dir.path()};
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    {
      tFileLog log(path.string());
      EXPECT_FALSE(log.isOk());
      EXPECT_FALSE(log.write("unit\n"));
    }
    // The log must not create the missing folder.
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
  }
}

TEST_F(FileLog, FailedWriteIsReported) {
  // /dev/full opens, but every write to it fails for lack of space, whether short or 64 KiB.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  tFileLog log("/dev/full");
  ASSERT_TRUE(log.isOk());
  EXPECT_FALSE(log.write("unit\n"));
  EXPECT_FALSE(log.write(std::string(1 << 16, 'x')));
}

// A file size limit lets the system write only part of a unit: that is a failure too.
TEST_F(FileLog, PartialWriteIsReported) {
  constexpr rlim_t kRoomBytes = 10;  // less than the unit below
  const fs::path path = m_dir / "traffic.kvl";
  tFileLog log(path.string());
  ASSERT_TRUE(log.isOk());
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ keeps a write past the limit from ending the process, so the write comes back
  // short.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // The limit is the file's size after opening plus 10 bytes, so only 10 bytes of the 100-byte
  // unit fit.
  limited.rlim_cur = static_cast<rlim_t>(fs::file_size(path)) + kRoomBytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool written = log.write(std::string(100, 'x'));
  const uintmax_t size = fs::file_size(path);
  // Limit and handler are restored before the checks and before the log is destroyed, so its
  // stopped banner can still be written.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(size, limited.rlim_cur);  // the part that fitted was written
}

// Two writers (as when a recording overlaps a source change) keep writing while the flush
// thread commits the file: every unit arrives whole, once, in its writer's order.
TEST_F(FileLog, NothingLostWhileFlushing) {
  // Long enough for the flush thread to commit the file at least once meanwhile.
  constexpr auto kWriteFor = std::chrono::milliseconds(1500);
  constexpr int kMaxUnits = 2000000;  // bounds the file on a fast machine
  const fs::path path = m_dir / "traffic.kvl";
  int counts[2] = {0, 0};
  {
    tFileLog log(path.string());
    ASSERT_TRUE(log.isOk());
    std::atomic<bool> failed{false};
    const auto until = std::chrono::steady_clock::now() + kWriteFor;
    auto writer = [&](int id) {
      int n = 0;
      // The clock is read only at every 256th unit, and kMaxUnits caps the count either way.
      while (n < kMaxUnits && (n % 256 != 0 || std::chrono::steady_clock::now() < until)) {
        if (!log.write("w" + std::to_string(id) + ":" + std::to_string(n) + "\n")) failed = true;
        ++n;
      }
      counts[id] = n;
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    a.join();
    b.join();
    EXPECT_FALSE(failed);
  }
  const std::string text = readFile(path);
  // Cuts at the stopped banner, then skips the started one: the search from 2 steps past its
  // opening CR LF to the blank line after it, and adding 4 lands on the first unit.
  const std::string body = text.substr(0, text.rfind("\r\n\r\nL -"));
  std::istringstream lines(body.substr(body.find("\r\n\r\n", 2) + 4));
  int next[2] = {0, 0};
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_EQ(line.size() > 3 && line[0] == 'w' && line[2] == ':', true) << line;
    const int id = line[1] - '0';
    ASSERT_TRUE(id == 0 || id == 1) << line;
    // Each writer's numbers must appear in order, with no gap or repeat.
    ASSERT_EQ(line.substr(3), std::to_string(next[id])) << "writer " << id;
    ++next[id];
  }
  // The totals must match each writer's own count, so no unit was lost.
  EXPECT_EQ(next[0], counts[0]);
  EXPECT_EQ(next[1], counts[1]);
}

}  // namespace
