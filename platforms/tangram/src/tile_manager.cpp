#include "tile_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "mvt.h"
#include "tangram/log.h"
#include "tangram/mbtiles.h"
#include "tangram/tile_disk_cache.h"
#include "tile_builder.h"
#include "tile_selection.h"
#include "world_base.h"

namespace Tangram {

namespace {

constexpr uint64_t kDiskCacheBytes = 512ull << 20;  // a few regions seen once stay offline
constexpr int kWorkerPriority = 0;

// A source's tile being fetched or built; shared with the worker and the URL callback.
struct tLoad {
  std::atomic<bool> cancelled{false};
  std::mutex mutex;
  UrlRequestHandle request = 0;
};

struct tSource {
  bool world = false;
  size_t sceneIndex = 0;  // of its definition in the scene
  bool waiting = false;   // for its MBTiles file, or without one and without a URL: no tiles
  std::string name;
  int minZoom = 0;
  int maxZoom = kWorldBaseMaxZoom;
  std::string url;
  std::shared_ptr<MBTilesSource> mbtiles;
  std::shared_ptr<TileDiskCache> disk;
};

struct tKey {
  size_t source;
  tTileId id;
  bool operator==(const tKey& o) const { return source == o.source && id == o.id; }
};
struct tKeyHash {
  size_t operator()(const tKey& k) const { return tTileIdHash()(k.id) * 31 + k.source; }
};

struct tJob {
  uint64_t generation;
  size_t source;
  tTileId id;
  std::shared_ptr<tLoad> load;
  bool hasData = false;
  std::vector<char> data;
};

struct tResult {
  uint64_t generation;
  size_t source;
  tTileId id;
  std::unique_ptr<tTileMesh> mesh;  // null: no data for this tile
};

struct tEntry {
  std::unique_ptr<tTile> tile;
  std::shared_ptr<tLoad> load;
};

// Ways a source's tile can fail, each named once per source at warning level.
enum class tFailure { notLoaded, skipped, partlyDrawn };

std::string cacheFolder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/Kestrova/tiles";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "/tmp") + "/.cache/Kestrova/tiles";
}

std::string tileName(const tTileId& id) {
  return std::to_string(id.z) + "/" + std::to_string(id.x) + "/" + std::to_string(id.y);
}

std::string fillTemplate(std::string url, const tTileId& id) {
  auto replace = [&](const std::string& name, int value) {
    for (size_t at = url.find(name); at != std::string::npos; at = url.find(name, at)) {
      url.replace(at, name.size(), std::to_string(value));
    }
  };
  replace("{z}", id.z);
  replace("{x}", id.x);
  replace("{y}", id.y);
  return url;
}

}  // namespace

struct tTileManager::tState : std::enable_shared_from_this<tTileManager::tState> {
  // The map that owns the manager keeps the platform alive longer, and the platform's URL
  // client lets no callback run past its own end.
  Platform* platform = nullptr;

  // Shared with the workers and the URL callbacks, under `mutex`; `scene`, `sources` and
  // `generation` are written on the GUI thread only, which may read them without it.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;  // a worker returned
  std::deque<tJob> jobs;
  std::vector<tResult> results;
  bool stopping = false;
  std::vector<bool> workerEnded;
  std::shared_ptr<const tScene> scene;
  std::vector<tSource> sources;
  uint64_t generation = 0;
  std::set<std::pair<std::string, tFailure>> warned;  // sources and failures named as warnings

  // The GUI thread's alone.
  std::vector<std::thread> workers;
  std::unordered_map<tKey, tEntry, tKeyHash> tiles;
  std::shared_ptr<TileDiskCache> disk;  // one for every source and scene: it lists its folder once
  std::vector<unsigned> deadBuffers;
  uint64_t frame = 0;
  size_t bytes = 0;

  void work(size_t index);
  void runJob(tJob& job, tTessellator& tessellator);
  void finish(const tJob& job, std::unique_ptr<tTileMesh> mesh);
  // A tile's failure: a warning the first time the source fails so, a debug line after that,
  // so that a source whose every tile fails does not flood the log.
  void report(const std::string& source, tFailure failure, const std::string& text);
  void drop(tEntry& entry) {
    if (entry.load) {
      entry.load->cancelled = true;
      std::lock_guard<std::mutex> lock(entry.load->mutex);
      if (entry.load->request != 0) platform->cancelUrlRequest(entry.load->request);
      entry.load->request = 0;
    }
    if (entry.tile->buffer != 0) deadBuffers.push_back(entry.tile->buffer);
    if (entry.tile->indexBuffer != 0) deadBuffers.push_back(entry.tile->indexBuffer);
    bytes -= entry.tile->bytes;
  }
};

