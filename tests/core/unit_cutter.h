// Cuts a whole byte string as a data source would: reads of arbitrary sizes up to 400 bytes,
// one unit per call, then the end of the input. For tests that compare units.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "data_sources/proto_processor.h"

struct tCutUnit {
  std::string text;
  tProcessFlagSet flags;
  tProtoFrame frame;
};

inline std::vector<tCutUnit> cutAll(std::string const& bytes, uint32_t readSizeSeed) {
  constexpr size_t kMaxRead = 400;
  std::mt19937 rng(readSizeSeed);
  tProtoProcessor processor;
  std::vector<tCutUnit> units;
  size_t pos = 0;
  bool finished = false;
  for (;;) {
    tCutUnit unit;
    unit.frame = processor.getNextFrame(unit.text, unit.flags);
    if (!unit.flags.empty()) {
      units.push_back(std::move(unit));
    } else if (pos < bytes.size()) {
      const size_t n = std::min<size_t>(1 + rng() % kMaxRead, bytes.size() - pos);
      processor.insertData(bytes.substr(pos, n));
      pos += n;
    } else if (!finished) {
      processor.finish();
      finished = true;
    } else {
      return units;
    }
  }
}
