// Settings files: the exact text an export writes, the documents an import accepts or
// refuses, byte-order marks, and writing and reading the file itself.
#include "settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/temp_dir.h"

namespace {

using tValues = std::map<std::string, std::string>;

// The expected text shows the export's format: keys in sorted order, two-space indentation, the
// values nested under settings, device and any, version written after settings, and no final
// newline. Quotes inside a value are escaped with a backslash, and the non-ASCII UTF-8 bytes are
// written through unescaped.
TEST(SettingsFile, ExportTextIsExact) {
  // The keys are given out of order, but std::map sorts them, so the export sees BAUDRATE, IDENT,
  // SQUAWK whatever the order written here.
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
  // With no values the export still writes the full nesting, and any becomes an empty object on
  // its own line.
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

// Widens ASCII text to UTF-16 behind its byte-order mark. Each character gets a zero byte after it
// when little-endian and before it when big-endian, so "ab" little-endian becomes the mark
// followed by a, 0, b, 0.
std::string utf16(const std::string& ascii, bool littleEndian) {
  std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : ascii) {
    // Braces pick the initializer-list constructor, so this is exactly two characters and not c
    // copies of a NUL.
    out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
  }
  return out;
}

std::string utf32le(const std::string& ascii) {
  // The explicit length 4 is needed because the mark contains NUL bytes; without it the string
  // would end at the first NUL and keep only two bytes.
  std::string out("\xFF\xFE\0\0", 4);
  for (const char c : ascii) out += std::string{c, '\0', '\0', '\0'};
  return out;
}

// Each case pairs raw file bytes with the error expected from settingsFileParse and, when that
// error is kNone, the string values expected in the common set.
TEST(SettingsFile, ImportDocuments) {
  const std::string kGood = R"({"version":1,"settings":{"device":{"any":{"SQUAWK":"1234"}}}})";
  struct Case {
    const char* name;
    std::string bytes;
    tSettingsFileError error;
    tValues any;  // the common set when accepted
  };
  // The cases together set the rules. UTF-8, UTF-16 in either byte order and UTF-32LE are decoded
  // from their marks. The version must be the number 1 (1.0 counts) and is checked before the
  // structure. A missing settings or device member yields an empty set. A settings or device
  // member that is no object is kParse. Invalid UTF-8 without a mark, and a UTF-16 mark followed
  // by an odd number of bytes, are kParse too.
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
    // The output starts as a sentinel string so the failing cases can show that a refused document
    // leaves it unchanged.
    nlohmann::json device = "untouched";
    // An ASSERT here ends the whole test at the first case with the wrong error, because the later
    // checks on device would mean nothing.
    ASSERT_EQ(settingsFileParse(c.bytes, device), c.error);
    if (c.error != tSettingsFileError::kNone) {
      EXPECT_EQ(device, "untouched");
      continue;
    }
    EXPECT_EQ(settingsFileSet(device, "any"), c.any);
  }
}

// A device-specific set is not merged with the common one: 06-000123 has no A even though any has
// one.
TEST(SettingsFile, DeviceSetsAreSeparate) {
  nlohmann::json device;
  ASSERT_EQ(settingsFileParse(R"({"version":1,"settings":{"device":{
      "any":{"A":"common","B":"common"},
      "06-000123":{"B":"own","C":"own"}}}})",
                              device),
            tSettingsFileError::kNone);
  EXPECT_EQ(settingsFileSet(device, "any"), (tValues{{"A", "common"}, {"B", "common"}}));
  EXPECT_EQ(settingsFileSet(device, "06-000123"), (tValues{{"B", "own"}, {"C", "own"}}));
  // An unknown serial and a device value that is no object both give an empty map rather than an
  // error.
  EXPECT_TRUE(settingsFileSet(device, "06-000124").empty());
  EXPECT_TRUE(settingsFileSet(nlohmann::json::array(), "any").empty());
}

