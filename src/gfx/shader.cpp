/*
 * Turns GLSL source text, given in memory with explicit lengths or read from files, into a linked
 * program. Each constructor compiles the vertex and fragment stages with loadShader and hands both
 * names to build, which links them only when both compiled. A failed link deletes the program and
 * both stages and zeroes their fields. A successful one keeps all three names until dealloc
 * deletes them.
 */
#include "gfx/shader.h"

#include <epoxy/gl.h>

#include <vector>

#include <wx/ffile.h>
#include <wx/log.h>

#include "gfx/gl_helpers.h"

namespace {

// The info log of a shader or program, as GL keeps it; empty when there is none.
std::string infoLog(GLuint object, bool isProgram) {
  // The reported length counts the terminating NUL.
  GLint length = 0;
  if (isProgram) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  if (length <= 0) return {};
  // One byte more than GL writes, so the text is always NUL-terminated.
  std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
  if (isProgram) {
    glGetProgramInfoLog(object, length, nullptr, text.data());
  } else {
    glGetShaderInfoLog(object, length, nullptr, text.data());
  }
  return text.data();
}

}  // namespace

tShader::tShader(const char* vertexSource, int vertexLength, const char* fragmentSource,
                 int fragmentLength) {
  wxLogMessage("Loading shaders from %p[%d], %p[%d]", static_cast<const void*>(vertexSource),
               vertexLength, static_cast<const void*>(fragmentSource), fragmentLength);
  const unsigned vertex = loadShader(vertexSource, vertexLength, GL_VERTEX_SHADER);
  const unsigned fragment = loadShader(fragmentSource, fragmentLength, GL_FRAGMENT_SHADER);
  build(vertex, fragment);
}

tShader::tShader(const unsigned char* vertexSource, unsigned vertexLength,
                 const unsigned char* fragmentSource, unsigned fragmentLength)
    : tShader(reinterpret_cast<const char*>(vertexSource), static_cast<int>(vertexLength),
              reinterpret_cast<const char*>(fragmentSource), static_cast<int>(fragmentLength)) {}

tShader::tShader(wxString vertexPath, wxString fragmentPath) {
  wxLogMessage("Loading shaders from %s, %s", vertexPath, fragmentPath);
  const unsigned vertex = loadShader(vertexPath, GL_VERTEX_SHADER);
  const unsigned fragment = loadShader(fragmentPath, GL_FRAGMENT_SHADER);
  build(vertex, fragment);
}

void tShader::build(unsigned vertexShader, unsigned fragmentShader) {
  m_vertexShader = vertexShader;
  m_fragmentShader = fragmentShader;
  // When one stage failed, the other may still hold a compiled shader; m_valid stays false and
  // dealloc deletes that shader.
  if (m_vertexShader != 0 && m_fragmentShader != 0) m_valid = generateShaderProgram();
}

unsigned tShader::loadShader(const char* source, int length, unsigned type) {
  const GLuint shader = glCreateShader(type);
  if (shader == 0) {
    wxLogError("Couldn't create shader");
    return 0;
  }
  // An explicit length lets GL read sources that have no terminating NUL.
  const GLint lengths[] = {length};
  glShaderSource(shader, 1, &source, lengths);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled == GL_TRUE) return shader;
  const std::string log = infoLog(shader, false);
  if (!log.empty()) wxLogError("GL Shader: %s", log);
  glDeleteShader(shader);  // nothing else holds its name
  return 0;
}

unsigned tShader::loadShader(wxString path, unsigned type) {
  wxFFile file;
  wxString text;
  bool read = false;
  {
    // Suppresses wxWidgets' own messages about the open or read failure while this scope lasts.
    wxLogNull quiet;  // the failure is reported below, once
    read = file.Open(path, "r") && file.ReadAll(&text);
  }
  if (!read) {
    wxLogError("Couldn't read shader %s", path);
    return 0;
  }
  // The file's text is converted to a multibyte string before it is compiled.
  const std::string narrow(text.mb_str());
  return loadShader(narrow.data(), static_cast<int>(narrow.size()), type);
}

bool tShader::generateShaderProgram() {
  m_program = glCreateProgram();
  if (m_program == 0) {
    wxLogError("Erorr creating program");
    return false;
  }
  glAttachShader(m_program, m_vertexShader);
  glAttachShader(m_program, m_fragmentShader);
  glLinkProgram(m_program);
  GLint linked = GL_FALSE;
  glGetProgramiv(m_program, GL_LINK_STATUS, &linked);
  // On success the stages stay attached and their names are kept for dealloc.
  if (linked == GL_TRUE) {
    GL_HERE.isError();
    wxLogMessage("Loaded shader to %u", m_program);
    return true;
  }
  const std::string log = infoLog(m_program, true);
  if (!log.empty()) wxLogError("GL Program: %s", log);
  glDeleteProgram(m_program);
  glDeleteShader(m_vertexShader);  // the fields forget them below
  glDeleteShader(m_fragmentShader);
  // Zeroed so that dealloc and the operator unsigned see no program and no stages.
  m_program = 0;
  m_vertexShader = 0;
  m_fragmentShader = 0;
  return false;
}

void tShader::dealloc() {
  // Only nonzero names are deleted; the fields keep their values afterwards.
  if (m_program != 0) glDeleteProgram(m_program);
  if (m_vertexShader != 0) glDeleteShader(m_vertexShader);
  if (m_fragmentShader != 0) glDeleteShader(m_fragmentShader);
}
