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

// The bounds of the points, in tile units; min above max when there are none.
void tileBounds(const std::vector<std::vector<glm::vec2>>& parts, glm::vec2& min, glm::vec2& max);

// Collects a tile's triangles in draw buckets: by ascending order, polygons before lines of
// the same order, then by the pass that made them (one style of one layer) in the order the
// passes ran, then by the part of the tile a feature lies in. A pass draws in one colour and
// width, so the order of its features among themselves never shows; the parts let the
// renderer skip what is out of view.
class tBuckets {
 public:
  static constexpr int kCellsPerSide = 4;  // a corner of a tile in view skips three quarters

  // The mesh for a feature with these bounds (tile units); lines say their half width.
  tTileMesh& at(int order, bool lines, int pass, const glm::vec2& min, const glm::vec2& max,
                float halfWidthPx = 0.0f);
  void moveInto(tTileMesh& mesh);

 private:
  struct tCell {
    tTileMesh mesh;
    tMeshRange bounds;
    bool empty = true;
  };
  struct tBucket {
    int order, lines, pass;
    std::vector<tCell> cells;
  };
  std::vector<tBucket> m_buckets;
  size_t m_last = 0;  // features of one pass come in a row
};

}  // namespace Tangram
