// Draws the scene's background and the tile manager's draw list with one small GL program.
#pragma once

#include "scene.h"
#include "tangram/view.h"
#include "tile_manager.h"

namespace Tangram {

class tRenderer {
 public:
  tRenderer() = default;
  tRenderer(const tRenderer&) = delete;
  tRenderer& operator=(const tRenderer&) = delete;

  // Compiles the program in the current context (again after a context change).
  void setupGL();
  void render(const View& view, const tScene& scene, tTileManager& tiles);

 private:
  unsigned m_program = 0;
  int m_viewProjection = -1, m_origin = -1, m_size = -1, m_metersPerPixel = -1;
  bool m_failed = false;
};

}  // namespace Tangram
