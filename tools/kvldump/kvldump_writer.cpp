#include "kvldump_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

#include <fmt/compile.h>
#include <nlohmann/json.hpp>

#include "proto/proto_asterix.h"
#include "proto/proto_gdl90.h"
#include "mavlink.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Both digits of every octet value, so a byte costs one look-up.
constexpr std::array<std::array<char, 2>, 256> buildHexPairs() {
  std::array<std::array<char, 2>, 256> pairs{};
  for (unsigned b = 0; b < pairs.size(); ++b) pairs[b] = {kHexDigits[b >> 4], kHexDigits[b & 0x0F]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 256> kHexPairs = buildHexPairs();
// Both digits of every number below a hundred.
constexpr std::array<std::array<char, 2>, 100> buildDecimalPairs() {
  std::array<std::array<char, 2>, 100> pairs{};
  for (unsigned n = 0; n < pairs.size(); ++n) {
    pairs[n] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  }
  return pairs;
}
constexpr std::array<std::array<char, 2>, 100> kDecimalPairs = buildDecimalPairs();
constexpr size_t kMaxDigits = 20;     // of a 64-bit whole number
constexpr unsigned kMaxPlaces = 15;   // after the point, in the short forms
// Up to fifteen significant digits every decimal reads back as itself.
constexpr uint64_t kMaxShortest = 999999999999999;
constexpr std::array<uint64_t, kMaxPlaces + 1> buildPowers(uint64_t base) {
  std::array<uint64_t, kMaxPlaces + 1> powers{};
  uint64_t power = 1;
  for (auto& p : powers) {
    p = power;
    power *= base;
  }
  return powers;
}
constexpr std::array<uint64_t, kMaxPlaces + 1> kPowersOfTen = buildPowers(10);
constexpr std::array<uint64_t, kMaxPlaces + 1> kPowersOfFive = buildPowers(5);
constexpr char kLowerHexDigits[] = "0123456789abcdef";
constexpr size_t kIcaoDigits = 6;
constexpr uint32_t kMaxIcao24 = 0xFFFFFF;

bool isDrop(tProcessFlagSet flags) {
  return !flags.has(tProcessFlags::kRecord) && flags.has(tProcessFlags::kText);
}

}  // namespace

void tDumpCutter::feed(const char* data, size_t length) {
  for (size_t pos = 0; pos < length; pos += kReadBlock) {
    const size_t n = length - pos < kReadBlock ? length - pos : kReadBlock;
    m_processor.insertData(std::string(data + pos, n));
    drain();
  }
}

void tDumpCutter::finish() {
  m_processor.finish();
  drain();
  m_sink.end();
}

void tDumpCutter::drain() {
  tProcessFlagSet flags;
  for (;;) {
    const size_t before = m_processor.getBufferedSize();
    const tProtoFrame report = m_processor.getNextFrame(m_text, flags);
    if (flags.empty()) return;
    const size_t consumed = before - m_processor.getBufferedSize();
    m_sink.unit(m_offset, consumed, flags, m_text, report);
    m_offset += consumed;
  }
}

void tJsonDumpWriter::unit(size_t offset, size_t consumed, tProcessFlagSet flags,
                           std::string const& text, tProtoFrame const& report) {
  if (isDrop(flags)) {
    if (!m_inRun) {
      putLiteral("{\"offset\":");
      putUnsigned(offset);
      putLiteral(",\"hex\":\"");
      m_inRun = true;
      m_runConsumed = 0;
      m_runFlags = 0;
    }
    putHex(text);
    m_runConsumed += consumed;
    m_runFlags |= flags.bits();
    return;
  }
  closeRun();
  putLiteral("{\"offset\":");
  putUnsigned(offset);
  putLiteral(",\"consumed\":");
  putUnsigned(consumed);
  putLiteral(",\"flags\":");
  putUnsigned(flags.bits());
  const bool isLine = flags.has(tProcessFlags::kRecord);
  if (isLine) {
    putLiteral(",\"text\":");
    putString(text);
  } else {
    putLiteral(",\"hex\":\"");
    putHex(text);
    put('"');
  }
  if (flags.has(tProcessFlags::kBinary) || (isLine && !flags.has(tProcessFlags::kText))) {
    putLiteral(",\"report\":");
    writeReport(report);
  }
  putLiteral("}\n");
}

void tJsonDumpWriter::end() {
  closeRun();
  flush();
}

void tJsonDumpWriter::closeRun() {
  if (!m_inRun) return;
  m_inRun = false;
  putLiteral("\",\"consumed\":");
  putUnsigned(m_runConsumed);
  putLiteral(",\"flags\":");
  putUnsigned(m_runFlags);
  putLiteral("}\n");
}

void tJsonDumpWriter::writeReport(tProtoFrame const& report) {
  putLiteral("{\"kind\":");
  putInt(report.kind);
  if (report.valid) {
    putLiteral(",\"valid\":true");
  } else {
    putLiteral(",\"valid\":false");
  }
  if (report.icao != 0 && report.icao <= kMaxIcao24) {
    // Six upper-case digits, an octet at a time.
    const char quoted[] = {',', '"', 'i', 'c', 'a', 'o', '"', ':', '"',
                           kHexPairs[report.icao >> 16][0], kHexPairs[report.icao >> 16][1],
                           kHexPairs[(report.icao >> 8) & 0xFF][0],
                           kHexPairs[(report.icao >> 8) & 0xFF][1],
                           kHexPairs[report.icao & 0xFF][0], kHexPairs[report.icao & 0xFF][1], '"'};
    put(quoted, sizeof quoted);
  } else if (report.icao != 0) {
    // More digits for an address above 24 bits.
    char digits[sizeof(uint32_t) * 2];
    const auto result = std::to_chars(digits, digits + sizeof digits, report.icao, 16);
    const size_t length = static_cast<size_t>(result.ptr - digits);
    putLiteral(",\"icao\":\"");
    for (size_t i = length; i < kIcaoDigits; ++i) put('0');
    for (size_t i = 0; i < length; ++i) {
      put(digits[i] >= 'a' ? static_cast<char>(digits[i] - 'a' + 'A') : digits[i]);
    }
    put('"');
  }
  if (!report.ident.empty()) {
    putLiteral(",\"ident\":");
    putString(report.ident);
  }
  putIntField(",\"time\":", report.time, INT_MIN);
  putIntField(",\"gnssExtra\":", report.gnssExtra, INT_MIN);
  putIntField(",\"flags\":", report.flags, INT_MIN);
  putIntField(",\"squawk\":", report.squawk, INT_MIN);
  putIntField(",\"nicNac\":", report.nicNac, -1);
  putIntField(",\"ecat\":", report.ecat, INT_MIN);
  putRealField(",\"lat\":", report.pos.lat);
  putRealField(",\"lon\":", report.pos.lon);
  putRealField(",\"altBaro\":", report.altBaro);
  putRealField(",\"altGeo\":", report.altGeo);
  putRealField(",\"track\":", report.track);
  putRealField(",\"velo\":", report.velo);
  putRealField(",\"vrate\":", report.vrate);
  putRealField(",\"dst\":", report.dst);
  putRealField(",\"sigs\":", report.sigs);
  putRealField(",\"sigq\":", report.sigq);
  putRealField(",\"fps\":", report.fps);
  if (report.fromLxr) putLiteral(",\"fromLxr\":true");
  put('}');
}

char* tJsonDumpWriter::room(size_t length) {
  if (sizeof m_buffer - m_used < length) flush();
  return m_buffer + m_used;
}

void tJsonDumpWriter::flush() {
  if (m_used == 0) return;
  if (std::fwrite(m_buffer, 1, m_used, m_out) != m_used) m_good = false;
  m_used = 0;
}

void tJsonDumpWriter::putSlowly(const char* text, size_t length) {
  while (length > 0) {
    const size_t n = length < sizeof m_buffer ? length : sizeof m_buffer;
    std::memcpy(room(n), text, n);
    m_used += n;
    text += n;
    length -= n;
  }
}

void tJsonDumpWriter::putUnsigned(uint64_t value) {
  char* out = room(kLongestScalar);
  m_used += static_cast<size_t>(std::to_chars(out, out + kLongestScalar, value).ptr - out);
}

void tJsonDumpWriter::putInt(int value) {
  char* out = room(kLongestScalar);
  m_used += static_cast<size_t>(std::to_chars(out, out + kLongestScalar, value).ptr - out);
}

namespace {

// Writes `digits` with `places` of them after the point (at most kMaxPlaces), zeros in
// front where the number is below one. Inlined so that a constant count divides by constants.
[[gnu::always_inline]] inline char* putFixed(char* out, uint64_t digits, unsigned places) {
  out = std::to_chars(out, out + kMaxDigits, digits / kPowersOfTen[places]).ptr;
  *out++ = '.';
  uint64_t fraction = digits % kPowersOfTen[places];
  unsigned left = places;
  for (; left >= 2; left -= 2, fraction /= 100) {
    std::memcpy(out + left - 2, kDecimalPairs[fraction % 100].data(), 2);
  }
  if (left == 1) out[0] = static_cast<char>('0' + fraction);
  return out + places;
}

}  // namespace

// Most reports' numbers have short exact forms, written here without the general
// shortest-digits search. Whole numbers. Binary fractions (angles in 2^-16 turns, speeds
// from 2^-14 NM/s) whose exact expansion has at most fifteen significant digits: no shorter
// decimal reads back as the same double, so the expansion is the shortest text. Decimals of
// at most seven places (degrees in 10^-7, centidegrees): the value times 10^7 rounded, with
// the trailing zeros dropped, when that reads back as the same double (exact digits and
// power of ten, one division that rounds correctly). Null for any other number.
char* tJsonDumpWriter::putShortDecimal(char* out, double value) {
  constexpr unsigned kDecimalPlaces = 7;
  constexpr double kScale = 1e7;
  constexpr double kExactDigits = 4503599627370496.0;  // 2^52: exact, and so is its half
  // A short decimal's scaled value lies within two of its own ulps of a whole number; four
  // leaves room, and anything farther needs no division to be turned away.
  constexpr double kNearWhole = 0x1p-50;
  constexpr unsigned kMantissaBits = 52;
  constexpr uint64_t kMantissaMask = (uint64_t{1} << kMantissaBits) - 1;
  constexpr int kUnitExponent = 1075;  // biased exponent of a double whose mantissa counts ones
  const bool negative = std::signbit(value);
  const double magnitude = negative ? -value : value;
  if (!(magnitude < kExactDigits)) return nullptr;
  if (negative) *out++ = '-';  // the caller writes over it when this gives null
  const auto whole = static_cast<uint64_t>(magnitude);
  if (static_cast<double>(whole) == magnitude) {
    out = std::to_chars(out, out + kMaxDigits, whole).ptr;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  uint64_t bits;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const auto biased = static_cast<int>(bits >> kMantissaBits);
  if (biased != 0) {  // a normal number below 2^52 and not whole: a binary fraction
    uint64_t mantissa = (bits & kMantissaMask) | (kMantissaMask + 1);
    const auto zeros = static_cast<unsigned>(__builtin_ctzll(mantissa));
    const auto places = static_cast<unsigned>(kUnitExponent - biased) - zeros;
    mantissa >>= zeros;
    if (places <= kMaxPlaces && mantissa <= kMaxShortest / kPowersOfFive[places]) {
      return putFixed(out, mantissa * kPowersOfFive[places], places);
    }
  }
  const double scaled = magnitude * kScale;
  if (!(scaled < kExactDigits)) return nullptr;
  const auto digits = static_cast<uint64_t>(scaled + 0.5);
  const double digitsAsReal = static_cast<double>(digits);
  if (std::fabs(scaled - digitsAsReal) > scaled * kNearWhole) return nullptr;
  if (digitsAsReal / kScale != magnitude) return nullptr;
  out = putFixed(out, digits, kDecimalPlaces);
  while (out[-1] == '0') --out;  // not a whole number: a digit other than zero stays
  return out;
}

// The shortest text that reads back as the same double; a whole number keeps a ".0" so it
// stays a real, and what JSON cannot hold is null.
void tJsonDumpWriter::putReal(double value) {
  if (!std::isfinite(value)) {
    putLiteral("null");
    return;
  }
  char* out = room(kLongestScalar);
  char* end = putShortDecimal(out, value);
  if (end == nullptr) {
    end = fmt::format_to(out, FMT_COMPILE("{}"), value);
    if (std::find_if(out, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
      *end++ = '.';
      *end++ = '0';
    }
  }
  m_used += static_cast<size_t>(end - out);
}

// JSON string escapes for ASCII text; text with other bytes goes through the JSON library,
// which shows what is not UTF-8 as U+FFFD.
void tJsonDumpWriter::putString(std::string const& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::string dumped =
          nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      put(dumped.data(), dumped.size());
      return;
    }
  }
  put('"');
  size_t run = 0;  // characters that stand for themselves, written together
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && c != '"' && c != '\\') continue;
    put(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': putLiteral("\\\""); break;
      case '\\': putLiteral("\\\\"); break;
      case '\b': putLiteral("\\b"); break;
      case '\f': putLiteral("\\f"); break;
      case '\n': putLiteral("\\n"); break;
      case '\r': putLiteral("\\r"); break;
      case '\t': putLiteral("\\t"); break;
      default: {
        const char escaped[] = {'\\', 'u', '0', '0', kLowerHexDigits[b >> 4],
                                kLowerHexDigits[b & 0x0F]};
        put(escaped, sizeof escaped);
      }
    }
  }
  put(text.data() + run, text.size() - run);
  put('"');
}

