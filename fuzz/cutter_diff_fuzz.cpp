// The tuned stream cutter against the cutter as it was (tests/core/reference_cutter.h) on
// arbitrary bytes: every unit, its flags, text and every field of its report must be the
// same, whole and in reads of any size, with the link going quiet after some reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/reference_cutter.h"
#include "data_sources/proto_processor.h"

namespace {

constexpr size_t kMaxChunk = 64;  // first byte: the chunk size, 1 to kMaxChunk
constexpr unsigned kQuietBit = 0x80;  // first byte: the link goes quiet after each chunk

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// Cuts with both cutters side by side, checking each unit as it comes.
void cutBoth(const std::string& stream, size_t chunk, bool quiet) {
  nReferenceCutter::tProtoProcessor reference;
  tProtoProcessor tuned;
  auto drain = [&] {
    for (;;) {
      std::string expectedText, text;
      tProcessFlagSet expectedFlags, flags;
      const tProtoFrame expected = reference.getNextFrame(expectedText, expectedFlags);
      const tProtoFrame report = tuned.getNextFrame(text, flags);
      check(flags == expectedFlags);
      check(tuned.getBufferedSize() == reference.getBufferedSize());
      if (flags.empty()) return;
      check(text == expectedText);
      check(nReferenceCutter::sameReport(text, report, expected));
    }
  };
  for (size_t pos = 0; pos < stream.size(); pos += chunk) {
    reference.insertData(stream.substr(pos, chunk));
    tuned.insertData(stream.substr(pos, chunk));
    drain();
    if (quiet) {
      reference.linkQuiet();
      tuned.linkQuiet();
      drain();
    }
  }
  reference.finish();
  tuned.finish();
  drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  cutBoth(stream, stream.size() + 1, false);
  cutBoth(stream, 1 + data[0] % kMaxChunk, (data[0] & kQuietBit) != 0);
  return 0;
}
