/*
 * Wraps OpenGL calls made through libepoxy. A _tGlHelpers value carries the source place that
 * created it, so each error it drains from glGetError is logged with that place, and its buffer
 * and variable lookups drain errors the same way. glRepeatIndices fills the bound index buffer
 * with shifted copies of one pattern, so one draw call covers many instances. tGlStateGuard reads
 * depth, culling, blending, program, buffer, texture and vertex-array state in its constructor and
 * writes it back in its destructor, so the static presets are meant to run only while a guard
 * lives.
 */
#include "gfx/gl_helpers.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <wx/log.h>

_tGlHelpers::_tGlHelpers(unsigned line, std::string file) : file(std::move(file)), line(line) {}

// Known codes come from a static table built on the first call. Any other code is formatted into a
// 40-byte buffer and copied out as a std::string: a code of 0x1234 gives "GL_UNKNOWN_ERROR
// 0x1234".
std::string glErrorName(unsigned code) {
  // Built once, on first use; C++ makes that safe against concurrent first calls.
  static const std::map<unsigned, const char*> errorCodes = {
      {0x0500, "GL_INVALID_ENUM"},      {0x0501, "GL_INVALID_VALUE"},
      {0x0502, "GL_INVALID_OPERATION"}, {0x0503, "GL_STACK_OVERFLOW"},
      {0x0504, "GL_STACK_UNDERFLOW"},   {0x0505, "GL_OUT_OF_MEMORY"},
      {0x0506, "GL_INVALID_FRAMEBUFFER_OPERATION"},
  };
  const auto it = errorCodes.find(code);
  if (it != errorCodes.end()) return it->second;
  char text[40];
  std::snprintf(text, sizeof text, "GL_UNKNOWN_ERROR 0x%04X", code);
  return text;
}

void glRepeatIndices(size_t needed, size_t& covered, const uint16_t* pattern, size_t patternSize,
                     uint32_t stride) {
  // Nothing is uploaded when the buffer already covers enough copies, and the bound buffer keeps
  // its contents.
  if (needed <= covered) return;
  // Growing to at least twice the old count keeps uploads rare. With covered 0, needed 3 uploads 3
  // copies; needed 5 then uploads max(5, 6) = 6 copies; needed 6 after that uploads nothing.
  const size_t count = std::max(needed, covered * 2);
  std::vector<uint32_t> indices;
  indices.reserve(count * patternSize);
  for (size_t i = 0; i < count; ++i) {
    // Copy i points at the vertices of instance i. Stride 40 with pattern {0, 1, 2} gives {0, 1,
    // 2, 40, 41, 42, ...}, and 32-bit indices let the batch run past 65535 vertices.
    const uint32_t base = static_cast<uint32_t>(i) * stride;
    for (size_t k = 0; k < patternSize; ++k) indices.push_back(base + pattern[k]);
  }
  // This replaces the whole store of whatever element array buffer is bound, so the caller must
  // bind its batch index buffer first.
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  covered = count;
}

bool _tGlHelpers::isError() {
  // A lost context reports an error for ever; stop reading after more than GL can queue.
  constexpr int kMaxErrorsRead = 64;
  bool any = false;
  // Each pass pops one error, and the loop stops at the first GL_NO_ERROR, so a call with no
  // pending error reads only one value.
  for (int i = 0; i < kMaxErrorsRead; ++i) {
    const GLenum code = glGetError();
    if (code == GL_NO_ERROR) break;
    any = true;
    wxLogError("GL Error: (%s:%u)%s", file, line, glErrorName(code));
  }
  return any;
}

unsigned _tGlHelpers::makeBuffer(unsigned target, const void* data, int size) {
  GLuint name = 0;
  glGenBuffers(1, &name);
  // The check also drains any error left by earlier calls, so an earlier error makes this return 0
  // as well.
  if (isError() || name == 0) return 0;
  // The new buffer is left bound to target, which replaces the caller's binding there.
  glBindBuffer(target, name);
  glBufferData(target, size, data, GL_STATIC_DRAW);
  return name;
}

bool _tGlHelpers::deleteBuffer(unsigned buffer) {
  glDeleteBuffers(1, &buffer);
  return !isError();
}

int _tGlHelpers::getAttrib(int program, const std::string& name) {
  const int location = glGetAttribLocation(static_cast<GLuint>(program), name.c_str());
  if (location != -1) return location;
  // GL returns -1 both for a name that is not an active variable and on an error such as a bad
  // program. Draining here first logs the second case with this helper's place.
  isError();
  wxLogError("Attribute '%s' not found", name);
  return -1;
}

int _tGlHelpers::getUniform(int program, const std::string& name) {
  const int location = glGetUniformLocation(static_cast<GLuint>(program), name.c_str());
  if (location != -1) return location;
  isError();
  wxLogError("Uniform '%s' not found", name);
  return -1;
}

