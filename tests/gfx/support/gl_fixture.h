// A test with a real OpenGL context of its own (tOffscreenGl) and the application log
// captured, for the overlay's drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include "core/wx_environment.h"
#include "offscreen_gl.h"

class tGlTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    m_log = std::make_unique<nTestWx::tLogCapture>();
    m_gl = std::make_unique<tOffscreenGl>(kWidth, kHeight);
    ASSERT_TRUE(m_gl->ok()) << "no OpenGL context: " << m_gl->error();
    m_gl->clear(1.0f, 1.0f, 1.0f);
  }
  void TearDown() override {
    m_gl.reset();
    m_log.reset();
  }

  // World coordinates are window pixels (origin top-left, y down), z towards the viewer.
  static glm::mat4 pixelProjection() {
    return glm::ortho(0.0f, float(kWidth), float(kHeight), 0.0f, -1000.0f, 1000.0f);
  }
  std::vector<std::string> errors() { return m_log->errors(); }
  bool logged(std::string const& part) {
    for (const auto& line : m_log->lines()) {
      if (line.second.find(part) != std::string::npos) return true;
    }
    return false;
  }
  tRgba pixel(int x, int y) const { return m_gl->pixel(x, y); }
  // With TRAVONEL_TEST_PICTURES set to a folder, keeps the picture there to look at.
  void snapshot(std::string const& name) const {
    if (const char* folder = std::getenv("TRAVONEL_TEST_PICTURES")) {
      m_gl->savePpm(std::string(folder) + "/" + name + ".ppm");
    }
  }

  std::unique_ptr<nTestWx::tLogCapture> m_log;
  std::unique_ptr<tOffscreenGl> m_gl;
};

inline bool near(tRgba p, int r, int g, int b, int tolerance = 8) {
  return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

inline std::ostream& operator<<(std::ostream& os, tRgba const& p) {
  return os << "rgba(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a) << ")";
}
