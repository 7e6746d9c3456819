#include "tangram/tile_disk_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/temp_dir.h"
#include "map/log_capture.h"

namespace {

namespace fs = std::filesystem;
using Tangram::TileDiskCache;

std::vector<char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::optional<std::string> asText(const std::optional<std::vector<char>>& bytes) {
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Every file below `dir`, relative to it.
std::set<std::string> filesUnder(const fs::path& dir) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(dir).string());
  }
  return files;
}

void setAge(const fs::path& file, int secondsAgo) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST(TileDiskCache, RoundTripAndRestart) {
  nTestFiles::tTempDir dir;
  const auto folder = dir / "cache" / "Kestrova" / "tiles";  // made when missing
  {
    TileDiskCache cache(folder.string(), 1 << 20);
    EXPECT_EQ(cache.get("osm/14/8649/5297"), std::nullopt);
    cache.put("osm/14/8649/5297", bytesOf("first"));
    cache.put("osm/14/8649/5297", bytesOf("second, longer"));
    cache.put("osm/0/0/0", bytesOf(""));
    EXPECT_EQ(asText(cache.get("osm/14/8649/5297")), "second, longer");
    EXPECT_EQ(asText(cache.get("osm/0/0/0")), "");
    EXPECT_EQ(cache.sizeBytes(), 14u);
  }
  EXPECT_EQ(filesUnder(folder), (std::set<std::string>{"osm/14/8649/5297.tile", "osm/0/0/0.tile"}))
      << "no temporary file is left behind";

  // A new run finds the tiles, and removes the temporary file of a writer that died long ago.
  nTestFiles::tTempDir scratch;
  std::ofstream(folder / "osm" / ".tmp-dead01") << "half a tile";
  std::ofstream(folder / "osm" / ".tmp-live01") << "being written";
  setAge(folder / "osm" / ".tmp-dead01", 3600);
  TileDiskCache again(folder.string() + "/", 1 << 20);
  EXPECT_EQ(again.sizeBytes(), 14u);
  EXPECT_EQ(asText(again.get("osm/14/8649/5297")), "second, longer");
  EXPECT_FALSE(fs::exists(folder / "osm" / ".tmp-dead01"));
  EXPECT_TRUE(fs::exists(folder / "osm" / ".tmp-live01"));

  // A tile removed behind the cache's back is a miss, not an error.
  fs::remove(folder / "osm/14/8649/5297.tile");
  EXPECT_EQ(again.get("osm/14/8649/5297"), std::nullopt);
  EXPECT_EQ(again.sizeBytes(), 0u);
}

TEST(TileDiskCache, KeepsUnderItsCapDroppingTheLeastRecentlyUsed) {
  nTestFiles::tTempDir dir;
  const std::string tile(1000, 't');
  {
    TileDiskCache cache(dir.path().string(), 3500);
    cache.put("s/1/0/0", bytesOf(tile));
    cache.put("s/1/0/1", bytesOf(tile));
    cache.put("s/1/1/0", bytesOf(tile));
    EXPECT_TRUE(cache.get("s/1/0/0").has_value());  // now the most recently used
    cache.put("s/1/1/1", bytesOf(tile));             // 4000 > 3500: the oldest use goes
    EXPECT_EQ(cache.sizeBytes(), 3000u);
    EXPECT_FALSE(cache.get("s/1/0/1").has_value());
    EXPECT_FALSE(fs::exists(dir / "s/1/0/1.tile"));
    for (const char* kept : {"s/1/0/0", "s/1/1/0", "s/1/1/1"}) EXPECT_TRUE(cache.get(kept).has_value()) << kept;
    cache.put("s/big", bytesOf(std::string(4000, 'b')));  // larger than the whole cache
    EXPECT_FALSE(cache.get("s/big").has_value());
    EXPECT_EQ(cache.sizeBytes(), 3000u);
  }
  // A smaller cap at the next start trims by the files' times, the oldest first.
  setAge(dir / "s/1/1/0.tile", 300);
  setAge(dir / "s/1/1/1.tile", 200);
  setAge(dir / "s/1/0/0.tile", 100);
  TileDiskCache smaller(dir.path().string(), 1000);
  EXPECT_EQ(smaller.sizeBytes(), 1000u);
  EXPECT_EQ(filesUnder(dir.path()), std::set<std::string>{"s/1/0/0.tile"});
}