void tJsonDumpWriter::putHex(std::string const& bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t n = std::min(bytes.size() - pos, sizeof m_buffer / 2);
    char* out = room(2 * n);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {  // four bytes' digits gathered and stored at once
      char digits[8];
      for (size_t k = 0; k < 4; ++k) std::memcpy(digits + 2 * k, kHexPairs[in[i + k]].data(), 2);
      std::memcpy(out + 2 * i, digits, sizeof digits);
    }
    for (; i < n; ++i) std::memcpy(out + 2 * i, kHexPairs[in[i]].data(), 2);
    m_used += 2 * n;
    pos += n;
  }
}

tStatsDumpWriter::tStatsDumpWriter(std::FILE* out)
    : m_out(out), m_start(std::chrono::steady_clock::now()) {}

void tStatsDumpWriter::unit(size_t, size_t consumed, tProcessFlagSet flags,
                            std::string const& text, tProtoFrame const& report) {
  ++m_units;
  m_bytes += consumed;
  if (isDrop(flags)) {
    m_droppedBytes += consumed;
    if (!m_inRun) ++m_droppedRuns;
    m_inRun = true;
    return;
  }
  m_inRun = false;
  tFormat format = kTextLine;
  if (flags.has(tProcessFlags::kBinary)) {
    const auto first = static_cast<uint8_t>(text[0]);
    format = first == MAVLINK_STX_MAVLINK1 ? kMavlink : first == nGdl90::kFlag ? kGdl90 : kAsterix;
  } else if (!flags.has(tProcessFlags::kText)) {
    format = report.fromLxr ? kLxr : kTextRecord;
  }
  tCount& count = m_counts[format];
  ++count.units;
  count.bytes += consumed;
  count.valid += report.valid ? 1 : 0;
}

void tStatsDumpWriter::end() {
  static const char* const s_apNames[kFormatCount] = {"asterix", "gdl90", "mavlink",
                                                      "textRecord", "lxr", "textLine"};
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  nlohmann::ordered_json summary;
  summary["bytes"] = m_bytes;
  summary["units"] = m_units;
  for (int f = 0; f < kFormatCount; ++f) {
    summary["formats"][s_apNames[f]] = {{"units", m_counts[f].units},
                                        {"bytes", m_counts[f].bytes},
                                        {"valid", m_counts[f].valid}};
  }
  summary["dropped"] = {{"bytes", m_droppedBytes}, {"runs", m_droppedRuns}};
  summary["seconds"] = seconds;
  std::fprintf(m_out, "%s\n", summary.dump().c_str());
}
