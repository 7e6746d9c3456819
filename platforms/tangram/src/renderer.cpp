#include "renderer.h"

#include <epoxy/gl.h>

#include <cstddef>
#include <iterator>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "tangram/log.h"
#include "tangram/platform.h"
#include "tile_selection.h"

namespace Tangram {

namespace {

enum : GLuint { kAttribPosition = 0, kAttribExtrude = 1, kAttribColor = 2 };
constexpr GLuint kAttribs[] = {kAttribPosition, kAttribExtrude, kAttribColor};

// Hands what is drawn so far to the driver every so many triangles: a software rasteriser
// then fills those while the next tiles' vertices are worked out; a GPU takes it as a submit.
constexpr size_t kTrianglesPerFlush = 16384;
constexpr double kCullMarginPx = 2.0;  // past the float rounding of the shader's positions
constexpr double kSquareCapReach = 1.4142135623730951;  // a cap's corner lies up to √2 half widths out along an axis

// Tile units (y downwards from the tile's north-west corner) to metres about the view
// centre; lines widen by their pixel width at the view centre's scale. A triangle has one
// colour, so it is passed on flat where GLSL 1.30 allows: the software rasteriser then
// neither interpolates nor converts it for every pixel.
const char* kVertexShader = R"(
uniform mat4 u_viewProjection;
uniform vec2 u_origin;
uniform float u_size;
uniform float u_metersPerPixel;
ATTRIBUTE vec2 a_position;
ATTRIBUTE vec2 a_extrude;
ATTRIBUTE vec4 a_color;
VARYING_OUT vec4 v_color;
void main() {
  vec2 p = u_origin + vec2(a_position.x, -a_position.y) * u_size
         + vec2(a_extrude.x, -a_extrude.y) * u_metersPerPixel;
  v_color = a_color;
  gl_Position = u_viewProjection * vec4(p, 0.0, 1.0);
}
)";

const char* kFragmentShader = R"(
VARYING_IN vec4 v_color;
void main() { gl_FragColor = v_color; }
)";

struct tGlslVersion {
  int version;  // as epoxy counts it
  const char* header;
};
const tGlslVersion kGlslVersions[] = {
    {130, "#version 130\n#define ATTRIBUTE in\n#define VARYING_OUT flat out\n#define VARYING_IN flat in\n"},
    {120, "#version 120\n#define ATTRIBUTE attribute\n#define VARYING_OUT varying\n#define VARYING_IN varying\n"},
};

GLuint compile(GLenum type, const char* header, const char* source) {
  const GLuint shader = glCreateShader(type);
  const char* parts[] = {header, source};
  glShaderSource(shader, 2, parts, nullptr);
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
  const int glsl = epoxy_glsl_version();
  const tGlslVersion* version = &kGlslVersions[0];
  while (version->version > glsl && version + 1 != std::end(kGlslVersions)) ++version;
  const GLuint vs = compile(GL_VERTEX_SHADER, version->header, kVertexShader);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, version->header, kFragmentShader);
  if (vs == 0 || fs == 0) {
    m_failed = true;
    return;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glBindAttribLocation(program, kAttribPosition, "a_position");
  glBindAttribLocation(program, kAttribExtrude, "a_extrude");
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

bool tRenderer::visibleRuns(const View& view, const tTile& tile, const glm::dvec2& northWest, double size) {
  m_runCounts.clear();
  m_runOffsets.clear();
  const double metersPerPixel = view.metersPerPixel();
  const glm::dmat4& viewProjection = view.getViewProjectionMatrixD();
  const auto visibility = [&](const tMeshRange& r) {
    const double pad = (double(r.halfWidthPx) * kSquareCapReach + kCullMarginPx) * metersPerPixel;
    const glm::dvec2 lo(northWest.x + r.min.x * size - pad, northWest.y - r.max.y * size - pad);
    const glm::dvec2 hi(northWest.x + r.max.x * size + pad, northWest.y - r.min.y * size + pad);
    return tileBoxVisibility(viewProjection, lo, hi);
  };
  const tVisibility whole = m_culling ? visibility(tile.bounds) : tVisibility::inside;
  if (whole == tVisibility::outside) return false;
  if (whole == tVisibility::inside || tile.ranges.empty()) {
    m_runCounts.push_back(int(tile.indexCount));
    m_runOffsets.push_back(nullptr);
    return true;
  }
  uint32_t end = 0;  // of the last run
  for (const tMeshRange& range : tile.ranges) {
    if (visibility(range) == tVisibility::outside) continue;
    if (!m_runCounts.empty() && range.first == end) {
      m_runCounts.back() += int(range.count);
    } else {
      m_runCounts.push_back(int(range.count));
      m_runOffsets.push_back(reinterpret_cast<const void*>(size_t(range.first) * sizeof(uint32_t)));
    }
    end = range.first + range.count;
  }
  return !m_runCounts.empty();
}

void tRenderer::render(const View& view, const tScene& scene, tTileManager& tiles) {
  const std::vector<unsigned> dead = tiles.takeDeadBuffers();
  if (!dead.empty()) glDeleteBuffers(GLsizei(dead.size()), dead.data());
  m_stats = {};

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
  for (GLuint a : kAttribs) glEnableVertexAttribArray(a);

  const glm::dvec3 centre = view.getPosition();
  const double world = 2.0 * MapProjection::kHalfCircumferenceM;
  size_t sinceFlush = 0;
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
    const glm::dvec2 northWest(sw.x + draw.wrap * world - centre.x, sw.y + size - centre.y);
    if (!visibleRuns(view, tile, northWest, size)) continue;
    if (tile.translucent) {
      glEnable(GL_BLEND);
    } else {
      glDisable(GL_BLEND);
    }
    glUniform2f(m_origin, float(northWest.x), float(northWest.y));
    glUniform1f(m_size, float(size));
    glBindBuffer(GL_ARRAY_BUFFER, tile.buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, tile.indexBuffer);
    const GLsizei stride = sizeof(tVertex);
    glVertexAttribPointer(kAttribPosition, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(tVertex, x)));
    glVertexAttribPointer(kAttribExtrude, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(tVertex, ex)));
    glVertexAttribPointer(kAttribColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<void*>(offsetof(tVertex, color)));
    if (m_runCounts.size() == 1) {
      glDrawElements(GL_TRIANGLES, m_runCounts[0], GL_UNSIGNED_INT, m_runOffsets[0]);
    } else {
      glMultiDrawElements(GL_TRIANGLES, m_runCounts.data(), GL_UNSIGNED_INT, m_runOffsets.data(),
                          GLsizei(m_runCounts.size()));
    }
    size_t triangles = 0;
    for (int count : m_runCounts) triangles += size_t(count) / 3;
    ++m_stats.tiles;
    m_stats.draws += m_runCounts.size();
    m_stats.triangles += triangles;
    sinceFlush += triangles;
    if (sinceFlush >= kTrianglesPerFlush) {
      glFlush();
      sinceFlush = 0;
    }
  }

  for (GLuint a : kAttribs) glDisableVertexAttribArray(a);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glUseProgram(0);
  // What a drawing over the map expects: blending, and depth testing on a cleared depth buffer.
  glEnable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  // The map is filled in while what goes over it is worked out.
  glFlush();
}

}  // namespace Tangram
