// Turns a decoded tile into triangles under the scene's layer styles.
#pragma once

#include <string>

#include "mvt.h"
#include "scene.h"
#include "tile_mesh.h"

namespace Tangram {

// `zoom` is the tile's zoom: it picks the line widths and the zoom filters.
void tileBuild(const tMvtTile& tile, const tScene& scene, const std::string& source, int zoom,
               tTessellator& tessellator, tTileMesh& mesh);

// Whether a style of the scene draws this layer of this source.
bool tileLayerWanted(const tScene& scene, const std::string& source, const std::string& layer);

// Appends one draw bucket's triangles; buckets are drawn by ascending order, polygons
// before lines of the same order.
class tBuckets {
 public:
  tTileMesh& at(int order, bool lines);
  void moveInto(tTileMesh& mesh);

 private:
  std::vector<std::pair<std::pair<int, int>, tTileMesh>> m_buckets;
};

}  // namespace Tangram
