// Triangles of one tile, ready for a GPU buffer: positions in tile units (y downwards),
// lines carrying an extrusion in pixels that the vertex shader applies at the view's scale,
// in runs the renderer can leave out when they are off screen.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

struct GLUtesselator;

namespace Tangram {

struct tVertex {
  float x, y;      // tile units
  float ex, ey;    // extrusion in pixels, in tile-unit orientation; 0 for polygons
  uint32_t color;  // RGBA bytes
};

// A run of triangles with the bounds of their positions: one style's features in one part of
// the tile, so that a view showing a corner of the tile binds and shades only that corner.
struct tMeshRange {
  uint32_t first = 0;  // indices
  uint32_t count = 0;
  glm::vec2 min{0.0f}, max{0.0f};  // tile units
  float halfWidthPx = 0.0f;        // of its widest line, whose caps reach past the bounds
};

// Indexed, so that the vertices triangles share are shaded once.
struct tTileMesh {
  std::vector<tVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<tMeshRange> ranges;  // in drawing order, covering the indices end to end
  // Whether any vertex is see-through; opaque tiles skip blending, which the software
  // rasteriser pays for on every pixel.
  bool translucent() const;
  size_t bytes() const {
    return vertices.size() * sizeof(tVertex) + indices.size() * sizeof(uint32_t) + ranges.size() * sizeof(tMeshRange);
  }
  // The bounds of all its ranges together.
  tMeshRange bounds() const;
  // Appends the other mesh's triangles as one more range with these bounds.
  void append(const tTileMesh& other, const tMeshRange& bounds);
};

// What filling a polygon would cost GLU. Its sweep splits off a piece of the polygon at each
// turn of the outline along the sweep and walks the rest each time, so a comb or a row of
// holes costs vertices times turns; each point where the outline crosses itself adds to both,
// and so does each where it touches itself (two segments meeting at a point or lying on one
// another without crossing): GLU merges and re-sorts the edges there, and an outline that
// walks a grid touches itself at every grid point.
struct tFillCost {
  // (vertices + crossings + touches) × (turns + crossings + touches + 1); touches are
  // counted in pairs of segments
  uint64_t work = 0;
  uint64_t checkWork = 0;  // the segment pairs the check itself tried
  bool refused = false;  // crosses itself too often, or too many segments overlap to count the crossings
};

// GLU's tessellator, one per thread that uses it.
class tTessellator {
 public:
  tTessellator();
  ~tTessellator();
  tTessellator(const tTessellator&) = delete;
  tTessellator& operator=(const tTessellator&) = delete;

  // Fills the rings (exterior and holes, any orientation: odd winding) with triangles.
  void polygon(const std::vector<std::vector<glm::vec2>>& rings, size_t first, size_t count,
               uint32_t color, tTileMesh& out);
  // What polygon() would cost on these rings; cheap beside it (sorting the segments).
  tFillCost cost(const std::vector<std::vector<glm::vec2>>& rings, size_t first, size_t count);

  struct tState;  // what GLU's callbacks fill

 private:
  struct tSegment {
    glm::vec2 a, b;
    size_t next;  // the segment after it in its ring, which shares its end by construction
  };
  // Counts the proper crossings of the segments and the pairs that touch, trying pairs whose
  // extents overlap along one axis, up to one crossing past the most a fill may have; false
  // when that would take more than the pairs allowed.
  bool countCrossings(bool alongX, uint64_t& tried, uint64_t& crossings, uint64_t& touches);

  GLUtesselator* m_tess;
  std::unique_ptr<tState> m_state;
  std::vector<tSegment> m_segments;  // cost()'s storage, kept between calls
  std::vector<size_t> m_order, m_active;
};

// A polyline as quads with square caps, so that joints close without a join of their own.
// Its vertices lie within the points' bounds widened by the half width times √2 on each
// axis: the reach of a square cap's corner.
void meshLine(const std::vector<glm::vec2>& points, float halfWidthPx, uint32_t color, tTileMesh& out);

}  // namespace Tangram