void tTileManager::tState::work(size_t index) {
  setCurrentThreadPriority(kWorkerPriority);
  tTessellator tessellator;
  for (;;) {
    tJob job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [&] { return stopping || !jobs.empty(); });
      if (stopping) {
        workerEnded[index] = true;
        ended.notify_all();
        return;
      }
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    if (job.load->cancelled) continue;
    try {
      runJob(job, tessellator);
    } catch (const std::exception& e) {
      std::string name;
      {
        std::lock_guard<std::mutex> lock(mutex);
        name = job.generation == generation && job.source < sources.size() ? sources[job.source].name : "";
      }
      report(name, tFailure::skipped, "Tile " + name + "/" + tileName(job.id) + " skipped: " + e.what());
      finish(job, nullptr);
    }
  }
}

void tTileManager::tState::runJob(tJob& job, tTessellator& tessellator) {
  std::shared_ptr<const tScene> sceneNow;
  tSource source;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (job.generation != generation || job.source >= sources.size()) return;
    sceneNow = scene;
    source = sources[job.source];
  }
  const std::string where = source.name + "/" + tileName(job.id);
  auto mesh = std::make_unique<tTileMesh>();
  if (source.world) {
    // A scene without world data still gets its graticule.
    const auto data = sceneNow->world.dataDir.empty() ? nullptr : worldBaseData(sceneNow->world.dataDir, job.id.z);
    const tTileSkips skips =
        worldBaseBuild(data.get(), sceneNow->world, job.id, tessellator, *mesh, &job.load->cancelled);
    if (skips.cancelled) return;
    if (skips.any()) report(source.name, tFailure::partlyDrawn, "Tile " + where + " partly drawn: " + skips.text());
    finish(job, std::move(mesh));
    return;
  }
  if (!job.hasData) {
    if (source.mbtiles) {
      if (auto blob = source.mbtiles->getTile(job.id.z, job.id.x, job.id.y)) {
        job.data = std::move(*blob);
        job.hasData = true;
      }
    }
    if (!job.hasData && source.disk && !source.url.empty()) {
      if (auto blob = source.disk->get(where)) {
        job.data = std::move(*blob);
        job.hasData = true;
      }
    }
    if (!job.hasData && !source.url.empty()) {
      std::weak_ptr<tState> weak = shared_from_this();
      std::lock_guard<std::mutex> lock(job.load->mutex);
      if (job.load->cancelled) return;
      auto pending = std::make_shared<tJob>(job);
      job.load->request = platform->startUrlRequest(
          Url(fillTemplate(source.url, job.id)),
          [weak, pending, where, name = source.name, disk = source.disk](UrlResponse response) {
            const std::shared_ptr<tState> state = weak.lock();
            if (!state || pending->load->cancelled) return;
            if (response.error != nullptr) {
              // The URL carries the key: name the tile, never the URL.
              state->report(name, tFailure::notLoaded, "Tile " + where + " not loaded: " + response.error);
              state->finish(*pending, nullptr);
              return;
            }
            pending->data = std::move(response.content);
            pending->hasData = true;
            // Written before the lock: the GUI thread takes it every frame.
            if (disk) disk->put(where, pending->data);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->jobs.push_front(std::move(*pending));
            state->wake.notify_one();
          });
      return;
    }
  }
  if (!job.hasData) {
    finish(job, nullptr);  // no tile here: the world base shows
    return;
  }
  tMvtTile tile;
  std::string error;
  if (!mvtDecode(job.data.data(), job.data.size(), tile, error,
                 [&](const std::string& layer) { return tileLayerWanted(*sceneNow, source.name, layer); },
                 &job.load->cancelled)) {
    if (job.load->cancelled) return;  // nobody wants it any more
    report(source.name, tFailure::skipped, "Tile " + where + " skipped: " + error);
    finish(job, nullptr);
    return;
  }
  const tTileSkips skips = tileBuild(tile, *sceneNow, source.name, job.id.z, tessellator, *mesh, &job.load->cancelled);
  if (skips.cancelled) return;
  if (skips.any()) report(source.name, tFailure::partlyDrawn, "Tile " + where + " partly drawn: " + skips.text());
  finish(job, std::move(mesh));
}

