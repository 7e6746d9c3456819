// A lit unit sphere in GL buffers, from the embedded sphere model. The map view builds one
// with its other models; nothing draws it yet.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "gfx/geometry.h"

struct tVaoOut {
  glm::vec3 position;
  glm::vec3 normal;  // the averaged unit normal of the position

  bool operator==(tVaoOut const& other) const {
    return position == other.position && normal == other.normal;
  }
};
static_assert(sizeof(tVaoOut) == 24, "packed as six floats in the vertex buffer");

// Colour choices of the flag form of tGeometrySphere::draw.
enum tSphereDrawFlags : unsigned {
  kSphereRed = 1,     // red instead of green
  kSphereBright = 2,  // full instead of half intensity
};

class tGeometrySphere : public aGeometry {
 public:
  tGeometrySphere();  // the GL context must be current
  ~tGeometrySphere() override;
  tGeometrySphere(tGeometrySphere const&) = delete;
  tGeometrySphere& operator=(tGeometrySphere const&) = delete;

  // Looks up the current program's variables and sets its eye position (world space).
  void prepareForDraw(glm::vec3 eye);
  void draw(glm::mat4 model, glm::mat4 viewProjection) override;  // half green
  void draw(glm::mat4 model, glm::mat4 viewProjection, unsigned flags);

  bool isValid() const { return m_vertexBuffer != 0 && m_indexBuffer != 0 && m_indexCount > 0; }
  int indexCount() const { return m_indexCount; }
  size_t vertexCount() const { return m_vertexCount; }

 private:
  void draw(glm::mat4 const& model, glm::mat4 const& viewProjection, glm::vec3 colour);

  unsigned m_vertexBuffer = 0;
  unsigned m_indexBuffer = 0;
  int m_positionAttrib = -1;
  int m_normalAttrib = -1;
  int m_mvpUniform = -1;
  int m_modelUniform = -1;
  int m_colourUniform = -1;
  int m_eyeUniform = -1;
  int m_preparedProgram = -1;
  int m_indexCount = 0;
  size_t m_vertexCount = 0;
};
