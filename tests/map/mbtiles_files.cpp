#include "map/mbtiles_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

namespace nTestMap {

namespace {
const std::string kEndlessRows = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n)";
}  // namespace

const std::string kZoomRangeTable =
    "CREATE TABLE metadata AS SELECT 'minzoom' AS name, '0' AS value UNION ALL SELECT 'maxzoom', '14'";
const std::string kEmptyMetadataTable = "CREATE TABLE metadata (name TEXT, value TEXT)";
const std::string kEndlessTilesView = "CREATE VIEW tiles AS " + kEndlessRows +
                                      " SELECT i AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'' AS tile_data FROM n";
// Columns computed from the row, so no constant condition lets SQLite skip the scan.
const std::string kSilentTilesView = "CREATE VIEW tiles AS " + kEndlessRows +
                                     " SELECT i - i AS zoom_level, i - i AS tile_column, i - i AS tile_row,"
                                     " x'' AS tile_data FROM n WHERE i < 0";

std::vector<std::string> doublingTilesViews(int levels) {
  std::vector<std::string> views = {
      "CREATE VIEW v0 AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, x'1a00' AS tile_data"};
  for (int i = 1; i <= levels; ++i) {
    const std::string below = "v" + std::to_string(i - 1);
    views.push_back("CREATE VIEW " + (i == levels ? std::string("tiles") : "v" + std::to_string(i)) +
                    " AS SELECT * FROM " + below + " UNION ALL SELECT * FROM " + below);
  }
  return views;
}

std::string compress(const std::string& text, bool gzip) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, MAX_WBITS + (gzip ? 16 : 0), 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::filesystem::path writeDatabase(const std::filesystem::path& path, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK) << path;
  for (const auto& sql : statements) {
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
  }
  sqlite3_close(db);
  return path;
}

}  // namespace nTestMap
