/*
 * Loads a vehicle model from the given bytes and keeps its vertices and indices both in memory and
 * in GL buffers. Vertices of the group named "main" get colour index 1; all other vertices get 0.
 * draw renders one vehicle with its own matrix and a single constant main colour. drawInstances
 * transforms every instance's vertices on the CPU into one streamed buffer and draws all of them
 * with one call. Both need prepareForDraw with the vehicle program current, and both set the
 * matrix and the black outline colour through setOutlineAndMatrix.
 */
#include "gfx/geometry_vehicle.h"

#include <epoxy/gl.h>

#include <iostream>
#include <sstream>
#include <string>

#include <glm/gtc/type_ptr.hpp>
#include <wx/log.h>

#include "gfx/gl_helpers.h"
#include "gfx/obj_loader.h"

namespace {

// Example: 3 position floats + 1 colour index + 3 main-colour floats = 7 floats, a stride of 28
// bytes.
constexpr size_t kBatchFloatsPerVertex = 7;  // world position, colour index, main colour
constexpr GLsizei kBatchStride = kBatchFloatsPerVertex * sizeof(float);
const glm::vec3 kOutlineColour(0.0f, 0.0f, 0.0f);
const glm::vec3 kDefaultColour(1.0f, 0.0f, 0.0f);


}  // namespace

tGeometryVehicle::tGeometryVehicle(const unsigned char* data, unsigned size) {
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  objLoader::fromStream(
      text, m_vertices, m_indices,
      [](std::string const& name, glm::vec3 position, glm::vec3) {
        // The index tells the shader whether a vertex takes the main colour; normals are ignored.
        return tVehicleVertex{position, name == "main" ? 1.0f : 0.0f};
      },
      std::cerr);
  // A model with no triangles creates no buffers, so both stay 0.
  if (!m_indices.empty()) {
    m_vertexBuffer = GL_HERE.makeBuffer(GL_ARRAY_BUFFER, m_vertices.data(),
                                        static_cast<int>(m_vertices.size() * sizeof(tVehicleVertex)));
    m_indexBuffer = GL_HERE.makeBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indices.data(),
                                       static_cast<int>(m_indices.size() * sizeof(uint16_t)));
  }
  if (m_vertexBuffer == 0 || m_indexBuffer == 0) wxLogError("Error creating plane buffers");
  m_indexCount = static_cast<int>(m_indices.size());
}

tGeometryVehicle::~tGeometryVehicle() {
  // Batch buffers exist only after a drawInstances call; a zero handle is skipped.
  for (unsigned buffer : {m_vertexBuffer, m_indexBuffer, m_batchVertexBuffer, m_batchIndexBuffer}) {
    if (buffer != 0) GL_HERE.deleteBuffer(buffer);
  }
}

void tGeometryVehicle::prepareForDraw() {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  if (program == m_preparedProgram) return;  // a missing variable is reported once
  m_preparedProgram = program;
  m_positionAttrib = GL_HERE.getAttrib(program, "a_position");
  m_colorAttrib = GL_HERE.getAttrib(program, "a_color");
  m_mainColorAttrib = GL_HERE.getAttrib(program, "a_mainColor");
  m_outlineUniform = GL_HERE.getUniform(program, "u_outlineColor");
  m_mvpUniform = GL_HERE.getUniform(program, "u_mvp");
}

void tGeometryVehicle::setOutlineAndMatrix(glm::mat4 const& mvp) {
  if (m_mvpUniform != -1) glUniformMatrix4fv(m_mvpUniform, 1, GL_FALSE, glm::value_ptr(mvp));
  if (m_outlineUniform != -1) glUniform3fv(m_outlineUniform, 1, glm::value_ptr(kOutlineColour));
}

void tGeometryVehicle::draw(glm::mat4 model, glm::mat4 viewProjection) {
  draw(model, viewProjection, kDefaultColour);
}

