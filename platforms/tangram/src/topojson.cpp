#include "topojson.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tangram/view.h"

namespace Tangram {

namespace {

using nlohmann::json;

constexpr size_t kMaxGeometryDepth = 8;  // collections of collections: deeper is not Natural Earth

struct tReader {
  std::vector<std::vector<glm::dvec2>> arcs;  // Mercator metres

  // Arc index i, or ~i for arc i reversed.
  bool appendArc(const json& index, std::vector<glm::dvec2>& ring) const {
    if (!index.is_number_integer()) return false;
    const int64_t i = index.get<int64_t>();
    const int64_t arc = i >= 0 ? i : ~i;
    if (arc < 0 || arc >= int64_t(arcs.size())) return false;
    const auto& points = arcs[size_t(arc)];
    if (points.empty()) return true;
    const size_t skip = ring.empty() ? 0 : 1;  // consecutive arcs share their joining point
    if (i >= 0) {
      ring.insert(ring.end(), points.begin() + long(std::min(skip, points.size())), points.end());
    } else {
      ring.insert(ring.end(), points.rbegin() + long(std::min(skip, points.size())), points.rend());
    }
    return true;
  }

  bool ring(const json& indices, std::vector<glm::dvec2>& out) const {
    if (!indices.is_array()) return false;
    for (const json& index : indices) {
      if (!appendArc(index, out)) return false;
    }
    return true;
  }

  bool polygon(const json& rings, tWorldShape& shape) const {
    if (!rings.is_array()) return false;
    for (const json& r : rings) {
      shape.parts.emplace_back();
      if (!ring(r, shape.parts.back())) return false;
      if (shape.parts.back().size() < 4) shape.parts.pop_back();  // a closed ring needs three corners
    }
    return true;
  }

  // Calls `visit` with every Polygon's rings array; also hands out arc indices per geometry.
  template <typename Visit>
  bool geometry(const json& g, size_t depth, Visit&& visit) const {
    if (!g.is_object() || depth > kMaxGeometryDepth) return false;
    const auto type = g.find("type");
    if (type == g.end() || !type->is_string()) return false;
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "GeometryCollection") {
      const auto list = g.find("geometries");
      if (list == g.end() || !list->is_array()) return false;
      for (const json& child : *list) {
        if (!geometry(child, depth + 1, visit)) return false;
      }
      return true;
    }
    const auto arcsOf = g.find("arcs");
    if (name == "Polygon") return arcsOf != g.end() && visit(*arcsOf);
    if (name == "MultiPolygon") {
      if (arcsOf == g.end() || !arcsOf->is_array()) return false;
      for (const json& p : *arcsOf) {
        if (!visit(p)) return false;
      }
      return true;
    }
    return true;  // points and lines carry no land
  }
};

constexpr double kHalfWorldM = MapProjection::kHalfCircumferenceM;
constexpr double kWorldM = 2.0 * kHalfWorldM;

// Natural Earth's rings go on across the 180th meridian as they do on the globe: one point at
// +179.9°, the next at -180°. Drawn flat, that step would be an edge across the whole world.
// The longitudes are made continuous instead, so a ring may reach past ±180°; a ring that goes
// once around a pole is closed along the map's edge on the pole's side; holes are moved to
// the world copy of their polygon.
void unwrapPolygon(tWorldShape& shape) {
  double exteriorMid = 0.0;
  for (size_t r = 0; r < shape.parts.size(); ++r) {
    std::vector<glm::dvec2>& ring = shape.parts[r];
    double shift = 0.0, minX = ring[0].x, maxX = ring[0].x, sumY = ring[0].y;
    double before = ring[0].x;
    for (size_t i = 1; i < ring.size(); ++i) {
      const double step = ring[i].x - before;
      before = ring[i].x;
      if (step > kHalfWorldM) shift -= kWorldM;
      if (step < -kHalfWorldM) shift += kWorldM;
      ring[i].x += shift;
      minX = std::min(minX, ring[i].x);
      maxX = std::max(maxX, ring[i].x);
      sumY += ring[i].y;
    }
    if (shift != 0.0) {
      const glm::dvec2 first = ring.front(), last = ring.back();
      const double edge = sumY < 0.0 ? -kHalfWorldM : kHalfWorldM;  // the world's edge, where Mercator stops
      ring.push_back({last.x, edge});
      ring.push_back({first.x, edge});
      ring.push_back(first);
    }
    if (r == 0) {
      exteriorMid = 0.5 * (minX + maxX);
      continue;
    }
    const double copy = std::round((exteriorMid - 0.5 * (minX + maxX)) / kWorldM) * kWorldM;
    for (glm::dvec2& p : ring) p.x += copy;
  }
}

void bound(tWorldShape& shape) {
  shape.min = glm::dvec2(INFINITY);
  shape.max = glm::dvec2(-INFINITY);
  for (const auto& part : shape.parts) {
    for (const auto& p : part) {
      shape.min = glm::min(shape.min, p);
      shape.max = glm::max(shape.max, p);
    }
  }
}

// Land that reaches past the 180th meridian is kept a second time a world over, where the map
// shows that part; each copy keeps bounds of its own, so tiles far from it skip it.
void addLand(tWorldShape shape, std::vector<tWorldShape>& land) {
  bound(shape);
  const size_t at = land.size();
  land.push_back(std::move(shape));
  for (const double copy : {-kWorldM, kWorldM}) {
    const tWorldShape& original = land[at];
    if (copy < 0.0 ? original.max.x <= kHalfWorldM : original.min.x >= -kHalfWorldM) continue;
    tWorldShape other = original;
    for (auto& ring : other.parts) {
      for (glm::dvec2& p : ring) p.x += copy;
    }
    bound(other);
    land.push_back(std::move(other));
  }
}

bool readArcs(const json& topology, tReader& reader, std::string& error) {
  glm::dvec2 scale(1.0), translate(0.0);
  const auto transform = topology.find("transform");
  if (transform != topology.end()) {
    static const json kNone;
    auto member = [&](const char* key) -> const json& {
      if (!transform->is_object()) return kNone;
      const auto it = transform->find(key);
      return it == transform->end() ? kNone : *it;
    };
    const json& s = member("scale");
    const json& t = member("translate");
    if (!s.is_array() || s.size() != 2 || !t.is_array() || t.size() != 2 || !s[0].is_number() ||
        !s[1].is_number() || !t[0].is_number() || !t[1].is_number()) {
      error = "bad transform";
      return false;
    }
    scale = {s[0].get<double>(), s[1].get<double>()};
    translate = {t[0].get<double>(), t[1].get<double>()};
  }
  const bool quantized = transform != topology.end();
  const auto arcs = topology.find("arcs");
  if (arcs == topology.end() || !arcs->is_array()) {
    error = "no arcs";
    return false;
  }
  reader.arcs.reserve(arcs->size());
  for (const json& arc : *arcs) {
    if (!arc.is_array()) {
      error = "an arc is not a list of points";
      return false;
    }
    std::vector<glm::dvec2> points;
    points.reserve(arc.size());
    glm::dvec2 q(0.0);
    for (const json& p : arc) {
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) {
        error = "an arc point is not a pair of numbers";
        return false;
      }
      glm::dvec2 v(p[0].get<double>(), p[1].get<double>());
      if (quantized) {
        q += v;  // delta-coded from the previous point
        v = q * scale + translate;
      }
      if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
        error = "an arc point is not finite";
        return false;
      }
      v.x = std::clamp(v.x, -180.0, 180.0);
      points.push_back(MapProjection::LonLatToMeters(v));
    }
    reader.arcs.push_back(std::move(points));
  }
  return true;
}

}  // namespace

