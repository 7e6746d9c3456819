// TopoJSON of the world base.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tangram_hooks.h"
#include "topojson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tangram::tWorldData world;
  std::string error;
  Tangram::topojsonRead(std::string(reinterpret_cast<const char*>(data), size), "land", "countries", world, error);
  return 0;
}
