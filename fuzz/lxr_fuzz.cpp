// LXR records on arbitrary bytes: the parser reads only the bytes it is given, reads what
// it read before it found its columns in one pass, the report follows the fix marker, and
// whatever the parser reads the builder writes back as a record of the right column count
// that reads back to itself.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "proto/proto_frame.h"
#include "proto/proto_lxr_csv.h"
#include "proto/reference_lxr.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <size_t N>
void checkTerminated(const char (&text)[N]) {
  check(strnlen(text, N) < N);
}

std::string build(const tLxrData& record) {
  char line[kLxrMaxFrameSize];
  const int n = lxrCreateFrame(&record, line, sizeof line, 1);
  check(n > 0 && static_cast<size_t>(n) < sizeof line && line[n - 1] == '\r');
  const size_t commas = static_cast<size_t>(std::count(line, line + n, ','));
  check(commas == (record.version >= kLxrExtraTextVersion ? 40u : 39u));
  return std::string(line, static_cast<size_t>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading one byte past the end is caught.
  auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(copy.get(), data, size);
  tLxrData record;
  check(lxrParseFrame(copy.get(), size, &record));
  tLxrData before;
  nReferenceLxr::parse(copy.get(), size, &before);
  check(nReferenceLxr::sameRecord(record, before));
  checkTerminated(record.longitude);
  checkTerminated(record.latitude);
  checkTerminated(record.uniqueIdent);
  checkTerminated(record.staticText1);
  checkTerminated(record.staticText2);
  checkTerminated(record.waypointLongitude);
  checkTerminated(record.waypointLatitude);
  checkTerminated(record.extraText1);
  checkTerminated(record.extraText2);
  checkTerminated(record.extraText3);

  const tProtoFrame f(record);
  check(f.fromLxr);
  check(f.valid == (record.fix == kLxrFix));
  check(f.kind == (f.valid ? tProtoFrame::kOwnPosition : tProtoFrame::kNone));
  check(std::isnan(f.pos.lat) == std::isnan(f.pos.lon));
  check(f.ident.size() < kLxrStaticText1Size);

  // Empty reals read as zero, so the second build is the first fixed point.
  tLxrData again;
  const std::string first = build(record);
  check(lxrParseFrame(first.c_str(), &again));
  const std::string second = build(again);
  check(lxrParseFrame(second.c_str(), &again));
  check(build(again) == second);
  return 0;
}
