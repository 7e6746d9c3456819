// MBTiles files a hostile hand could make: `tiles` and `metadata` as views, which may run any
// query, endless ones too, or make huge blobs from a few bytes of schema.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nTestMap {

// `text` deflated as a gzip stream, or as a zlib stream: as tile blobs are stored.
std::string compress(const std::string& text, bool gzip);

// Runs `statements` in a new SQLite file at `path`; the path.
std::filesystem::path writeDatabase(const std::filesystem::path& path, const std::vector<std::string>& statements);

// A metadata table naming zooms 0 to 14.
extern const std::string kZoomRangeTable;
// An empty metadata table: the zooms must come from the tiles.
extern const std::string kEmptyMetadataTable;
// Rows without end, each with a zoom of its own: MIN and MAX over them never end.
extern const std::string kEndlessTilesView;
// Never yields a row, whatever tile is asked for.
extern const std::string kSilentTilesView;
// `tiles` as a stack of `levels` views, each the one below twice over: a few hundred bytes of
// schema that SQLite expands into 2^levels copies while it prepares any query of `tiles`.
std::vector<std::string> doublingTilesViews(int levels);

}  // namespace nTestMap
