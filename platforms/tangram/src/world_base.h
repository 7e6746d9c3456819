// The always-available map under the tiles: Natural Earth land and country borders, at
// 1:50m for small zooms and 1:10m beyond, and a graticule whose spacing follows the zoom.
#pragma once

#include <memory>
#include <string>

#include "scene.h"
#include "tile_id.h"
#include "tile_mesh.h"
#include "topojson.h"

namespace Tangram {

constexpr int kWorldBaseMaxZoom = 8;  // 1:10m holds no more detail than a zoom-8 tile shows

// The data for tiles of this zoom, read once per process and folder; null (logged once)
// when the files are missing or broken.
std::shared_ptr<const tWorldData> worldBaseData(const std::string& dataDir, int zoom);

// Reads a gzip-compressed file (or a plain one); false when it cannot be read whole.
bool worldReadCompressed(const std::string& path, std::string& text);

void worldBaseBuild(const tWorldData* data, const tWorldStyle& style, const tTileId& tile,
                    tTessellator& tessellator, tTileMesh& mesh);

// Degrees between graticule lines for tiles of this zoom.
double worldGraticuleStep(int zoom);

}  // namespace Tangram
