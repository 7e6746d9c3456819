// The text of the settings conversation: help lines, bulk-answer lines over two passes,
// the firmware's major version, run-rate codes and the 8-bit text of values.
#include "proto/at_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each case feeds one help line to atSettingsParseHelp and checks the key, the description and the
// truncated flag it fills in.
TEST(AtSettingsHelp, Lines) {
  struct Case {
    const char* name;
    std::string line;
    bool parsed;
    const char* key;
    const char* description;
    bool truncated;
  };
  // The cases fix the order of choice for the description: after a "[...]" mark, the text of the
  // first bracket that follows it; with no '[' to open, the line up to its first ']', which after
  // a mark is the mark's own ']' ("AT+SSID=[..."); with no brackets at all, the whole line; an
  // unclosed '[' yields the rest of the line. The key is taken after "AT+" up to the '=', or to
  // the end when there is none.
  const Case kCases[] = {
      {"truncated, described after the mark", "AT+WLAN_PASS=[...] [WLAN password]", true,
       "WLAN_PASS", "WLAN password", true},
      {"described", "AT+BAUDRATE=[Run baud rate (0: 115200)]", true, "BAUDRATE",
       "Run baud rate (0: 115200)", false},
      {"no '[': the line up to its first ']'", "AT+LED=on or off] tail", true, "LED",
       "AT+LED=on or off", false},
      {"no brackets at all: the whole line", "AT+LED=on or off", true, "LED", "AT+LED=on or off",
       false},
      {"description never closed", "AT+LED=[on or off", true, "LED", "on or off", false},
      {"truncated without a description after the mark", "AT+SSID=[...] name", true, "SSID",
       "AT+SSID=[...", true},
      {"a '[' before the mark does not count", "AT+SSID=[old] [...] [new]", true, "SSID", "new",
       true},
      {"no '=': the key runs to the end", "AT+FLAG [a flag]", true, "FLAG [a flag]", "a flag",
       false},
      {"bare prefix", "AT+", true, "", "AT+", false},
      {"not a setting: the list has ended", "OK", false, "", "", false},
      {"lower-case prefix", "at+KEY=[d]", false, "", "", false},
      {"8-bit text is kept", "AT+IDENT=[Flugnummer f\xFCr \xC3\xA9t\xC3\xA9]", true, "IDENT",
       "Flugnummer f\xFCr \xC3\xA9t\xC3\xA9", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    _tAtSettingHelp help;
    // Preset so a refused line can be shown to leave the output untouched.
    help.key = "untouched";
    ASSERT_EQ(atSettingsParseHelp(c.line, help), c.parsed);
    if (!c.parsed) {
      EXPECT_EQ(help.key, "untouched");
      continue;
    }
    EXPECT_EQ(help.key, c.key);
    EXPECT_EQ(help.description, c.description);
    EXPECT_EQ(help.truncated, c.truncated);
  }
  // The start marker is matched case-sensitively anywhere in the line, so mixed-case "Settings:"
  // and an empty line are not starts.
  EXPECT_TRUE(atSettingsIsHelpStart("SETTINGS:"));
  EXPECT_TRUE(atSettingsIsHelpStart("Commands and SETTINGS: follow"));
  EXPECT_FALSE(atSettingsIsHelpStart("Settings:"));
  EXPECT_FALSE(atSettingsIsHelpStart(""));
}

// The value is split at the first '=' only, so later '=' signs stay in it ("a=b", "=y"). The key
// may be empty.
TEST(AtSettingsValues, Lines) {
  struct Case {
    const char* line;
    bool parsed;
    const char* key;
    const char* value;
  };
  const Case kCases[] = {
      {"AT+BAUDRATE=1", true, "BAUDRATE", "1"},
      {"AT+IDENT=", true, "IDENT", ""},
      {"AT+SSID=a=b", true, "SSID", "a=b"},
      {"AT+X==y", true, "X", "=y"},
      {"AT+=5", true, "", "5"},
      {"ABC=1", true, "", "1"},  // three characters before "=" are all it takes
      {"AB=1", false, "", ""},
      {"=1", false, "", ""},
      {"AT+OK", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // Preset values; on a refused line they are not compared.
    std::string key = "k", value = "v";
    ASSERT_EQ(atSettingsParseValue(c.line, key, value), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
  }
}

// Seven lines over two passes give added = {true, false, false, true, false, true, false}: the
// second BAUDRATE, the second-pass SQUAWK and BAUDRATE=0 are duplicates, and "AT+OK" is no value
// line. Only LATE is new in the second pass, and it is appended after the first pass's keys in
// `order`.
TEST(AtSettingsValues, FirstValueWinsAndTheSecondPassAppends) {
  const std::vector<std::string> first = {"AT+BAUDRATE=1", "AT+BAUDRATE=2", "AT+OK",
                                          "AT+SQUAWK=7000"};
  const std::vector<std::string> second = {"AT+SQUAWK=1234", "AT+LATE=x", "AT+BAUDRATE=0"};
  std::map<std::string, std::string> values;
  std::vector<std::string> order;
  std::vector<bool> added;
  for (const auto* pass : {&first, &second}) {
    for (const auto& line : *pass) added.push_back(atSettingsCollect(line, values, order));
  }
  EXPECT_EQ(added, (std::vector<bool>{true, false, false, true, false, true, false}));
  EXPECT_EQ(order, (std::vector<std::string>{"BAUDRATE", "SQUAWK", "LATE"}));
  EXPECT_EQ(values, (std::map<std::string, std::string>{
                        {"BAUDRATE", "1"}, {"SQUAWK", "7000"}, {"LATE", "x"}}));
}

// The expected majors fit the digits read as strtoul reads them and divided by 10,000,000, taken
// modulo 256, with 0 counted as 1. For example, "2580000000" gives 258, and 258 mod 256 = 2. A dot
// anywhere, a failed query, no digits or overflow also give 1.
TEST(AtSettingsMajorVersion, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> version;  // none: the query failed
    uint8_t major;
  };
  const Case kCases[] = {
      {"query failed", std::nullopt, 1},
      {"build form, major 2", "20100003", 2},
      {"build form, major 1", "10100002", 1},
      {"major 12", "120000000", 12},
      {"dotted form", "2.1.0", 1},
      {"a dot anywhere", "20100003.1", 1},
      {"not a number", "beta", 1},
      {"empty", "", 1},
      {"major 0 counts as 1", "9999999", 1},
      {"leading blanks and a plus sign, as strtoul reads", "  +30000000", 3},
      {"digits then text", "30000000-rc1", 3},
      {"modulo 256", "2580000000", 2},
      {"modulo 256 giving 0 counts as 1", "2560000000", 1},
      {"out of range", "99999999999999999999999", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(atSettingsMajorVersion(c.version ? &*c.version : nullptr), c.major);
  }
}

// Codes 0, 1 and 2 map to baud rates, and 257 maps like 1 through its low 8 bits. A leading blank
// is skipped as strtoul does, but trailing text, hex or overflow gives no rate.
TEST(AtSettingsRunBaud, Codes) {
  struct Case {
    const char* value;
    std::optional<unsigned> baud;
  };
  const Case kCases[] = {
      {"0", 115200u},   {"1", 921600u}, {"2", 3000000u}, {"257", 921600u},  // low 8 bits
      {"3", {}},        {"7", {}},      {"x", {}},       {"", {}},
      {"1 ", {}},       {" 1", 921600u}, {"0x1", {}},    {"99999999999999999999", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(atSettingsRunBaud(c.value), c.baud);
  }
}

TEST(AtSettingsText, EveryByteSurvivesTheWayThroughUtf8) {
  std::string all;
  for (int code = 0; code < 256; ++code) all.push_back(static_cast<char>(code));
  const std::string utf8 = atSettingsBytesToUtf8(all);
  // Bytes below 0x80 stay single; the 128 above take two UTF-8 bytes each, 384 in all.
  EXPECT_EQ(utf8.size(), 128u + 2 * 128u);
  std::string back;
  ASSERT_TRUE(atSettingsUtf8ToBytes(utf8, back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(atSettingsBytesToUtf8("Z\xFCrich"), "Z\xC3\xBCrich");
}

// Only code points up to U+00FF convert, one byte each. Anything higher or malformed, including an
// overlong two-byte 'A', is refused and the output is left as it was.
TEST(AtSettingsText, TextBeyondEightBitsIsRefused) {
  struct Case {
    const char* name;
    std::string utf8;
    bool ok;
    std::string bytes;
  };
  const Case kCases[] = {
      {"ASCII", "Squawk 7000", true, "Squawk 7000"},
      {"Latin-1 letters", "Z\xC3\xBCrich \xC3\xA9t\xC3\xA9", true, "Z\xFCrich \xE9t\xE9"},
      {"euro sign (U+20AC)", "5 \xE2\x82\xAC", false, ""},
      {"U+0100", "\xC4\x80", false, ""},
      {"emoji", "\xF0\x9F\x9B\xA9", false, ""},
      {"lone lead byte", "a\xC3", false, ""},
      {"lead without trail", "\xC3(", false, ""},
      {"overlong 'A'", "\xC1\x81", false, ""},
      {"stray continuation", "\x80", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = "untouched";
    ASSERT_EQ(atSettingsUtf8ToBytes(c.utf8, bytes), c.ok);
    EXPECT_EQ(bytes, c.ok ? c.bytes : "untouched");
  }
}

// Bytes above 0x7F may be sent, but any control byte or DEL is refused: a CR or LF would end the
// line and let the rest ("AT+CONFIG=0") start another command.
TEST(AtSettingsText, ControlCharactersCannotBeSent) {
  for (const char* ok : {"", "abc", "a b", "\x80\xA0\xFF", "********"}) {
    EXPECT_TRUE(atSettingsIsSendable(ok)) << ok;
  }
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nAT+CONFIG=0"),
                                std::string("tab\there"), std::string("nul\0", 4),
                                std::string("del\x7F"), std::string("\x1B[0m")}) {
    EXPECT_FALSE(atSettingsIsSendable(bad)) << bad;
  }
}

}  // namespace
