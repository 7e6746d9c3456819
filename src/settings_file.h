// Settings files: UTF-8 JSON {"settings":{"device":{"any":{...}}},"version":1}, every value
// a string, written with an indent of 2 and members in byte order of their names. On import
// the common set "any" applies first, then the set named by the device's serial number.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

enum class tSettingsFileError { kNone, kParse, kVersion };

constexpr int kSettingsFileVersion = 1;
constexpr int kSettingsFileIndent = 2;

// The text of a file whose common set holds `values` (setting key to value, both UTF-8).
std::string settingsFileText(const std::map<std::string, std::string>& values);

// Reads a file's bytes: a byte-order mark (UTF-8, -16 or -32) is honoured and removed; text
// without one must be UTF-8. On success `device` is the "settings"."device" object (empty
// when absent); otherwise it is left alone.
tSettingsFileError settingsFileParse(const std::string& bytes, nlohmann::json& device);
// The string members of the set `name` within `device`; members of other types and a set
// that is missing or no object give nothing.
std::map<std::string, std::string> settingsFileSet(const nlohmann::json& device,
                                                   const std::string& name);

// Writes the whole file or nothing: a failure leaves an existing file as it was. A symbolic
// link is followed (the file it names gets the text), and an existing file keeps its
// permissions.
bool settingsFileWrite(const std::string& path, const std::string& text, std::string& error);
bool settingsFileRead(const std::string& path, std::string& bytes, std::string& error);
