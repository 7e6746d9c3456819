// The map renderer leaves out the parts of tiles that are out of view: the picture must be
// the one drawn from every tile whole, for straight, turned and tilted views.
#include <epoxy/gl.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <gtest/gtest.h>

#include "offscreen_gl.h"
#include "renderer.h"
#include "scene.h"
#include "tangram/mvt_writer.h"
#include "tangram/test_platform.h"
#include "tile_manager.h"

namespace {

constexpr int kWidth = 640, kHeight = 400;
constexpr int kTileExtent = 4096;

// Roads wandering across the tile and past its edges, buildings and lakes all over it.
std::string busyTile() {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> at(0, kTileExtent), step(-600, 600);
  std::vector<nTestMap::tFeatureSpec> roads, buildings, lakes;
  const char* classes[] = {"primary", "secondary", "minor"};
  for (int i = 0; i < 60; ++i) {
    std::vector<std::pair<int, int>> line{{at(random), at(random)}};
    for (int p = 0; p < 6; ++p) line.emplace_back(line.back().first + step(random), line.back().second + step(random));
    roads.push_back({2, {{"class", classes[i % 3]}}, {line}});
  }
  for (int i = 0; i < 200; ++i) {
    const int x = at(random), y = at(random);
    buildings.push_back({3, {}, {{{x, y}, {x + 60, y}, {x + 60, y + 40}, {x, y + 40}}}});
  }
  for (int i = 0; i < 20; ++i) {
    const int x = at(random), y = at(random);
    lakes.push_back({3, {{"class", "lake"}}, {{{x, y}, {x + 300, y + 20}, {x + 280, y + 260}, {x - 20, y + 240}}}});
  }
  std::string data;
  protozero::pbf_writer tile(data);
  nTestMap::writeLayer(tile, "transportation", roads);
  nTestMap::writeLayer(tile, "building", buildings);
  nTestMap::writeLayer(tile, "water", lakes);
  return data;
}

struct tView {
  const char* name;
  double zoom, rotation, tilt;
};
const tView kViews[] = {
    {"straight down, tile corners at the screen's edges", 14.6, 0.0, 0.0},
    {"turned", 13.4, 0.7, 0.0},
    {"turned and tilted", 13.8, 2.0, 0.9},
    {"coarse", 12.3, 0.0, 0.0},
};

TEST(MapRenderer, TilesOutOfViewLeftOutWithoutChangingAPixel) {
  tOffscreenGl gl(kWidth, kHeight);
  ASSERT_TRUE(gl.ok()) << gl.error();
  const std::string tile = busyTile();
  nTestMap::tTestPlatform platform;
  platform.serve([&](const std::string&) { return Tangram::UrlResponse{{tile.begin(), tile.end()}, nullptr}; });
  const std::string path = nTestMap::sourcePath("tangram/refill-zinc.yaml");
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto scene = std::make_shared<Tangram::tScene>();
  std::string error;
  ASSERT_TRUE(Tangram::sceneRead(text, "file://" + path, {{"sources.osm.url", "http://tiles.test/{z}/{x}/{y}.pbf"}},
                                 *scene, error))
      << error;
  Tangram::tTileManager tiles(platform);
  tiles.setScene(scene);
  Tangram::tRenderer renderer;
  renderer.setupGL();

  for (const tView& v : kViews) {
    SCOPED_TRACE(v.name);
    Tangram::View view(kWidth, kHeight);
    const glm::dvec2 centre = Tangram::MapProjection::LonLatToMeters({8.54, 47.37});
    view.setPosition(centre.x, centre.y);
    view.setZoom(v.zoom);
    view.setRoll(v.rotation);
    view.setPitch(v.tilt);
    ASSERT_TRUE(nTestMap::updateUntil(tiles, view));

    renderer.setCulling(false);
    renderer.render(view, *scene, tiles);
    const std::vector<tRgba> whole = gl.pixels();
    const Tangram::tRenderer::tStats all = renderer.lastFrame();
    renderer.setCulling(true);
    renderer.render(view, *scene, tiles);
    const std::vector<tRgba> culled = gl.pixels();
    const Tangram::tRenderer::tStats inView = renderer.lastFrame();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    size_t differing = 0, roads = 0;
    for (size_t i = 0; i < whole.size(); ++i) {
      const tRgba& a = whole[i];
      const tRgba& b = culled[i];
      differing += (a.r != b.r || a.g != b.g || a.b != b.b) ? 1 : 0;
      roads += (b.r >= 0xfc && b.g >= 0xfc && b.b >= 0xfc) ? 1 : 0;  // the white of minor and medium roads
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(roads, 0u);  // the tiles are drawn at all
    EXPECT_LT(inView.triangles, all.triangles);
    EXPECT_GT(inView.triangles, 0u);
  }
}

}  // namespace
