// Land and sea where they are, drawn by the map renderer on a real GL context: the world
// base at zooms 1 to 7 over the far north, where Natural Earth's polygons cross the 180th
// meridian, and an offline map's large lake over it. Known places show their colour, and no
// straight land/sea edge runs along a parallel or a meridian across a good part of the picture.
#include <epoxy/gl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "offscreen_gl.h"
#include "scene.h"
#include "tangram/map.h"
#include "tangram/test_platform.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;  // small: the software rasteriser shades every pixel
constexpr int kProbeHalfPx = 2;             // a 5×5 patch, as a graticule or border line may cross a place
constexpr int kColourTolerance = 3;
constexpr double kEdgeSidePx = 1.5;  // an edge lies between points this far either side of a line
// Real coasts run straight along a parallel or a meridian for far less than this part of the
// frame; a polygon drawn wrong does so across all of it.
constexpr double kMaxStraightEdgeOfFrame = 0.25;
constexpr double kStepPx = 20.0;  // how far apart two points are taken to find east and north on screen

enum class tKind { kOther, kLand, kSea };

std::ostream& operator<<(std::ostream& os, tKind kind) {
  return os << (kind == tKind::kLand ? "land" : kind == tKind::kSea ? "sea" : "neither");
}

struct tPlace {
  const char* name;
  double lng, lat;
  tKind kind;
};

struct tView {
  const char* name;
  double lng, lat;
  float zoom;
  float rotation = 0.0f, tilt = 0.0f;
  float panX = 0.0f, panY = 0.0f;  // a drag after the view is set, in pixels
};

struct tPalette {
  std::vector<tRgba> land, sea;
};

tRgba bytes(const Tangram::tColor& c) {
  const auto b = [](float v) { return uint8_t(std::lround(v * 255.0f)); };
  return {b(c.r), b(c.g), b(c.b), 255};
}

bool same(const tRgba& a, const tRgba& b) {
  return std::abs(a.r - b.r) <= kColourTolerance && std::abs(a.g - b.g) <= kColourTolerance &&
         std::abs(a.b - b.b) <= kColourTolerance;
}

struct tPicture {
  std::vector<tKind> kinds;
  int width = 0, height = 0;
  tKind at(const glm::dvec2& p) const {
    const int x = int(std::lround(p.x)), y = int(std::lround(p.y));
    if (x < 0 || y < 0 || x >= width || y >= height) return tKind::kOther;
    return kinds[size_t(y) * size_t(width) + size_t(x)];
  }
};

