// The always-available map under the tiles: Natural Earth land and country borders, at
// 1:50m for small zooms and 1:10m beyond, and a graticule whose spacing follows the zoom.
#pragma once

#include <memory>
#include <string>

#include "scene.h"
#include "tile_builder.h"
#include "tile_id.h"
#include "tile_mesh.h"
#include "topojson.h"

namespace Tangram {

constexpr int kWorldBaseMaxZoom = 8;  // 1:10m holds no more detail than a zoom-8 tile shows

// The data for tiles of this zoom, read once per process and folder; null (and one warning
// with the reason) when the files are missing, unreadable or broken.
std::shared_ptr<const tWorldData> worldBaseData(const std::string& dataDir, int zoom);

// Reads a gzip-compressed regular file (or a plain one); false, and why in `error` when it is
// given, when it cannot be read whole. A FIFO or a device is refused without waiting on it.
bool worldReadCompressed(const std::string& path, std::string& text, std::string* error = nullptr);

// Land is filled under the same limits as a tile's polygons; what they left out is returned.
tTileSkips worldBaseBuild(const tWorldData* data, const tWorldStyle& style, const tTileId& tile,
                          tTessellator& tessellator, tTileMesh& mesh, const std::atomic<bool>* cancel = nullptr);

// Degrees between graticule lines for tiles of this zoom.
double worldGraticuleStep(int zoom);

}  // namespace Tangram
