// Vector tiles from a tile server or an MBTiles file: decoded, then built into triangles
// under a style that draws every layer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mvt.h"
#include "tangram_hooks.h"
#include "tile_builder.h"

namespace {

Tangram::tScene makeScene() {
  Tangram::tScene scene;
  std::string error;
  Tangram::sceneRead(R"(
layers:
  water: { data: { source: osm, layer: water }, draw: { polygons: { color: '#0000ff' }, lines: { color: '#000', width: 2px } } }
  roads: { data: { source: osm, layer: transportation }, filter: { class: [primary] }, draw: { lines: { color: '#fff', width: 3px } } }
)", "file:///fuzz.yaml", {}, scene, error);
  return scene;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Tangram::tScene s_scene = makeScene();
  static Tangram::tTessellator s_tessellator;
  Tangram::tMvtTile tile;
  std::string error;
  if (!Tangram::mvtDecode(reinterpret_cast<const char*>(data), size, tile, error)) return 0;
  Tangram::tTileMesh mesh;
  Tangram::tileBuild(tile, s_scene, "osm", 12, s_tessellator, mesh);
  return 0;
}
