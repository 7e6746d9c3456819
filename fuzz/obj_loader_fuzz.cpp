// The OBJ model loader on arbitrary text: besides memory errors it checks that a model it
// accepts is three indices to a triangle, each naming a vertex it made, and that a model it
// refuses leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/obj_loader.h"

namespace {

struct tVertex {
  glm::vec3 position;
  glm::vec3 normal;
  float main;
  bool operator==(tVertex const& other) const {
    return position == other.position && normal == other.normal && main == other.main;
  }
};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream errors;  // the loader's complaints are expected here
  std::vector<tVertex> vertices;
  std::vector<uint16_t> indices;
  const bool ok = objLoader::fromStream(
      in, vertices, indices,
      [](std::string const& name, glm::vec3 p, glm::vec3 n) { return tVertex{p, n, name == "main" ? 1.0f : 0.0f}; },
      errors);
  if (!ok) {
    check(vertices.empty() && indices.empty());
    return 0;
  }
  check(indices.size() % 3 == 0);
  check(vertices.size() <= indices.size());
  for (uint16_t index : indices) check(index < vertices.size());
  return 0;
}
