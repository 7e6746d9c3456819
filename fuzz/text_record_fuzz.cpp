// Device text records on arbitrary bytes: besides memory errors it checks the rules every
// report keeps (a valid report has a kind; an aircraft's address fits 31 bits), and that the
// report is the one the parser gave before it read its fields in place.
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "proto/proto_frame.h"
#include "proto/reference_text_record.h"
#include "proto/same_report.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const tProtoFrame f(line);
  check(!f.fromLxr);
  check(f.kind >= tProtoFrame::kTime && f.kind <= tProtoFrame::kNone);
  if (f.valid) check(f.kind != tProtoFrame::kNone);
  if (f.kind == tProtoFrame::kNone) check(!f.valid && f.icao == 0 && f.ident.empty());
  if (f.kind == tProtoFrame::kAircraft && f.valid) check(f.icao <= 0x7FFFFFFFu);
  if (f.kind != tProtoFrame::kAircraft) check(f.icao == 0 && std::isnan(f.fps));
  // A fraction is cut off; an unparsable rate is unset rather than INT_MIN.
  if (!std::isnan(f.fps)) check(f.fps == std::trunc(f.fps) && f.fps != static_cast<double>(INT_MIN));
  check(f.ident.size() <= size);
  check(nTestReports::sameReport(line, f, nReferenceTextRecord::decode(line)));
  return 0;
}
