// The quick number readers against the C library on arbitrary text: whenever one takes a
// number, the value must be the C library's, bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "proto/plain_decimal.h"

namespace {

locale_t cLocale() {
  static const locale_t s_hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return s_hLocale;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

template <typename tReal>
void compare(const std::string& text) {
  tReal value = 0;
  if (!plainDecimal(text.data(), text.data() + text.size(), &value)) return;
  char* end = nullptr;
  tReal expected;
  if constexpr (sizeof(tReal) == sizeof(float)) {
    expected = strtof_l(text.c_str(), &end, cLocale());
  } else {
    expected = strtod_l(text.c_str(), &end, cLocale());
  }
  check(end != text.c_str());
  check(std::memcmp(&value, &expected, sizeof value) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Up to the first NUL: the C library reads a terminated text.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  compare<double>(text);
  compare<float>(text);
  int value = 0;
  if (plainInteger(text.data(), text.data() + text.size(), &value)) {
    check(value == std::strtoll(text.c_str(), nullptr, 10));
  }
  if (plainHexInteger(text.data(), text.data() + text.size(), &value)) {
    check(value == std::strtoll(text.c_str(), nullptr, 16));
  }
  return 0;
}
