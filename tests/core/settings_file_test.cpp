// Settings files: the exact text an export writes, the documents an import accepts or
// refuses, byte-order marks, and writing and reading the file itself.
#include "settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/temp_dir.h"

namespace {

using tValues = std::map<std::string, std::string>;

TEST(SettingsFile, ExportTextIsExact) {
  const tValues values = {{"SQUAWK", "7000"}, {"BAUDRATE", "0"}, {"IDENT", "Z\xC3\xBCrich \"1\""}};
  EXPECT_EQ(settingsFileText(values),
            "{\n"
            "  \"settings\": {\n"
            "    \"device\": {\n"
            "      \"any\": {\n"
            "        \"BAUDRATE\": \"0\",\n"
            "        \"IDENT\": \"Z\xC3\xBCrich \\\"1\\\"\",\n"
            "        \"SQUAWK\": \"7000\"\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"version\": 1\n"
            "}");
  EXPECT_EQ(settingsFileText({}),
            "{\n"
            "  \"settings\": {\n"
            "    \"device\": {\n"
            "      \"any\": {}\n"
            "    }\n"
            "  },\n"
            "  \"version\": 1\n"
            "}");
}

std::string utf16(const std::string& ascii, bool littleEndian) {
  std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : ascii) {
    out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

std::string utf32le(const std::string& ascii) {
  std::string out("\xFF\xFE\0\0", 4);
  for (const char c : ascii) out += std::string{c, '\0', '\0', '\0'};
  return out;
}

TEST(SettingsFile, ImportDocuments) {
  const std::string kGood = R"({"version":1,"settings":{"device":{"any":{"SQUAWK":"1234"}}}})";
  struct Case {
    const char* name;
    std::string bytes;
    tSettingsFileError error;
    tValues any;  // the common set when accepted
  };
  const Case kCases[] = {
      {"plain", kGood, tSettingsFileError::kNone, {{"SQUAWK", "1234"}}},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kGood, tSettingsFileError::kNone,
       {{"SQUAWK", "1234"}}},
      {"UTF-16LE with its mark", utf16(kGood, true), tSettingsFileError::kNone,
       {{"SQUAWK", "1234"}}},
      {"UTF-16BE with its mark", utf16(kGood, false), tSettingsFileError::kNone,
       {{"SQUAWK", "1234"}}},
      {"UTF-32LE with its mark", utf32le(kGood), tSettingsFileError::kNone, {{"SQUAWK", "1234"}}},
      {"version 1.0", R"({"version":1.0,"settings":{"device":{"any":{"A":"x"}}}})",
       tSettingsFileError::kNone, {{"A", "x"}}},
      {"no settings at all", R"({"version":1})", tSettingsFileError::kNone, {}},
      {"no device set", R"({"version":1,"settings":{}})", tSettingsFileError::kNone, {}},
      {"non-string values and unknown members are skipped",
       R"({"version":1,"extra":[1],"settings":{"device":{"any":{"A":1,"B":null,"C":"c","D":{},"E":true}}}})",
       tSettingsFileError::kNone, {{"C", "c"}}},
      {"a common set that is no object gives nothing",
       R"({"version":1,"settings":{"device":{"any":"x"}}})", tSettingsFileError::kNone, {}},
      {"control characters arrive as they are (the rows refuse them)",
       R"({"version":1,"settings":{"device":{"any":{"A":"1\r\nAT+CONFIG=0"}}}})",
       tSettingsFileError::kNone, {{"A", "1\r\nAT+CONFIG=0"}}},
      {"empty file", "", tSettingsFileError::kParse, {}},
      {"not JSON", "settings", tSettingsFileError::kParse, {}},
      {"cut short", kGood.substr(0, kGood.size() - 2), tSettingsFileError::kParse, {}},
      {"a list at the top", "[1,2]", tSettingsFileError::kParse, {}},
      {"a string at the top", "\"x\"", tSettingsFileError::kParse, {}},
      {"only null: an empty object without a version", "null", tSettingsFileError::kVersion, {}},
      {"version missing", R"({"settings":{}})", tSettingsFileError::kVersion, {}},
      {"version as a string", R"({"version":"1"})", tSettingsFileError::kVersion, {}},
      {"version 2", R"({"version":2})", tSettingsFileError::kVersion, {}},
      {"version checked before the structure", R"({"version":2,"settings":[]})",
       tSettingsFileError::kVersion, {}},
      {"settings no object", R"({"version":1,"settings":[]})", tSettingsFileError::kParse, {}},
      {"device no object", R"({"version":1,"settings":{"device":"x"}})",
       tSettingsFileError::kParse, {}},
      {"invalid UTF-8 without a mark", "{\"version\":1,\"settings\":{\"device\":{\"any\":{\"A\":\"\xFC\"}}}}",
       tSettingsFileError::kParse, {}},
      {"a UTF-16 mark on odd bytes", "\xFF\xFE{", tSettingsFileError::kParse, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    nlohmann::json device = "untouched";
    ASSERT_EQ(settingsFileParse(c.bytes, device), c.error);
    if (c.error != tSettingsFileError::kNone) {
      EXPECT_EQ(device, "untouched");
      continue;
    }
    EXPECT_EQ(settingsFileSet(device, "any"), c.any);
  }
}

TEST(SettingsFile, DeviceSetsAreSeparate) {
  nlohmann::json device;
  ASSERT_EQ(settingsFileParse(R"({"version":1,"settings":{"device":{
      "any":{"A":"common","B":"common"},
      "06-000123":{"B":"own","C":"own"}}}})",
                              device),
            tSettingsFileError::kNone);
  EXPECT_EQ(settingsFileSet(device, "any"), (tValues{{"A", "common"}, {"B", "common"}}));
  EXPECT_EQ(settingsFileSet(device, "06-000123"), (tValues{{"B", "own"}, {"C", "own"}}));
  EXPECT_TRUE(settingsFileSet(device, "06-000124").empty());
  EXPECT_TRUE(settingsFileSet(nlohmann::json::array(), "any").empty());
}

TEST(SettingsFile, WritesWholeFilesOrNothing) {
  nTestFiles::tTempDir dir;
  const std::string path = (dir / "settings.json").string();
  std::string error;
  ASSERT_TRUE(settingsFileWrite(path, "first", error)) << error;
  ASSERT_TRUE(settingsFileWrite(path, "second, longer", error)) << error;
  std::string bytes;
  ASSERT_TRUE(settingsFileRead(path, bytes, error)) << error;
  EXPECT_EQ(bytes, "second, longer");
  // Only the file itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);

  // A folder in the way, a folder that does not exist: an error, and nothing left over.
  std::filesystem::create_directory(dir / "taken");
  error.clear();
  EXPECT_FALSE(settingsFileWrite((dir / "taken").string(), "x", error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  EXPECT_FALSE(settingsFileWrite((dir / "missing" / "s.json").string(), "x", error));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);

  bytes = "untouched";
  EXPECT_FALSE(settingsFileRead((dir / "none.json").string(), bytes, error));
  EXPECT_EQ(bytes, "untouched");
  EXPECT_NE(error.find("none.json"), std::string::npos) << error;
}

}  // namespace
