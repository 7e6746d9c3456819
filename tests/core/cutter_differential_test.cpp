// The tuned stream cutter against the cutter as it was (tests/core/reference_cutter.h), unit
// for unit and field for field, over random mixed streams: real units of every format with
// garbage, damage and the patterns that each of the tuned paths takes a short cut through,
// cut whole and in random reads with the link going quiet now and then.
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/reference_cutter.h"
#include "data_sources/proto_processor.h"
#include "mavlink.h"
#include "trafficgen.h"

namespace {

constexpr size_t kMaxRead = 400;  // what a data source reads at a time

struct tUnit {
  unsigned flags;
  std::string text;
  tProtoFrame report;
};

std::string hexOf(const std::string& bytes) {
  static const char s_acDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    hex += s_acDigits[static_cast<unsigned char>(c) >> 4];
    hex += s_acDigits[static_cast<unsigned char>(c) & 0x0F];
  }
  return hex;
}

// How one run feeds its cutter: read sizes, a quiet link after some reads, the end.
struct tFeed {
  bool whole;           // one read of everything
  uint32_t seed;        // read sizes and quiet links
  unsigned quietPer;    // the link goes quiet after one read in this many (0: never)
  bool finish;          // the input ends (a played file) rather than stays open
};

// Cuts whatever `cutter` holds now onto the end of `units`.
template <typename tCutter>
void drain(tCutter& cutter, std::deque<tUnit>& units) {
  for (;;) {
    tUnit unit;
    tProcessFlagSet flags;
    unit.report = cutter.getNextFrame(unit.text, flags);
    if (flags.empty()) return;
    unit.flags = flags.bits();
    units.push_back(std::move(unit));
  }
}

bool sameUnit(const tUnit& expected, const tUnit& actual) {
  return actual.flags == expected.flags && actual.text == expected.text &&
         nReferenceCutter::sameReport(expected.text, actual.report, expected.report);
}

// Feeds the stream to the reference cutter and to the tuned one alike and compares their
// units as they come; the number of units compared. Only the units that one cutter gave
// ahead of the other are kept, and only the first unit that differs is traced: holding and
// tracing a million units costs more than cutting them, most of all under the sanitizers.
size_t expectSameCuts(const std::string& stream, const tFeed& feed) {
  std::mt19937 rng(feed.seed);
  nReferenceCutter::tProtoProcessor reference;
  tProtoProcessor tuned;
  std::deque<tUnit> expected;
  std::deque<tUnit> actual;
  size_t compared = 0;
  auto compare = [&] {
    for (; !expected.empty() && !actual.empty(); expected.pop_front(), actual.pop_front(), ++compared) {
      if (sameUnit(expected.front(), actual.front())) continue;
      SCOPED_TRACE("unit " + std::to_string(compared) + ": " + hexOf(expected.front().text));
      EXPECT_EQ(actual.front().flags, expected.front().flags);
      EXPECT_EQ(actual.front().text, expected.front().text);
      EXPECT_TRUE(nReferenceCutter::sameReport(expected.front().text, actual.front().report,
                                               expected.front().report));
      return false;
    }
    return true;
  };
  auto cutBoth = [&] {
    drain(reference, expected);
    drain(tuned, actual);
    return compare();
  };
  for (size_t pos = 0; pos < stream.size();) {
    const size_t n = feed.whole ? stream.size() : std::min<size_t>(1 + rng() % kMaxRead, stream.size() - pos);
    reference.insertData(stream.substr(pos, n));
    tuned.insertData(stream.substr(pos, n));
    pos += n;
    if (!cutBoth()) return compared;
    if (feed.quietPer != 0 && rng() % feed.quietPer == 0) {
      reference.linkQuiet();
      tuned.linkQuiet();
      if (!cutBoth()) return compared;
    }
  }
  if (feed.finish) {
    reference.finish();
    tuned.finish();
  }
  if (!cutBoth()) return compared;
  // One of the two is empty now: the other gave units beyond the end of the first.
  EXPECT_EQ(actual.size(), expected.size()) << "after unit " << compared;
  return compared;
}

// A MAVLink v1 header whose id is defined and whose length fits it: a candidate that only
// its checksum can reject.
std::string possibleMavlinkHeader(std::mt19937& rng) {
  for (;;) {
    const auto msgid = static_cast<uint8_t>(rng());
    const mavlink_msg_entry_t* entry = mavlink_get_msg_entry(msgid);
    if (entry == nullptr) continue;
    const auto length = static_cast<uint8_t>(rng() % (entry->len + 1u));
    const char header[] = {'\xFE', static_cast<char>(length), static_cast<char>(rng()), 1, 1,
                           static_cast<char>(msgid)};
    return std::string(header, sizeof header);
  }
}

