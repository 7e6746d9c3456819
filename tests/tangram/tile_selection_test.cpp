// Which tiles a view needs: the viewport covered at the view's zoom, coarser far out when
// tilted, bounded in number, world copies across the 180th meridian.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tile_selection.h"

using namespace Tangram;

namespace {

View makeView(double lng, double lat, double zoom, double tilt, double rotation = 0.0) {
  View view(1280, 800);
  const glm::dvec2 m = MapProjection::LonLatToMeters({lng, lat});
  view.setPosition(m.x, m.y);
  view.setZoom(zoom);
  view.setPitch(tilt);
  view.setRoll(rotation);
  return view;
}

// Every sampled screen point's ground lies in a selected tile.
void expectCovered(const View& view, const std::vector<tTileId>& tiles) {
  const glm::dvec3 centre = view.getPosition();
  for (int sy = 0; sy <= 8; ++sy) {
    for (int sx = 0; sx <= 8; ++sx) {
      double gx = 0, gy = 0;
      if (!view.screenToGroundPlane(view.getWidth() * sx / 8.0, view.getHeight() * sy / 8.0, gx, gy)) continue;
      // Past the far plane nothing is drawn, so nothing need be covered.
      const glm::dvec4 clip = view.getViewProjectionMatrixD() * glm::dvec4(gx, gy, 0.0, 1.0);
      if (clip.z / clip.w > 1.0) continue;
      const glm::dvec2 p(centre.x + gx, centre.y + gy);
      const bool covered = std::any_of(tiles.begin(), tiles.end(), [&](const tTileId& t) {
        const glm::dvec2 o = t.origin();
        const double s = t.sizeMeters();
        return p.x >= o.x - 1e-6 && p.x <= o.x + s + 1e-6 && p.y >= o.y - 1e-6 && p.y <= o.y + s + 1e-6;
      });
      EXPECT_TRUE(covered) << "screen " << sx << "/8, " << sy << "/8";
    }
  }
}

TEST(TileSelection, StraightDownEverythingAtTheViewsZoom) {
  const View view = makeView(10.0, 47.0, 12.6, 0.0);
  const auto tiles = tileSelect(view, 0, 14);
  ASSERT_FALSE(tiles.empty());
  for (const auto& t : tiles) EXPECT_EQ(t.z, 12);
  EXPECT_LE(tiles.size(), 60u);  // about (1280 / 256 / 2^0.6 + 1) x (800 / 256 / 2^0.6 + 1) and their neighbours
  expectCovered(view, tiles);
  std::set<tTileId> unique(tiles.begin(), tiles.end());
  EXPECT_EQ(unique.size(), tiles.size());
}

TEST(TileSelection, TiltedFarTilesAreCoarser) {
  for (double rotation : {0.0, 1.2}) {
    SCOPED_TRACE(rotation);
    const View view = makeView(10.0, 47.0, 13.0, 1.3613568165555772, rotation);
    const auto tiles = tileSelect(view, 0, 14);
    const auto [lo, hi] = std::minmax_element(tiles.begin(), tiles.end(),
                                              [](const tTileId& a, const tTileId& b) { return a.z < b.z; });
    EXPECT_EQ(hi->z, 13);  // near the camera: the view's zoom
    EXPECT_LT(lo->z, 11);  // towards the horizon: much coarser
    EXPECT_LE(tiles.size(), kMaxTilesPerSource);
    expectCovered(view, tiles);
  }
}

TEST(TileSelection, SourceZoomRange) {
  const View view = makeView(10.0, 47.0, 16.2, 0.0);
  const auto overzoomed = tileSelect(view, 0, 14);
  for (const auto& t : overzoomed) EXPECT_EQ(t.z, 14);  // past the source's zooms its last tiles stretch
  expectCovered(view, overzoomed);
  EXPECT_TRUE(tileSelect(makeView(10.0, 47.0, 3.0, 0.0), 5, 14).empty());
}

TEST(TileSelection, AcrossTheAntimeridian) {
  const View view = makeView(179.9, 0.0, 6.0, 0.0);
  const auto tiles = tileSelect(view, 0, 14);
  EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const tTileId& t) { return t.wrap == 1 && t.x == 0; }));
  EXPECT_TRUE(std::any_of(tiles.begin(), tiles.end(), [](const tTileId& t) { return t.wrap == 0 && t.x == 63; }));
  expectCovered(view, tiles);
}

// Boxes on the ground in pixels about the centre of a 1280 x 800 view; turned a quarter, the
// view's long side runs north-south.
TEST(TileSelection, BoxVisibility) {
  struct Case {
    const char* name;
    double rotation;
    glm::dvec2 lo, hi;
    tVisibility expected;
  };
  const double kQuarter = 1.5707963267948966;
  const Case kCases[] = {
      {"about the centre", 0.0, {-100, -100}, {100, 100}, tVisibility::inside},
      {"past the right edge", 0.0, {700, -10}, {800, 10}, tVisibility::outside},
      {"across the right edge", 0.0, {600, -10}, {700, 10}, tVisibility::partly},
      {"above the top edge", 0.0, {-10, 450}, {10, 500}, tVisibility::outside},
      {"around the whole view", 0.0, {-1000, -1000}, {1000, 1000}, tVisibility::partly},
      {"turned: east of the short side", kQuarter, {450, -10}, {500, 10}, tVisibility::outside},
      {"turned: north within the long side", kQuarter, {-10, 450}, {10, 500}, tVisibility::inside},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const View view = makeView(10.0, 47.0, 14.0, 0.0, c.rotation);
    const double m = view.metersPerPixel();
    EXPECT_EQ(tileBoxVisibility(view.getViewProjectionMatrixD(), c.lo * m, c.hi * m), c.expected);
  }
}

}  // namespace
