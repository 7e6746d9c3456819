// A tile of the XYZ scheme (row 0 at the north), with the copy of the world it stands in
// when the view looks across the 180th meridian.
#pragma once

#include <cstdint>
#include <functional>

#include <glm/glm.hpp>

#include "tangram/view.h"

namespace Tangram {

struct tTileId {
  int z = 0;
  int x = 0;
  int y = 0;
  int wrap = 0;  // world copies east (+) or west (-) of the main one

  bool operator==(const tTileId& o) const { return z == o.z && x == o.x && y == o.y && wrap == o.wrap; }
  bool operator!=(const tTileId& o) const { return !(*this == o); }
  bool operator<(const tTileId& o) const {
    if (z != o.z) return z < o.z;
    if (wrap != o.wrap) return wrap < o.wrap;
    if (x != o.x) return x < o.x;
    return y < o.y;
  }
  tTileId parent() const { return z == 0 ? *this : tTileId{z - 1, x >> 1, y >> 1, wrap}; }
  tTileId unwrapped() const { return {z, x, y, 0}; }
  double sizeMeters() const { return 2.0 * MapProjection::kHalfCircumferenceM / double(int64_t(1) << z); }
  // South-west corner in Mercator metres, including the world copy.
  glm::dvec2 origin() const {
    const double size = sizeMeters();
    const double world = 2.0 * MapProjection::kHalfCircumferenceM;
    return {-MapProjection::kHalfCircumferenceM + x * size + wrap * world,
            MapProjection::kHalfCircumferenceM - (y + 1) * size};
  }
};

struct tTileIdHash {
  size_t operator()(const tTileId& id) const {
    return std::hash<uint64_t>()((uint64_t(uint32_t(id.x)) << 32) ^ (uint64_t(uint32_t(id.y)) << 5) ^
                                 uint64_t(id.z) ^ (uint64_t(uint32_t(id.wrap)) << 58));
  }
};

}  // namespace Tangram