bool topojsonRead(const std::string& text, const std::string& land, const std::string& countries,
                  tWorldData& world, std::string& error) {
  world = {};
  const json topology = json::parse(text, nullptr, false);
  if (topology.is_discarded() || !topology.is_object()) {
    error = "not a JSON object";
    return false;
  }
  tReader reader;
  if (!readArcs(topology, reader, error)) return false;
  const auto objects = topology.find("objects");
  if (objects == topology.end() || !objects->is_object()) {
    error = "no objects";
    return false;
  }

  const auto landObject = objects->find(land);
  if (landObject != objects->end()) {
    const bool ok = reader.geometry(*landObject, 0, [&](const json& rings) {
      tWorldShape shape;
      if (!reader.polygon(rings, shape)) return false;
      if (shape.parts.empty()) return true;
      unwrapPolygon(shape);
      addLand(std::move(shape), world.land);
      return true;
    });
    if (!ok) {
      error = "bad land geometry";
      world = {};
      return false;
    }
  }

  const auto countryObject = objects->find(countries);
  if (countryObject != objects->end() && countryObject->is_object()) {
    // An arc that two countries share is a border; one only one country uses is a coast.
    std::map<int64_t, std::set<size_t>> users;
    const auto list = countryObject->find("geometries");
    if (list != countryObject->end() && list->is_array()) {
      for (size_t country = 0; country < list->size(); ++country) {
        const bool ok = reader.geometry((*list)[country], 0, [&](const json& rings) {
          if (!rings.is_array()) return false;
          for (const json& r : rings) {
            if (!r.is_array()) return false;
            for (const json& index : r) {
              if (!index.is_number_integer()) return false;
              const int64_t i = index.get<int64_t>();
              const int64_t arc = i >= 0 ? i : ~i;
              if (arc >= int64_t(reader.arcs.size())) return false;
              users[arc].insert(country);
            }
          }
          return true;
        });
        if (!ok) {
          error = "bad country geometry";
          world = {};
          return false;
        }
      }
    }
    for (const auto& [arc, who] : users) {
      if (who.size() < 2 || reader.arcs[size_t(arc)].size() < 2) continue;
      tWorldShape line;
      line.parts.push_back(reader.arcs[size_t(arc)]);
      bound(line);
      world.borders.push_back(std::move(line));
    }
  }
  return true;
}

}  // namespace Tangram
