// One linked GLSL program from a vertex and a fragment source. A plain copyable value: the
// destructor releases nothing and exactly one owner calls dealloc().
#pragma once

#include <wx/string.h>

class tShader {
 public:
  tShader() = default;
  // Sources in memory with explicit lengths: embedded sources carry no terminating NUL.
  tShader(const char* vertexSource, int vertexLength, const char* fragmentSource,
          int fragmentLength);
  tShader(const unsigned char* vertexSource, unsigned vertexLength,
          const unsigned char* fragmentSource, unsigned fragmentLength);
  tShader(wxString vertexPath, wxString fragmentPath);

  // The shader name of one compiled stage, 0 (and the compiler's log) on failure.
  static unsigned loadShader(const char* source, int length, unsigned type);
  static unsigned loadShader(wxString path, unsigned type);

  bool generateShaderProgram();
  // The program when valid, else 0: glUseProgram(0) selects none.
  operator unsigned() const { return m_valid ? m_program : 0; }
  bool isValid() const { return m_valid; }
  void dealloc();

 private:
  void build(unsigned vertexShader, unsigned fragmentShader);

  unsigned m_program = 0;
  unsigned m_vertexShader = 0;
  unsigned m_fragmentShader = 0;
  bool m_valid = false;
};
