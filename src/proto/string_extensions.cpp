/*
 * Locale-independent ASCII helpers on caller-owned zero-terminated buffers: classifying, case
 * change, trimming, prefix and character search, copying, splitting, in-place replacement, number
 * parsing and hex or decimal formatting. All parsers read through tScan, which turns into the
 * terminator once a character limit is spent, and start with its skipLeadAndSign. The float,
 * double and whole/fraction/divisor parsers also share scanDigits, which walks digits with one
 * optional '.'. For the float and double parsers, scanDecimal gathers a tDecimal and decimalValue
 * turns it into a double. The int, float and double parsers write their output only once the whole
 * number has been accepted.
 */
#include "proto/string_extensions.h"

#include <cmath>
#include <cstring>

// Every test here is by character code, never through <cctype>, so the process locale
// cannot change a result.

namespace {
constexpr char kFirstNonBlank = '!';
constexpr int kMinBase = 2;
constexpr int kMaxBase = 36;            // digits '0'-'9' then 'a'-'z'
constexpr int kMaxFractionDigits = 18;  // beyond what a double can tell apart
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Size of the reversed-digit buffer in strFromU32.
constexpr int kU32MaxDigits = 10;  // 4294967295

// Bytes from 0x80 up are text (UTF-8), not blanks.
bool isBlank(char ch) { return static_cast<unsigned char>(ch) < kFirstNonBlank; }

// Digit value up to base 36 in either case: '7' gives 7, 'a' and 'A' give 10, 'z' gives 35,
// anything else -1. Callers reject values not below their base, so "0x1F" fails in base 16 because
// 'x' is 33.
int digitValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  return -1;
}

// Walks a text under the parsers' length limit (0: none), which counts every character
// looked at.
class tScan {
 public:
  // With maxLength 0 the limit is off, and m_left is then never decremented or tested.
  tScan(const char* text, unsigned maxLength)
      : m_p(text), m_left(maxLength), m_limited(maxLength != 0) {}
  // The current character, or the terminator once the limit is reached.
  char peek() const { return (m_limited && m_left == 0) ? '\0' : *m_p; }
  // Callers advance only past a character that peek returned as non-terminator, so m_left never
  // wraps below zero.
  void next() {
    ++m_p;
    if (m_limited) --m_left;
  }
  // Skips leading spaces (or every blank), then an optional sign; true for '-'.
  bool skipLeadAndSign(bool everyBlank) {
    // With everyBlank false only spaces are skipped, so a leading tab ends the number before any
    // digit and the float, double and fraction parsers fail; strTryToInt passes true and skips it.
    for (char c = peek(); c != '\0' && (everyBlank ? isBlank(c) : c == ' '); c = peek()) next();
    const char c = peek();
    if (c == '+' || c == '-') next();
    // A lone sign still returns here; the digit loop then fails for lack of a digit, and "+-5"
    // fails at the '-'.
    return c == '-';
  }
  // The spent limit reads as the terminator, which is below '!', so one test covers a blank, the
  // terminator and the limit.
  bool atNumberEnd() const { return isBlank(peek()); }  // blank or terminator

 private:
  const char* m_p;
  unsigned m_left;
  bool m_limited;
};

// Whole and fraction digits of a decimal number with one optional '.'.
struct tDecimal {
  bool negative = false;
  double whole = 0;
  // The kept fraction digits as an integer; at most 18 of them stay below 10^18, inside uint64_t.
  uint64_t fraction = 0;
  // Ten to the power of the kept fraction digits: "2.05" gives fraction 5 and divisor 100.
  double divisor = 1;
};

// Walks "digits[.digits]" up to the number's end, handing each digit to `onDigit(digit,
// inFraction)`; false at any other character, without a digit, or when `onDigit` refuses.
template <typename tOnDigit>
bool scanDigits(tScan& scan, tOnDigit onDigit) {
  bool anyDigit = false;
  bool inFraction = false;
  for (; !scan.atNumberEnd(); scan.next()) {
    const char c = scan.peek();
    // Only the first '.' switches to the fraction; a second one reaches the digit test and fails.
    if (c == '.' && !inFraction) {
      inFraction = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
    anyDigit = true;
    if (!onDigit(c - '0', inFraction)) return false;
  }
  return anyDigit;
}

// Whole digits accumulate in a double, so a very long whole part loses precision instead of
// wrapping. Fraction digits past the eighteenth are still checked as digits but dropped. *out is
// untouched on failure.
bool scanDecimal(const char* text, unsigned maxLength, tDecimal* out) {
  tScan scan(text, maxLength);
  tDecimal d;
  d.negative = scan.skipLeadAndSign(false);
  int fractionDigits = 0;
  const bool scanned = scanDigits(scan, [&](int digit, bool inFraction) {
    if (!inFraction) {
      d.whole = d.whole * 10 + digit;
    } else if (fractionDigits < kMaxFractionDigits) {
      d.fraction = d.fraction * 10 + static_cast<unsigned>(digit);
      d.divisor *= 10;
      ++fractionDigits;
    }
    return true;
  });
  // isfinite catches a whole part long enough (over about 308 digits) to overflow the double.
  if (!scanned || !std::isfinite(d.whole)) return false;
  *out = d;
  return true;
}

double decimalValue(const tDecimal& d) {
  // Whole 3, fraction 25 and divisor 100 give 3.25; the sign is applied last, so "-0" yields -0.0.
  const double value = d.whole + static_cast<double>(d.fraction) / d.divisor;
  return d.negative ? -value : value;
}
}  // namespace

