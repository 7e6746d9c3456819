#include "settings_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <wx/string.h>
#include <wx/strconv.h>

namespace {

const char* const kCommonSet = "any";
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;  // far beyond any device's settings
constexpr size_t kReadChunk = 64 * 1024;
constexpr mode_t kFileMode = 0644;  // as a new file gets with the usual umask
constexpr mode_t kPermissionBits = 07777;  // all that chmod sets: set-id, sticky, rwx
// The kernel's own limit on a chain of symbolic links (ELOOP).
constexpr int kMaxLinkHops = 40;

bool startsWith(const std::string& bytes, const char* mark, size_t length) {
  return bytes.size() >= length && bytes.compare(0, length, mark, length) == 0;
}

// The text as UTF-8; false when a marked encoding does not decode.
bool toUtf8(const std::string& bytes, std::string& utf8) {
  struct tBom {
    const char* mark;
    size_t length;
    const wxMBConv* conv;  // null: UTF-8, only the mark goes
  };
  static const wxMBConvUTF32LE s_utf32le;
  static const wxMBConvUTF32BE s_utf32be;
  static const wxMBConvUTF16LE s_utf16le;
  static const wxMBConvUTF16BE s_utf16be;
  // The longer marks first: UTF-32LE's begins like UTF-16LE's.
  const tBom boms[] = {
      {"\xFF\xFE\x00\x00", 4, &s_utf32le}, {"\x00\x00\xFE\xFF", 4, &s_utf32be},
      {"\xEF\xBB\xBF", 3, nullptr},        {"\xFF\xFE", 2, &s_utf16le},
      {"\xFE\xFF", 2, &s_utf16be},
  };
  for (const auto& bom : boms) {
    if (!startsWith(bytes, bom.mark, bom.length)) continue;
    const std::string rest = bytes.substr(bom.length);
    if (bom.conv == nullptr) {
      utf8 = rest;
      return true;
    }
    const wxString text(rest.data(), *bom.conv, rest.size());
    if (text.empty() && !rest.empty()) return false;
    const wxScopedCharBuffer converted = text.utf8_str();
    utf8.assign(converted.data(), converted.length());
    return true;
  }
  utf8 = bytes;
  return true;
}

// The file that writing `path` replaces: the end of its chain of symbolic links, so a link
// stays a link and the file it names gets the text; `path` itself when it is no link.
bool followLinks(const std::string& path, std::string& target, std::string& error) {
  namespace fs = std::filesystem;
  fs::path current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    std::error_code failure;
    if (!fs::is_symlink(fs::symlink_status(current, failure))) {
      target = current.string();
      return true;
    }
    const fs::path next = fs::read_symlink(current, failure);
    if (failure) {
      error = "cannot follow the link " + current.string() + ": " + failure.message();
      return false;
    }
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  error = "cannot write " + path + ": " + std::strerror(ELOOP);
  return false;
}

}  // namespace

std::string settingsFileText(const std::map<std::string, std::string>& values) {
  nlohmann::json common = nlohmann::json::object();
  for (const auto& [key, value] : values) common[key] = value;
  nlohmann::json document;
  document["version"] = kSettingsFileVersion;
  document["settings"]["device"][kCommonSet] = std::move(common);
  return document.dump(kSettingsFileIndent);
}

tSettingsFileError settingsFileParse(const std::string& bytes, nlohmann::json& device) {
  std::string text;
  if (!toUtf8(bytes, text)) return tSettingsFileError::kParse;
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return tSettingsFileError::kParse;
  // A document that is only null counts as an empty object.
  if (document.is_null()) document = nlohmann::json::object();
  if (!document.is_object()) return tSettingsFileError::kParse;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number() || *version != kSettingsFileVersion) {
    return tSettingsFileError::kVersion;
  }
  nlohmann::json found = nlohmann::json::object();
  if (const auto settings = document.find("settings"); settings != document.end()) {
    if (!settings->is_object()) return tSettingsFileError::kParse;
    if (const auto inner = settings->find("device"); inner != settings->end()) {
      if (!inner->is_object()) return tSettingsFileError::kParse;
      found = std::move(*inner);
    }
  }
  device = std::move(found);
  return tSettingsFileError::kNone;
}

std::map<std::string, std::string> settingsFileSet(const nlohmann::json& device,
                                                   const std::string& name) {
  std::map<std::string, std::string> values;
  if (!device.is_object()) return values;
  const auto set = device.find(name);
  if (set == device.end() || !set->is_object()) return values;
  for (const auto& [key, value] : set->items()) {
    if (value.is_string()) values.emplace(key, value.get<std::string>());
  }
  return values;
}

bool settingsFileWrite(const std::string& path, const std::string& text, std::string& error) {
  std::string target;
  if (!followLinks(path, target, error)) return false;
  // An existing file keeps its permissions; a new one gets what a new file usually gets.
  struct stat existing;
  const mode_t mode =
      stat(target.c_str(), &existing) == 0 ? existing.st_mode & kPermissionBits : kFileMode;
  // Beside the target, so the rename stays on one file system.
  std::string temporary = target + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot create a file beside " + target + ": " + std::strerror(errno);
    return false;
  }
  fchmod(fd, mode);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t count = write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  const int writeErrno = errno;
  const bool written = done == text.size() && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(written && closed ? errno : writeErrno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool settingsFileRead(const std::string& path, std::string& bytes, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string content;
  char chunk[kReadChunk];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0 && content.size() <= kMaxFileBytes) {
    content.append(chunk, count);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || content.size() > kMaxFileBytes) {
    error = failed ? "cannot read " + path : path + " is too large for a settings file";
    return false;
  }
  bytes = std::move(content);
  return true;
}
