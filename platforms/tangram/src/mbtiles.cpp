#include "tangram/mbtiles.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "tangram/log.h"

namespace Tangram {

namespace {

constexpr size_t kInflateChunkBytes = size_t(64) << 10;
// Deeper than any tile set goes, and keeps 2^z within an int.
constexpr int kMaxZoom = 30;
// Another program (tilemaker) may still be writing the file.
constexpr int kBusyTimeoutMs = 2000;
// A file whose every tile is bad must not flood the log.
constexpr size_t kMaxReportedTiles = 256;
constexpr size_t kSqliteHeaderBytes = 100;
// A tile at the cap and the rest of its row fit; no value a hostile view makes grows past it.
constexpr int kMaxSqlValueBytes = int(2 * kMaxTileBytes);
// Virtual machine steps between two looks at the clock and the stop flags: microseconds.
constexpr int kProgressSteps = 1000;
// SQLite allocations between two looks at the clock while a query is prepared: microseconds.
constexpr unsigned kAllocationsPerLook = 64;

// SQLite (before 3.41) calls no progress handler while it prepares a statement, and a schema
// of views that each use the one below twice takes minutes to prepare. The preparing builds
// its trees allocation by allocation, so the query's deadline is also looked at here: past
// it, SQLite's allocations on the query's thread fail, and the prepare ends with an error.
sqlite3_mem_methods s_sqliteMemory{};
thread_local MBTilesSource* t_querying = nullptr;  // the source whose query this thread runs
thread_local unsigned t_allocations = 0;

void* guardedMalloc(int bytes) {
  return MBTilesSource::allocationAllowed() ? s_sqliteMemory.xMalloc(bytes) : nullptr;
}

void* guardedRealloc(void* old, int bytes) {
  return MBTilesSource::allocationAllowed() ? s_sqliteMemory.xRealloc(old, bytes) : nullptr;
}

// Before main, while no thread uses SQLite yet: it takes its allocator only before it starts.
bool guardAllocations() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &s_sqliteMemory) != SQLITE_OK) return false;
  sqlite3_mem_methods guarded = s_sqliteMemory;
  guarded.xMalloc = guardedMalloc;
  guarded.xRealloc = guardedRealloc;
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &guarded) == SQLITE_OK;
}
const bool s_allocationsGuarded = guardAllocations();

int64_t steadyNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t bigEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// Checks the file before SQLite sees it, which would only find a cut-off file page by page.
bool checkFile(const std::string& path, std::string& error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    error = "file not found";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  unsigned char header[kSqliteHeaderBytes] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) ||
      std::string(reinterpret_cast<char*>(header), 16) != std::string("SQLite format 3\0", 16)) {
    error = "not an SQLite database";
    return false;
  }
  uint64_t pageSize = bigEndian(header + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  const uint64_t pageCount = bigEndian(header + 28, 4);
  // The page count in the header holds only while its version stamp matches the change counter.
  const bool countValid = pageCount != 0 && bigEndian(header + 24, 4) == bigEndian(header + 92, 4);
  struct stat wal {};
  const bool hasWal = ::stat((path + "-wal").c_str(), &wal) == 0;
  if (countValid && !hasWal && static_cast<uint64_t>(info.st_size) < pageSize * pageCount) {
    error = "truncated: " + std::to_string(info.st_size) + " of " + std::to_string(pageSize * pageCount) + " bytes";
    return false;
  }
  // SQLite opens a journal it finds to roll it back; opening a FIFO waits for a writer.
  struct stat journal {};
  if (::stat((path + "-journal").c_str(), &journal) == 0 && !S_ISREG(journal.st_mode)) {
    error = "its journal " + path + "-journal is not a regular file";
    return false;
  }
  return true;
}

// A small non-negative integer, all of the text; -1 otherwise.
int parseZoom(const unsigned char* text) {
  if (text == nullptr || *text == '\0') return -1;
  int value = 0;
  for (const unsigned char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > kMaxZoom) return -1;
    value = value * 10 + (*p - '0');
  }
  return value <= kMaxZoom ? value : -1;
}

bool isGzip(const unsigned char* d, size_t size) { return size >= 2 && d[0] == 0x1F && d[1] == 0x8B; }

bool isZlib(const unsigned char* d, size_t size) {
  return size >= 2 && (d[0] & 0x0F) == Z_DEFLATED && (d[0] >> 4) <= 7 && ((d[0] << 8) | d[1]) % 31 == 0;
}

bool isCompressed(const char* data, size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  return isGzip(bytes, size) || isZlib(bytes, size);
}

}  // namespace

