// Triangles of one tile, ready for a GPU buffer: positions in tile units (y downwards),
// lines carrying an extrusion in pixels that the vertex shader applies at the view's scale.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

struct GLUtesselator;

namespace Tangram {

struct tVertex {
  float x, y;       // tile units
  float ex, ey;     // extrusion direction in tile-unit orientation, times the half width
  float halfWidth;  // pixels; 0 for polygons
  uint32_t color;   // RGBA bytes
};

// Indexed, so that the vertices triangles share are shaded once.
struct tTileMesh {
  std::vector<tVertex> vertices;
  std::vector<uint32_t> indices;
  // Whether any vertex is see-through; opaque tiles skip blending, which the software
  // rasteriser pays for on every pixel.
  bool translucent() const;
  size_t bytes() const { return vertices.size() * sizeof(tVertex) + indices.size() * sizeof(uint32_t); }
  void append(const tTileMesh& other);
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

  struct tState;  // what GLU's callbacks fill

 private:
  GLUtesselator* m_tess;
  std::unique_ptr<tState> m_state;
};

// A polyline as quads with square caps, so that joints close without a join of their own.
void meshLine(const std::vector<glm::vec2>& points, float halfWidthPx, uint32_t color, tTileMesh& out);

}  // namespace Tangram
