/*
 * Out-of-line helpers of tProtoFrame: the altitude a report gives, parsers for text fields that
 * read numbers the same in any locale and signal failure by a sentinel, and a field splitter.
 */
#include "proto/proto_frame.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "proto/plain_decimal.h"

double tProtoFrame::getAlt() const {
  // Geometric altitude wins when both are known; NaN when neither is.
  if (!std::isnan(altGeo)) return altGeo;
  if (!std::isnan(altBaro)) return altBaro;
  return NAN;
}

tLngLatAlt tProtoFrame::getLatLonAlt() const { return tLngLatAlt(pos, getAlt()); }

int tProtoFrame::parseInt(std::string text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // Cleared so that only this call's ERANGE counts.
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  // Text holding INT_MIN itself cannot be told from a failure.
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return INT_MIN;
  return static_cast<int>(value);
}

int tProtoFrame::parseHexUint(std::string text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // strtoll also takes leading blanks and a 0x prefix; a minus sign parses but is then refused.
  const long long value = std::strtoll(begin, &end, 16);
  if (end == begin || errno == ERANGE || value < 0 || value > 0x7FFFFFFFLL) return -1;
  return static_cast<int>(value);
}

namespace {
// Device numbers always use a decimal point, whatever the user's locale says.
locale_t cLocale() {
  static const locale_t s_hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return s_hLocale;
}
}  // namespace

double tProtoFrame::parseDouble(std::string text) {
  const char* begin = text.c_str();
  double plain = 0;
  // A plainDecimal success is returned as it is; anything it refuses goes to strtod_l under the C
  // locale.
  if (plainDecimal(begin, begin + text.size(), &plain)) return plain;
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(begin, &end, cLocale());
  if (end == begin || errno == ERANGE) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

namespace nUtils {
std::vector<std::string> split(std::string_view text, std::string_view delimiters) {
  bool isDelimiter[256] = {};
  for (const char d : delimiters) isDelimiter[static_cast<unsigned char>(d)] = true;
  size_t count = 1;
  for (const char c : text) count += isDelimiter[static_cast<unsigned char>(c)] ? 1 : 0;
  std::vector<std::string> fields;
  fields.reserve(count);
  size_t start = 0;
  // Example: "a,,b" split at "," gives "a", "" and "b"; empty text gives one empty field.
  for (size_t i = 0; i < text.size(); ++i) {
    if (!isDelimiter[static_cast<unsigned char>(text[i])]) continue;
    fields.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
  fields.emplace_back(text.substr(start));
  return fields;
}
}  // namespace nUtils
