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

enum class tVisibility { outside, partly, inside };

// Where a box on the ground (z = 0; metres about the view centre) lies against the view
// volume. Only what is wholly outside is called outside, so skipping it never changes a pixel.
tVisibility tileBoxVisibility(const glm::dmat4& viewProjection, const glm::dvec2& lo, const glm::dvec2& hi);

// Tiles of zooms minZoom..maxZoom, coarse first; views below minZoom select nothing.
std::vector<tTileId> tileSelect(const View& view, int minZoom, int maxZoom,
                                size_t maxTiles = kMaxTilesPerSource);

}  // namespace Tangram
