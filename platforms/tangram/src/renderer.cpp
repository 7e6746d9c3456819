#include "renderer.h"

#include <epoxy/gl.h>

#include <cstddef>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "tangram/log.h"
#include "tangram/platform.h"

namespace Tangram {

namespace {

enum : GLuint { kAttribPosition = 0, kAttribExtrude = 1, kAttribHalfWidth = 2, kAttribColor = 3 };

// Tile units (y downwards from the tile's north-west corner) to metres about the view
// centre; lines widen by their pixel width at the view centre's scale.
const char* kVertexShader = R"(#version 120
uniform mat4 u_viewProjection;
uniform vec2 u_origin;
uniform float u_size;
uniform float u_metersPerPixel;
attribute vec2 a_position;
attribute vec2 a_extrude;
attribute float a_halfWidth;
attribute vec4 a_color;
varying vec4 v_color;
void main() {
  vec2 p = u_origin + vec2(a_position.x, -a_position.y) * u_size
         + vec2(a_extrude.x, -a_extrude.y) * a_halfWidth * u_metersPerPixel;
  v_color = a_color;
  gl_Position = u_viewProjection * vec4(p, 0.0, 1.0);
}
)";

const char* kFragmentShader = R"(#version 120
varying vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

GLuint compile(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {0};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    logMsg("Map shader not compiled: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

void tRenderer::setupGL() {
  initGLExtensions();
  m_program = 0;
  m_failed = false;
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, kFragmentShader);
  if (vs == 0 || fs == 0) {
    m_failed = true;
    return;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glBindAttribLocation(program, kAttribPosition, "a_position");
  glBindAttribLocation(program, kAttribExtrude, "a_extrude");
  glBindAttribLocation(program, kAttribHalfWidth, "a_halfWidth");
  glBindAttribLocation(program, kAttribColor, "a_color");
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    logMsg("Map shader program not linked\n");
    glDeleteProgram(program);
    m_failed = true;
    return;
  }
  m_program = program;
  m_viewProjection = glGetUniformLocation(program, "u_viewProjection");
  m_origin = glGetUniformLocation(program, "u_origin");
  m_size = glGetUniformLocation(program, "u_size");
  m_metersPerPixel = glGetUniformLocation(program, "u_metersPerPixel");
}

void tRenderer::render(const View& view, const tScene& scene, tTileManager& tiles) {
  const std::vector<unsigned> dead = tiles.takeDeadBuffers();
  if (!dead.empty()) glDeleteBuffers(GLsizei(dead.size()), dead.data());

  glClearColor(scene.background.r, scene.background.g, scene.background.b, scene.background.a);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (m_program == 0) {
    if (!m_failed) setupGL();
    if (m_program == 0) return;
  }
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(m_program);
  glUniformMatrix4fv(m_viewProjection, 1, GL_FALSE, glm::value_ptr(view.getViewProjectionMatrix()));
  glUniform1f(m_metersPerPixel, float(view.metersPerPixel()));
  for (GLuint a : {kAttribPosition, kAttribExtrude, kAttribHalfWidth, kAttribColor}) glEnableVertexAttribArray(a);

  const glm::dvec3 centre = view.getPosition();
  const double world = 2.0 * MapProjection::kHalfCircumferenceM;
  for (const tDrawTile& draw : tiles.drawList()) {
    tTile& tile = *draw.tile;
    if (tile.buffer == 0 && tile.mesh) {
      // GPU buffers are made here, on the thread that owns the context.
      glGenBuffers(1, &tile.buffer);
      glBindBuffer(GL_ARRAY_BUFFER, tile.buffer);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(tile.mesh->vertices.size() * sizeof(tVertex)),
                   tile.mesh->vertices.data(), GL_STATIC_DRAW);
      glGenBuffers(1, &tile.indexBuffer);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tile.indexBuffer);
      glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(tile.mesh->indices.size() * sizeof(uint32_t)),
                   tile.mesh->indices.data(), GL_STATIC_DRAW);
      tile.mesh.reset();
    }
    if (tile.buffer == 0 || tile.indexCount == 0) continue;
    const glm::dvec2 sw = tile.id.origin();
    const double size = tile.id.sizeMeters();
    const glm::vec2 northWest(float(sw.x + draw.wrap * world - centre.x), float(sw.y + size - centre.y));
    if (tile.translucent) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    glUniform2f(m_origin, northWest.x, northWest.y);
    glUniform1f(m_size, float(size));
    glBindBuffer(GL_ARRAY_BUFFER, tile.buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tile.indexBuffer);
    const GLsizei stride = sizeof(tVertex);
    glVertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(tVertex, x)));
    glVertexAttribPointer(kAttribExtrude, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(tVertex, ex)));
    glVertexAttribPointer(kAttribHalfWidth, 1, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<void*>(offsetof(tVertex, halfWidth)));
    glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(tVertex, color)));
    glDrawElements(GL_TRIANGLES, GLsizei(tile.indexCount), GL_UNSIGNED_INT, nullptr);
  }

  for (GLuint a : {kAttribPosition, kAttribExtrude, kAttribHalfWidth, kAttribColor}) glDisableVertexAttribArray(a);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glUseProgram(0);
  // What a drawing over the map expects: blending, and depth testing on a cleared depth buffer.
  glEnable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
}

}  // namespace Tangram