bool strIsCharDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool strIsCharLowercase(char ch) { return ch >= 'a' && ch <= 'z'; }
bool strIsCharUppercase(char ch) { return ch >= 'A' && ch <= 'Z'; }

void strToLowercase(char* text) {
  for (; *text; ++text)
    if (strIsCharUppercase(*text)) *text = static_cast<char>(*text - 'A' + 'a');
}

void strToUppercase(char* text) {
  for (; *text; ++text)
    if (strIsCharLowercase(*text)) *text = static_cast<char>(*text - 'a' + 'A');
}

void strTrimLeft(char* text) {
  const char* start = text;
  while (*start && isBlank(*start)) ++start;
  // The rest moves down with its terminator; nothing moves when the text has no leading blank.
  if (start != text) std::memmove(text, start, std::strlen(start) + 1);
}

void strTrimRight(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && isBlank(text[length - 1])) --length;
  // An all-blank text ends empty.
  text[length] = '\0';
}

void strTrimBoth(char* text) {
  // Trimming the right first leaves fewer characters for the left trim to move.
  strTrimRight(text);
  strTrimLeft(text);
}

bool strStartsWith(const char* prefix, const char* text) {
  for (; *prefix; ++prefix, ++text)
    if (*prefix != *text) return false;  // also false at the text's terminator
  return true;
}

int strCharPos(const char* text, char ch) {
  // The terminator is refused here because strchr would find it and return the text's length.
  if (ch == '\0') return -1;
  const char* found = std::strchr(text, ch);
  return found ? static_cast<int>(found - text) : -1;
}

char* strCopy(char* destination, const char* source) {
  // The terminator is copied too; the returned pointer can be used to append the next string.
  while ((*destination = *source) != '\0') {
    ++destination;
    ++source;
  }
  return destination;
}

int strCopyMax(char* destination, const char* source, uint16_t size) {
  if (size == 0) return 0;
  int copied = 0;
  // size - 1 keeps room for the terminator: size 4 with "hello" copies "hel" and returns 3.
  while (copied < size - 1 && source[copied] != '\0') {
    destination[copied] = source[copied];
    ++copied;
  }
  destination[copied] = '\0';
  return copied;
}

int strSplitNoCopy(char* text, char* pieces[], char delimiter, int maximum) {
  // Counted first, so a text with too many pieces is left as it was.
  int count = 0;
  const char* p = text;
  for (; *p; ++p)
    if (*p == delimiter) ++count;
  // An empty text, or one ending in the delimiter, has no final piece: "a,b," gives 2, "" gives 0,
  // ",a" gives 2 pieces, "" and "a".
  const bool lastPieceEmpty = (p == text) || p[-1] == delimiter;
  if (!lastPieceEmpty) ++count;
  // pieces[] is written only after this check, and never gets more than `maximum` entries.
  if (count > maximum) return -1;

  int index = 0;
  char* start = text;
  for (char* q = text; *q; ++q) {
    if (*q != delimiter) continue;
    *q = '\0';
    pieces[index++] = start;
    start = q + 1;
  }
  if (!lastPieceEmpty) pieces[index] = start;
  return count;
}

// Unlike strSplitNoCopy, pieces copied before a failing one stay in their buffers. "a,,b" gives
// three pieces with an empty middle one.
int strSplitCopy(const char* text, char* buffers[], char delimiter, int maxPieces, int maxLength) {
  int count = 0;
  const char* start = text;
  for (;;) {
    const char* end = start;
    while (*end && *end != delimiter) ++end;
    const bool last = (*end == '\0');
    if (last && end == start) break;  // a final empty piece is not counted
    const long length = end - start;
    // A piece must leave a byte for its terminator: maxLength 4 takes "abc" but not "abcd".
    if (count >= maxPieces || length >= maxLength) return -1;
    std::memcpy(buffers[count], start, static_cast<size_t>(length));
    buffers[count][length] = '\0';
    ++count;
    if (last) break;
    start = end + 1;
  }
  return count;
}

char* strReplaceOnceSameLen(char* text, const char* pattern, const char* replacement) {
  // An empty pattern would match at the start of any text, so it is refused.
  if (*pattern == '\0') return nullptr;
  char* place = std::strstr(text, pattern);
  if (!place) return nullptr;
  // A replacement shorter than the pattern is not read past its terminator.
  for (size_t i = 0; pattern[i] && replacement[i]; ++i) place[i] = replacement[i];
  return place;
}