namespace {

// The answer is decided once per process by the first context that asks: GL 3.0 or later, or the
// ARB extension.
bool hasVertexArrays() {
  static const bool s_bHas =
      epoxy_gl_version() >= 30 || epoxy_has_gl_extension("GL_ARB_vertex_array_object");
  return s_bHas;
}

int getInt(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

void setEnabled(GLenum cap, bool on) {
  if (on) {
    glEnable(cap);
  } else {
    glDisable(cap);
  }
}

}  // namespace

tGlStateGuard::tGlStateGuard() {
  m_depthTest = glIsEnabled(GL_DEPTH_TEST);
  m_cullFace = glIsEnabled(GL_CULL_FACE);
  m_blend = glIsEnabled(GL_BLEND);
  GLboolean depthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  m_depthMask = depthMask != GL_FALSE;
  m_depthFunc = getInt(GL_DEPTH_FUNC);
  m_cullFaceMode = getInt(GL_CULL_FACE_MODE);
  m_frontFace = getInt(GL_FRONT_FACE);
  m_blendSrcRgb = getInt(GL_BLEND_SRC_RGB);
  m_blendDstRgb = getInt(GL_BLEND_DST_RGB);
  m_blendSrcAlpha = getInt(GL_BLEND_SRC_ALPHA);
  m_blendDstAlpha = getInt(GL_BLEND_DST_ALPHA);
  m_program = getInt(GL_CURRENT_PROGRAM);
  m_arrayBuffer = getInt(GL_ARRAY_BUFFER_BINDING);
  m_elementBuffer = getInt(GL_ELEMENT_ARRAY_BUFFER_BINDING);
  // The 2D binding belongs to a texture unit, so the active unit is saved and then switched to
  // unit 0 to read that unit's binding. The destructor switches back.
  m_activeTexture = getInt(GL_ACTIVE_TEXTURE);
  glActiveTexture(GL_TEXTURE0);
  m_texture2d = getInt(GL_TEXTURE_BINDING_2D);
  m_hasVertexArrays = hasVertexArrays();
  m_vertexArray = 0;
  // With vertex array objects, the renderer's object is saved and a fresh one is bound. Attribute
  // pointers and the element buffer the overlay sets then land in that fresh object.
  if (m_hasVertexArrays) {
    m_vertexArray = getInt(GL_VERTEX_ARRAY_BINDING);
    GLuint own = 0;
    glGenVertexArrays(1, &own);
    glBindVertexArray(own);
  }
}

tGlStateGuard::~tGlStateGuard() {
  if (m_hasVertexArrays) {
    // Whatever object is bound at this point is taken as the guard's own, and it is deleted after
    // the saved object is rebound.
    const GLuint own = static_cast<GLuint>(getInt(GL_VERTEX_ARRAY_BINDING));
    glBindVertexArray(static_cast<GLuint>(m_vertexArray));
    if (own != 0) glDeleteVertexArrays(1, &own);
  }
  setEnabled(GL_DEPTH_TEST, m_depthTest);
  setEnabled(GL_CULL_FACE, m_cullFace);
  setEnabled(GL_BLEND, m_blend);
  glDepthMask(m_depthMask ? GL_TRUE : GL_FALSE);
  glDepthFunc(static_cast<GLenum>(m_depthFunc));
  glCullFace(static_cast<GLenum>(m_cullFaceMode));
  glFrontFace(static_cast<GLenum>(m_frontFace));
  glBlendFuncSeparate(static_cast<GLenum>(m_blendSrcRgb), static_cast<GLenum>(m_blendDstRgb),
                      static_cast<GLenum>(m_blendSrcAlpha), static_cast<GLenum>(m_blendDstAlpha));
  glUseProgram(static_cast<GLuint>(m_program));
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_arrayBuffer));
  // The element buffer binding is part of the vertex array object, so rebinding the saved object
  // has already restored it. Only without objects is it set by hand.
  if (!m_hasVertexArrays) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(m_elementBuffer));
  }
  // Unit 0's texture is restored while unit 0 is active, and the saved active unit is set last,
  // because glBindTexture acts on the active unit.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture2d));
  glActiveTexture(static_cast<GLenum>(m_activeTexture));
}

// Presets change state without saving anything, so only the guard's destructor undoes them.
void tGlStateGuard::solidModels() {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CCW);
  glDisable(GL_BLEND);
}

void tGlStateGuard::blendedLines() {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  // Colour blends by source alpha, while destination alpha accumulates as src + dst × (1 − src
  // alpha).
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void tGlStateGuard::screenText() {
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void tGlStateGuard::clearDepth() {
  glDepthMask(GL_TRUE);  // a masked depth buffer ignores the clear
  glClear(GL_DEPTH_BUFFER_BIT);
}
