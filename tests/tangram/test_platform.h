// A platform for renderer tests: counts repaint requests, answers URL requests through a
// function the test sets (none: every request fails at once).
#pragma once

#include <atomic>
#include <memory>

#include <gtest/gtest.h>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/temp_dir.h"
#include "tangram/map.h"
#include "tangram/platform.h"
#include "tangram/url_client.h"

namespace Tangram {
class tTileManager;
}

namespace nTestMap {

class tTestPlatform : public Tangram::Platform {
 public:
  using tServe = std::function<Tangram::UrlResponse(const std::string& url)>;

  void requestRender() const override { ++m_renders; }
  Tangram::UrlRequestHandle startUrlRequest(Tangram::Url url, Tangram::UrlCallback callback) override;
  void cancelUrlRequest(Tangram::UrlRequestHandle) override {}

  void serve(tServe serve) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serve = std::move(serve);
  }
  // Requests whose URL `hold` accepts wait until releaseHeld() answers them.
  void hold(std::function<bool(const std::string&)> hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = std::move(hold);
  }
  void releaseHeld();
  int renders() const { return m_renders; }

 private:
  mutable std::atomic<int> m_renders{0};
  std::atomic<Tangram::UrlRequestHandle> m_next{1};
  std::mutex m_mutex;
  tServe m_serve;
  std::function<bool(const std::string&)> m_hold;
  std::vector<std::pair<std::string, Tangram::UrlCallback>> m_held;
};

// A platform fetching through the real URL client (libcurl), trusting `caBundle` when given.
class tUrlClientPlatform : public Tangram::Platform {
 public:
  explicit tUrlClientPlatform(const std::string& caBundle = "");
  void requestRender() const override { ++m_renders; }
  Tangram::UrlRequestHandle startUrlRequest(Tangram::Url url, Tangram::UrlCallback callback) override {
    return m_client.addRequest(url.string(), std::move(callback));
  }
  void cancelUrlRequest(Tangram::UrlRequestHandle handle) override { m_client.cancelRequest(handle); }

 private:
  mutable std::atomic<int> m_renders{0};
  Tangram::UrlClient m_client;
};

// While it lives, tiles from tile services go to a disk cache of its own, never the user's,
// and none is found there that an earlier test left.
class tOwnTileCache {
 public:
  tOwnTileCache() { setenv("XDG_CACHE_HOME", m_dir.path().c_str(), 1); }

 private:
  nTestFiles::tTempDir m_dir;
};

// A map showing a place, with a counting platform and no scene: for the view's maths.
class tMapTest : public ::testing::Test {
 protected:
  void show(double lng, double lat, float zoom, int width, int height) {
    m_map.resize(width, height);
    m_map.setPosition(lng, lat);
    m_map.setZoom(zoom);
  }
  std::shared_ptr<tTestPlatform> m_platform = std::make_shared<tTestPlatform>();
  Tangram::Map m_map{m_platform};
};

// Runs update() until `done` holds or a generous deadline passes.
bool updateUntil(Tangram::Map& map, const std::function<bool()>& done);

// The same for a tile manager alone.
bool updateUntil(Tangram::tTileManager& tiles, const Tangram::View& view);

// The path of a file in the source tree.
std::string sourcePath(const std::string& relative);

// Threads of this process, and those of them blocked opening a FIFO that no one writes to.
int threadCount();
int threadsWaitingOnAFifo();
// Lets a reader blocked opening the FIFO at `path` go on, as if a writer came and went at
// once, and removes the FIFO.
void releaseFifo(const std::string& path);

}  // namespace nTestMap