void tTileManager::tState::report(const std::string& source, tFailure failure, const std::string& text) {
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = warned.emplace(source, failure).second;
  }
  if (first) {
    logWarning("%s (the first such tile of %s; others are logged at debug level)\n", text.c_str(), source.c_str());
  } else {
    logMsg("%s\n", text.c_str());
  }
}

void tTileManager::tState::finish(const tJob& job, std::unique_ptr<tTileMesh> mesh) {
  std::lock_guard<std::mutex> lock(mutex);
  if (job.generation != generation || stopping) return;
  results.push_back({job.generation, job.source, job.id, std::move(mesh)});
  // Under the lock: a worker the stopped manager left behind never reaches the platform.
  platform->requestRender();  // one frame per finished tile
}

tTileManager::tTileManager(Platform& platform) : m_state(std::make_shared<tState>()) {
  m_state->platform = &platform;
  m_state->workerEnded.assign(kTileWorkers, false);
  // Each worker shares the state: one left behind still has what it works on.
  for (size_t i = 0; i < size_t(kTileWorkers); ++i) {
    m_state->workers.emplace_back([state = m_state, i] { state->work(i); });
  }
}

tTileManager::~tTileManager() {
  for (auto& [key, entry] : m_state->tiles) m_state->drop(entry);
  // A worker held up in a slow file must not hold up the program's end.
  for (const tSource& source : m_state->sources) {
    if (source.mbtiles) source.mbtiles->interrupt();
  }
  std::vector<bool> ended;
  {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->jobs.clear();
    m_state->wake.notify_all();
    m_state->ended.wait_for(lock, std::chrono::milliseconds(kWorkerStopWaitMs), [&] {
      return std::find(m_state->workerEnded.begin(), m_state->workerEnded.end(), false) == m_state->workerEnded.end();
    });
    ended = m_state->workerEnded;
  }
  for (size_t i = 0; i < m_state->workers.size(); ++i) {
    if (ended[i]) {
      m_state->workers[i].join();
    } else {
      m_state->workers[i].detach();
    }
  }
}

void tTileManager::setScene(std::shared_ptr<const tScene> scene) {
  tState& s = *m_state;
  for (auto& [key, entry] : s.tiles) s.drop(entry);
  s.tiles.clear();
  std::vector<tSource> sources;
  tSource world;
  world.world = true;
  world.name = "world";
  sources.push_back(world);
  for (size_t i = 0; i < scene->sources.size(); ++i) {
    const tSourceDef& def = scene->sources[i];
    tSource source;
    source.sceneIndex = i;
    source.waiting = !def.mbtiles.empty();
    source.name = def.name;
    source.minZoom = def.minZoom;
    source.maxZoom = def.maxZoom;
    source.url = def.url;
    if (!source.url.empty()) {
      if (!s.disk) s.disk = std::make_shared<TileDiskCache>(cacheFolder(), kDiskCacheBytes);
      source.disk = s.disk;
    }
    if (!source.url.empty() || source.waiting) sources.push_back(source);
  }
  // Reads from the files the new scene no longer uses are of no more use.
  for (const tSource& old : s.sources) {
    const auto kept = [&](const tSource& source) { return source.mbtiles == old.mbtiles; };
    if (old.mbtiles && std::none_of(sources.begin(), sources.end(), kept)) old.mbtiles->interrupt();
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.generation;
  s.warned.clear();  // the new scene's sources are named afresh
  s.jobs.clear();
  s.results.clear();
  s.scene = std::move(scene);
  s.sources = std::move(sources);
}

void tTileManager::setMBTilesFiles(const std::vector<std::shared_ptr<MBTilesSource>>& files) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  for (tSource& source : m_state->sources) {
    if (!source.waiting) continue;
    if (source.sceneIndex < files.size()) source.mbtiles = files[source.sceneIndex];
    source.waiting = !source.mbtiles && source.url.empty();
  }
}