bool inflateTileData(const char* data, size_t size, std::vector<char>& out) {
  out.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (!isCompressed(data, size)) {
    if (size > kMaxTileBytes) return false;
    out.assign(data, data + size);
    return true;
  }
  z_stream stream{};
  if (inflateInit2(&stream, MAX_WBITS + 32) != Z_OK) return false;  // +32: gzip or zlib header
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = static_cast<uInt>(size);
  bool ok = size <= UINT32_MAX;
  while (ok) {
    const size_t used = out.size();
    out.resize(used + kInflateChunkBytes);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(kInflateChunkBytes);
    const int result = inflate(&stream, Z_NO_FLUSH);
    out.resize(used + kInflateChunkBytes - stream.avail_out);
    if (out.size() > kMaxTileBytes) {
      ok = false;
    } else if (result == Z_STREAM_END) {
      // gzip allows further members after the first; anything else after the end is ignored.
      if (!isGzip(stream.next_in, stream.avail_in)) break;
      ok = inflateReset(&stream) == Z_OK;
    } else {
      // Z_OK with all input used and room left means the stream was cut short; any other
      // result is corrupt data.
      ok = result == Z_OK && !(stream.avail_in == 0 && stream.avail_out != 0);
    }
  }
  inflateEnd(&stream);
  if (!ok) out.clear();
  return ok;
}

bool MBTilesSource::allocationAllowed() {
  MBTilesSource* source = t_querying;
  if (source == nullptr) return true;
  if (source->m_interrupted || (source->m_stop != nullptr && *source->m_stop)) return false;
  if (++t_allocations % kAllocationsPerLook != 0 && !source->m_timedOut) return true;
  return onProgress(source) == 0;
}

MBTilesSource::tQueryScope::tQueryScope(MBTilesSource* source) : m_outer(t_querying) { t_querying = source; }

MBTilesSource::tQueryScope::~tQueryScope() { t_querying = m_outer; }

MBTilesSource::MBTilesSource(std::string path, sqlite3* db, tClockMs clock)
    : m_path(std::move(path)), m_db(db), m_clock(clock ? std::move(clock) : tClockMs(steadyNowMs)) {}

MBTilesSource::~MBTilesSource() {
  sqlite3_finalize(m_select);
  sqlite3_close(m_db);
}

int MBTilesSource::onProgress(void* context) {
  auto* source = static_cast<MBTilesSource*>(context);
  if (source->m_interrupted || (source->m_stop != nullptr && *source->m_stop)) return 1;
  if (source->m_clock() < source->m_deadlineMs) return 0;
  source->m_timedOut = true;
  return 1;
}

std::unique_ptr<MBTilesSource> MBTilesSource::open(const std::string& path, std::string& error,
                                                   const std::atomic<bool>* stop, tClockMs clock) {
  error.clear();
  if (!checkFile(path, error)) return nullptr;
  sqlite3* db = nullptr;
  // Not a URI: the path is taken as it is.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMaxSqlValueBytes);
  std::unique_ptr<MBTilesSource> source(new MBTilesSource(path, db, std::move(clock)));
  // Views may run any query, endless ones too: every query runs against a deadline.
  sqlite3_progress_handler(db, kProgressSteps, &MBTilesSource::onProgress, source.get());
  source->m_stop = stop;
  source->m_deadlineMs = source->m_clock() + kOpenTimeoutMs;
  if (!s_allocationsGuarded) logMsg("MBTiles: SQLite started before its allocations could be guarded\n");
  const tQueryScope scope(source.get());
  if (!source->prepareReads(error)) return nullptr;
  source->m_stop = nullptr;  // the caller's flag may go once open returns
  return source;
}

