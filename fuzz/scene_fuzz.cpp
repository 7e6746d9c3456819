// Scene files: YAML from the executable's folder or a URL, with the program's updates on top.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scene.h"
#include "tangram_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tangram::tScene scene;
  std::string error;
  Tangram::sceneRead(std::string(reinterpret_cast<const char*>(data), size), "file:///fuzz/scene.yaml",
                     {{"global.sdk_mapzen_api_key", "key"}, {"sources.osm.mbtiles", "a.mbtiles"}}, scene, error);
  return 0;
}
