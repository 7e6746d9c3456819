#include "tangram/mbtiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <iostream>
#include <protozero/pbf_reader.hpp>
#include <set>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "map/log_capture.h"
#include "map/mbtiles_files.h"

namespace {

using Tangram::MBTilesSource;
using nTestMap::compress;
using nTestMap::kEmptyMetadataTable;
using nTestMap::kEndlessTilesView;
using nTestMap::kSilentTilesView;
using nTestMap::kZoomRangeTable;
using nTestMap::writeDatabase;

constexpr double kPi = 3.14159265358979323846;

struct tTileId {
  int z, x, y;
};

// The XYZ tile that holds a point (Web Mercator, row 0 at the north).
tTileId tileAt(double lng, double lat, int z) {
  const double n = std::ldexp(1.0, z);
  const double latRad = lat * kPi / 180.0;
  return {z, static_cast<int>((lng + 180.0) / 360.0 * n),
          static_cast<int>((1.0 - std::log(std::tan(latRad) + 1.0 / std::cos(latRad)) / kPi) / 2.0 * n)};
}

// The layer names of a Mapbox vector tile.
std::set<std::string> layerNames(const std::vector<char>& tile) {
  std::set<std::string> names;
  protozero::pbf_reader reader(tile.data(), tile.size());
  while (reader.next(3)) {  // Tile.layers
    protozero::pbf_reader layer = reader.get_message();
    while (layer.next(1)) names.insert(layer.get_string());  // Layer.name
  }
  return names;
}

std::optional<std::string> asText(const std::optional<std::vector<char>>& tile) {
  if (!tile) return std::nullopt;
  return std::string(tile->begin(), tile->end());
}

TEST(MBTilesSource, ReadsTheTilemakerFixture) {
  std::string error;
  auto source = MBTilesSource::open(TRAVONEL_ISLAND_MBTILES, error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(source->minZoom(), 0);
  EXPECT_EQ(source->maxZoom(), 14);

  struct tCase {
    const char* name;
    double lng, lat;
    int z;
    std::set<std::string> layers;
  };
  const tCase kCases[] = {
      {"the town on the island", 10.050, 54.030, 14, {"transportation", "place", "landuse"}},
      {"the wood on the island", 10.037, 54.037, 14, {"landcover"}},
      {"open water of the lake", 10.005, 54.005, 14, {"water"}},
      {"the whole area at a low zoom", 10.05, 54.03, 8, {"water", "transportation"}},
      {"the lake alone at zoom 6", 10.05, 54.03, 6, {"water"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const tTileId id = tileAt(c.lng, c.lat, c.z);
    const auto tile = source->getTile(id.z, id.x, id.y);
    ASSERT_TRUE(tile.has_value());
    ASSERT_FALSE(tile->empty());
    EXPECT_EQ(static_cast<unsigned char>((*tile)[0]), 0x1A) << "not an inflated vector tile";
    const auto names = layerNames(*tile);
    for (const auto& layer : c.layers) EXPECT_EQ(names.count(layer), 1u) << layer;
  }

  // The file stores TMS rows: the XYZ row of the island read the other way round is far south.
  const tTileId island = tileAt(10.05, 54.03, 14);
  EXPECT_FALSE(source->getTile(14, island.x, (1 << 14) - 1 - island.y).has_value());
  // tilemaker writes the world tile even when nothing reaches zoom 0: present and empty.
  EXPECT_EQ(source->getTile(0, 0, 0), std::vector<char>());
  // Nothing there, and nothing that could be there.
  const std::pair<const char*, tTileId> kAbsent[] = {
      {"empty ocean", {14, 0, 0}},   {"beyond the grid", {1, 2, 0}}, {"negative column", {3, -1, 0}},
      {"negative zoom", {-1, 0, 0}}, {"absurd zoom", {40, 0, 0}},    {"below the fixture's zooms", {15, 0, 0}},
  };
  for (const auto& [name, id] : kAbsent) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(source->getTile(id.z, id.x, id.y).has_value());
  }
}

TEST(MBTilesSource, ManyWorkersReadAtOnce) {
  std::string error;
  auto source = MBTilesSource::open(TRAVONEL_ISLAND_MBTILES, error);
  ASSERT_NE(source, nullptr) << error;
  const tTileId id = tileAt(10.05, 54.03, 14);
  const auto expected = source->getTile(id.z, id.x, id.y);
  ASSERT_TRUE(expected.has_value());
  std::vector<std::thread> workers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (source->getTile(id.z, id.x, id.y) != expected) ++mismatches;
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(mismatches, 0);
}

class tHandMadeFile {
 public:
  explicit tHandMadeFile(const std::filesystem::path& path) {
    sqlite3_open(path.c_str(), &m_db);
    exec("CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)");
    exec("CREATE TABLE metadata (name TEXT, value TEXT)");
  }
  ~tHandMadeFile() { sqlite3_close(m_db); }
  void exec(const char* sql) { ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  // (z, x, y) in XYZ; stored with the TMS row.
  void addTile(int z, int x, int y, const std::string& blob) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(m_db, "INSERT INTO tiles VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    sqlite3_bind_int(insert, 1, z);
    sqlite3_bind_int(insert, 2, x);
    sqlite3_bind_int(insert, 3, (1 << z) - 1 - y);
    sqlite3_bind_blob(insert, 4, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
  }

 private:
  sqlite3* m_db = nullptr;
};

TEST(MBTilesSource, CorruptBlobsAreSkippedWithOneLogLine) {
  nTestFiles::tTempDir dir;
  const auto path = dir / "hand.mbtiles";
  const std::string gzipped = compress("gzip tile", true);
  {
    tHandMadeFile file(path);
    file.addTile(0, 0, 0, gzipped);
    file.addTile(1, 0, 0, compress("zlib tile", false));
    file.addTile(1, 1, 0, "\x1a\x03raw");
    file.addTile(1, 0, 1, "\x1f\x8b this is no gzip stream");
    file.addTile(1, 1, 1, gzipped.substr(0, gzipped.size() / 2));
    file.addTile(2, 0, 0, compress(std::string(48u << 20, '\0'), true));  // inflates past any real tile
    file.addTile(2, 1, 0, compress("first ", true) + compress("second", true));
    file.addTile(2, 2, 0, "");
    file.exec("INSERT INTO metadata VALUES ('minzoom', 'zero'), ('maxzoom', '')");
  }
  std::string error;
  auto source = MBTilesSource::open(path.string(), error);
  ASSERT_NE(source, nullptr) << error;
  EXPECT_EQ(source->minZoom(), 0) << "unusable metadata: the zooms come from the tiles";
  EXPECT_EQ(source->maxZoom(), 2);

  struct tCase {
    const char* name;
    tTileId id;
    std::optional<std::string> tile;
  };
  const tCase kCases[] = {
      {"gzip", {0, 0, 0}, "gzip tile"},
      {"zlib", {1, 0, 0}, "zlib tile"},
      {"stored plain", {1, 1, 0}, std::string("\x1a\x03raw")},
      {"gzip magic, garbage after", {1, 0, 1}, std::nullopt},
      {"gzip cut in half", {1, 1, 1}, std::nullopt},
      {"inflates too far", {2, 0, 0}, std::nullopt},
      {"two gzip members", {2, 1, 0}, "first second"},
      {"empty blob", {2, 2, 0}, ""},
  };
  nTestMap::clearLog();
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(asText(source->getTile(c.id.z, c.id.x, c.id.y)), c.tile);
    }
  }
  EXPECT_EQ(nTestMap::countLogged("skipped"), 3u) << "one line per bad tile, however often it is read";
  EXPECT_EQ(nTestMap::countLogged("tile 1/0/1 skipped"), 1u);
  EXPECT_EQ(nTestMap::countWarnings("hand.mbtiles: tile"), 1u) << "the file's first bad tile is a warning";
}

TEST(MBTilesSource, BadFilesGiveAReason) {
  nTestFiles::tTempDir dir;
  const std::string fixture = nTestFiles::readFile(TRAVONEL_ISLAND_MBTILES);
  ASSERT_GT(fixture.size(), 8192u);
  std::filesystem::create_directory(dir / "folder");
  {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "no-tiles.mbtiles").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE metadata (name TEXT, value TEXT)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  struct tCase {
    const char* name;
    std::filesystem::path path;
    const char* reason;
  };
  const tCase kCases[] = {
      {"missing", dir / "absent.mbtiles", "file not found"},
      {"a folder", dir / "folder", "not a regular file"},
      {"empty", dir.write("empty.mbtiles", ""), "not an SQLite database"},
      {"text", dir.write("text.mbtiles", std::string(200, 'x')), "not an SQLite database"},
      {"cut in half", dir.write("half.mbtiles", fixture.substr(0, fixture.size() / 2)), "truncated"},
      {"header only", dir.write("header.mbtiles", fixture.substr(0, 100)), "truncated"},
      {"no tiles table", dir / "no-tiles.mbtiles", "no such table: tiles"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(MBTilesSource::open(c.path.string(), error), nullptr);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(MBTilesSource, CorruptPagesNeverCrash) {
  nTestFiles::tTempDir dir;
  const std::string original = nTestFiles::readFile(TRAVONEL_ISLAND_MBTILES);
  constexpr size_t kPage = 4096;  // tilemaker's page size
  ASSERT_EQ(original.size() % kPage, 0u);
  size_t opened = 0, refused = 0;
  // Scramble one page at a time (the first holds the header and the schema): whatever it
  // held, the file is refused with a reason, or read with bad tiles skipped.
  for (size_t page = 1; page < original.size() / kPage; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    std::string bytes = original;
    for (size_t i = page * kPage; i < (page + 1) * kPage; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    const auto path = dir.write("scrambled.mbtiles", bytes);
    nTestMap::clearLog();
    std::string error;
    auto source = MBTilesSource::open(path.string(), error);
    if (source == nullptr) {
      EXPECT_FALSE(error.empty());
      ++refused;
      continue;
    }
    ++opened;
    size_t reads = 0;
    for (int z = 0; z <= 14; ++z) {
      const tTileId id = tileAt(10.05, 54.03, z);
      for (int dx = -2; dx <= 2; ++dx) {
        for (int dy = -2; dy <= 2; ++dy) {
          (void)source->getTile(z, id.x + dx, id.y + dy);
          (void)source->getTile(z, id.x + dx, id.y + dy);  // asked twice, reported once
          ++reads;
        }
      }
    }
    EXPECT_LE(nTestMap::countLogged("file damaged"), 1u);
    EXPECT_LE(nTestMap::loggedLines().size(), reads);
  }
  std::cerr << "scrambled pages: " << opened << " opened, " << refused << " refused\n";
}

// A clock that moves one millisecond at each look: a query's time limit becomes a count of work.
MBTilesSource::tClockMs steppingClock(std::shared_ptr<std::atomic<int64_t>> looks) {
  return [looks] { return int64_t((*looks)++); };
}

TEST(MBTilesSource, EndlessQueriesRefuseTheFile) {
  nTestFiles::tTempDir dir;
  struct tCase {
    const char* name;
    std::vector<std::string> schema;
  };
  // Prepared in seconds without a limit (SQLite calls no progress handler while it prepares).
  std::vector<std::string> doubling = nTestMap::doublingTilesViews(14);
  doubling.insert(doubling.begin(), kZoomRangeTable);
  const tCase kCases[] = {
      {"tiles a stack of views, each the one below twice over", doubling},
      {"no zoom range, endless tiles", {kEmptyMetadataTable, kEndlessTilesView}},
      {"endless metadata",
       {"CREATE VIEW metadata AS WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n) "
        "SELECT 'minzoom' AS name, '0' AS value FROM n",
        "CREATE TABLE tiles (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_data BLOB)"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto path = writeDatabase(dir / (std::string(c.name) + ".mbtiles"), c.schema);
    auto looks = std::make_shared<std::atomic<int64_t>>(0);
    std::string error;
    EXPECT_EQ(MBTilesSource::open(path.string(), error, nullptr, steppingClock(looks)), nullptr);
    EXPECT_NE(error.find("ran past " + std::to_string(MBTilesSource::kOpenTimeoutMs) + " ms"), std::string::npos)
        << error;
    EXPECT_GE(*looks, MBTilesSource::kOpenTimeoutMs);
  }

  // With a zoom range the file opens; its first tile read runs into the limit and ends it.
  const auto silent = writeDatabase(dir / "silent.mbtiles", {kZoomRangeTable, kSilentTilesView});
  auto looks = std::make_shared<std::atomic<int64_t>>(0);
  std::string error;
  auto source = MBTilesSource::open(silent.string(), error, nullptr, steppingClock(looks));
  ASSERT_NE(source, nullptr) << error;
  nTestMap::clearLog();
  EXPECT_FALSE(source->getTile(3, 4, 2).has_value());
  EXPECT_GE(*looks, MBTilesSource::kTileQueryTimeoutMs);
  const int64_t spent = *looks;
  EXPECT_FALSE(source->getTile(3, 4, 3).has_value());
  EXPECT_EQ(*looks, spent) << "a refused file is not asked again";
  EXPECT_EQ(nTestMap::countWarnings("silent.mbtiles refused"), 1u);
}

// SQLite opens a journal it finds beside the file to roll it back; a FIFO there would hold the
// open until a writer came.
TEST(MBTilesSource, AJournalThatIsNoFileRefusesTheFile) {
  nTestFiles::tTempDir dir;
  const std::filesystem::path path = dir / "x.mbtiles";
  std::filesystem::copy_file(TRAVONEL_ISLAND_MBTILES, path);
  const std::string journal = path.string() + "-journal";
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  std::string error;
  auto opening = std::async(std::launch::async, [&] { return MBTilesSource::open(path.string(), error); });
  if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::close(::open(journal.c_str(), O_WRONLY | O_NONBLOCK));  // a writer come and gone lets the open end
    opening.wait();
    FAIL() << "the open waited for a writer of the FIFO";
  }
  EXPECT_EQ(opening.get(), nullptr);
  EXPECT_NE(error.find("journal " + journal + " is not a regular file"), std::string::npos) << error;
}

TEST(MBTilesSource, StopAndInterruptEndAQueryUnderWay) {
  nTestFiles::tTempDir dir;
  // A clock that stands still: only the flags can end these queries.
  const MBTilesSource::tClockMs frozen = [] { return int64_t(0); };
  const auto endless = writeDatabase(dir / "endless.mbtiles", {kEmptyMetadataTable, kEndlessTilesView});
  std::atomic<bool> stop{false};
  std::unique_ptr<MBTilesSource> opened;
  std::string error;
  std::thread opener([&] { opened = MBTilesSource::open(endless.string(), error, &stop, frozen); });
  stop = true;
  opener.join();
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(error, "stopped");

  const auto silent = writeDatabase(dir / "silent.mbtiles", {kZoomRangeTable, kSilentTilesView});
  auto source = MBTilesSource::open(silent.string(), error, nullptr, frozen);
  ASSERT_NE(source, nullptr) << error;
  nTestMap::clearLog();
  std::optional<std::vector<char>> tile = std::vector<char>{'x'};
  std::thread reader([&] { tile = source->getTile(3, 4, 2); });
  source->interrupt();
  reader.join();
  EXPECT_FALSE(tile.has_value());
  EXPECT_FALSE(source->getTile(3, 4, 3).has_value());
  EXPECT_EQ(nTestMap::countWarnings(""), 0u) << "stopping is no fault of the file";
}

TEST(MBTilesSource, BlobsOverTheCapAreSkippedBeforeTheyAreCopied) {
  nTestFiles::tTempDir dir;
  const std::string cap = std::to_string(Tangram::kMaxTileBytes);
  // XYZ (z, x, y) -> its blob; TMS rows in the view.
  const auto path = writeDatabase(
      dir / "blobs.mbtiles",
      {kZoomRangeTable, "CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, "
                   "zeroblob(900000000) AS tile_data UNION ALL SELECT 1, 0, 0, zeroblob(" + cap + " + 1) "
                   "UNION ALL SELECT 1, 1, 0, zeroblob(" + cap + ") UNION ALL SELECT 1, 0, 1, randomblob(900000000)"});
  EXPECT_LT(std::filesystem::file_size(path), 16384u);
  std::string error;
  auto source = MBTilesSource::open(path.string(), error);
  ASSERT_NE(source, nullptr) << error;
  nTestMap::clearLog();
  struct tCase {
    const char* name;
    tTileId id;
    std::optional<size_t> bytes;
  };
  const tCase kCases[] = {
      {"900 MB of zeros", {0, 0, 0}, std::nullopt},
      {"one byte over the cap", {1, 0, 1}, std::nullopt},
      {"at the cap", {1, 1, 1}, Tangram::kMaxTileBytes},
      {"900 MB of noise", {1, 0, 0}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto tile = source->getTile(c.id.z, c.id.x, c.id.y);
    EXPECT_EQ(tile ? std::optional<size_t>(tile->size()) : std::nullopt, c.bytes);
  }
  EXPECT_EQ(nTestMap::countLogged("too large"), 3u);
  EXPECT_EQ(nTestMap::countLogged("damaged"), 0u);
}

TEST(InflateTileData, Table) {
  const std::string tile = "\x1a\x10 a vector tile";
  const std::string gzip = compress(tile, true);
  const std::string zlib = compress(tile, false);
  struct tCase {
    const char* name;
    std::string input;
    bool ok;
    std::string output;
  };
  const tCase kCases[] = {
      {"plain stays", tile, true, tile},
      {"empty stays", "", true, ""},
      {"single magic byte", "\x1f", true, "\x1f"},
      {"gzip", gzip, true, tile},
      {"zlib", zlib, true, tile},
      {"gzip with trailing junk", gzip + "junk", true, tile},
      {"gzip header only", gzip.substr(0, 10), false, ""},
      {"gzip without its trailer", gzip.substr(0, gzip.size() - 4), false, ""},
      {"zlib with a flipped byte", zlib.substr(0, 4) + char(zlib[4] ^ 0x55) + zlib.substr(5), false, ""},
      {"plain data over the cap", std::string(Tangram::kMaxTileBytes + 1, '\x1a'), false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<char> out{'s', 't', 'a', 'l', 'e'};
    EXPECT_EQ(Tangram::inflateTileData(c.input.data(), c.input.size(), out), c.ok);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.output);
  }
}

}  // namespace
