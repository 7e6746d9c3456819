#include "tangram/tile_disk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "tangram/log.h"

namespace Tangram {

namespace fs = std::filesystem;

namespace {

// "SOURCE/z/x/y" has four names; room for a source that adds a style or a scale.
constexpr size_t kMaxKeyNames = 8;
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxKeyBytes = 200;
constexpr const char* kTileSuffix = ".tile";
constexpr const char* kTempPrefix = ".tmp-";
// A temporary file this old belongs to a writer that died; a live one is gone in milliseconds.
constexpr auto kStaleTempAge = std::chrono::minutes(10);

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool writeAll(int fd, const std::vector<char>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

std::optional<std::vector<char>> readAll(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::vector<char> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return bytes;
}

std::string withoutTrailingSlashes(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

bool TileDiskCache::isValidKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  size_t names = 0;
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(key.find('/', begin), key.size());
    const size_t length = end - begin;
    // No empty name, nothing hidden: rules out "", ".", ".." and our temporary files.
    if (length == 0 || length > kMaxNameBytes || key[begin] == '.') return false;
    if (!std::all_of(key.begin() + begin, key.begin() + end, isNameChar)) return false;
    if (++names > kMaxKeyNames) return false;
    if (end == key.size()) return true;
    begin = end + 1;
  }
}

TileDiskCache::TileDiskCache(std::string directory, uint64_t maxBytes)
    : m_directory(withoutTrailingSlashes(std::move(directory))), m_maxBytes(maxBytes) {
  std::error_code error;
  if (!m_directory.empty()) fs::create_directories(m_directory, error);
  m_usable = !m_directory.empty() && fs::is_directory(m_directory, error);
  if (!m_usable) {
    logMsg("Tile cache: folder \"%s\" cannot be made; tiles are not kept", m_directory.c_str());
    return;
  }
  scan();
}

void TileDiskCache::scan() {
  struct tFound {
    fs::file_time_type used;
    std::string key;
    uint64_t bytes;
  };
  std::vector<tFound> found;
  const auto staleBefore = fs::file_time_type::clock::now() - kStaleTempAge;
  std::error_code error;
  // Symbolic links are neither followed nor counted.
  for (fs::recursive_directory_iterator it(m_directory, error), end; !error && it != end; it.increment(error)) {
    std::error_code statError;
    if (!it->is_regular_file(statError) || it->is_symlink(statError)) continue;
    const std::string name = it->path().filename().string();
    const auto written = it->last_write_time(statError);
    if (statError) continue;
    if (name.rfind(kTempPrefix, 0) == 0) {
      if (written < staleBefore) fs::remove(it->path(), statError);
      continue;
    }
    std::string key = it->path().lexically_relative(m_directory).string();
    if (!endsWith(key, kTileSuffix)) continue;
    key.resize(key.size() - std::char_traits<char>::length(kTileSuffix));
    if (!isValidKey(key)) continue;
    found.push_back({written, std::move(key), it->file_size(statError)});
  }
  std::sort(found.begin(), found.end(), [](const tFound& a, const tFound& b) { return a.used > b.used; });
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& file : found) {
    m_uses.push_back(file.key);
    m_entries[file.key] = {file.bytes, m_nextGeneration++, std::prev(m_uses.end())};
    m_totalBytes += file.bytes;
  }
  trimLocked();
}

uint64_t TileDiskCache::sizeBytes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_totalBytes;
}

std::optional<std::vector<char>> TileDiskCache::get(const std::string& key) {
  if (!isValidKey(key)) return std::nullopt;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(key);
    if (!m_usable || found == m_entries.end()) return std::nullopt;
    m_uses.splice(m_uses.begin(), m_uses, found->second.use);
    generation = found->second.generation;
  }
  const int fd = ::open(fileFor(key).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::optional<std::vector<char>> bytes;
  if (fd >= 0) {
    bytes = readAll(fd);
    ::futimens(fd, nullptr);  // the file's time is its last use across restarts
    ::close(fd);
  }
  if (!bytes) {
    // Removed behind our back (another process trimmed it): forget it.
    std::lock_guard<std::mutex> lock(m_mutex);
    eraseLocked(key, generation);
  }
  return bytes;
}

void TileDiskCache::put(const std::string& key, const std::vector<char>& bytes) {
  if (!isValidKey(key)) {
    // A source with an odd name would refuse every tile: say it once.
    if (!m_refusalLogged.exchange(true)) {
      logMsg("Tile cache: key \"%.*s\" refused; such tiles are not kept", static_cast<int>(kMaxKeyBytes),
             key.c_str());
    }
    return;
  }
  if (!m_usable || bytes.size() > m_maxBytes) return;
  const std::string target = fileFor(key);
  const std::string folder = target.substr(0, target.rfind('/'));
  std::error_code error;
  fs::create_directories(folder, error);
  std::string temp = folder + "/" + kTempPrefix + "XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    logMsg("Tile cache: cannot write in \"%s\"", folder.c_str());
    return;
  }
  const bool written = writeAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    logMsg("Tile cache: cannot store tile %s", key.c_str());
    return;
  }
  insertLocked(key, bytes.size());
  trimLocked();
}

void TileDiskCache::insertLocked(const std::string& key, uint64_t bytes) {
  eraseLocked(key);
  m_uses.push_front(key);
  m_entries[key] = {bytes, m_nextGeneration++, m_uses.begin()};
  m_totalBytes += bytes;
}

void TileDiskCache::eraseLocked(const std::string& key) {
  const auto found = m_entries.find(key);
  if (found == m_entries.end()) return;
  m_totalBytes -= found->second.bytes;
  m_uses.erase(found->second.use);
  m_entries.erase(found);
}

void TileDiskCache::eraseLocked(const std::string& key, uint64_t generation) {
  const auto found = m_entries.find(key);
  if (found != m_entries.end() && found->second.generation == generation) eraseLocked(key);
}

void TileDiskCache::trimLocked() {
  while (m_totalBytes > m_maxBytes && !m_uses.empty()) {
    const std::string oldest = m_uses.back();
    ::unlink(fileFor(oldest).c_str());
    eraseLocked(oldest);
  }
}

}  // namespace Tangram
