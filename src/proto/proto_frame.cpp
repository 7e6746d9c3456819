#include "proto/proto_frame.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <locale.h>

double tProtoFrame::getAlt() const {
  if (!std::isnan(altGeo)) return altGeo;
  if (!std::isnan(altBaro)) return altBaro;
  return NAN;
}

tLngLatAlt tProtoFrame::getLatLonAlt() const { return tLngLatAlt(pos, getAlt()); }

int tProtoFrame::parseInt(std::string text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX) return INT_MIN;
  return static_cast<int>(value);
}

int tProtoFrame::parseHexUint(std::string text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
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
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(begin, &end, cLocale());
  if (end == begin || errno == ERANGE) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

namespace nUtils {
std::vector<std::string> split(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> fields;
  std::string current;
  for (const char c : text) {
    if (delimiters.find(c) != std::string_view::npos) {
      fields.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  fields.push_back(std::move(current));
  return fields;
}
}  // namespace nUtils
