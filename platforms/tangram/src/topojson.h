// Natural Earth's land and country borders from TopoJSON (quantized, delta-coded arcs),
// in Mercator metres. Reading never throws: bad input gives false and a reason.
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

namespace Tangram {

struct tWorldShape {
  std::vector<std::vector<glm::dvec2>> parts;  // polygon rings or one line
  glm::dvec2 min{0.0}, max{0.0};
};

struct tWorldData {
  // One shape per polygon, exterior and holes. A polygon that crosses the 180th meridian runs
  // on past ±180° and comes again a world over; one around a pole is closed along the map's edge.
  std::vector<tWorldShape> land;
  std::vector<tWorldShape> borders;  // arcs shared by two countries: borders, not coasts
};

// `land` and `countries` name the topology's objects; either may be missing from it.
bool topojsonRead(const std::string& text, const std::string& land, const std::string& countries,
                  tWorldData& world, std::string& error);

}  // namespace Tangram
