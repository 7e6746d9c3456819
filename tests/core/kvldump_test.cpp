// Runs the built kvldump on a capture made here and reads back its JSON lines.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/temp_dir.h"
#include "proto/proto_asterix.h"

namespace {

std::string asterixPlane(uint32_t address) {
  _tAsterixFlarmTarget target{};
  target.address = address;
  target.lat = 45.5;
  target.lon = 10.25;
  target.altGeoFt = 3500;
  target.vrateFpm = NAN;
  target.groundSpeedKt = 120;
  target.trackDeg = 90;
  std::strcpy(target.ident, "DUMP1");
  uint8_t buffer[kAsterixMaxEncodedLen];
  const size_t length = asterixPlaneFromFlarm(target, 43200000000ULL, buffer, sizeof buffer);
  return std::string(reinterpret_cast<char*>(buffer), length);
}

// A recording as the traffic log writer leaves it, with a unit of every sort, a read block
// boundary inside a record, and a last line without terminator (a recording cut short).
std::string capture() {
  std::string log = "\r\nL --------------------- Log started: 2024.06.01 | 12:00:00 ---------------------\r\n\r\n";
  log += "#T:43200\n";
  log += asterixPlane(0xABCDEF);
  log += "AT+OK\n";
  log += std::string("\x7E\x00\x81\x41\xDB\xD0\x08\x02\xB3\x8B\x7E", 11);  // GDL90 heartbeat
  log += std::string("\x00\x01\xFE\x02junk", 8);
  while (log.size() < 390) log += "#A:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,X,1000,567,542\n";
  log += "#U:AABBCC,-51.11957,-14.58287,32025,353,404,171.755,-1088,1234567,1000,567,542\r\n";
  log += "#G:45.1,10.0,350";
  return log;
}

struct tDump {
  int status = -1;
  std::vector<nlohmann::json> units;
};

tDump runDump(const std::string& arguments) {
  tDump dump;
  std::FILE* pipe = popen((std::string(KVLDUMP_PATH) + " " + arguments).c_str(), "r");
  if (pipe == nullptr) return dump;
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  dump.status = pclose(pipe);
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    dump.units.push_back(nlohmann::json::parse(output.substr(start, end - start)));
  }
  return dump;
}

class KvldumpTest : public ::testing::Test {
 protected:
  nTestFiles::tTempDir m_dir;
  const std::filesystem::path m_path = m_dir.write("capture.kvl", capture());
};

TEST_F(KvldumpTest, AccountsForEveryByte) {
  const std::string stream = capture();
  struct Case {
    const char* name;
    std::string arguments;
  };
  const Case kCases[] = {
      {"from a file", m_path.string()},
      {"from standard input", "- < " + m_path.string()},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const tDump dump = runDump(c.arguments);
    ASSERT_EQ(dump.status, 0);
    size_t offset = 0;
    int valid = 0;
    for (const nlohmann::json& unit : dump.units) {
      ASSERT_EQ(unit.at("offset").get<size_t>(), offset);
      const size_t consumed = unit.at("consumed").get<size_t>();
      ASSERT_GT(consumed, 0u);
      if (unit.contains("hex")) {
        EXPECT_EQ(unit.at("hex").get<std::string>().size(), 2 * consumed);
      }
      offset += consumed;
      if (unit.contains("report") && unit["report"].at("valid").get<bool>()) ++valid;
    }
    EXPECT_EQ(offset, stream.size());
    EXPECT_GE(valid, 7);

    // The ASTERIX record: one binary unit with its decoded fields.
    bool found = false;
    for (const nlohmann::json& unit : dump.units) {
      if (unit.at("flags") != 2 || !unit.contains("report")) continue;
      if (unit["report"].value("icao", "") != "ABCDEF") continue;
      found = true;
      EXPECT_EQ(unit["report"].at("kind"), 2);
      EXPECT_EQ(unit["report"].at("ident"), "DUMP1");
      EXPECT_NEAR(unit["report"].at("lat").get<double>(), 45.5, 1e-6);
      EXPECT_FALSE(unit["report"].contains("vrate"));  // not set, not shown
    }
    EXPECT_TRUE(found);
    // The last line has no terminator and still comes out.
    ASSERT_FALSE(dump.units.empty());
    EXPECT_EQ(dump.units.back().at("text"), "#G:45.1,10.0,350\n");
    EXPECT_EQ(dump.units.back()["report"].at("kind"), 1);
  }
}

