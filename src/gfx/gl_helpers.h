// The overlay's door to OpenGL bookkeeping. A helper is made at each call site (GL_HERE), so
// a logged GL error names the place that found it; it drains the error queue, makes and
// deletes buffers and looks up shader variables. tGlStateGuard gives the overlay the state
// it draws with and hands the map renderer back what it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct _tGlHelpers {
  std::string file;
  uint32_t line;

  _tGlHelpers(unsigned line, std::string file);

  // Logs every pending GL error ("GL Error: (file:line)NAME"); true when there was one.
  bool isError();
  // A new buffer of `target` holding `size` bytes of `data` (GL_STATIC_DRAW), left bound;
  // 0 when GL reported an error, this or an earlier one.
  unsigned makeBuffer(unsigned target, const void* data, int size);
  // True when no GL error was pending afterwards.
  bool deleteBuffer(unsigned buffer);
  // The location of a shader variable, -1 (and an error line) when the program lacks it.
  int getAttrib(int program, const std::string& name);
  int getUniform(int program, const std::string& name);
};

#define GL_HERE _tGlHelpers(__LINE__, __FILE__)

// A byte offset into the bound buffer, as the vertex and index calls take it.
inline const void* glOffset(size_t bytes) { return reinterpret_cast<const void*>(bytes); }

// Makes the bound element array buffer hold at least `needed` copies of a pattern of
// `patternSize` 32-bit indices, copy k shifted by k * `stride` vertices: one draw call then
// covers that many instances. `covered` is how many it holds; it grows by doubling.
void glRepeatIndices(size_t needed, size_t& covered, const uint16_t* pattern, size_t patternSize,
                     uint32_t stride);

// The GL name of the text of a GL error code, "GL_UNKNOWN_ERROR 0x..." for a code that no
// version of GL defines.
std::string glErrorName(unsigned code);

// Saves what the overlay changes (depth, culling, blending, program, bindings), binds the
// overlay's own vertex array object where GL has them, so the renderer's vertex arrays stay
// untouched, and restores all of it when it goes.
class tGlStateGuard {
 public:
  tGlStateGuard();
  ~tGlStateGuard();
  tGlStateGuard(tGlStateGuard const&) = delete;
  tGlStateGuard& operator=(tGlStateGuard const&) = delete;

  // Depth-tested opaque models: depth test and writes on, back faces culled, no blending.
  static void solidModels();
  // Fading lines over the models: blended, depth-tested, no depth writes, no culling.
  static void blendedLines();
  // Screen-space text: blended, no depth, no culling.
  static void screenText();
  // Forgets the map's depth, so models above the ground are never hidden in it.
  static void clearDepth();

 private:
  bool m_depthTest, m_cullFace, m_blend, m_depthMask;
  int m_depthFunc, m_cullFaceMode, m_frontFace;
  int m_blendSrcRgb, m_blendDstRgb, m_blendSrcAlpha, m_blendDstAlpha;
  int m_program, m_arrayBuffer, m_elementBuffer, m_vertexArray, m_activeTexture, m_texture2d;
  bool m_hasVertexArrays;
};
