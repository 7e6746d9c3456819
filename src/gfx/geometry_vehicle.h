// A solid model of the overlay (the aircraft or the disk) in GL buffers, loaded from an
// embedded OBJ text: its object "main" is drawn in a colour chosen per draw, every other
// object (the "outline" shell) in black. One instance per draw, or any number in one batch.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "gfx/geometry.h"

struct tVehicleVertex {
  glm::vec3 position;
  float colorIndex;  // 1 for the object "main", 0 for every other

  bool operator==(tVehicleVertex const& other) const {
    return position == other.position && colorIndex == other.colorIndex;
  }
};
static_assert(sizeof(tVehicleVertex) == 16, "packed as four floats in the vertex buffer");

class tGeometryVehicle : public aGeometry {
 public:
  struct tInstance {
    glm::mat4 model;
    glm::vec3 colour;
  };

  // Builds the model from `size` bytes of OBJ text; the GL context must be current.
  tGeometryVehicle(const unsigned char* data, unsigned size);
  ~tGeometryVehicle() override;
  tGeometryVehicle(tGeometryVehicle const&) = delete;
  tGeometryVehicle& operator=(tGeometryVehicle const&) = delete;

  // Looks up the current program's variables (once per program). Call after glUseProgram.
  void prepareForDraw();
  void draw(glm::mat4 model, glm::mat4 viewProjection, glm::vec3 colour);
  void draw(glm::mat4 model, glm::mat4 viewProjection) override;  // in red
  // Every instance in one draw call: a software renderer pays per call and per instance.
  void drawInstances(std::vector<tInstance> const& instances, glm::mat4 const& viewProjection);

  // False when a buffer could not be made: such a model draws nothing.
  bool isValid() const { return m_vertexBuffer != 0 && m_indexBuffer != 0 && m_indexCount > 0; }
  int indexCount() const { return m_indexCount; }
  std::vector<tVehicleVertex> const& vertices() const { return m_vertices; }

 private:
  void setOutlineAndMatrix(glm::mat4 const& mvp);

  int m_indexCount = 0;
  unsigned m_vertexBuffer = 0;
  unsigned m_indexBuffer = 0;
  int m_positionAttrib = -1;
  int m_colorAttrib = -1;
  int m_mainColorAttrib = -1;
  int m_outlineUniform = -1;
  int m_mvpUniform = -1;
  int m_preparedProgram = -1;

  std::vector<tVehicleVertex> m_vertices;  // kept for batching
  std::vector<uint16_t> m_indices;
  std::vector<float> m_batch;  // reused from frame to frame
  unsigned m_batchVertexBuffer = 0;
  unsigned m_batchIndexBuffer = 0;
  size_t m_batchIndexInstances = 0;  // instances the batch index buffer covers
};