// The garbage of the capture ("\x00\x01\xFE\x02junk" and the bytes around it) is dropped one
// byte per cut; the dump shows each run of dropped bytes as one line.
TEST_F(KvldumpTest, ARunOfDroppedBytesIsOneLine) {
  const tDump dump = runDump(m_path.string());
  ASSERT_EQ(dump.status, 0);
  const std::string stream = capture();
  const size_t junk = stream.find(std::string("\x00\x01\xFE\x02junk", 8));
  ASSERT_NE(junk, std::string::npos);
  bool found = false;
  bool previousDropped = false;
  for (const nlohmann::json& unit : dump.units) {
    const unsigned flags = unit.at("flags").get<unsigned>();
    const bool dropped = flags == 1 || flags == 3;
    EXPECT_FALSE(dropped && previousDropped) << "two runs of dropped bytes side by side";
    previousDropped = dropped;
    const size_t offset = unit.at("offset").get<size_t>();
    const size_t consumed = unit.at("consumed").get<size_t>();
    if (offset > junk || offset + consumed < junk + 8) continue;
    found = true;
    EXPECT_EQ(flags, 3u);  // text bytes and a rejected MAVLink start byte
    EXPECT_FALSE(unit.contains("report"));
    const std::string hex = unit.at("hex").get<std::string>();
    EXPECT_NE(hex.find("0001FE026A756E6B"), std::string::npos) << hex;
  }
  EXPECT_TRUE(found);
}

TEST_F(KvldumpTest, StatsSummariseTheCapture) {
  const tDump full = runDump(m_path.string());
  const tDump stats = runDump("--stats " + m_path.string());
  ASSERT_EQ(full.status, 0);
  ASSERT_EQ(stats.status, 0);
  ASSERT_EQ(stats.units.size(), 1u);  // one summary
  const nlohmann::json& summary = stats.units[0];
  EXPECT_EQ(summary.at("bytes").get<size_t>(), capture().size());
  EXPECT_GE(summary.at("seconds").get<double>(), 0.0);
  // Every line of the full dump is one unit, a run of dropped bytes one per byte.
  size_t units = 0;
  size_t droppedBytes = 0;
  size_t runs = 0;
  for (const nlohmann::json& unit : full.units) {
    const unsigned flags = unit.at("flags").get<unsigned>();
    if (flags == 1 || flags == 3) {
      droppedBytes += unit.at("consumed").get<size_t>();
      units += unit.at("consumed").get<size_t>();
      ++runs;
    } else {
      ++units;
    }
  }
  EXPECT_EQ(summary.at("units").get<size_t>(), units);
  EXPECT_EQ(summary.at("dropped").at("bytes").get<size_t>(), droppedBytes);
  EXPECT_EQ(summary.at("dropped").at("runs").get<size_t>(), runs);
  struct Case {
    const char* format;
    size_t units;
    size_t valid;
  };
  // One ASTERIX record, one GDL90 heartbeat, the text records as the full dump shows them,
  // and two text lines: the log banner and "AT+OK".
  size_t records = 0;
  size_t validRecords = 0;
  for (const nlohmann::json& unit : full.units) {
    if (unit.at("flags") != 4) continue;
    ++records;
    validRecords += unit["report"].at("valid").get<bool>() ? 1 : 0;
  }
  const Case kCases[] = {
      {"asterix", 1, 1}, {"gdl90", 1, 1},   {"mavlink", 0, 0},
      {"lxr", 0, 0},     {"textLine", 2, 0}, {"textRecord", records, validRecords},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    const nlohmann::json& format = summary.at("formats").at(c.format);
    EXPECT_EQ(format.at("units").get<size_t>(), c.units);
    EXPECT_EQ(format.at("valid").get<size_t>(), c.valid);
  }
  EXPECT_EQ(summary["formats"]["asterix"].at("bytes").get<size_t>(), asterixPlane(0xABCDEF).size());
}

// The largest resident size of kvldump over the file, its output thrown away.
long peakResidentKb(const std::filesystem::path& input) {
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    // A sanitizer build keeps freed memory back for a while; keep that small here.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=1:detect_leaks=0", 1);
    execl(KVLDUMP_PATH, KVLDUMP_PATH, "-", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// Garbage is the worst case: it makes the longest output lines.
TEST_F(KvldumpTest, MemoryDoesNotGrowWithTheInput) {
  constexpr size_t kSmall = 256 << 10;
  constexpr size_t kLarge = 16 << 20;
  constexpr long kMaxGrowthKb = 4096;
  std::mt19937 random(13);
  std::string noise(kLarge, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const long small = peakResidentKb(m_dir.write("small.bin", noise.substr(0, kSmall)));
  const long large = peakResidentKb(m_dir.write("large.bin", noise));
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  EXPECT_LT(large - small, kMaxGrowthKb) << small << " KB, then " << large << " KB";
}

TEST_F(KvldumpTest, FailsOnAMissingFile) {
  EXPECT_NE(runDump((m_path.string() + ".missing 2>/dev/null")).status, 0);
  EXPECT_NE(runDump("2>/dev/null").status, 0);  // no argument
  EXPECT_NE(runDump("--bogus " + m_path.string() + " 2>/dev/null").status, 0);
}

}  // namespace
