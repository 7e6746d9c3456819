// The stream cutter and every decoder behind it on arbitrary bytes. Besides memory errors it
// checks that every byte is accounted for, that the flags are ones the cutter may give, and
// that the units do not depend on how the input was chunked, whatever the input (lines
// longer than the cutter's limit included). A live link's quiet times, which do change the
// units, must still account for every byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data_sources/proto_processor.h"

namespace {

constexpr size_t kMaxChunk = 64;  // chunk sizes 1 to kMaxChunk, chosen by the first byte
constexpr size_t kReadBlock = 400;  // what a data source reads at a time
constexpr unsigned kQuietEveryBit = 0x80;  // first byte: the link goes quiet after each chunk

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

std::vector<tUnit> cut(const std::string& stream, size_t chunk, bool quietAfterEachChunk = false) {
  tProtoProcessor processor;
  std::vector<tUnit> units;
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    processor.insertData(stream.substr(pos, chunk));
    drain(processor, units);
    if (quietAfterEachChunk) {
      processor.linkQuiet();
      drain(processor, units);
    }
  }
  processor.finish();
  drain(processor, units);
  check(processor.getBufferedSize() == 0);
  size_t consumed = 0;
  for (const tUnit& unit : units) consumed += unit.consumed;
  check(consumed == stream.size());
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % kMaxChunk;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<tUnit> whole = cut(stream, stream.size() + 1);
  check(cut(stream, chunk) == whole);
  check(cut(stream, kReadBlock) == whole);
  if ((data[0] & kQuietEveryBit) != 0) cut(stream, chunk, true);
  return 0;
}
