// Turns a decoded tile into triangles under the scene's layer styles.
#pragma once

#include <atomic>
#include <string>

#include "mvt.h"
#include "scene.h"
#include "tile_mesh.h"

namespace Tangram {

// What a tile may cost to build. A hostile tile of a few kilobytes can ask for minutes of
// tessellation or gigabytes of triangles; real tiles stay far below each limit.
constexpr size_t kMaxRingVertices = size_t(1) << 16;         // a real ring cut to a tile has far fewer
constexpr uint64_t kMaxPolygonFillWork = uint64_t(1) << 26;  // a third of a second of GLU at worst
constexpr uint64_t kMaxTileFillWork = uint64_t(1) << 27;     // two such polygons per tile
constexpr size_t kMaxTileMeshBytes = size_t(64) << 20;       // half the tile cache; dense city tiles take ~10 MiB

// What a build left out to stay within those limits, for one log line per tile.
struct tTileSkips {
  size_t overDecodeLimits = 0;        // features the decoder left out (see mvtDecode)
  size_t layersOverDecodeLimits = 0;  // layers it left out
  size_t costlyPolygons = 0;          // rings too long, or polygons too costly to fill on their own
  size_t overTileWork = 0;            // polygons past the tile's tessellation work
  size_t overMeshBytes = 0;           // features past the tile's mesh size
  bool cancelled = false;             // the build stopped early: nobody wants the tile any more
  bool any() const {
    return overDecodeLimits + layersOverDecodeLimits + costlyPolygons + overTileWork + overMeshBytes > 0 || cancelled;
  }
  std::string text() const;
};

// One tile's build under the limits above: what each fill and line may cost, and what the
// tile may cost in all. The world base fills its land through it as well.
class tLimitedBuild {
 public:
  // Fills and lines stop once `cancel` is set.
  tLimitedBuild(tTessellator& tessellator, const std::atomic<bool>* cancel) : m_tess(tessellator), m_cancel(cancel) {}

  bool cancelled();
  // The feature's polygons, each an exterior ring and the holes after it.
  void fill(const tMvtFeature& feature, uint32_t color, tTileMesh& out);
  // One polygon: the rings [first, first + count), any orientation.
  void fill(const std::vector<std::vector<glm::vec2>>& rings, size_t first, size_t count, uint32_t color,
            tTileMesh& out);
  void line(const std::vector<std::vector<glm::vec2>>& parts, float halfWidthPx, uint32_t color, tTileMesh& out);
  tTileSkips skips() const { return m_skips; }

 private:
  bool withinMeshBytes(size_t bytes);

  tTessellator& m_tess;
  const std::atomic<bool>* m_cancel;
  tTileSkips m_skips;
  uint64_t m_work = 0;
  size_t m_meshBytes = 0;
};

// `zoom` is the tile's zoom: it picks the line widths and the zoom filters. A build stops
// between features and polygons once `cancel` is set.
tTileSkips tileBuild(const tMvtTile& tile, const tScene& scene, const std::string& source, int zoom,
                     tTessellator& tessellator, tTileMesh& mesh, const std::atomic<bool>* cancel = nullptr);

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
