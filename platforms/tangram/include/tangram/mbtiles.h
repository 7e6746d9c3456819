// Vector tiles from a local MBTiles file (SQLite).
//
// Promises:
// - `open` reads the file read-only; a missing, non-SQLite, truncated or corrupt file, or one
//   without a `tiles` table, gives null and the reason in `error` (the caller logs it).
// - `getTile` takes (z, x, y) in the usual XYZ scheme (row 0 at the north; the file's TMS row
//   flip is done here) and returns the tile inflated when its blob is gzip or zlib compressed,
//   as stored otherwise. A tile that is not there, or lies outside the zoom's grid, gives
//   nullopt. A corrupt blob gives nullopt and one log line (the same tile is not reported
//   twice); a read the database fails (a damaged file) gives nullopt, and one log line for
//   the whole file.
// - `minZoom`/`maxZoom` come from the metadata, else from the tiles themselves.
// - Safe to call from several tile worker threads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Tangram {

class MBTilesSource {
 public:
  static std::unique_ptr<MBTilesSource> open(const std::string& path, std::string& error);
  ~MBTilesSource();
  MBTilesSource(const MBTilesSource&) = delete;
  MBTilesSource& operator=(const MBTilesSource&) = delete;

  std::optional<std::vector<char>> getTile(int z, int x, int y);
  int minZoom() const { return m_minZoom; }
  int maxZoom() const { return m_maxZoom; }

 private:
  MBTilesSource(std::string path, sqlite3* db);
  void reportOnce(int z, int x, int y, const char* what);

  const std::string m_path;
  sqlite3* m_db;
  std::mutex m_mutex;  // the connection and its statement
  sqlite3_stmt* m_select = nullptr;
  int m_minZoom = 0;
  int m_maxZoom = 0;
  std::set<std::tuple<int, int, int>> m_reported;  // guarded by m_mutex
  bool m_databaseErrorReported = false;             // guarded by m_mutex
};

// Inflates a gzip or zlib stream into `out`; data of any other kind is copied as it is. False
// (and `out` empty) when compressed data is corrupt, truncated or inflates beyond the limit of
// one tile.
bool inflateTileData(const char* data, size_t size, std::vector<char>& out);

}  // namespace Tangram
