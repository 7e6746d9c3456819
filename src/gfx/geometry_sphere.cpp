/*
 * Loads the embedded sphere model into a vertex buffer and an index buffer once, at construction,
 * and draws it as indexed triangles in one colour. prepareForDraw must run with the sphere program
 * current before any draw: it caches that program's attribute and uniform locations and sets the
 * eye position. The two public draw forms only choose a colour and pass it to the private draw.
 * The private draw binds both buffers, points the attributes at the interleaved position-normal
 * layout, sets the matrices and colour, draws, and disables the attributes again.
 */
#include "gfx/geometry_sphere.h"

#include <epoxy/gl.h>

#include <iostream>
#include <sstream>
#include <string>

#include <glm/gtc/type_ptr.hpp>
#include <wx/log.h>

#include "gfx/embedded.h"
#include "gfx/gl_helpers.h"
#include "gfx/obj_loader.h"

tGeometrySphere::tGeometrySphere() {
  // The embedded model text has no terminating NUL, so the string is built from the pointer and
  // the size.
  std::istringstream text(
      std::string(reinterpret_cast<const char*>(incbin_sphere_obj_data), incbin_sphere_obj_size));
  std::vector<tVaoOut> vertices;
  std::vector<uint16_t> indices;
  objLoader::fromStream(
      text, vertices, indices,
      [](std::string const&, glm::vec3 position, glm::vec3 normal) {
        // The group name is ignored; each vertex keeps the loader's position and normal.
        return tVaoOut{position, normal};
      },
      std::cerr);
  // A model with no triangles creates no buffers, so both stay 0 and isValid is false.
  if (!indices.empty()) {
    m_vertexBuffer = GL_HERE.makeBuffer(GL_ARRAY_BUFFER, vertices.data(),
                                        static_cast<int>(vertices.size() * sizeof(tVaoOut)));
    m_indexBuffer = GL_HERE.makeBuffer(GL_ELEMENT_ARRAY_BUFFER, indices.data(),
                                       static_cast<int>(indices.size() * sizeof(uint16_t)));
  }
  if (m_vertexBuffer == 0 || m_indexBuffer == 0) wxLogError("Error creating sphere buffers");
  m_indexCount = static_cast<int>(indices.size());
  m_vertexCount = vertices.size();
}

tGeometrySphere::~tGeometrySphere() {
  if (m_vertexBuffer != 0) GL_HERE.deleteBuffer(m_vertexBuffer);
  if (m_indexBuffer != 0) GL_HERE.deleteBuffer(m_indexBuffer);
}

void tGeometrySphere::prepareForDraw(glm::vec3 eye) {
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  // Locations are looked up only when a different program is current; -1 means the program lacks
  // that variable, and every later use checks for it.
  if (program != m_preparedProgram) {
    m_preparedProgram = program;
    m_positionAttrib = GL_HERE.getAttrib(program, "a_position");
    m_normalAttrib = GL_HERE.getAttrib(program, "a_normal");
    m_modelUniform = GL_HERE.getUniform(program, "u_m");
    m_mvpUniform = GL_HERE.getUniform(program, "u_mvp");
    m_colourUniform = GL_HERE.getUniform(program, "u_color");
    m_eyeUniform = GL_HERE.getUniform(program, "u_cameraPos");
  }
  // The eye changes with the camera, so it is set on every call, unlike the cached locations.
  if (m_eyeUniform != -1) glUniform3fv(m_eyeUniform, 1, glm::value_ptr(eye));
}

void tGeometrySphere::draw(glm::mat4 model, glm::mat4 viewProjection) {
  draw(model, viewProjection, glm::vec3(0.0f, 0.5f, 0.0f));
}

void tGeometrySphere::draw(glm::mat4 model, glm::mat4 viewProjection, unsigned flags) {
  // Example: flags 3 (red and bright) gives (0.5, 0, 0) × 2 = (1, 0, 0); flags 0 gives (0, 0.5,
  // 0).
  glm::vec3 colour = (flags & kSphereRed) ? glm::vec3(0.5f, 0.0f, 0.0f) : glm::vec3(0.0f, 0.5f, 0.0f);
  if (flags & kSphereBright) colour *= 2.0f;
  draw(model, viewProjection, colour);
}

void tGeometrySphere::draw(glm::mat4 const& model, glm::mat4 const& viewProjection,
                           glm::vec3 colour) {
  if (!isValid()) return;
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  if (m_positionAttrib != -1) {
    glVertexAttribPointer(m_positionAttrib, 3, GL_FLOAT, GL_FALSE, sizeof(tVaoOut), glOffset(0));
    glEnableVertexAttribArray(m_positionAttrib);
  }
  if (m_normalAttrib != -1) {
    // The normal follows the three position floats, at byte 12 of the 24-byte vertex.
    glVertexAttribPointer(m_normalAttrib, 3, GL_FLOAT, GL_FALSE, sizeof(tVaoOut),
                          glOffset(sizeof(glm::vec3)));
    glEnableVertexAttribArray(m_normalAttrib);
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
  if (m_mvpUniform != -1) {
    // The product viewProjection * model applies the model matrix first.
    glUniformMatrix4fv(m_mvpUniform, 1, GL_FALSE, glm::value_ptr(viewProjection * model));
  }
  if (m_modelUniform != -1) glUniformMatrix4fv(m_modelUniform, 1, GL_FALSE, glm::value_ptr(model));
  if (m_colourUniform != -1) glUniform3fv(m_colourUniform, 1, glm::value_ptr(colour));
  // The indices are 16-bit, so the model can address at most 65536 vertices.
  glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_SHORT, glOffset(0));
  // Disabling the arrays keeps later draws with other layouts from reading this buffer.
  if (m_positionAttrib != -1) glDisableVertexAttribArray(m_positionAttrib);
  if (m_normalAttrib != -1) glDisableVertexAttribArray(m_normalAttrib);
}
