// The stream cutter and every decoder behind it on arbitrary bytes. Besides memory errors it
// checks that every byte is accounted for, that the flags are ones the cutter may give, and
// that the units do not depend on how the input was chunked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_sources/proto_processor.h"

namespace {

// Text without a line end is dropped from this length on when it is all that is buffered;
// below it the units cannot depend on chunking.
constexpr size_t kChunkInvariantRun = 198;
constexpr size_t kMaxChunk = 64;  // chunk sizes 1 to kMaxChunk, chosen by the first byte

struct tUnit {
  unsigned flags;
  std::string text;
  size_t consumed;
  int kind;
  bool valid;
  bool operator==(const tUnit& o) const {
    return flags == o.flags && text == o.text && consumed == o.consumed && kind == o.kind &&
           valid == o.valid;
  }
};

void check(bool condition) {
  if (!condition) std::abort();
}

void drain(tProtoProcessor& processor, std::vector<tUnit>& units) {
  std::string text;
  tProcessFlagSet flags;
  for (;;) {
    const size_t before = processor.getBufferedSize();
    const tProtoFrame report = processor.getNextFrame(text, flags);
    const size_t consumed = before - processor.getBufferedSize();
    if (flags.empty()) {
      check(consumed == 0);
      return;
    }
    const unsigned bits = flags.bits();
    check(bits >= 1 && bits <= 5);
    check(consumed >= 1);
    if (flags.has(tProcessFlags::kRecord)) {
      // The line plus one LF for a terminator of up to two bytes (none at the very end).
      check(!text.empty() && text.back() == '\n');
      check(consumed + 1 >= text.size() && consumed <= text.size() + 1);
    } else {
      check(text.size() == consumed);
      if (bits != 2) check(consumed == 1);
    }
    if (bits == 1 || bits == 5) check(!report.valid);
    units.push_back({bits, text, consumed, report.kind, report.valid});
  }
}

std::vector<tUnit> cut(const std::string& stream, size_t chunk) {
  tProtoProcessor processor;
  std::vector<tUnit> units;
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    processor.insertData(stream.substr(pos, chunk));
    drain(processor, units);
  }
  processor.finish();
  drain(processor, units);
  check(processor.getBufferedSize() == 0);
  size_t consumed = 0;
  for (const tUnit& unit : units) consumed += unit.consumed;
  check(consumed == stream.size());
  return units;
}

size_t longestRunWithoutLineEnd(const std::string& stream) {
  size_t longest = 0;
  size_t run = 0;
  for (const char c : stream) {
    run = (c == '\n' || c == '\r') ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % kMaxChunk;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<tUnit> whole = cut(stream, stream.size() + 1);
  const std::vector<tUnit> chunked = cut(stream, chunk);
  if (longestRunWithoutLineEnd(stream) <= kChunkInvariantRun) check(whole == chunked);
  return 0;
}
