#include "offscreen_gl.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdio>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRAVONEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TRAVONEL_ASAN 1
#endif

#ifdef TRAVONEL_ASAN
// The GL driver and LLVM are loaded at run time and keep their thread-local data in blocks
// that glibc allocates with malloc. The leak checker's runtime (up to GCC 13 and LLVM 16)
// takes such a block for an old glibc's block with a header whenever it happens to start
// 16 bytes into a page, reads a nonsense range from "the header" and crashes while scanning
// it at exit, after the test has passed ("Tracer caught signal 11"). Where a block lands
// depends on the driver's thread count, so it struck on 2 and 3 cores. Only those libraries'
// blocks are left unscanned: none of ours is loaded at run time, so every leak of ours is
// still found.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

tOffscreenGl::tOffscreenGl(int width, int height) : m_width(width), m_height(height) {
  EGLDisplay display = EGL_NO_DISPLAY;
  if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
    display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
    m_error = "no EGL display";
    return;
  }
  m_display = display;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    m_error = "no desktop OpenGL on EGL";
    return;
  }
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) {
    m_error = "no EGL context";
    return;
  }
  m_context = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    m_error = "cannot make the context current";
    return;
  }
  glGenFramebuffers(1, &m_framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
  glGenRenderbuffers(2, m_renderbuffers);
  glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[0]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffers[0]);
  glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffers[1]);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            m_renderbuffers[1]);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    m_error = "incomplete framebuffer";
    return;
  }
  glViewport(0, 0, width, height);
  while (glGetError() != GL_NO_ERROR) {
  }
  m_ok = true;
}

tOffscreenGl::~tOffscreenGl() {
  if (m_context != nullptr) {
    if (m_framebuffer != 0) {
      glDeleteFramebuffers(1, &m_framebuffer);
      glDeleteRenderbuffers(2, m_renderbuffers);
    }
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_display, m_context);
  }
  // The display stays initialised for the process: terminating it unloads the driver, and
  // the leak checker could no longer tell the driver's own allocations from ours.
}

std::string tOffscreenGl::renderer() const {
  const auto* text = glGetString(GL_RENDERER);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

void tOffscreenGl::clear(float r, float g, float b) {
  glClearColor(r, g, b, 1.0f);
  glDepthMask(GL_TRUE);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

tRgba tOffscreenGl::pixel(int x, int y) const {
  tRgba p{};
  glReadPixels(x, m_height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
  return p;
}

std::vector<tRgba> tOffscreenGl::pixels() const {
  std::vector<tRgba> bottomUp(static_cast<size_t>(m_width * m_height));
  glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<tRgba> topDown(bottomUp.size());
  for (int y = 0; y < m_height; ++y) {
    for (int x = 0; x < m_width; ++x) {
      topDown[static_cast<size_t>(y * m_width + x)] = bottomUp[static_cast<size_t>((m_height - 1 - y) * m_width + x)];
    }
  }
  return topDown;
}

bool tOffscreenGl::savePpm(std::string const& path) const {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", m_width, m_height);
  for (const tRgba& p : pixels()) {
    const unsigned char rgb[3] = {p.r, p.g, p.b};
    std::fwrite(rgb, 1, 3, file);
  }
  return std::fclose(file) == 0;
}
