// kvldump's JSON writer without the tool around it: what it writes reads back as what the
// report held.
#include "kvldump_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The JSON lines the writer gives for these reports, one binary unit each.
std::vector<nlohmann::json> written(const std::vector<tProtoFrame>& reports) {
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return {};
  {
    tJsonDumpWriter writer(out);
    for (const tProtoFrame& report : reports) {
      writer.unit(0, 1, tProcessFlags::kBinary, std::string(1, '\x15'), report);
    }
    writer.end();
  }
  std::rewind(out);
  std::vector<nlohmann::json> lines;
  std::string line;
  for (int c; (c = std::fgetc(out)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    lines.push_back(nlohmann::json::parse(line));
    line.clear();
  }
  std::fclose(out);
  return lines;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every number comes back bit for bit, whichever way it was written: short decimals
// (degrees in 10^-7, whole feet, centidegrees), short and long binary fractions, and the
// extremes.
TEST(KvldumpWriter, NumbersReadBackExactly) {
  std::vector<double> values = {0.0,     -0.0,   1.0,       -1.0,   3500.0,  0.5,    46.05,
                                -51.5,   359.99, 1e-7,      -1e-7,  1e-8,    1e15,   4.5e15,
                                9.1e15,  1e300,  -1e-300,   5e-324, 0.1 + 0.2,
                                // binary fractions: small, and at fifteen and sixteen digits
                                0x1p-14, -0x1p-20, 157.87353515625, 70368744177664.5,
                                281474976710656.5,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::min()};
  std::mt19937_64 rng(17);
  for (int i = 0; i < 20000; ++i) {
    const auto whole = static_cast<int64_t>(rng() % 3600000000ULL) - 1800000000LL;
    values.push_back(static_cast<double>(whole) / 1e7);                 // degE7
    values.push_back(static_cast<double>(whole % 65536) * 360.0 / 65536.0);  // binary fraction
    values.push_back(static_cast<double>(whole) / 304.8);               // mm to feet
    uint64_t bits = rng();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  std::vector<tProtoFrame> reports;
  for (const double value : values) {
    tProtoFrame report;
    report.valid = true;
    report.kind = tProtoFrame::kAircraft;
    report.pos.lat = value;
    reports.push_back(report);
  }
  const std::vector<nlohmann::json> lines = written(reports);
  ASSERT_EQ(lines.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const nlohmann::json& lat = lines[i].at("report").at("lat");
    ASSERT_TRUE(lat.is_number_float()) << lat.dump();  // a real, also when it is whole
    ASSERT_TRUE(sameBits(lat.get<double>(), values[i])) << values[i] << " as " << lat.dump();
  }
}

}  // namespace