// A second write replaces the first completely. The read-back holds only the new bytes, and the
// directory holds nothing but the one file.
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
  // A directory standing at the target path makes the write fail, and the error message names that
  // path.
  EXPECT_FALSE(settingsFileWrite((dir / "taken").string(), "x", error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  EXPECT_FALSE(settingsFileWrite((dir / "missing" / "s.json").string(), "x", error));
  // Two entries, the file and the taken folder, show that neither failed write left any other file
  // behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);

  // A failed read leaves the output string unchanged and names the missing path in the error.
  bytes = "untouched";
  EXPECT_FALSE(settingsFileRead((dir / "none.json").string(), bytes, error));
  EXPECT_EQ(bytes, "untouched");
  EXPECT_NE(error.find("none.json"), std::string::npos) << error;
}

// An export over an existing file replaces its text only: the file keeps its permissions,
// and a symbolic link stays a link whose target gets the text.
TEST(SettingsFile, WritingKeepsWhatItOverwrites) {
  namespace fs = std::filesystem;
  struct tCase {
    const char* name;
    const char* written;   // the path given to the writer
    const char* lands;     // the file that gets the text
    unsigned mode;         // of that file afterwards
  };
  // Existing files keep their modes, 0600 and 0640. A file created either directly or through the
  // dangling link is expected to get 0644.
  const tCase kCases[] = {
      {"a file of its own permissions", "private.json", "private.json", 0600},
      {"a link to a file", "link.json", "kept/real.json", 0640},
      {"a link to a link", "link-to-link.json", "kept/real.json", 0640},
      {"a link to a file not there yet", "dangling.json", "kept/new.json", 0644},
      {"a new file", "fresh.json", "fresh.json", 0644},
  };
  nTestFiles::tTempDir dir;
  fs::create_directory(dir / "kept");
  dir.write("private.json", "old");
  fs::permissions(dir / "private.json", fs::perms(0600));
  dir.write("kept/real.json", "old");
  fs::permissions(dir / "kept/real.json", fs::perms(0640));
  // A relative link target is resolved from the link's own directory, so link.json reaches
  // dir/kept/real.json.
  fs::create_symlink("kept/real.json", dir / "link.json");
  fs::create_symlink(dir / "link.json", dir / "link-to-link.json");
  // This link's target does not exist yet; writing through it has to create kept/new.json.
  fs::create_symlink("kept/new.json", dir / "dangling.json");
  const std::vector<std::string> links = {"link.json", "link-to-link.json", "dangling.json"};

  // All cases share one directory and run in order, so the link-to-link case rewrites the
  // real.json that the previous case already wrote.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::string text = std::string("text for ") + c.name;
    ASSERT_TRUE(settingsFileWrite((dir / c.written).string(), text, error)) << error;
    EXPECT_EQ(nTestFiles::readFile(dir / c.lands), text);
    // symlink_status does not follow links. A regular file here means the text landed in a real
    // file and not in a link put in its place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.lands)));
    // status follows links; the cast compares the raw permission bits with the octal mode in the
    // case.
    EXPECT_EQ(static_cast<unsigned>(fs::status(dir / c.lands).permissions()), c.mode);
    // After every write all three links must still be links, so the writer never replaced a link
    // with a plain file.
    for (const auto& link : links) EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / link))) << link;
  }
  // Nothing left beside them: five names, the folder and its two files.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.path()), fs::recursive_directory_iterator()), 8);

  // A loop of links is no file to write.
  fs::create_symlink("loop-b.json", dir / "loop-a.json");
  // The two links point at each other, so the path resolves to no file at all.
  fs::create_symlink("loop-a.json", dir / "loop-b.json");
  std::string error;
  // The write fails instead of looping forever, and the error names the path that was given.
  EXPECT_FALSE(settingsFileWrite((dir / "loop-a.json").string(), "x", error));
  EXPECT_NE(error.find("loop-a.json"), std::string::npos) << error;
}

}  // namespace
