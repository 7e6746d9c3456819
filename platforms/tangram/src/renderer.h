// Draws the scene's background and the tile manager's draw list with one small GL program,
// leaving out the parts of tiles that are out of view.
#pragma once

#include <vector>

#include "scene.h"
#include "tangram/view.h"
#include "tile_manager.h"

namespace Tangram {

class tRenderer {
 public:
  // What the last frame drew.
  struct tStats {
    size_t tiles = 0;      // with anything in view
    size_t draws = 0;      // runs of triangles
    size_t triangles = 0;
  };

  tRenderer() = default;
  tRenderer(const tRenderer&) = delete;
  tRenderer& operator=(const tRenderer&) = delete;

  // Compiles the program in the current context (again after a context change).
  void setupGL();
  void render(const View& view, const tScene& scene, tTileManager& tiles);
  const tStats& lastFrame() const { return m_stats; }
  // Off draws every tile whole (a test compares the pictures).
  void setCulling(bool on) { m_culling = on; }

 private:
  // The runs of the tile's triangles in view, merged where they meet; false when none is.
  bool visibleRuns(const View& view, const tTile& tile, const glm::dvec2& northWest, double size);

  unsigned m_program = 0;
  int m_viewProjection = -1, m_origin = -1, m_size = -1, m_metersPerPixel = -1;
  bool m_failed = false;
  bool m_culling = true;
  tStats m_stats;
  std::vector<int> m_runCounts;           // the frame's runs, storage kept across frames
  std::vector<const void*> m_runOffsets;
};

}  // namespace Tangram
