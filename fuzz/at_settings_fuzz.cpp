// The settings conversation's text on arbitrary lines: help and bulk-answer lines parse
// into pieces of the line itself, the major version and run rate never fail, and every
// byte string survives the way through UTF-8 unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "proto/at_settings.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);

  _tAtSettingHelp help;
  if (atSettingsParseHelp(line, help)) {
    check(line.compare(0, 3, "AT+") == 0);
    check(line.compare(3, help.key.size(), help.key) == 0);
    check(line.find(help.description) != std::string::npos);
    check(help.truncated == (line.find("[...]") != std::string::npos));
  }

  std::string key, value;
  if (atSettingsParseValue(line, key, value)) {
    check(line.substr(3) == key + "=" + value);
    check(key.find('=') == std::string::npos);
  }
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  atSettingsCollect(line, values, order);
  check(!atSettingsCollect(line, values, order));  // the first value stays
  check(values.size() == order.size());

  check(atSettingsMajorVersion(&line) >= 1);
  if (const auto baud = atSettingsRunBaud(line)) {
    check(*baud == 115200 || *baud == 921600 || *baud == 3000000);
  }

  const std::string utf8 = atSettingsBytesToUtf8(line);
  std::string back;
  check(atSettingsUtf8ToBytes(utf8, back) && back == line);
  // Any text that converts is made of characters one byte can carry, and goes back whole.
  if (atSettingsUtf8ToBytes(line, back)) check(atSettingsBytesToUtf8(back) == line);
  check(atSettingsIsSendable(line) ==
        (line.find_first_of(std::string("\r\n\t\x7F\0", 5)) == std::string::npos &&
         std::all_of(line.begin(), line.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x20; })));
  return 0;
}