TEST(TileDiskCache, HostileKeysNeverLeaveTheFolder) {
  nTestFiles::tTempDir dir;
  const auto folder = dir / "tiles";
  const char* const kKeys[] = {
      "../escape",          "osm/../../escape",   "/tmp/escape",       "osm//1/2",     "",
      ".hidden",            "osm/./1",            "osm/..",            "osm\\..\\x",   "osm/1/2/",
      "https://x/1/2/3",    "osm/1/2?key=secret", "a b/1",             "%2e%2e/escape", "osm/.tmp-x",
      "a/b/c/d/e/f/g/h/i",  "osm/1/2/3\n",        "osm/\xc3\xa9t\xc3\xa9",
  };
  std::string longName(65, 'n');
  TileDiskCache cache(folder.string(), 1 << 20);
  nTestMap::clearLog();
  size_t refused = 0;
  for (const std::string key : kKeys) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(TileDiskCache::isValidKey(key));
    cache.put(key, bytesOf("x"));
    EXPECT_EQ(cache.get(key), std::nullopt);
    ++refused;
  }
  EXPECT_FALSE(TileDiskCache::isValidKey(longName));
  EXPECT_FALSE(TileDiskCache::isValidKey(std::string("osm/1\0/2", 8)));
  EXPECT_EQ(filesUnder(dir.path()), std::set<std::string>{});
  EXPECT_GT(refused, 1u);
  EXPECT_EQ(nTestMap::countLogged("refused"), 1u) << "said once, not for every tile";
  for (const char* good : {"osm/14/8649/5297", "a", "my-source_2.v1/0/0/0", "a/b/c/d/e/f/g/h"}) {
    EXPECT_TRUE(TileDiskCache::isValidKey(good)) << good;
  }
}

TEST(TileDiskCache, ConcurrentWritersAndReaders) {
  nTestFiles::tTempDir dir;
  constexpr uint64_t kCap = 20000;
  TileDiskCache cache(dir.path().string(), kCap);
  std::atomic<int> wrongContent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string key = "s/" + std::to_string(i % 40) + "/" + std::to_string(t % 2);
        const std::string content = key + std::string(200 + (i % 7) * 50, '#');
        if (i % 3 == 0) {
          const auto got = cache.get(key);
          // Whatever a reader gets is some writer's whole tile for that key.
          if (got && std::string(got->begin(), got->begin() + std::min(got->size(), key.size())) != key) {
            ++wrongContent;
          }
        } else {
          cache.put(key, bytesOf(content));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongContent, 0);
  EXPECT_LE(cache.sizeBytes(), kCap);
  uint64_t onDisk = 0;
  for (const auto& file : filesUnder(dir.path())) {
    EXPECT_EQ(file.find(".tmp-"), std::string::npos) << file;
    onDisk += fs::file_size(dir / file);
  }
  EXPECT_EQ(onDisk, cache.sizeBytes());
}

TEST(TileDiskCache, UnusableFolderKeepsNothing) {
  nTestFiles::tTempDir dir;
  const auto blocker = dir.write("a-file", "not a folder");
  TileDiskCache cache((blocker / "tiles").string(), 1 << 20);
  cache.put("osm/1/0/0", bytesOf("x"));
  EXPECT_EQ(cache.get("osm/1/0/0"), std::nullopt);
  TileDiskCache unnamed("", 1 << 20);
  unnamed.put("osm/1/0/0", bytesOf("x"));
  EXPECT_EQ(unnamed.get("osm/1/0/0"), std::nullopt);
}

}  // namespace
