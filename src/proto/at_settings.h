// The text of the device's settings conversation: its help lines, its bulk settings answer,
// its firmware version and its run-rate code, and the 8-bit text its values are made of.
// Device text is bytes; nothing here fails on any byte and nothing depends on the locale.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One setting as a line of the "AT+HELP" answer describes it.
struct _tAtSettingHelp {
  std::string key;
  std::string description;
  bool truncated = false;  // its bulk value may be shortened ("[...]")
};

// The help answer's first line: only a device whose first line says so lists its settings.
bool atSettingsIsHelpStart(const std::string& line);
// A line after the first: false, and `help` untouched, when it does not begin "AT+" (the
// list has ended).
bool atSettingsParseHelp(const std::string& line, _tAtSettingHelp& help);

// "AT+KEY=VALUE" as the bulk answer gives it: the key starts at the fourth character and
// runs to the first "="; the value is the rest. False when there is no "=" at index 3 or
// later.
bool atSettingsParseValue(const std::string& line, std::string& key, std::string& value);
// Adds one bulk-answer line to `values`, keeping `order` the order of first appearance: a
// key already there keeps its first value. True when the line added a key.
bool atSettingsCollect(const std::string& line, std::map<std::string, std::string>& values,
                       std::vector<std::string>& order);

// The firmware's major version from its FIRMWARE_VERSION answer (null when the query
// failed): a build number such as "20100003" is major 2. Anything else counts as 1.
uint8_t atSettingsMajorVersion(const std::string* firmwareVersion);

// The run-mode line rate a BAUDRATE value stands for (its low 8 bits: 0, 1 or 2); none for
// other codes and for text that is not a base-10 number.
std::optional<unsigned> atSettingsRunBaud(const std::string& value);

// Device text shown and stored elsewhere: each byte is the character of that code
// (ISO 8859-1), so any byte string converts and converts back unchanged.
std::string atSettingsBytesToUtf8(const std::string& bytes);
// False, and `bytes` untouched, when the text is not UTF-8 or holds a character above
// U+00FF, which no byte of the device's text can carry.
bool atSettingsUtf8ToBytes(const std::string& utf8, std::string& bytes);
// A value may go into a set command only without control characters: a CR or LF would end
// the command and start another.
bool atSettingsIsSendable(const std::string& bytes);
