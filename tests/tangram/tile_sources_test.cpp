// Tiles from a tile service: the key travels in the URL and nowhere else, tiles seen once
// come back from the disk cache without a network, an untrusted certificate gets nothing.
// Tiles from MBTiles files: a hostile file never holds up the map, and a file's name is a name.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "map/log_capture.h"
#include "map/mbtiles_files.h"
#include "map/test_ca.h"
#include "map/tile_server.h"
#include "tangram/map.h"
#include "tangram/mbtiles.h"
#include "tangram/test_platform.h"
#include "scene.h"

namespace fs = std::filesystem;
using Tangram::Map;

namespace {

constexpr int kZoom = 12;
constexpr const char* kKey = "s3cret-key";

int tileX(double lng, int z) { return int((lng + 180.0) / 360.0 * (1 << z)); }
int tileY(double lat, int z) {
  const double r = lat * M_PI / 180.0;
  return int((1.0 - std::log(std::tan(r) + 1.0 / std::cos(r)) / M_PI) / 2.0 * (1 << z));
}

class tTileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("tile_sources_" + std::to_string(getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    setenv("XDG_CACHE_HOME", m_dir.c_str(), 1);  // the disk cache goes here
    nTestMap::clearLog();
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Serves the island fixture's tiles around the island at kZoom.
  void fill(nTestMap::tTileServer& server) {
    std::string error;
    auto mbtiles = Tangram::MBTilesSource::open(TRAVONEL_ISLAND_MBTILES, error);
    ASSERT_TRUE(mbtiles) << error;
    const int x = tileX(10.05, kZoom), y = tileY(54.03, kZoom);
    for (int dx = -2; dx <= 2; ++dx) {
      for (int dy = -2; dy <= 2; ++dy) {
        if (auto tile = mbtiles->getTile(kZoom, x + dx, y + dy)) {
          server.setContent("/" + std::to_string(kZoom) + "/" + std::to_string(x + dx) + "/" + std::to_string(y + dy) + ".pbf",
                            std::string(tile->begin(), tile->end()));
          m_served.insert("/" + std::to_string(kZoom) + "/" + std::to_string(x + dx) + "/" + std::to_string(y + dy) + ".pbf");
        }
      }
    }
    ASSERT_FALSE(m_served.empty());
  }
  std::string writeScene(const std::string& baseUrl) {
    const fs::path scene = m_dir / "scene.yaml";
    std::ofstream(scene) << "global: { sdk_mapzen_api_key: '' }\n"
                            "sources:\n  osm:\n    url: " << baseUrl << "/{z}/{x}/{y}.pbf\n"
                            "    url_params: { key: global.sdk_mapzen_api_key }\n    max_zoom: 14\n"
                            "layers:\n  water: { data: { source: osm, layer: water }, draw: { polygons: { color: '#0000ff' } } }\n";
    return "file://" + scene.string();
  }
  // Loads the scene with the key and lets the view's tiles arrive.
  void showIsland(Tangram::Platform* platform, std::shared_ptr<Tangram::Platform> owner, const std::string& scene) {
    (void)platform;
    Map map(std::move(owner));
    map.resize(400, 300);
    map.loadSceneAsync(scene, false, {{"global.sdk_mapzen_api_key", kKey}});
    map.setPosition(10.05, 54.03);
    map.setZoom(float(kZoom) + 0.3f);
    EXPECT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  }
  // Writes the scene `text` beside the test's files and starts loading it, with its view.
  void startScene(Map& map, const std::string& text) {
    const fs::path scene = m_dir / "scene.yaml";
    std::ofstream(scene) << text;
    map.resize(400, 300);
    map.loadSceneAsync("file://" + scene.string(), true);
  }
  size_t cachedFiles() {
    size_t n = 0;
    if (!fs::exists(m_dir / "Kestrova")) return 0;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir / "Kestrova")) n += entry.is_regular_file() ? 1 : 0;
    return n;
  }

  fs::path m_dir;
  std::set<std::string> m_served;  // paths with a tile
  // How many of the server's requests asked for a tile it has.
  size_t servedRequests(const nTestMap::tTileServer& server) {
    std::set<std::string> asked;
    for (const auto& target : server.requests()) {
      const std::string path = target.substr(0, target.find('?'));
      if (m_served.count(path) != 0) asked.insert(path);
    }
    return asked.size();
  }
};