void tGeometryVehicle::draw(glm::mat4 model, glm::mat4 viewProjection, glm::vec3 colour) {
  if (!isValid()) return;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  if (m_positionAttrib != -1) {
    glVertexAttribPointer(m_positionAttrib, 3, GL_FLOAT, GL_FALSE, sizeof(tVehicleVertex), glOffset(0));
    glEnableVertexAttribArray(m_positionAttrib);
  }
  if (m_colorAttrib != -1) {
    glVertexAttribPointer(m_colorAttrib, 1, GL_FLOAT, GL_FALSE, sizeof(tVehicleVertex),
                          glOffset(sizeof(glm::vec3)));
    glEnableVertexAttribArray(m_colorAttrib);
  }
  if (m_mainColorAttrib != -1) {
    // With its array disabled, the attribute takes the constant set next for every vertex, so the
    // whole model gets one main colour.
    glDisableVertexAttribArray(m_mainColorAttrib);
    glVertexAttrib3fv(m_mainColorAttrib, glm::value_ptr(colour));
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  // Here the model matrix goes into the mvp; drawInstances puts vertices in world space itself and
  // passes viewProjection alone.
  setOutlineAndMatrix(viewProjection * model);
  glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, glOffset(0));
  if (m_positionAttrib != -1) glDisableVertexAttribArray(m_positionAttrib);
  if (m_colorAttrib != -1) glDisableVertexAttribArray(m_colorAttrib);
}

void tGeometryVehicle::drawInstances(std::vector<tInstance> const& instances,
                                     glm::mat4 const& viewProjection) {
  if (!isValid() || instances.empty()) return;
  // The batch buffers are created on the first instanced draw.
  if (m_batchVertexBuffer == 0) glGenBuffers(1, &m_batchVertexBuffer);
  if (m_batchIndexBuffer == 0) glGenBuffers(1, &m_batchIndexBuffer);
  if (m_batchVertexBuffer == 0 || m_batchIndexBuffer == 0) return;

  // m_batch is reused between calls. Example: 3 instances × 100 vertices × 7 = 2100 floats.
  m_batch.resize(instances.size() * m_vertices.size() * kBatchFloatsPerVertex);
  float* out = m_batch.data();
  for (const tInstance& instance : instances) {
    for (const tVehicleVertex& vertex : m_vertices) {
      // w = 1 so the instance's translation applies.
      const glm::vec4 world = instance.model * glm::vec4(vertex.position, 1.0f);
      *out++ = world.x;
      *out++ = world.y;
      *out++ = world.z;
      *out++ = vertex.colorIndex;
      *out++ = instance.colour.r;
      *out++ = instance.colour.g;
      *out++ = instance.colour.b;
    }
  }
  glBindBuffer(GL_ARRAY_BUFFER, m_batchVertexBuffer);
  // The whole buffer is specified again on every call, as a stream buffer.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_batch.size() * sizeof(float)),
               m_batch.data(), GL_STREAM_DRAW);

  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_batchIndexBuffer);
  // The same triangles for every instance, each on its own vertices.
  glRepeatIndices(instances.size(), m_batchIndexInstances, m_indices.data(), m_indices.size(),
                  static_cast<uint32_t>(m_vertices.size()));

  const size_t floatBytes = sizeof(float);
  if (m_positionAttrib != -1) {
    glVertexAttribPointer(m_positionAttrib, 3, GL_FLOAT, GL_FALSE, kBatchStride, glOffset(0));
    glEnableVertexAttribArray(m_positionAttrib);
  }
  if (m_colorAttrib != -1) {
    glVertexAttribPointer(m_colorAttrib, 1, GL_FLOAT, GL_FALSE, kBatchStride, glOffset(3 * floatBytes));
    glEnableVertexAttribArray(m_colorAttrib);
  }
  if (m_mainColorAttrib != -1) {
    glVertexAttribPointer(m_mainColorAttrib, 3, GL_FLOAT, GL_FALSE, kBatchStride,
                          glOffset(4 * floatBytes));
    glEnableVertexAttribArray(m_mainColorAttrib);
  }
  setOutlineAndMatrix(viewProjection);
  // The index type here is 32-bit, because instances × vertices can pass 65535. Example: 3
  // instances × 300 model indices = 900 indices.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(instances.size() * m_indices.size()),
                 GL_UNSIGNED_INT, glOffset(0));
  // The main-colour array is disabled as well, so draw can go on supplying that attribute as a
  // constant.
  for (int attrib : {m_positionAttrib, m_colorAttrib, m_mainColorAttrib}) {
    if (attrib != -1) glDisableVertexAttribArray(attrib);
  }
}
