#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <yaml-cpp/yaml.h>

namespace Tangram {

namespace {

constexpr size_t kMaxUpdatePathParts = 16;  // deeper than any scene's structure
constexpr int kMaxSourceZoom = 22;          // tile rows and columns still fit an int
constexpr size_t kMaxLayers = 256;          // far beyond a useful style, bounds the work per tile
constexpr double kMaxOrder = 1e6;           // far beyond any style's layering; keeps int maths safe
// YAML aliases let a few bytes name one list from every filter; a real style lists a few
// hundred values in all.
constexpr size_t kMaxFilterValues = 65536;

// A number as an int within [lo, hi]: clamped while it is a double, since a double past
// int's range has no int value.
int clampedInt(double value, double lo, double hi) { return int(std::clamp(value, lo, hi)); }

// A map's member, or an invalid node for anything else: safe to chain.
YAML::Node at(const YAML::Node& node, const std::string& key) {
  return node && node.IsMap() ? node[key] : YAML::Node(YAML::NodeType::Undefined);
}

std::string scalar(const YAML::Node& node, const std::string& fallback = "") {
  return node && node.IsScalar() ? node.Scalar() : fallback;
}

bool number(const YAML::Node& node, double& out) {
  if (!node || !node.IsScalar()) return false;
  std::string text = node.Scalar();
  if (text.size() > 2 && text.compare(text.size() - 2, 2, "px") == 0) text.resize(text.size() - 2);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool readColor(const YAML::Node& node, tColor& color) {
  if (!node) return false;
  if (node.IsScalar()) return sceneParseColor(node.Scalar(), color);
  if (!node.IsSequence() || (node.size() != 3 && node.size() != 4)) return false;
  double c[4] = {0, 0, 0, 1};
  for (size_t i = 0; i < node.size(); ++i) {
    if (!number(node[i], c[i])) return false;
  }
  color = {float(std::clamp(c[0], 0.0, 1.0)), float(std::clamp(c[1], 0.0, 1.0)),
           float(std::clamp(c[2], 0.0, 1.0)), float(std::clamp(c[3], 0.0, 1.0))};
  return true;
}

// A width: "2px", 2, or [[zoom, width], ...].
bool readStops(const YAML::Node& node, tZoomStops& stops) {
  stops.stops.clear();
  double value = 0;
  if (number(node, value)) {
    stops.stops.emplace_back(0.0f, float(value));
    return true;
  }
  if (!node || !node.IsSequence()) return false;
  for (const auto& stop : node) {
    double z = 0, w = 0;
    if (!stop.IsSequence() || stop.size() != 2 || !number(stop[0], z) || !number(stop[1], w)) return false;
    stops.stops.emplace_back(float(z), float(w));
  }
  std::sort(stops.stops.begin(), stops.stops.end());
  return !stops.stops.empty();
}

std::string resolveGlobal(const YAML::Node& root, const std::string& value) {
  static const std::string kPrefix = "global.";
  if (value.compare(0, kPrefix.size(), kPrefix) != 0) return value;
  return scalar(at(at(root, "global"), value.substr(kPrefix.size())));
}

// A relative path against the scene's folder; absolute paths and empty text stay. The path is
// a file name, not a URL: '#', '?' and '%' in it are its own.
std::string resolvePath(const std::string& sceneUrl, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  const Url resolved = Url::resolve(Url(sceneUrl), Url(Url::percentEncode(path, true)));
  return resolved.hasFileScheme() ? resolved.path() : resolved.string();
}

// Recursion, because assigning a node to a node changes the document instead of rebinding.
void setPath(YAML::Node node, const std::vector<std::string>& parts, size_t at, const std::string& value) {
  if (at + 1 == parts.size()) {
    node[parts[at]] = value;
    return;
  }
  if (!node[parts[at]].IsMap()) node[parts[at]] = YAML::Node(YAML::NodeType::Map);
  setPath(node[parts[at]], parts, at + 1, value);
}

void applyUpdate(YAML::Node root, const SceneUpdate& update) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= update.path.size() && parts.size() < kMaxUpdatePathParts) {
    const size_t dot = update.path.find('.', start);
    parts.push_back(update.path.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  setPath(root, parts, 0, update.value);
}

// `values` counts the values every filter read so far holds; false once that passes the limit.
bool readFilter(const YAML::Node& node, tFilter& filter, size_t& values) {
  if (!node || !node.IsMap()) return true;
  for (const auto& entry : node) {
    const std::string key = scalar(entry.first);
    if (key == "$zoom") {
      double z = 0;
      if (number(at(entry.second, "min"), z)) filter.minZoom = float(z);
      if (number(at(entry.second, "max"), z)) filter.maxZoom = float(z);
      continue;
    }
    // Counted before they are copied: an aliased list is one node however often it is named.
    values += entry.second.IsSequence() ? entry.second.size() : 1;
    if (values > kMaxFilterValues) return false;
    std::vector<std::string>& accepted = filter.anyOf[key];
    if (entry.second.IsSequence()) {
      for (const auto& v : entry.second) accepted.push_back(scalar(v));
    } else {
      accepted.push_back(scalar(entry.second));
    }
  }
  return true;
}

bool readScene(const YAML::Node& root, const std::string& sceneUrl, tScene& scene, std::string& error) {
  if (!root.IsMap()) {
    error = "the scene is not a YAML map";
    return false;
  }
  readColor(at(at(at(root, "scene"), "background"), "color"), scene.background);

  const YAML::Node camera = at(root, "camera");
  if (camera && camera.IsMap()) {
    const YAML::Node position = at(camera, "position");
    double lng = 0, lat = 0, zoom = 0;
    if (position && position.IsSequence() && position.size() >= 2 && number(position[0], lng) &&
        number(position[1], lat)) {
      scene.hasPosition = true;
      scene.longitude = std::clamp(lng, -180.0, 180.0);
      scene.latitude = std::clamp(lat, -90.0, 90.0);
    }
    if (number(at(camera, "zoom"), zoom)) scene.zoom = float(std::clamp(zoom, 0.0, 20.0));
  }

  const YAML::Node world = at(root, "world");
  if (world && world.IsMap()) {
    scene.world.dataDir = resolvePath(sceneUrl, scalar(at(world, "data")));
    readColor(at(world, "land"), scene.world.land);
    readColor(at(at(world, "borders"), "color"), scene.world.border);
    readStops(at(at(world, "borders"), "width"), scene.world.borderWidth);
    readColor(at(at(world, "graticule"), "color"), scene.world.graticule);
    readStops(at(at(world, "graticule"), "width"), scene.world.graticuleWidth);
  }

  const YAML::Node sources = at(root, "sources");
  if (sources && sources.IsMap()) {
    for (const auto& entry : sources) {
      tSourceDef source;
      source.name = scalar(entry.first);
      const YAML::Node def = entry.second;
      if (!def.IsMap()) continue;
      source.url = resolveGlobal(root, scalar(at(def, "url")));
      const YAML::Node params = at(def, "url_params");
      if (!source.url.empty() && params && params.IsMap()) {
        for (const auto& param : params) {
          source.url += source.url.find('?') == std::string::npos ? '?' : '&';
          source.url += Url::percentEncode(scalar(param.first)) + "=" +
                        Url::percentEncode(resolveGlobal(root, scalar(param.second)));
        }
      }
      source.mbtiles = resolvePath(sceneUrl, resolveGlobal(root, scalar(at(def, "mbtiles"))));
      double z = 0;
      if (number(at(def, "min_zoom"), z)) source.minZoom = clampedInt(z, 0, kMaxSourceZoom);
      if (number(at(def, "max_zoom"), z)) source.maxZoom = clampedInt(z, 0, kMaxSourceZoom);
      source.maxZoom = std::max(source.maxZoom, source.minZoom);
      scene.sources.push_back(source);
    }
  }

  const YAML::Node layers = at(root, "layers");
  size_t filterValues = 0;
  if (layers && layers.IsMap()) {
    for (const auto& entry : layers) {
      if (scene.layers.size() >= kMaxLayers) break;
      const YAML::Node def = entry.second;
      if (!def.IsMap()) continue;
      tLayerStyle style;
      style.name = scalar(entry.first);
      style.source = scalar(at(at(def, "data"), "source"));
      style.layer = scalar(at(at(def, "data"), "layer"), style.name);
      if (!readFilter(at(def, "filter"), style.filter, filterValues)) {
        error = "the layers' filters list more than " + std::to_string(kMaxFilterValues) + " values";
        return false;
      }
      double order = 0;
      const YAML::Node polygons = at(at(def, "draw"), "polygons");
      if (polygons && polygons.IsMap() && readColor(at(polygons, "color"), style.fill)) {
        style.polygons = true;
        if (number(at(polygons, "order"), order)) style.polygonOrder = clampedInt(order, -kMaxOrder, kMaxOrder);
      }
      const YAML::Node lines = at(at(def, "draw"), "lines");
      if (lines && lines.IsMap() && readColor(at(lines, "color"), style.stroke) && readStops(at(lines, "width"), style.width)) {
        style.lines = true;
        if (number(at(lines, "order"), order)) style.lineOrder = clampedInt(order, -kMaxOrder, kMaxOrder);
      }
      if (style.polygons || style.lines) scene.layers.push_back(style);
    }
  }
  return true;
}

}  // namespace

uint32_t tColor::packed() const {
  auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}

float tZoomStops::at(float zoom) const {
  if (stops.empty()) return 0.0f;
  if (zoom <= stops.front().first) return stops.front().second;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (zoom <= stops[i].first) {
      const auto& a = stops[i - 1];
      const auto& b = stops[i];
      const float span = b.first - a.first;
      return span > 0 ? a.second + (b.second - a.second) * (zoom - a.first) / span : b.second;
    }
  }
  return stops.back().second;
}

bool sceneParseColor(const std::string& text, tColor& color) {
  if (text.empty() || text[0] != '#') return false;
  const std::string hex = text.substr(1);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  auto channel = [&](size_t at, size_t width) {
    const int v = std::stoi(hex.substr(at, width), nullptr, 16);
    return width == 1 ? float(v * 17) / 255.0f : float(v) / 255.0f;
  };
  switch (hex.size()) {
    case 3:
      color = {channel(0, 1), channel(1, 1), channel(2, 1), 1.0f};
      return true;
    case 6:
      color = {channel(0, 2), channel(2, 2), channel(4, 2), 1.0f};
      return true;
    case 8:
      color = {channel(0, 2), channel(2, 2), channel(4, 2), channel(6, 2)};
      return true;
    default:
      return false;
  }
}

std::shared_ptr<const tScene> sceneDefault() {
  auto scene = std::make_shared<tScene>();
  scene->background = {0.72f, 0.81f, 0.88f, 1.0f};
  scene->world.land = {0.95f, 0.94f, 0.91f, 1.0f};
  return scene;
}

bool sceneRead(const std::string& text, const std::string& sceneUrl,
               const std::vector<SceneUpdate>& updates, tScene& scene, std::string& error) {
  try {
    YAML::Node root = YAML::Load(text);
    if (!root.IsMap()) {
      error = "the scene is not a YAML map";
      return false;
    }
    for (const SceneUpdate& update : updates) applyUpdate(root, update);
    scene = *sceneDefault();
    return readScene(root, sceneUrl, scene, error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

}  // namespace Tangram
