// Which tiles cover the view: the ground under the viewport at the view's zoom near the
// camera, coarser tiles farther out when the map is tilted, world copies across the 180th
// meridian.
#pragma once

#include <vector>

#include "tangram/view.h"
#include "tile_id.h"

namespace Tangram {

constexpr size_t kMaxTilesPerSource = 256;  // a tilted view's far rings stop here

// The convex ground polygon the viewport sees, relative to the view centre, in metres.
std::vector<glm::dvec2> tileViewFootprint(const View& view);

// Tiles of zooms minZoom..maxZoom, coarse first; views below minZoom select nothing.
std::vector<tTileId> tileSelect(const View& view, int minZoom, int maxZoom,
                                size_t maxTiles = kMaxTilesPerSource);

}  // namespace Tangram