// The longest stretch along `along` (unit, pixels) over which a straight line has land on one
// side and sea on the other.
double longestStraightEdge(const tPicture& picture, const glm::dvec2& along) {
  const glm::dvec2 across(-along.y, along.x);
  const glm::dvec2 centre(picture.width / 2.0, picture.height / 2.0);
  const double reach = std::hypot(picture.width, picture.height) / 2.0 + 1.0;
  double longest = 0.0;
  for (double offset = -reach; offset <= reach; offset += 1.0) {
    double run = 0.0;
    for (double t = -reach; t <= reach; t += 1.0) {
      const glm::dvec2 p = centre + across * offset + along * t;
      const tKind a = picture.at(p - across * kEdgeSidePx), b = picture.at(p + across * kEdgeSidePx);
      const bool edge = (a == tKind::kLand && b == tKind::kSea) || (a == tKind::kSea && b == tKind::kLand);
      run = edge ? run + 1.0 : 0.0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

// A map on an offscreen context showing the shipped scene with these changes.
class tLandSeaTest : public ::testing::Test {
 protected:
  void show(const std::vector<Tangram::SceneUpdate>& updates) {
    m_gl = std::make_unique<tOffscreenGl>(kWidth, kHeight);
    ASSERT_TRUE(m_gl->ok()) << m_gl->error();
    const std::string path = nTestMap::sourcePath("tangram/refill-zinc.yaml");
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    ASSERT_TRUE(Tangram::sceneRead(text, "file://" + path, updates, m_scene, error)) << error;
    m_palette.land = {bytes(m_scene.world.land)};
    m_palette.sea = {bytes(m_scene.background)};
    for (const auto& layer : m_scene.layers) {
      if (layer.layer == "water" && layer.polygons) m_palette.sea.push_back(bytes(layer.fill));
    }
    m_map = std::make_unique<Tangram::Map>(m_platform);
    m_map->loadSceneAsync("file://" + path, false, updates);
    m_map->setupGL();
    m_map->resize(kWidth, kHeight);
  }

  tKind kindOf(const tRgba& p) const {
    for (const tRgba& c : m_palette.land) {
      if (same(p, c)) return tKind::kLand;
    }
    for (const tRgba& c : m_palette.sea) {
      if (same(p, c)) return tKind::kSea;
    }
    return tKind::kOther;
  }

  // Sets the view, waits until everything in it is loaded and drawn, and reads it back.
  tPicture draw(const tView& v) {
    Tangram::Map& map = *m_map;
    map.setPosition(v.lng, v.lat);
    map.setZoom(v.zoom);
    map.setRotation(v.rotation);
    map.setTilt(v.tilt);
    if (v.panX != 0.0f || v.panY != 0.0f) {
      map.handlePanGesture(kWidth / 2.0f, kHeight / 2.0f, kWidth / 2.0f + v.panX, kHeight / 2.0f + v.panY);
    }
    EXPECT_TRUE(nTestMap::updateUntil(map, [&] {
      map.render();
      return !map.update(0.0f);
    }));
    map.render();
    glFinish();
    if (const char* folder = std::getenv("TRAVONEL_TEST_PICTURES")) {
      m_gl->savePpm(std::string(folder) + "/" + v.name + " z" + std::to_string(v.zoom) + ".ppm");
    }
    tPicture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    for (const tRgba& p : m_gl->pixels()) picture.kinds.push_back(kindOf(p));
    return picture;
  }

  // What the picture shows around the place, if it is in view: the more common of land and
  // sea in a small patch.
  bool probe(const tPicture& picture, const tPlace& place, tKind& seen) {
    for (const double copy : {0.0, -360.0, 360.0}) {  // the view may look across the 180th meridian
      double x = 0, y = 0;
      if (!m_map->lngLatToScreenPosition(place.lng + copy, place.lat, &x, &y)) continue;
      if (x < kProbeHalfPx || y < kProbeHalfPx || x >= kWidth - kProbeHalfPx - 1 || y >= kHeight - kProbeHalfPx - 1) continue;
      int land = 0, sea = 0;
      for (int dy = -kProbeHalfPx; dy <= kProbeHalfPx; ++dy) {
        for (int dx = -kProbeHalfPx; dx <= kProbeHalfPx; ++dx) {
          const tKind k = picture.at({x + dx, y + dy});
          land += k == tKind::kLand ? 1 : 0;
          sea += k == tKind::kSea ? 1 : 0;
        }
      }
      seen = land > sea ? tKind::kLand : sea > land ? tKind::kSea : tKind::kOther;
      return true;
    }
    return false;
  }

  // East and north on screen at the view's centre, where parallels and meridians run.
  std::vector<glm::dvec2> mapAxes(double lng, double lat) {
    const double stepDeg = kStepPx * 360.0 / (256.0 * std::exp2(m_map->getZoom()));
    std::vector<glm::dvec2> axes;
    for (const glm::dvec2 step : {glm::dvec2(stepDeg, 0.0), glm::dvec2(0.0, stepDeg * std::cos(lat * M_PI / 180.0))}) {
      glm::dvec2 a, b;
      m_map->lngLatToScreenPosition(lng - step.x, lat - step.y, &a.x, &a.y);
      m_map->lngLatToScreenPosition(lng + step.x, lat + step.y, &b.x, &b.y);
      axes.push_back(glm::normalize(b - a));
    }
    return axes;
  }

  // Draws each view and checks the places in it and its straight edges; returns the places seen.
  std::set<std::string> check(const std::vector<tView>& views, const std::vector<tPlace>& places) {
    std::set<std::string> seenPlaces;
    for (const tView& v : views) {
      SCOPED_TRACE(std::string(v.name) + " at zoom " + std::to_string(v.zoom));
      const tPicture picture = draw(v);
      for (const tPlace& place : places) {
        tKind seen = tKind::kOther;
        if (!probe(picture, place, seen)) continue;
        seenPlaces.insert(place.name);
        EXPECT_EQ(seen, place.kind) << place.name;
      }
      double lng = 0, lat = 0;
      m_map->getPosition(lng, lat);
      const std::vector<glm::dvec2> axes = mapAxes(lng, lat);
      for (size_t i = 0; i < axes.size(); ++i) {
        const glm::dvec2& along = axes[i];
        const double frame = std::fabs(along.x) * kWidth + std::fabs(along.y) * kHeight;
        EXPECT_LE(longestStraightEdge(picture, along), frame * kMaxStraightEdgeOfFrame)
            << "a straight land/sea edge along the " << (i == 0 ? "parallel" : "meridian");
      }
    }
    return seenPlaces;
  }

  std::unique_ptr<tOffscreenGl> m_gl;  // made before the map, destroyed after it
  std::shared_ptr<nTestMap::tTestPlatform> m_platform = std::make_shared<nTestMap::tTestPlatform>();
  Tangram::tScene m_scene;
  tPalette m_palette;
  std::unique_ptr<Tangram::Map> m_map;
};

const std::vector<tPlace> kNorthernPlaces = {
    {"Kola", 33.1, 68.9, tKind::kLand},
    {"Arkhangelsk", 40.5, 64.5, tKind::kLand},
    {"central Finland", 26.0, 63.0, tKind::kLand},
    {"inland Greenland", -40.0, 72.0, tKind::kLand},
    {"Yakutsk", 129.7, 62.0, tKind::kLand},
    {"Fairbanks", -147.7, 64.8, tKind::kLand},
    {"northern Quebec", -72.0, 56.0, tKind::kLand},
    {"Iceland", -18.5, 64.9, tKind::kLand},
    {"Norwegian Sea", 3.0, 68.0, tKind::kSea},
    {"Barents Sea", 38.0, 73.0, tKind::kSea},
    {"Labrador Sea", -55.0, 58.0, tKind::kSea},
    {"Hudson Bay", -85.0, 60.0, tKind::kSea},
    {"Sea of Okhotsk", 150.0, 55.0, tKind::kSea},
    {"Denmark Strait", -27.0, 66.0, tKind::kSea},
    {"Chukotka west of the 180th meridian", 179.5, 67.0, tKind::kLand},
    {"Chukotka east of the 180th meridian", -179.5, 67.0, tKind::kLand},
};

TEST_F(tLandSeaTest, WorldBaseInTheFarNorth) {
  show({});
  struct tCentre {
    const char* name;
    double lng, lat;
  };
  const tCentre kCentres[] = {
      {"the start view", m_scene.longitude, m_scene.latitude},
      {"the Norwegian Sea", 0.0, 68.0},
      {"Finland and Kola", 30.0, 65.0},
      {"the Taymyr", 90.0, 70.0},
      {"Alaska and Chukotka", -150.0, 65.0},
      {"Greenland", -45.0, 72.0},
      {"Chukotka on the 180th meridian", 180.0, 67.5},
  };
  ASSERT_TRUE(m_scene.hasPosition);
  std::vector<tView> views;
  for (const tCentre& c : kCentres) {
    for (int zoom = 1; zoom <= 7; ++zoom) views.push_back({c.name, c.lng, c.lat, float(zoom)});
  }
  const tView kMoved[] = {
      {"the start view dragged south", m_scene.longitude, m_scene.latitude, m_scene.zoom, 0.0f, 0.0f, 0.0f, 150.0f},
      {"Kola dragged east", 33.0, 69.0, 6.3f, 0.0f, 0.0f, 140.0f, 0.0f},
      {"Finland tilted", 26.0, 63.0, 5.5f, 0.0f, 0.9f},
      {"the Norwegian Sea turned", 3.0, 68.0, 4.5f, 0.7f},
      {"the 180th meridian turned and tilted", 180.0, 66.0, 3.3f, 2.0f, 0.8f},
      {"Hudson Bay turned and tilted", -80.0, 60.0, 4.2f, -0.5f, 1.0f},
      {"Greenland turned at the coarse scale's last zoom", -40.0, 70.0, 4.9f, 1.2f},
  };
  views.insert(views.end(), std::begin(kMoved), std::end(kMoved));
  const std::set<std::string> seen = check(views, kNorthernPlaces);
  for (const tPlace& place : kNorthernPlaces) EXPECT_TRUE(seen.count(place.name)) << place.name << " never in view";
}

// A lake of a hand-made Lapland extract, made into tiles with tilemaker, over the world base.
TEST_F(tLandSeaTest, OfflineMapLakeOverTheWorldBase) {
  show({{"sources.osm.mbtiles", TRAVONEL_LAKELAND_MBTILES}});
  const std::vector<tPlace> kPlaces = {
      {"the lake's middle", 26.8, 66.85, tKind::kSea},
      {"the lake's east", 27.35, 66.85, tKind::kSea},
      {"the lake's south", 26.8, 66.75, tKind::kSea},
      {"the western island", 26.45, 66.84, tKind::kLand},
      {"the eastern island", 27.15, 66.92, tKind::kLand},
      {"north of the lake", 26.8, 67.3, tKind::kLand},
      {"west of the lake", 25.6, 66.85, tKind::kLand},
      {"south of the lake", 26.8, 66.4, tKind::kLand},
  };
  const std::vector<tView> kViews = {
      {"the lake and its shores", 26.8, 66.85, 6.6f},
      {"the whole lake", 26.8, 66.85, 7.4f},
      {"the lake", 26.8, 66.85, 9.0f},
      {"the western shore", 26.0, 66.85, 10.5f},
      {"all water, a tile inside the lake", 26.8, 66.75, 12.2f},
      {"the lake turned and tilted", 26.8, 66.9, 9.2f, 0.6f, 0.8f},
      {"the lake dragged", 26.8, 66.85, 8.3f, 0.0f, 0.0f, -120.0f, 70.0f},
  };
  const std::set<std::string> seen = check(kViews, kPlaces);
  for (const tPlace& place : kPlaces) EXPECT_TRUE(seen.count(place.name)) << place.name << " never in view";
}

}  // namespace
