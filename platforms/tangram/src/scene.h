// The scene file: colours, the start view, the tile sources, the world base and the layer
// styles, read with yaml-cpp. Reading never throws: bad input gives false and a reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tangram/map.h"

namespace Tangram {

struct tColor {
  float r = 0, g = 0, b = 0, a = 1;
  uint32_t packed() const;  // RGBA bytes in memory order, for vertex attributes
};

// A value that follows the zoom: linear between stops, held beyond the ends.
struct tZoomStops {
  std::vector<std::pair<float, float>> stops;
  float at(float zoom) const;
};

struct tFilter {
  // Every key must hold one of its values (compared as text); empty: everything passes.
  std::map<std::string, std::vector<std::string>> anyOf;
  float minZoom = 0.0f;
  float maxZoom = 1e9f;
};

struct tLayerStyle {
  std::string name;
  std::string source;
  std::string layer;  // the tile layer's name
  tFilter filter;
  bool polygons = false;
  tColor fill;
  int polygonOrder = 0;
  bool lines = false;
  tColor stroke;
  tZoomStops width;  // pixels
  int lineOrder = 0;
};

struct tSourceDef {
  std::string name;
  std::string url;      // a {z}/{x}/{y} template with its parameters appended
  std::string mbtiles;  // a local file, tried before the URL; opened by the scene loader
  int minZoom = 0;
  int maxZoom = 14;
};

struct tWorldStyle {
  std::string dataDir;  // holds countries-10m.json.gz and countries-50m.json.gz
  tColor land;
  tColor border;
  tZoomStops borderWidth;
  tColor graticule;
  tZoomStops graticuleWidth;
};

struct tScene {
  tColor background;
  bool hasPosition = false;
  double longitude = 0.0;
  double latitude = 0.0;
  float zoom = 2.0f;
  std::vector<tSourceDef> sources;
  std::vector<tLayerStyle> layers;
  tWorldStyle world;
};

// What the map shows before a scene is read or when none can be.
std::shared_ptr<const tScene> sceneDefault();

// `sceneUrl` resolves the relative paths in the scene (world data, MBTiles files).
bool sceneRead(const std::string& text, const std::string& sceneUrl,
               const std::vector<SceneUpdate>& updates, tScene& scene, std::string& error);

bool sceneParseColor(const std::string& text, tColor& color);

}  // namespace Tangram
