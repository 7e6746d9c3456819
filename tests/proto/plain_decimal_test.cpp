/*
 * Tests the quick decimal and integer readers against the C library. Each text the reader accepts
 * must give the same bits as strtod_l or strtof_l in the "C" locale, or the same value as strtoll.
 * Texts it rejects are left to the library, so only acceptance is checked for them.
 */
#include "proto/plain_decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <string>

namespace {

locale_t cLocale() {
  // Created once and kept in the static, so the decimal point is '.' whatever locale the process
  // has set.
  static const locale_t s_hLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return s_hLocale;
}

// The C library's reading of the same text, and how far it read.
template <typename tReal>
tReal libraryValue(const std::string& text, size_t* consumed) {
  char* end = nullptr;
  tReal value;
  // Types the size of a float use strtof_l, and all others use strtod_l. consumed is how many
  // characters the library read.
  if constexpr (sizeof(tReal) == sizeof(float)) {
    value = strtof_l(text.c_str(), &end, cLocale());
  } else {
    value = strtod_l(text.c_str(), &end, cLocale());
  }
  *consumed = static_cast<size_t>(end - text.c_str());
  return value;
}

template <typename tReal>
void expectAsTheLibrary(const std::string& text, bool expectPlain) {
  SCOPED_TRACE(text);
  tReal value = 0;
  const bool plain = plainDecimal(text.data(), text.data() + text.size(), &value);
  EXPECT_EQ(plain, expectPlain);
  if (!plain) return;
  size_t consumed = 0;
  const tReal expected = libraryValue<tReal>(text, &consumed);
  // Bit for bit, the sign of zero included.
  EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " " << expected;
}

TEST(PlainDecimal, ReadsAsTheCLibraryDoes) {
  struct Case {
    const char* text;
    bool plain;
  };
  // Accepted texts may carry trailing non-digits, as in ",x", "\r\n" and "abc", which the reader
  // stops at. A leading '.' or '+', a space, an exponent, hex, inf, nan, a second '.' and
  // over-long digit strings are all rejected.
  const Case kCases[] = {
      {"0", true},           {"-0", true},          {"-0.000", true},     {"12.", true},
      {"47.1234", true},     {"-51.11957", true},   {"1013.25,x", true},  {"567\r\n", true},
      {"16777217", true},    {"0.1", true},         {"9007199254740993", true},
      {"123456789.123456789", true},                {"0.30000000000000004", true},
      {"12.5abc", true},     {"", false},           {"-", false},         {".5", false},
      {"+1", false},         {" 1", false},         {"1e5", false},       {"1.5E-3", false},
      {"0x1A", false},       {"1.2.3", false},      {"inf", false},       {"nan", false},
      {"12345678901234567890", false},              {"1.00000000000000000001", false},
  };
  for (const Case& c : kCases) {
    expectAsTheLibrary<double>(c.text, c.plain);
    expectAsTheLibrary<float>(c.text, c.plain);
  }
}

// Random plain decimals of every length the quick way takes, on both sides of the limits
// where one division stops being exact.
TEST(PlainDecimal, RandomDecimalsMatchBitForBit) {
  // The fixed seed makes every run generate the same texts.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200000; ++i) {
    std::string text = rng() % 4 == 0 ? "-" : "";
    // 1–12 whole digits and 0–11 fraction digits, with a bare trailing '.' half the time when
    // there is no fraction.
    const unsigned whole = 1 + rng() % 12;
    const unsigned fraction = rng() % 12;
    for (unsigned d = 0; d < whole; ++d) text += static_cast<char>('0' + rng() % 10);
    if (fraction > 0 || rng() % 2 == 0) text += '.';
    for (unsigned d = 0; d < fraction; ++d) text += static_cast<char>('0' + rng() % 10);
    // Texts longer than the quick reader's limit are skipped because it would reject them.
    if (text.size() > kPlainDecimalMaxLength) continue;
    expectAsTheLibrary<double>(text, true);
    expectAsTheLibrary<float>(text, true);
    // Stops at the first mismatch so a broken reader does not print thousands of failures.
    if (HasFailure()) return;
  }
}

// Integers: the quick reading takes what strtoll would give, or leaves the text to it.
TEST(PlainInteger, ReadsAsStrtollDoes) {
  struct Case {
    const char* text;
    int base;
    bool plain;
  };
  // "0x12" in base 10 reads 0, as strtoll does, because it stops at 'x'. Nine decimal digits are
  // accepted and ten are not. In hex, seven digits pass and eight do not, and "1Ag" passes while
  // "1Ax" and any 0x prefix are rejected.
  const Case kCases[] = {
      {"0", 10, true},        {"-0", 10, true},       {"12", 10, true},       {"-2048", 10, true},
      {"567\r\n", 10, true},  {"12abc", 10, true},    {"123456789", 10, true}, {"0x12", 10, true},
      {"1234567890", 10, false}, {"-", 10, false},    {"+5", 10, false},      {" 7", 10, false},
      {"", 10, false},        {"AABBCC", 16, true},   {"aabbcc,", 16, true},  {"7", 16, true},
      {"FFFFFFF", 16, true},  {"1Ag", 16, true},      {"0x1A", 16, false},    {"0X1A", 16, false},
      {"1Ax", 16, false},     {"FFFFFFFF", 16, false}, {"-1", 16, false},     {"g", 16, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    int value = 0;
    const bool plain = c.base == 10 ? plainInteger(text.data(), text.data() + text.size(), &value)
                                    : plainHexInteger(text.data(), text.data() + text.size(), &value);
    EXPECT_EQ(plain, c.plain);
    if (plain) {
      // A null end pointer is allowed. Only the value is compared.
      EXPECT_EQ(value, std::strtoll(text.c_str(), nullptr, c.base));
    }
  }
}

}  // namespace