bool MBTilesSource::prepareReads(std::string& error) {
  sqlite3* db = m_db;
  if (sqlite3_prepare_v2(db,
                         "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 AND tile_row = ?3",
                         -1, &m_select, nullptr) != SQLITE_OK) {
    error = !stopReason().empty() ? stopReason() : sqlite3_errmsg(db);
    return false;
  }

  int minZoom = -1, maxZoom = -1;
  sqlite3_stmt* meta = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name, value FROM metadata WHERE name IN ('minzoom', 'maxzoom')", -1, &meta,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(meta) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(meta, 0));
      (name == "minzoom" ? minZoom : maxZoom) = parseZoom(sqlite3_column_text(meta, 1));
    }
  }
  sqlite3_finalize(meta);  // a file without metadata is still a tile set
  error = stopReason();
  if (!error.empty()) return false;
  if (minZoom < 0 || maxZoom < minZoom) {
    sqlite3_stmt* range = nullptr;
    int step = SQLITE_ERROR;
    if (sqlite3_prepare_v2(db, "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles", -1, &range, nullptr) ==
        SQLITE_OK) {
      step = sqlite3_step(range);
      if (step == SQLITE_ROW && sqlite3_column_type(range, 0) != SQLITE_NULL) {
        minZoom = std::max(0, std::min(kMaxZoom, sqlite3_column_int(range, 0)));
        maxZoom = std::max(minZoom, std::min(kMaxZoom, sqlite3_column_int(range, 1)));
      } else if (step == SQLITE_ROW) {
        minZoom = maxZoom = 0;  // no tiles at all
      }
    }
    if (step != SQLITE_ROW) error = !stopReason().empty() ? stopReason() : sqlite3_errmsg(db);
    sqlite3_finalize(range);
    if (!error.empty()) return false;
  }
  m_minZoom = minZoom;
  m_maxZoom = maxZoom;
  return true;
}

void MBTilesSource::reportOnce(int z, int x, int y, const char* what) {
  if (m_reported.size() > kMaxReportedTiles) return;
  if (m_reported.size() == kMaxReportedTiles) {
    m_reported.emplace(-1, -1, -1);
    logMsg("MBTiles %s: more bad tiles, no longer reported", m_path.c_str());
    return;
  }
  const bool first = m_reported.empty();
  if (!m_reported.emplace(z, x, y).second) return;
  // The file's first bad tile is a warning; the others go to the debug log only.
  if (first) {
    logWarning("MBTiles %s: tile %d/%d/%d skipped: %s (the file's first bad tile; others are logged at debug "
               "level)", m_path.c_str(), z, x, y, what);
  } else {
    logMsg("MBTiles %s: tile %d/%d/%d skipped: %s", m_path.c_str(), z, x, y, what);
  }
}

std::string MBTilesSource::stopReason() const {
  if (m_interrupted || (m_stop != nullptr && *m_stop)) return "stopped";
  if (!m_timedOut) return "";
  return "its queries ran past " + std::to_string(kOpenTimeoutMs) + " ms (a view that never ends?)";
}

std::optional<std::vector<char>> MBTilesSource::getTile(int z, int x, int y) {
  if (z < 0 || z > kMaxZoom) return std::nullopt;
  const int64_t side = int64_t(1) << z;
  if (x < 0 || y < 0 || x >= side || y >= side) return std::nullopt;
  const int64_t row = side - 1 - y;  // MBTiles rows count from the south

  std::optional<std::vector<char>> blob;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refused || m_interrupted) return std::nullopt;
    sqlite3_bind_int(m_select, 1, z);
    sqlite3_bind_int(m_select, 2, x);
    sqlite3_bind_int64(m_select, 3, row);
    m_deadlineMs = m_clock() + kTileQueryTimeoutMs;
    const tQueryScope scope(this);  // a schema changed by another writer is prepared again here
    const int step = sqlite3_step(m_select);
    if (step == SQLITE_ROW) {
      // Measured before the blob is touched: a zeroblob would be expanded in full.
      const size_t bytes = size_t(sqlite3_column_bytes(m_select, 0));
      if (bytes > kMaxTileBytes) {
        reportOnce(z, x, y, "tile data too large");
      } else {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_select, 0));
        blob.emplace(data, data + bytes);
      }
    } else if (m_timedOut) {
      m_refused = true;
      logWarning("MBTiles %s refused: a tile query ran past %lld ms (a view that never ends?)", m_path.c_str(),
                 static_cast<long long>(kTileQueryTimeoutMs));
    } else if (step == SQLITE_TOOBIG) {
      reportOnce(z, x, y, "tile data too large");
    } else if (step != SQLITE_DONE && !m_interrupted && !m_databaseErrorReported) {
      // A damaged page or index fails many tiles alike: one line for the file.
      m_databaseErrorReported = true;
      logWarning("MBTiles %s: file damaged (%s); the tiles it cannot read are skipped", m_path.c_str(),
                 sqlite3_errmsg(m_db));
    }
    sqlite3_reset(m_select);
  }
  if (!blob || !isCompressed(blob->data(), blob->size())) return blob;  // a plain tile is not copied again
  std::vector<char> tile;
  if (!inflateTileData(blob->data(), blob->size(), tile)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    reportOnce(z, x, y, "compressed data corrupt or too large");
    return std::nullopt;
  }
  return tile;
}

}  // namespace Tangram
