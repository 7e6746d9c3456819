// The common base of the overlay's 3D objects: something drawn with a model matrix under the
// map's view-projection matrix, with the right program already current.
#pragma once

#include <glm/mat4x4.hpp>

class aGeometry {
 public:
  virtual ~aGeometry() = default;
  virtual void draw(glm::mat4 model, glm::mat4 viewProjection) = 0;
};