// One random piece of a stream.
std::string piece(std::mt19937& rng, const std::vector<std::string>& units) {
  const std::string& unit = units[rng() % units.size()];
  switch (rng() % 16) {
    case 0: {  // a unit with a byte changed
      std::string damaged = unit;
      damaged[rng() % damaged.size()] ^= static_cast<char>(1u << (rng() % 8));
      return damaged;
    }
    case 1:  // a unit cut short
      return unit.substr(0, rng() % unit.size());
    case 2: {  // random bytes
      std::string noise(rng() % 64, '\0');
      for (char& c : noise) c = static_cast<char>(rng());
      return noise;
    }
    case 3: {  // a run of one start byte or of '#'
      static const char s_acRunBytes[] = {'\xFE', '\x15', '\x17', '\x7E', '#', ','};
      return std::string(1 + rng() % 300, s_acRunBytes[rng() % sizeof s_acRunBytes]);
    }
    case 4: {  // MAVLink candidates that fail only at their checksum, one inside the other
      std::string candidates;
      for (unsigned n = 1 + rng() % 4; n > 0; --n) {
        candidates += possibleMavlinkHeader(rng);
        for (unsigned k = rng() % 40; k > 0; --k) candidates += static_cast<char>(rng());
      }
      return candidates + units[rng() % units.size()];
    }
    case 5: {  // text that a line's suffix turns into something else
      static const char* const s_apInside[] = {"#A:", "AT+", "L ", "$G", "*", "+", "@",
                                               ",,,,,,,,,,", "\x15", "\xFE", "\x7E"};
      std::string line = "xy";
      for (unsigned n = rng() % 6; n > 0; --n) {
        line += s_apInside[rng() % (sizeof s_apInside / sizeof *s_apInside)];
        line += std::string(rng() % 5, 'q');
      }
      static const char* const s_apEnds[] = {"\r\n", "\n", "\r", ""};
      return line + s_apEnds[rng() % 4];
    }
    case 6: {  // a line of nearly an LXR record's fields
      std::string line;
      for (unsigned n = 36 + rng() % 8; n > 0; --n) line += std::to_string(rng() % 100) + ",";
      return line + (rng() % 2 ? "\r" : "\n");
    }
    case 7:  // a line around the length limit
      return "*" + std::string(tProtoProcessor::kMaxLineLength - 3 + rng() % 6, 'z') + "\n";
    case 8:  // a line end alone
      return rng() % 2 ? "\r" : "\n";
    default:
      return unit;
  }
}

std::vector<std::string> realUnits() {
  std::vector<std::string> units;
  for (const tTrafficFormat format : {tTrafficFormat::kMix, tTrafficFormat::kAsterix,
                                      tTrafficFormat::kMavlink, tTrafficFormat::kLxr}) {
    _tTrafficScenario scenario;
    scenario.format = format;
    scenario.aircraft = 6;
    scenario.seconds = 4;
    scenario.garbage = true;
    scenario.seed = 7;
    trafficgenGenerate(scenario, [&](_tTrafficUnit const& unit) { units.push_back(unit.bytes); });
  }
  return units;
}

std::string randomStream(uint32_t seed, const std::vector<std::string>& units) {
  std::mt19937 rng(seed);
  std::string stream;
  for (unsigned n = 20 + rng() % 200; n > 0; --n) stream += piece(rng, units);
  return stream;
}

TEST(CutterDifferential, RandomMixedStreamsCutAsBefore) {
  constexpr uint32_t kStreams = 200;
  const std::vector<std::string> units = realUnits();
  size_t cut = 0;
  for (uint32_t seed = 1; seed <= kStreams; ++seed) {
    const std::string stream = randomStream(seed, units);
    const tFeed feeds[] = {
        {true, seed, 0, true},    // a whole file
        {false, seed, 0, true},   // a file in random reads
        {false, seed, 0, false},  // a live link that stays open
        {false, seed, 3, false},  // a live link that goes quiet now and then
    };
    for (const tFeed& feed : feeds) {
      SCOPED_TRACE("stream " + std::to_string(seed) + (feed.whole ? ", whole" : ", in reads") +
                   (feed.quietPer != 0 ? ", quiet" : "") + (feed.finish ? ", finished" : ""));
      cut += expectSameCuts(stream, feed);
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(cut, 1000000u) << cut;  // the streams are not trivially short
}

// The patterns one at a time, long enough that a short cut that goes wrong shows.
TEST(CutterDifferential, AdversarialRunsCutAsBefore) {
  std::mt19937 rng(99);
  std::string screened;  // MAVLink candidates inside each other, a good frame among them
  const std::vector<std::string> units = realUnits();
  for (int i = 0; i < 2000; ++i) {
    screened += possibleMavlinkHeader(rng);
    if (i % 50 == 0) screened += units[rng() % units.size()];
  }
  const std::string kCases[] = {
      std::string(20000, '\xFE'), std::string(20000, '\x15'), std::string(20000, '\x7E'),
      std::string(20000, '#'),    std::string(20000, ','),    screened,
  };
  for (const std::string& stream : kCases) {
    SCOPED_TRACE(hexOf(stream.substr(0, 16)));
    for (const tFeed& feed : {tFeed{true, 1, 0, true}, tFeed{false, 2, 5, false}}) {
      expectSameCuts(stream, feed);
    }
  }
}

}  // namespace
