// A real OpenGL context without a window (EGL on Mesa's surfaceless platform, llvmpipe when
// there is no GPU) rendering into a framebuffer of a given size, read back pixel by pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tRgba {
  uint8_t r, g, b, a;
};

class tOffscreenGl {
 public:
  tOffscreenGl(int width, int height);
  ~tOffscreenGl();
  tOffscreenGl(tOffscreenGl const&) = delete;
  tOffscreenGl& operator=(tOffscreenGl const&) = delete;

  bool ok() const { return m_ok; }
  std::string const& error() const { return m_error; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  std::string renderer() const;

  // Clears colour and depth; the colour in 0..1.
  void clear(float r, float g, float b);
  // The pixel at (x, y), y counted from the top as windows count it.
  tRgba pixel(int x, int y) const;
  // Every pixel, rows from the top.
  std::vector<tRgba> pixels() const;
  // Writes the picture as a PPM file (to look at while writing a test).
  bool savePpm(std::string const& path) const;

 private:
  int m_width;
  int m_height;
  bool m_ok = false;
  std::string m_error;
  void* m_display = nullptr;
  void* m_context = nullptr;
  unsigned m_framebuffer = 0;
  unsigned m_renderbuffers[2] = {0, 0};
};