char* strReplaceOnce(char* text, const char* pattern, const char* replacement) {
  if (*pattern == '\0') return nullptr;
  char* place = std::strstr(text, pattern);
  if (!place) return nullptr;
  const size_t patternLength = std::strlen(pattern);
  const size_t replacementLength = std::strlen(replacement);
  char* rest = place + patternLength;
  // The tail moves with its terminator before the replacement fills the gap; memmove handles the
  // overlap whether the text grows or shrinks. A longer replacement needs room in text for the
  // extra characters.
  std::memmove(place + replacementLength, rest, std::strlen(rest) + 1);
  std::memcpy(place, replacement, replacementLength);
  return place;
}

bool strTryToInt(const char* text, int* out, int base, unsigned maxLength) {
  if (base < kMinBase || base > kMaxBase) return false;
  tScan scan(text, maxLength);
  const bool negative = scan.skipLeadAndSign(true);
  // The magnitude may reach 2^31 only for a negative number; anything beyond fails.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  bool anyDigit = false;
  for (; !scan.atNumberEnd(); scan.next()) {
    const int digit = digitValue(scan.peek());
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Testing after every digit keeps magnitude at most 2^31 before each multiply by at most 36,
    // far from uint64_t overflow.
    if (magnitude > limit) return false;
    anyDigit = true;
  }
  // The negation is done on the unsigned magnitude, so 2^31 never has to exist as a positive int.
  if (!anyDigit) return false;
  *out = negative ? static_cast<int>(0 - magnitude) : static_cast<int>(magnitude);
  return true;
}

bool strTryToFloat(const char* text, float* out, unsigned maxLength) {
  tDecimal d;
  if (!scanDecimal(text, maxLength, &d)) return false;
  // A value finite as a double but beyond float range, such as a 40-digit whole part, becomes
  // infinity and fails below.
  const float value = static_cast<float>(decimalValue(d));
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

bool strTryToDouble(const char* text, double* out, unsigned maxLength) {
  tDecimal d;
  // Only the finiteness test in scanDecimal applies: any finite double is accepted.
  if (!scanDecimal(text, maxLength, &d)) return false;
  *out = decimalValue(d);
  return true;
}

bool strTryToIntFractDiv(const char* text, int* whole, int* fraction, int* divisor,
                         unsigned maxLength) {
  *whole = 0;
  *fraction = 0;
  *divisor = 1;
  // Tested after every digit, this caps the fraction at 9 digits: div reaches 10^9, and a tenth
  // digit makes 10^10 and fails. "-.5" gives 0, -5 and 10.
  constexpr int64_t kIntMax = 0x7FFFFFFF;  // every part must fit an int
  tScan scan(text, maxLength);
  const bool negative = scan.skipLeadAndSign(false);
  int64_t w = 0, f = 0, div = 1;
  const bool scanned = scanDigits(scan, [&](int digit, bool inFraction) {
    if (!inFraction) {
      w = w * 10 + digit;
      return w <= kIntMax;
    }
    f = f * 10 + digit;
    div *= 10;
    return div <= kIntMax;
  });
  if (!scanned) return false;
  *whole = static_cast<int>(negative ? -w : w);
  *fraction = static_cast<int>(negative ? -f : f);
  *divisor = static_cast<int>(div);
  return true;
}

int strHexToBin(const char* hex, uint8_t* out) {
  int count = 0;
  for (;; hex += 2) {
    const int high = digitValue(hex[0]);
    // Stops at the first pair with a non-hex character, so an odd final digit is dropped: "A1F"
    // gives one byte, 0xA1.
    if (high < 0 || high > 15) break;
    const int low = digitValue(hex[1]);
    if (low < 0 || low > 15) break;
    out[count++] = static_cast<uint8_t>(high << 4 | low);
  }
  return count;
}

// out needs 2 * length + 1 bytes.
char* strBinToHex(char* out, const uint8_t* data, int length) {
  for (int i = 0; i < length; ++i) {
    *out++ = kHexDigits[data[i] >> 4];
    *out++ = kHexDigits[data[i] & 0xF];
  }
  *out = '\0';
  return out;
}

char* strBinToHexNoLeadingZeros(char* out, const uint8_t* data, int length) {
  int first = 0;
  while (first < length && data[first] == 0) ++first;
  // An all-zero input, or length 0, gives "0".
  if (first == length) return strCopy(out, "0");
  // Only the first nonzero byte can lose a digit: {0x00, 0x0A, 0xBC} gives "ABC", {0x01, 0x00}
  // gives "100".
  if (data[first] < 0x10) {
    *out++ = kHexDigits[data[first]];
    ++first;
  }
  return strBinToHex(out, data + first, length - first);
}

// Twelve bytes hold the longest result, "-2147483648" with its terminator.
char* strFromI32(int32_t value, char* out) {
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;  // INT_MIN included, without signed overflow
  }
  return strFromU32(magnitude, out);
}

char* strFromU32(uint32_t value, char* out) {
  char reversed[kU32MaxDigits];
  int n = 0;
  // Digits come out lowest first and are copied back in reverse; the do-while writes "0" for zero.
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *out++ = reversed[--n];
  *out = '\0';
  return out;
}
