// The tiles of every source that the view needs: loaded and built on worker threads,
// handed to the GUI thread, kept in a cache bounded by memory, with coarser tiles standing
// in while finer ones load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tangram/platform.h"
#include "tangram/view.h"
#include "scene.h"
#include "tile_id.h"
#include "tile_mesh.h"

namespace Tangram {

class MBTilesSource;

constexpr size_t kTileCacheBytes = 128u << 20;  // tiles' meshes kept, drawn or not
constexpr int kTileWorkers = 2;                 // decoding is quick; the GUI keeps the other cores
// How long a stopping map waits for each of its threads. One held up longer (in a file that
// never answers, or inside one costly polygon) is left to end by itself: closing must not
// wait for it.
constexpr int64_t kWorkerStopWaitMs = 250;

struct tTile {
  tTileId id;  // unwrapped
  std::unique_ptr<tTileMesh> mesh;  // built, not yet on the GPU
  unsigned buffer = 0;              // the GPU buffers once uploaded: vertices
  unsigned indexBuffer = 0;         // and triangles
  size_t indexCount = 0;
  std::vector<tMeshRange> ranges;  // the mesh's, kept once it is on the GPU
  tMeshRange bounds;               // of all the ranges
  bool translucent = false;
  size_t bytes = 0;
  bool done = false;   // built, or known to have no data
  uint64_t lastUsed = 0;
};

// One tile to draw, at the world copy it stands in.
struct tDrawTile {
  tTile* tile;
  int wrap;
};

class tTileManager {
 public:
  // The platform must outlive the manager.
  explicit tTileManager(Platform& platform);
  ~tTileManager();
  tTileManager(const tTileManager&) = delete;
  tTileManager& operator=(const tTileManager&) = delete;

  // Sources with an MBTiles file ask for no tiles until setMBTilesFiles hands the files over.
  void setScene(std::shared_ptr<const tScene> scene);
  // The files of the current scene's sources, by their place in the scene (null: none, or
  // not opened: the source's URL stands in, if it has one).
  void setMBTilesFiles(const std::vector<std::shared_ptr<MBTilesSource>>& files);
  // Selects the view's tiles, starts what is missing, takes over what the workers finished
  // and builds the draw list; true while tiles the view needs are still loading.
  bool update(const View& view);
  // In drawing order: the world base, then each source's tiles, coarse under fine.
  const std::vector<tDrawTile>& drawList() const { return m_drawList; }
  // GPU buffers of evicted tiles; the renderer deletes them while its context is current.
  std::vector<unsigned> takeDeadBuffers();
  size_t cachedBytes() const;
  size_t pendingCount() const;

 private:
  struct tState;
  std::shared_ptr<tState> m_state;
  std::vector<tDrawTile> m_drawList;
};

}  // namespace Tangram
