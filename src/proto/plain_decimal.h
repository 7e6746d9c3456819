// A quick way through the commonest numbers of the device's text formats: a short plain
// decimal (an optional '-', digits, an optional '.' and digits) converts exactly as the C
// library's strtod/strtof do in the "C" locale (both round correctly), and a short plain
// integer as strtoll does, without the locale and range machinery. Anything else says no
// and is left to the C library.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>

// Longer texts may reach the range limits, where the C library's answers are the rule.
constexpr size_t kPlainDecimalMaxLength = 19;

namespace nPlainDecimal {
// Digits and powers of ten that the type holds exactly: one division of the two is then the
// correctly rounded value of the decimal.
template <typename tReal>
constexpr uint64_t kExactMantissa = uint64_t{1} << std::numeric_limits<tReal>::digits;
template <typename tReal>
constexpr int kExactPower = std::numeric_limits<tReal>::digits == 24 ? 10 : 22;
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace nPlainDecimal

// Converts the number at the start of [begin, end) when it is a plain decimal followed by
// the end or by a character that cannot continue a number; true then, with `*value` set.
template <typename tReal>
bool plainDecimal(const char* begin, const char* end, tReal* value) {
  using namespace nPlainDecimal;
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* digits = p;
  uint64_t mantissa = 0;  // at most 19 digits: no overflow
  for (; p < end && *p >= '0' && *p <= '9'; ++p) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  if (p == digits || static_cast<size_t>(p - begin) > kPlainDecimalMaxLength) return false;
  int fractionDigits = 0;
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (static_cast<size_t>(p - begin) >= kPlainDecimalMaxLength) return false;
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      ++fractionDigits;
    }
  }
  // An exponent, a hex prefix, a second point: the C library reads those.
  if (p < end) {
    const char c = *p;
    if (c == 'e' || c == 'E' || c == 'x' || c == 'X' || c == 'p' || c == 'P' || c == '.') {
      return false;
    }
  }
  if (mantissa <= kExactMantissa<tReal> && fractionDigits <= kExactPower<tReal>) {
    const tReal magnitude = static_cast<tReal>(mantissa) /
                            static_cast<tReal>(kPowersOfTen[fractionDigits]);
    *value = negative ? -magnitude : magnitude;
    return true;
  }
  const std::from_chars_result result = std::from_chars(begin, p, *value);
  return result.ec == std::errc() && result.ptr == p;
}

// Decimal integers of up to nine digits always fit an int.
constexpr size_t kPlainIntegerMaxDigits = 9;
// Hexadecimal ones of up to seven digits fit an int with room to spare.
constexpr size_t kPlainHexMaxDigits = 7;

// The integer at the start of [begin, end) in base 10 when it is an optional '-' and at
// most nine digits, followed by the end or a character that is not a digit.
inline bool plainInteger(const char* begin, const char* end, int* value) {
  const char* p = begin;
  const bool negative = p < end && *p == '-';
  if (negative) ++p;
  const char* digits = p;
  int magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (static_cast<size_t>(p - digits) == kPlainIntegerMaxDigits) return false;
    magnitude = magnitude * 10 + (*p - '0');
  }
  if (p == digits) return false;
  *value = negative ? -magnitude : magnitude;
  return true;
}

// The integer at the start of [begin, end) in base 16 when it is one to seven hex digits
// without sign or "0x" prefix, followed by the end or a character that is not a hex digit.
inline bool plainHexInteger(const char* begin, const char* end, int* value) {
  int result = 0;
  const char* p = begin;
  for (; p < end; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') {
      digit = *p - '0';
    } else if (*p >= 'A' && *p <= 'F') {
      digit = *p - 'A' + 10;
    } else if (*p >= 'a' && *p <= 'f') {
      digit = *p - 'a' + 10;
    } else {
      break;
    }
    if (static_cast<size_t>(p - begin) == kPlainHexMaxDigits) return false;
    result = result * 16 + digit;
  }
  // strtoll takes "0x" as a prefix when a hex digit follows it.
  if (p == begin || (p < end && (*p == 'x' || *p == 'X'))) return false;
  *value = result;
  return true;
}