TEST_F(tTileSourceTest, KeyInTheUrlThenOfflineFromTheDiskCache) {
  std::string scene;
  {
    nTestMap::tTileServer server;
    fill(server);
    scene = writeScene(server.baseUrl());
    auto platform = std::make_shared<nTestMap::tUrlClientPlatform>();
    showIsland(platform.get(), platform, scene);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& target : requests) EXPECT_NE(target.find(std::string("?key=") + kKey), std::string::npos) << target;
    EXPECT_GT(servedRequests(server), 0u);
    EXPECT_EQ(cachedFiles(), servedRequests(server));
  }
  // The server is gone: what was seen comes from the cache, and nothing fails for it.
  nTestMap::clearLog();
  auto platform = std::make_shared<nTestMap::tUrlClientPlatform>();
  showIsland(platform.get(), platform, scene);
  const int x = tileX(10.05, kZoom), y = tileY(54.03, kZoom);
  EXPECT_EQ(nTestMap::countLogged("osm/" + std::to_string(kZoom) + "/" + std::to_string(x) + "/" + std::to_string(y) + " "), 0u);
  for (const auto& line : nTestMap::loggedLines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST_F(tTileSourceTest, HttpsNeedsATrustedCertificate) {
  nTestMap::tTestCa ca;
  ca.writeCertificate(m_dir / "ca.pem");
  const nTestMap::tIssuedCertificate certificate = ca.issueForLoopback();
  nTestMap::tTileServer server(nTestMap::tTileServer::tTls{certificate.certificatePem, certificate.keyPem});
  fill(server);
  const std::string scene = writeScene(server.baseUrl());

  auto untrusting = std::make_shared<nTestMap::tUrlClientPlatform>();
  showIsland(untrusting.get(), untrusting, scene);
  EXPECT_GT(nTestMap::countLogged("not loaded"), 0u);  // one line per tile, the reason in it
  EXPECT_EQ(nTestMap::countWarnings("not loaded: TLS certificate not trusted"), 1u);  // one warning for the source
  EXPECT_EQ(cachedFiles(), 0u);
  for (const auto& line : nTestMap::loggedLines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;

  nTestMap::clearLog();
  auto trusting = std::make_shared<nTestMap::tUrlClientPlatform>((m_dir / "ca.pem").string());
  showIsland(trusting.get(), trusting, scene);
  EXPECT_GT(cachedFiles(), 0u);
}

// The file is opened, and queried, off the GUI thread: update() keeps returning while the
// files run into their time limits, and each is refused with a warning that names it.
TEST_F(tTileSourceTest, HostileMBTilesFilesNeverHoldUpTheMap) {
  nTestMap::writeDatabase(m_dir / "endless.mbtiles", {nTestMap::kEmptyMetadataTable, nTestMap::kEndlessTilesView});
  nTestMap::writeDatabase(m_dir / "silent.mbtiles", {nTestMap::kZoomRangeTable, nTestMap::kSilentTilesView});
  Map map(std::make_shared<nTestMap::tTestPlatform>());
  startScene(map, "camera: { position: [10.05, 54.03], zoom: 9 }\n"
                  "sources:\n  endless: { mbtiles: endless.mbtiles }\n  silent: { mbtiles: silent.mbtiles }\n"
                  "layers:\n  water: { data: { source: silent, layer: water }, draw: { polygons: { color: blue } } }\n");
  EXPECT_TRUE(nTestMap::updateUntil(map, [] {
    return nTestMap::countWarnings("endless.mbtiles not opened") == 1 &&
           nTestMap::countWarnings("silent.mbtiles refused") == 1;
  }));
  EXPECT_FLOAT_EQ(map.getZoom(), 9.0f) << "the scene comes without the files";
}

// A file stuck opening (its journal a FIFO that no one writes to: SQLite waits in open())
// holds back its own source and nothing else: the scene with its view comes at once.
TEST_F(tTileSourceTest, AFileStuckOpeningHoldsBackOnlyItsOwnSource) {
  fs::copy_file(TRAVONEL_ISLAND_MBTILES, m_dir / "stuck.mbtiles");
  const fs::path journal = m_dir / "stuck.mbtiles-journal";
  ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
  Map map(std::make_shared<nTestMap::tTestPlatform>());
  startScene(map, "camera: { position: [10.05, 54.03], zoom: 9 }\nsources:\n  stuck: { mbtiles: stuck.mbtiles }\n"
                  "layers:\n  water: { data: { source: stuck, layer: water }, draw: { polygons: { color: blue } } }\n");
  // The loader reaches the journal (or refuses it: then nothing waits).
  ASSERT_TRUE(nTestMap::updateUntil(map, [] {
    return nTestMap::threadsWaitingOnAFifo() > 0 || nTestMap::countWarnings("stuck.mbtiles") > 0;
  }));
  EXPECT_TRUE(nTestMap::updateUntil(map, [&] { return map.getZoom() == 9.0f; })) << "the scene waits for the file";
  nTestMap::releaseFifo(journal.string());
  EXPECT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
}

// '#', '?', '%' and ':' in a folder's or an MBTiles file's name are the name's own.
TEST_F(tTileSourceTest, MBTilesPathsAreFileNames) {
  const fs::path folder = m_dir / "app#1?x=%20";
  fs::create_directories(folder / "maps");
  const std::pair<const char*, const char*> kSources[] = {
      {"hash", "map#1.mbtiles"}, {"query", "map?x=1.mbtiles"}, {"escape", "map%20a.mbtiles"}, {"colon", "a:b.mbtiles"}};
  std::string text = "camera: { position: [10.05, 54.03], zoom: 9 }\nsources:\n";
  for (const auto& [name, file] : kSources) {
    fs::copy_file(TRAVONEL_ISLAND_MBTILES, folder / "maps" / file);
    text += std::string("  ") + name + ": { mbtiles: 'maps/" + file + "' }\n";
  }
  std::ofstream(folder / "scene.yaml") << text;
  const std::string sceneUrl = "file://" + Tangram::Url::percentEncode((folder / "scene.yaml").string(), true);

  Tangram::tScene scene;
  std::string error;
  ASSERT_TRUE(Tangram::sceneRead(text, sceneUrl, {}, scene, error)) << error;
  ASSERT_EQ(scene.sources.size(), std::size(kSources));
  for (const auto& source : scene.sources) {
    const auto named = std::find_if(std::begin(kSources), std::end(kSources),
                                    [&](const auto& s) { return source.name == s.first; });
    ASSERT_NE(named, std::end(kSources)) << source.name;
    EXPECT_EQ(source.mbtiles, (folder / "maps" / named->second).string());
  }

  auto platform = std::make_shared<nTestMap::tTestPlatform>();
  Map map(platform);
  map.resize(400, 300);
  map.loadSceneAsync(sceneUrl, true);
  EXPECT_TRUE(nTestMap::updateUntil(map, [&] { return !map.update(0.0f); }));
  EXPECT_FLOAT_EQ(map.getZoom(), 9.0f);
  EXPECT_EQ(nTestMap::countWarnings(""), 0u);
}

}  // namespace
