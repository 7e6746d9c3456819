// The map's hot paths: one frame of a full screen of prepared z12-z14 tiles on Mesa's
// software rasteriser, and decoding plus tessellating one dense tile on one core.
#include <epoxy/gl.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "mvt.h"
#include "offscreen_gl.h"
#include "scene.h"
#include "tangram/map.h"
#include "tangram/mvt_writer.h"
#include "tangram/test_platform.h"
#include "tile_builder.h"

namespace {

constexpr int kFrameWidth = 1280, kFrameHeight = 800;
constexpr int kDenseFeatures = 5500;   // a city centre at zoom 14
constexpr int kTypicalFeatures = 1100;  // a town and its fields: most tiles of a view

double cpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Tangram::tScene shippedScene() {
  std::ifstream in(nTestMap::sourcePath("tangram/refill-zinc.yaml"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Tangram::tScene scene;
  std::string error;
  Tangram::sceneRead(text, "file://" + nTestMap::sourcePath("tangram/refill-zinc.yaml"), {}, scene, error);
  return scene;
}

void BM_TilePrepare(benchmark::State& state) {
  const std::string data = nTestMap::townTile(1, kDenseFeatures);
  const Tangram::tScene scene = shippedScene();
  Tangram::tTessellator tessellator;
  size_t features = 0;
  for (auto _ : state) {
    Tangram::tMvtTile tile;
    std::string error;
    Tangram::mvtDecode(data.data(), data.size(), tile, error,
                       [&](const std::string& layer) { return Tangram::tileLayerWanted(scene, "osm", layer); });
    Tangram::tTileMesh mesh;
    Tangram::tileBuild(tile, scene, "osm", 14, tessellator, mesh);
    benchmark::DoNotOptimize(mesh.vertices.data());
    features = 0;
    for (const auto& layer : tile.layers) features += layer.features.size();
  }
  state.counters["features"] = double(features);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TilePrepare)->Unit(benchmark::kMillisecond);

void BM_MapFrameTiles(benchmark::State& state) {
  tOffscreenGl gl(kFrameWidth, kFrameHeight);
  if (!gl.ok()) {
    state.SkipWithError(gl.error().c_str());
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("map_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CACHE_HOME", dir.c_str(), 1);  // tiles fetched here stay out of the user's cache
  std::filesystem::copy_file(nTestMap::sourcePath("tangram/refill-zinc.yaml"), dir / "scene.yaml");
  std::filesystem::create_directory_symlink(nTestMap::sourcePath("tangram/world"), dir / "world");

  auto platform = std::make_shared<nTestMap::tTestPlatform>();
  std::vector<std::string> tiles;
  for (uint32_t i = 0; i < 8; ++i) tiles.push_back(nTestMap::townTile(i, kTypicalFeatures));
  platform->serve([&tiles](const std::string& url) {
    Tangram::UrlResponse response;
    const std::string& tile = tiles[std::hash<std::string>()(url) % tiles.size()];
    response.content.assign(tile.begin(), tile.end());
    return response;
  });
  Tangram::Map map(platform);
  map.loadSceneAsync("file://" + (dir / "scene.yaml").string(), false,
                     {{"sources.osm.url", "http://bench.invalid/{z}/{x}/{y}.pbf"}});
  map.setupGL();
  map.resize(kFrameWidth, kFrameHeight);
  map.setPosition(8.54, 47.37);
  map.setZoom(float(state.range(0)) + 0.5f);
  // Prepared: every tile of the view decoded, built and on the GPU.
  nTestMap::updateUntil(map, [&] {
    map.render();
    return !map.update(0.0f);
  });
  map.render();
  glFinish();
  const double processBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID), threadBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID);
  for (auto _ : state) {
    map.update(0.0f);
    map.render();
    glFinish();
  }
  // What a frame costs whatever else the machine does: every thread's CPU time (the software
  // rasteriser's too), and the drawing thread's alone (vertex work and binning on llvmpipe).
  const double frames = double(state.iterations());
  state.counters["cpu_ms_per_frame"] = (cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore) / frames;
  state.counters["gl_thread_ms_per_frame"] = (cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadBefore) / frames;
  state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MapFrameTiles)->Arg(12)->Arg(13)->Arg(14)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
