// Vector tiles from a local MBTiles file (SQLite).
//
// Promises:
// - `open` reads the file read-only; a missing, non-SQLite, truncated or corrupt file, or one
//   without a `tiles` table, gives null and the reason in `error` (the caller logs it). Its
//   queries together take at most kOpenTimeoutMs, and end at once when `stop` is set; a file
//   that runs past the limit is refused.
// - `getTile` takes (z, x, y) in the usual XYZ scheme (row 0 at the north; the file's TMS row
//   flip is done here) and returns the tile inflated when its blob is gzip or zlib compressed,
//   as stored otherwise. A tile that is not there, or lies outside the zoom's grid, gives
//   nullopt. A corrupt blob gives nullopt and one log line (the same tile is not reported
//   twice); a read the database fails (a damaged file) gives nullopt, and one log line for
//   the whole file. A tile blob over kMaxTileBytes is skipped before it is copied. A read
//   that runs past kTileQueryTimeoutMs refuses the file: it and every later read give
//   nullopt, and one warning is logged. The file's first bad tile is a warning too.
// - The limits hold for preparing a statement as well (SQLite's allocations on a thread whose
//   query ran past its deadline fail), and a journal that is not a regular file (a FIFO would
//   block the opening) refuses the file.
// - `interrupt` ends a read under way at once and makes every later one give nullopt; for
//   tile workers that stop.
// - `minZoom`/`maxZoom` come from the metadata, else from the tiles themselves.
// - Safe to call from several tile worker threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// Tiles are a few hundred kilobytes unpacked; far more is a broken or hostile blob.
constexpr size_t kMaxTileBytes = size_t(32) << 20;

class MBTilesSource {
 public:
  // A zoom range over a million-tile view without metadata takes about a second.
  static constexpr int64_t kOpenTimeoutMs = 5000;
  // One tile by its index takes milliseconds, even from a cold disk.
  static constexpr int64_t kTileQueryTimeoutMs = 2000;

  // Milliseconds on a steady clock; the system's by default, a test's own in tests.
  using tClockMs = std::function<int64_t()>;

  static std::unique_ptr<MBTilesSource> open(const std::string& path, std::string& error,
                                             const std::atomic<bool>* stop = nullptr, tClockMs clock = nullptr);
  ~MBTilesSource();
  MBTilesSource(const MBTilesSource&) = delete;
  MBTilesSource& operator=(const MBTilesSource&) = delete;

  std::optional<std::vector<char>> getTile(int z, int x, int y);
  int minZoom() const { return m_minZoom; }
  int maxZoom() const { return m_maxZoom; }
  // Any thread.
  void interrupt() { m_interrupted = true; }

  // Whether SQLite may allocate on this thread: false once the query the thread runs for a
  // source has run past its deadline or been stopped.
  static bool allocationAllowed();

 private:
  // Marks this thread as running a query of the source, for allocationAllowed().
  class tQueryScope {
   public:
    explicit tQueryScope(MBTilesSource* source);
    ~tQueryScope();
    tQueryScope(const tQueryScope&) = delete;
    tQueryScope& operator=(const tQueryScope&) = delete;

   private:
    MBTilesSource* m_outer;
  };

  MBTilesSource(std::string path, sqlite3* db, tClockMs clock);
  void reportOnce(int z, int x, int y, const char* what);
  bool prepareReads(std::string& error);
  // Why open's last query was ended early; empty when it was not.
  std::string stopReason() const;
  // SQLite's progress handler: non-zero ends the query under way.
  static int onProgress(void* source);

  const std::string m_path;
  sqlite3* m_db;
  const tClockMs m_clock;
  std::mutex m_mutex;  // the connection and its statement
  sqlite3_stmt* m_select = nullptr;
  int m_minZoom = 0;
  int m_maxZoom = 0;
  std::set<std::tuple<int, int, int>> m_reported;  // guarded by m_mutex
  bool m_databaseErrorReported = false;             // guarded by m_mutex
  int64_t m_deadlineMs = 0;                         // of the query under way; guarded by m_mutex
  bool m_timedOut = false;                          // the query under way ran past it; m_mutex
  bool m_refused = false;                           // guarded by m_mutex
  const std::atomic<bool>* m_stop = nullptr;        // the caller's, while open runs
  std::atomic<bool> m_interrupted{false};
};

// Inflates a gzip or zlib stream into `out`; data of any other kind is copied as it is. False
// (and `out` empty) when compressed data is corrupt, truncated or inflates beyond the limit of
// one tile, or when data of another kind is itself beyond it.
bool inflateTileData(const char* data, size_t size, std::vector<char>& out);

}  // namespace Tangram
