/*
 * Parses the text of the device's settings exchange: help lines, KEY=VALUE answers, the firmware
 * build number and the rate code. It also converts the device's one-byte-per-character text to and
 * from UTF-8. Every function is a stateless step on a string.
 */
#include "proto/at_settings.h"

#include <cerrno>
#include <cstdlib>

namespace {

const char kPrefix[] = "AT+";
constexpr size_t kKeyStart = 3;  // after "AT+"
const char kHelpStart[] = "SETTINGS:";
const char kTruncatedMark[] = "[...]";
constexpr size_t kTruncatedMarkLength = sizeof kTruncatedMark - 1;
constexpr unsigned long kBuildPerMajor = 10000000;  // "20100003": major 2, then the rest
constexpr unsigned kMajorModulo = 256;              // the major version is one byte
constexpr uint8_t kFallbackMajor = 1;
constexpr long kRunBaudCodeMask = 0xFF;  // the device reads one byte of the code
constexpr unsigned kRunBauds[] = {115200, 921600, 3000000};
constexpr unsigned kMaxByteCode = 0xFF;
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstPrintable = 0x20;

}  // namespace

bool atSettingsIsHelpStart(const std::string& line) {
  return line.find(kHelpStart) != std::string::npos;
}

bool atSettingsParseHelp(const std::string& line, _tAtSettingHelp& help) {
  if (line.compare(0, kKeyStart, kPrefix) != 0) return false;
  const size_t mark = line.find(kTruncatedMark);
  help.truncated = mark != std::string::npos;
  // The description is the first bracketed text after any "[...]" mark, so "AT+NAME=ab[...]
  // [Device name]" gives key "NAME" and description "Device name". With no '[', it runs from the
  // line's start to the first ']' or the end.
  const size_t searchFrom = help.truncated ? mark + kTruncatedMarkLength : 0;
  const size_t open = line.find('[', searchFrom);
  const size_t begin = open == std::string::npos ? 0 : open + 1;
  const size_t close = line.find(']', begin);
  help.description = line.substr(begin, close == std::string::npos ? std::string::npos : close - begin);
  const size_t equals = line.find('=');
  help.key = line.substr(kKeyStart, equals == std::string::npos ? std::string::npos
                                                                : equals - kKeyStart);
  return true;
}

bool atSettingsParseValue(const std::string& line, std::string& key, std::string& value) {
  const size_t equals = line.find('=');
  // Refusing an "=" inside the first three characters keeps equals - kKeyStart from wrapping
  // around as a size_t.
  if (equals == std::string::npos || equals < kKeyStart) return false;
  key = line.substr(kKeyStart, equals - kKeyStart);
  value = line.substr(equals + 1);
  return true;
}

bool atSettingsCollect(const std::string& line, std::map<std::string, std::string>& values,
                       std::vector<std::string>& order) {
  std::string key, value;
  if (!atSettingsParseValue(line, key, value)) return false;
  // emplace leaves an existing entry alone, so a repeated key changes no value and adds nothing to
  // order.
  if (!values.emplace(key, std::move(value)).second) return false;
  order.push_back(std::move(key));
  return true;
}

uint8_t atSettingsMajorVersion(const std::string* firmwareVersion) {
  if (firmwareVersion == nullptr || firmwareVersion->find('.') != std::string::npos) {
    return kFallbackMajor;
  }
  const char* text = firmwareVersion->c_str();
  char* end = nullptr;
  errno = 0;
  const unsigned long build = std::strtoul(text, &end, 10);
  if (end == text || errno == ERANGE) return kFallbackMajor;
  // "20100003" gives 20100003 / 10000000 = 2, and % 256 keeps the result within one byte. A dotted
  // version, unparsable or out-of-range text, or a major of 0 all give 1.
  const auto major = static_cast<uint8_t>((build / kBuildPerMajor) % kMajorModulo);
  return major == 0 ? kFallbackMajor : major;
}

std::optional<unsigned> atSettingsRunBaud(const std::string& value) {
  const char* text = value.c_str();
  char* end = nullptr;
  errno = 0;
  const long code = std::strtol(text, &end, 10);
  // The whole value must be a number strtol accepts, so "" and "115200x" give none. Only the low
  // byte then picks the rate: "257" masks to 1 and gives 921600.
  if (value.empty() || end != text + value.size() || errno == ERANGE) return std::nullopt;
  const auto index = static_cast<size_t>(code & kRunBaudCodeMask);
  if (index >= std::size(kRunBauds)) return std::nullopt;
  return kRunBauds[index];
}

std::string atSettingsBytesToUtf8(const std::string& bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x80) {
      utf8.push_back(c);
    } else {
      // 0xE9 becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (code >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

bool atSettingsUtf8ToBytes(const std::string& utf8, std::string& bytes) {
  // Building into a local and moving it into bytes only at the end leaves bytes untouched on every
  // false return.
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      continue;
    }
    // Only two-byte sequences reach U+00FF: leads C2 and C3 (C0 and C1 would be overlong).
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= utf8.size()) return false;
    const auto trail = static_cast<unsigned char>(utf8[i + 1]);
    if ((trail & 0xC0) != 0x80) return false;
    const unsigned code = ((lead & 0x1Fu) << 6) | (trail & 0x3Fu);
    if (code > kMaxByteCode) return false;
    out.push_back(static_cast<char>(code));
    ++i;
  }
  bytes = std::move(out);
  return true;
}

bool atSettingsIsSendable(const std::string& bytes) {
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass; only C0 controls and DEL are refused.
    if (code < kFirstPrintable || code == kDelete) return false;
  }
  return true;
}
