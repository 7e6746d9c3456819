// Runs the built kvldump on a capture made here and reads back its JSON lines.
#include <cstdio>
#include <cstring>
#include <filesystem>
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

TEST_F(KvldumpTest, FailsOnAMissingFile) {
  EXPECT_NE(runDump((m_path.string() + ".missing 2>/dev/null")).status, 0);
  EXPECT_NE(runDump("2>/dev/null").status, 0);  // no argument
}

}  // namespace
