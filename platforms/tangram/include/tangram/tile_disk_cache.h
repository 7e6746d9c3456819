// Fetched tiles kept on disk, so a map seen once works offline.
//
// Promises:
// - A key is "SOURCE/z/x/y" or any other path of 1 to 8 '/'-separated names of letters,
//   digits, '_', '-' and '.', none starting with '.'; the tile is the file
//   DIRECTORY/KEY.tile. Any other key (an absolute path, "..", an empty name, a URL) is
//   refused: `get` misses and `put` stores nothing (the first refusal is logged), so no key
//   names a path outside the directory. Keys must never carry an API key.
// - `put` writes a temporary file beside the target and renames it into place, so a reader
//   (or a crash) never sees half a tile.
// - The files' sizes add up to at most `maxBytes`: the least recently used go first. Use
//   survives restarts (a hit refreshes the file's time; the files are listed at start-up).
// - Thread-safe. Several processes may share the directory; each keeps its own count.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tangram {

class TileDiskCache {
 public:
  // Creates the directory when missing; lists and trims what is there.
  TileDiskCache(std::string directory, uint64_t maxBytes);

  std::optional<std::vector<char>> get(const std::string& key);
  void put(const std::string& key, const std::vector<char>& bytes);

  uint64_t sizeBytes() const;
  static bool isValidKey(const std::string& key);

 private:
  struct tEntry {
    uint64_t bytes = 0;
    uint64_t generation = 0;  // tells a replaced tile from the one a reader looked up
    std::list<std::string>::iterator use;
  };
  std::string fileFor(const std::string& key) const { return m_directory + "/" + key + ".tile"; }
  void scan();
  void insertLocked(const std::string& key, uint64_t bytes);
  void eraseLocked(const std::string& key);
  void eraseLocked(const std::string& key, uint64_t generation);
  void trimLocked();

  const std::string m_directory;
  const uint64_t m_maxBytes;
  mutable std::mutex m_mutex;
  bool m_usable = false;
  std::atomic<bool> m_refusalLogged{false};
  uint64_t m_totalBytes = 0;
  uint64_t m_nextGeneration = 0;
  std::list<std::string> m_uses;  // most recent first
  std::unordered_map<std::string, tEntry> m_entries;
};

}  // namespace Tangram
