#include "proto/string_extensions.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "proto/comma_locale.h"

namespace {

TEST(StrCharacters, TestsAndCase) {
  EXPECT_TRUE(strIsCharDigit('0'));
  EXPECT_TRUE(strIsCharDigit('9'));
  EXPECT_FALSE(strIsCharDigit('a'));
  EXPECT_TRUE(strIsCharLowercase('z'));
  EXPECT_FALSE(strIsCharLowercase('Z'));
  EXPECT_TRUE(strIsCharUppercase('A'));
  EXPECT_FALSE(strIsCharUppercase('\xC4'));

  char text[] = "Ab1-z\xC4";
  strToUppercase(text);
  EXPECT_STREQ(text, "AB1-Z\xC4");
  strToLowercase(text);
  EXPECT_STREQ(text, "ab1-z\xC4");
}

TEST(StrTrim, Table) {
  struct Case {
    const char* in;
    const char* left;
    const char* right;
    const char* both;
  };
  const Case kCases[] = {
      {"  a b \r\n", "a b \r\n", "  a b", "a b"},
      {"\t\x01x", "x", "\t\x01x", "x"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"\xC3\xA4 ", "\xC3\xA4 ", "\xC3\xA4", "\xC3\xA4"},  // UTF-8 bytes are not blanks
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    char buf[32];
    std::strcpy(buf, c.in);
    strTrimLeft(buf);
    EXPECT_STREQ(buf, c.left);
    std::strcpy(buf, c.in);
    strTrimRight(buf);
    EXPECT_STREQ(buf, c.right);
    std::strcpy(buf, c.in);
    strTrimBoth(buf);
    EXPECT_STREQ(buf, c.both);
  }
}

TEST(StrStartsWith, PrefixComesFirst) {
  struct Case {
    const char* prefix;
    const char* text;
    bool expected;
  };
  const Case kCases[] = {
      {"AT+", "AT+BOOT=1", true},
      {"AT+BOOT=1", "AT+", false},
      {"AT+", "AT+", true},
      {"", "abc", true},
      {"", "", true},
      {"abc", "", false},
      {"AT+", "AT-", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.prefix << " / " << c.text);
    EXPECT_EQ(strStartsWith(c.prefix, c.text), c.expected);
  }
}

TEST(StrCopy, WholeAndBounded) {
  char buf[16];
  std::memset(buf, 'x', sizeof buf);
  char* end = strCopy(buf, "abc");
  EXPECT_EQ(end, buf + 3);
  EXPECT_STREQ(buf, "abc");

  struct Case {
    uint16_t size;
    const char* expected;
    int copied;
  };
  const Case kCases[] = {{4, "012", 3}, {1, "", 0}, {16, "0123456789", 10}, {11, "0123456789", 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(strCopyMax(buf, "0123456789", c.size), c.copied);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(buf[std::strlen(c.expected) + 1], 'x');  // nothing written past the terminator
  }
  buf[0] = 'q';
  EXPECT_EQ(strCopyMax(buf, "abc", 0), 0);
  EXPECT_EQ(buf[0], 'q');

  EXPECT_EQ(strCharPos("hello", 'l'), 2);
  EXPECT_EQ(strCharPos("hello", 'z'), -1);
  EXPECT_EQ(strCharPos("", 'a'), -1);
  EXPECT_EQ(strCharPos("abc", '\0'), -1);
}

TEST(StrSplitNoCopy, Table) {
  struct Case {
    const char* text;
    int maximum;
    int count;
    std::vector<std::string> pieces;
  };
  const Case kCases[] = {
      {"a,,b", 10, 3, {"a", "", "b"}},
      {"a,b,", 10, 2, {"a", "b"}},
      {",", 10, 1, {""}},
      {"", 10, 0, {}},
      {"abc", 10, 1, {"abc"}},
      {"a,b,c", 3, 3, {"a", "b", "c"}},
      {"a,b,c", 2, -1, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    char buf[32];
    std::strcpy(buf, c.text);
    char* pieces[10] = {};
    ASSERT_EQ(strSplitNoCopy(buf, pieces, ',', c.maximum), c.count);
    if (c.count < 0) {
      EXPECT_STREQ(buf, c.text);  // left as it was
      continue;
    }
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(pieces[i], c.pieces[i]);
  }
}

TEST(StrSplitCopy, Table) {
  struct Case {
    const char* text;
    int maxPieces;
    int maxLength;
    int count;
    std::vector<std::string> pieces;
  };
  const Case kCases[] = {
      {"a,,bc", 5, 4, 3, {"a", "", "bc"}},
      {"a,b,", 5, 4, 2, {"a", "b"}},
      {"", 5, 4, 0, {}},
      {"abcd", 5, 4, -1, {}},  // four characters and a terminator do not fit four bytes
      {"abc", 5, 4, 1, {"abc"}},
      {"a,b,c", 2, 4, -1, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    char storage[5][4];
    char* buffers[5];
    for (int i = 0; i < 5; ++i) buffers[i] = storage[i];
    ASSERT_EQ(strSplitCopy(c.text, buffers, ',', c.maxPieces, c.maxLength), c.count);
    for (int i = 0; i < c.count; ++i) EXPECT_EQ(buffers[i], c.pieces[i]);
  }
}

TEST(StrReplace, Table) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* sameLen;
    const char* anyLen;
    int place;
  };
  const Case kCases[] = {
      {"hello world", "world", "there", "hello there", "hello there", 6},
      {"a-b-c", "-", "+++", "a+b-c", "a+++b-c", 1},
      {"abcdef", "bcd", "X", "aXcdef", "aXef", 1},  // short replacement not read past its end
      {"abc", "zz", "y", "abc", "abc", -1},
      {"abc", "", "y", "abc", "abc", -1},
      {"abc", "abc", "", "abc", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.text << " / " << c.pattern);
    char buf[32];
    std::strcpy(buf, c.text);
    char* place = strReplaceOnceSameLen(buf, c.pattern, c.replacement);
    EXPECT_EQ(place ? place - buf : -1, c.place);
    EXPECT_STREQ(buf, c.sameLen);
    std::strcpy(buf, c.text);
    place = strReplaceOnce(buf, c.pattern, c.replacement);
    EXPECT_EQ(place ? place - buf : -1, c.place);
    EXPECT_STREQ(buf, c.anyLen);
  }
}

struct IntCase {
  const char* text;
  int base;
  unsigned maxLength;
  bool ok;
  int value;
};
const IntCase kIntCases[] = {
    {" -12", 10, 0, true, -12},
    {"\t+7", 10, 0, true, 7},
    {"12a", 10, 0, false, 0},
    {"12a", 16, 0, true, 0x12A},
    {"ZZ", 36, 0, true, 35 * 36 + 35},
    {"102", 2, 0, false, 0},
    {"101 trailing", 2, 0, true, 5},
    {"123456", 10, 3, true, 123},
    {"  123456", 10, 4, true, 12},  // blanks count toward the limit
    {"-", 10, 0, false, 0},
    {"", 10, 0, false, 0},
    {"   ", 10, 0, false, 0},
    {"123,", 10, 0, false, 0},
    {"2147483647", 10, 0, true, 2147483647},
    {"-2147483648", 10, 0, true, -2147483647 - 1},
    {"2147483648", 10, 0, false, 0},
    {"-2147483649", 10, 0, false, 0},
    {"99999999999999999999", 10, 0, false, 0},
    {"7FFFFFFF", 16, 0, true, 0x7FFFFFFF},
    {"FFFFFFFF", 16, 0, false, 0},
    {"12", 1, 0, false, 0},
    {"12", 37, 0, false, 0},
};

struct DoubleCase {
  const char* text;
  unsigned maxLength;
  bool ok;
  double value;
};
const DoubleCase kDoubleCases[] = {
    {"4807.038", 0, true, 4807.038},
    {" -0.5", 0, true, -0.5},
    {"+12", 0, true, 12.0},
    {".25", 0, true, 0.25},
    {"3.", 0, true, 3.0},
    {"1.2.3", 0, false, 0},
    {"1,5", 0, false, 0},
    {"12.345", 4, true, 12.3},
    {"\t1", 0, false, 0},  // only spaces are skipped
    {".", 0, false, 0},
    {"-", 0, false, 0},
    {"1e5", 0, false, 0},
    {"0.1234567890123456789999", 0, true, 0.12345678901234568},
};

struct FractCase {
  const char* text;
  bool ok;
  int whole;
  int fraction;
  int divisor;
};
const FractCase kFractCases[] = {
    {"-1.25", true, -1, -25, 100},  {"123519.00", true, 123519, 0, 100},
    {"42", true, 42, 0, 1},         {"-0.5", true, 0, -5, 10},
    {"1.x", false, 0, 0, 1},        {"1.1234567890", false, 0, 0, 1},  // divisor beyond int
    {"3000000000", false, 0, 0, 1},
};

void checkNumberParsers() {
  for (const auto& c : kIntCases) {
    SCOPED_TRACE(::testing::Message() << "int '" << c.text << "' base " << c.base);
    int out = 999;
    ASSERT_EQ(strTryToInt(c.text, &out, c.base, c.maxLength), c.ok);
    EXPECT_EQ(out, c.ok ? c.value : 999);
  }
  for (const auto& c : kDoubleCases) {
    SCOPED_TRACE(::testing::Message() << "real '" << c.text << "'");
    double d = 999;
    float f = 999;
    ASSERT_EQ(strTryToDouble(c.text, &d, c.maxLength), c.ok);
    ASSERT_EQ(strTryToFloat(c.text, &f, c.maxLength), c.ok);
    EXPECT_DOUBLE_EQ(d, c.ok ? c.value : 999);
    EXPECT_FLOAT_EQ(f, c.ok ? static_cast<float>(c.value) : 999.0f);
  }
  for (const auto& c : kFractCases) {
    SCOPED_TRACE(::testing::Message() << "fraction '" << c.text << "'");
    int whole = 7, fraction = 7, divisor = 7;
    ASSERT_EQ(strTryToIntFractDiv(c.text, &whole, &fraction, &divisor, 0), c.ok);
    EXPECT_EQ(whole, c.whole);
    EXPECT_EQ(fraction, c.fraction);
    EXPECT_EQ(divisor, c.divisor);
  }
}

TEST(StrNumbers, Table) { checkNumberParsers(); }

TEST(StrNumbers, OutOfRangeRealsFail) {
  std::string huge(400, '9');
  double d = 1;
  float f = 1;
  EXPECT_FALSE(strTryToDouble(huge.c_str(), &d, 0));
  EXPECT_FALSE(strTryToFloat("1000000000000000000000000000000000000000", &f, 0));
  EXPECT_EQ(d, 1);
  EXPECT_EQ(f, 1);
}

// A comma-decimal locale must not change any result.
TEST(StrNumbers, IndependentOfLocale) {
  const tCommaLocale comma(LC_ALL);
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale installed";
  checkNumberParsers();
}

TEST(StrHex, ToAndFromBinary) {
  struct Case {
    const char* hex;
    std::vector<uint8_t> bytes;
  };
  const Case kCases[] = {
      {"0A1", {0x0A}}, {"0a1B", {0x0A, 0x1B}}, {"0G", {}}, {"", {}}, {"ff00zz11", {0xFF, 0x00}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    uint8_t out[8] = {};
    const int n = strHexToBin(c.hex, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
  }

  char text[16];
  const uint8_t data[] = {0x00, 0x0A, 0xBC};
  EXPECT_EQ(strBinToHex(text, data, 3), text + 6);
  EXPECT_STREQ(text, "000ABC");
  EXPECT_EQ(strBinToHex(text, data, 0), text);
  EXPECT_STREQ(text, "");

  struct NoZeroCase {
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  const NoZeroCase kNoZero[] = {
      {{0x00, 0x0A, 0xBC}, "ABC"}, {{0x00, 0x00}, "0"},  {{}, "0"},
      {{0x12, 0x00}, "1200"},      {{0x00, 0xF0}, "F0"},
  };
  for (const auto& c : kNoZero) {
    SCOPED_TRACE(c.expected);
    char* end = strBinToHexNoLeadingZeros(text, c.bytes.data(), static_cast<int>(c.bytes.size()));
    EXPECT_STREQ(text, c.expected);
    EXPECT_EQ(end, text + std::strlen(c.expected));
  }
}

TEST(StrFromInt, Table) {
  struct Case {
    int32_t value;
    const char* expected;
  };
  const Case kCases[] = {{0, "0"},
                         {-1, "-1"},
                         {2147483647, "2147483647"},
                         {-2147483647 - 1, "-2147483648"},
                         {1000, "1000"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    char buf[16];
    EXPECT_EQ(strFromI32(c.value, buf), buf + std::strlen(c.expected));
    EXPECT_STREQ(buf, c.expected);
  }
  char buf[16];
  EXPECT_EQ(strFromU32(4294967295u, buf), buf + 10);
  EXPECT_STREQ(buf, "4294967295");
}

}  // namespace