bool tTileManager::update(const View& view) {
  tState& s = *m_state;
  std::vector<tResult> results;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    results.swap(s.results);
  }
  // Changed only by setScene on this thread: read in place, no copy each frame.
  const std::vector<tSource>& sources = s.sources;
  const uint64_t generation = s.generation;
  for (tResult& result : results) {
    const auto found = s.tiles.find({result.source, result.id});
    if (found == s.tiles.end() || result.generation != generation) continue;
    tTile& tile = *found->second.tile;
    tile.done = true;
    found->second.load.reset();
    if (result.mesh && !result.mesh->indices.empty()) {
      tile.bytes = result.mesh->bytes();
      tile.indexCount = result.mesh->indices.size();
      tile.ranges = result.mesh->ranges;
      tile.bounds = result.mesh->bounds();
      tile.translucent = result.mesh->translucent();
      s.bytes += tile.bytes;
      tile.mesh = std::move(result.mesh);
    }
  }

  const uint64_t frame = ++s.frame;
  bool loading = false;
  std::vector<tJob> newJobs;
  m_drawList.clear();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].waiting) continue;
    const std::vector<tTileId> ids = tileSelect(view, sources[i].minZoom, sources[i].maxZoom);
    std::vector<tDrawTile> standIns, exact;
    std::set<std::pair<tTileId, int>> seen;
    for (const tTileId& wrapped : ids) {
      const tTileId id = wrapped.unwrapped();
      auto [it, created] = s.tiles.try_emplace(tKey{i, id});
      tEntry& entry = it->second;
      if (created) {
        entry.tile = std::make_unique<tTile>();
        entry.tile->id = id;
        entry.load = std::make_shared<tLoad>();
        newJobs.push_back({generation, i, id, entry.load, false, {}});
      }
      entry.tile->lastUsed = frame;
      if (entry.tile->done) {
        if (entry.tile->indexCount > 0) exact.push_back({entry.tile.get(), wrapped.wrap});
        continue;
      }
      loading = true;
      // The nearest coarser tile that is there stands in.
      for (tTileId up = id; up.z > 0;) {
        up = up.parent();
        const auto parent = s.tiles.find({i, up});
        if (parent == s.tiles.end() || !parent->second.tile->done) continue;
        parent->second.tile->lastUsed = frame;
        if (parent->second.tile->indexCount > 0 && seen.insert({up, wrapped.wrap}).second) {
          standIns.push_back({parent->second.tile.get(), wrapped.wrap});
        }
        break;
      }
    }
    std::stable_sort(standIns.begin(), standIns.end(),
                     [](const tDrawTile& a, const tDrawTile& b) { return a.tile->id.z < b.tile->id.z; });
    m_drawList.insert(m_drawList.end(), standIns.begin(), standIns.end());
    m_drawList.insert(m_drawList.end(), exact.begin(), exact.end());
  }

  // Tiles the view left: stop their loads; then keep the cache within its bound.
  std::vector<std::pair<uint64_t, tKey>> evictable;
  for (auto it = s.tiles.begin(); it != s.tiles.end();) {
    tEntry& entry = it->second;
    if (entry.tile->lastUsed != frame && !entry.tile->done) {
      s.drop(entry);
      it = s.tiles.erase(it);
      continue;
    }
    if (entry.tile->lastUsed != frame) evictable.push_back({entry.tile->lastUsed, it->first});
    ++it;
  }
  if (s.bytes > kTileCacheBytes || s.tiles.size() > 4 * kMaxTilesPerSource * sources.size()) {
    std::sort(evictable.begin(), evictable.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [used, key] : evictable) {
      if (s.bytes <= kTileCacheBytes && s.tiles.size() <= 4 * kMaxTilesPerSource * sources.size()) break;
      auto it = s.tiles.find(key);
      s.drop(it->second);
      s.tiles.erase(it);
    }
  }

  if (!newJobs.empty()) {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (tJob& job : newJobs) s.jobs.push_back(std::move(job));
    s.wake.notify_all();
  }
  return loading;
}

std::vector<unsigned> tTileManager::takeDeadBuffers() {
  std::vector<unsigned> dead;
  dead.swap(m_state->deadBuffers);
  return dead;
}

size_t tTileManager::cachedBytes() const { return m_state->bytes; }

size_t tTileManager::pendingCount() const {
  size_t n = 0;
  for (const auto& [key, entry] : m_state->tiles) n += entry.tile->done ? 0 : 1;
  return n;
}

}  // namespace Tangram
