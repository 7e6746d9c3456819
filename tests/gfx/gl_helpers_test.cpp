// GL helpers, shader programs and the state guard, on a real GL context.
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <string>

#include "gfx/embedded.h"
#include "gfx/gl_helpers.h"
#include "gfx/shader.h"
#include "gl_fixture.h"
#include "core/temp_dir.h"

namespace {

::testing::Environment* const s_wxEnv = ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

using tGlHelpersTest = tGlTest;

TEST_F(tGlHelpersTest, ErrorsAreLoggedWithTheirPlaceAndDrained) {
  glUseProgram(123456);  // no such program
  const unsigned line = __LINE__ + 1;
  EXPECT_TRUE(_tGlHelpers(line, "here.cpp").isError());
  EXPECT_TRUE(logged("GL Error: (here.cpp:" + std::to_string(line) + ")GL_INVALID_VALUE"));
  EXPECT_FALSE(GL_HERE.isError());
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(glErrorName(0x0502), "GL_INVALID_OPERATION");
  EXPECT_EQ(glErrorName(0x0506), "GL_INVALID_FRAMEBUFFER_OPERATION");
  EXPECT_EQ(glErrorName(0x9999), "GL_UNKNOWN_ERROR 0x9999");
}

TEST_F(tGlHelpersTest, Buffers) {
  const float data[4] = {1, 2, 3, 4};
  const unsigned buffer = GL_HERE.makeBuffer(GL_ARRAY_BUFFER, data, sizeof data);
  ASSERT_NE(buffer, 0u);
  GLint bound = 0;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
  EXPECT_EQ(static_cast<unsigned>(bound), buffer);  // left bound
  EXPECT_TRUE(GL_HERE.deleteBuffer(buffer));
  // An unrelated error pending: no buffer, and the error is logged with this call site.
  glUseProgram(123456);
  EXPECT_EQ(_tGlHelpers(77, "maker.cpp").makeBuffer(GL_ARRAY_BUFFER, data, sizeof data), 0u);
  EXPECT_TRUE(logged("GL Error: (maker.cpp:77)GL_INVALID_VALUE"));
}

TEST_F(tGlHelpersTest, EmbeddedProgramsBuildAndMissingVariablesAreReported) {
  struct tProgram {
    const char* name;
    const unsigned char* vertex;
    unsigned vertexSize;
    const unsigned char* fragment;
    unsigned fragmentSize;
  };
  const tProgram programs[] = {
      {"plane", incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size, incbin_plane_fsh_glsl_data,
       incbin_plane_fsh_glsl_size},
      {"sphere", incbin_sphere_vsh_glsl_data, incbin_sphere_vsh_glsl_size, incbin_sphere_fsh_glsl_data,
       incbin_sphere_fsh_glsl_size},
      {"trajectory", incbin_trajectory_vsh_glsl_data, incbin_trajectory_vsh_glsl_size,
       incbin_trajectory_fsh_glsl_data, incbin_trajectory_fsh_glsl_size},
      {"font", incbin_font_vsh_glsl_data, incbin_font_vsh_glsl_size, incbin_font_fsh_glsl_data,
       incbin_font_fsh_glsl_size},
  };
  for (const tProgram& p : programs) {
    SCOPED_TRACE(p.name);
    tShader shader(p.vertex, p.vertexSize, p.fragment, p.fragmentSize);
    EXPECT_TRUE(shader.isValid());
    EXPECT_NE(static_cast<unsigned>(shader), 0u);
    shader.dealloc();
  }
  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(logged("Loaded shader to "));
  EXPECT_TRUE(logged("Loading shaders from 0x"));

  tShader plane(incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size, incbin_plane_fsh_glsl_data,
                incbin_plane_fsh_glsl_size);
  const int program = static_cast<int>(static_cast<unsigned>(plane));
  EXPECT_NE(GL_HERE.getAttrib(program, "a_position"), -1);
  EXPECT_NE(GL_HERE.getUniform(program, "u_mvp"), -1);
  EXPECT_EQ(GL_HERE.getAttrib(program, "a_nothing"), -1);
  EXPECT_EQ(GL_HERE.getUniform(program, "u_nothing"), -1);
  EXPECT_TRUE(logged("Attribute 'a_nothing' not found"));
  EXPECT_TRUE(logged("Uniform 'u_nothing' not found"));
  plane.dealloc();
}

TEST_F(tGlHelpersTest, FailedStages) {
  const std::string bad = "void main() { gl_Position = nonsense; }";
  const std::string fragment = "void main() { gl_FragColor = vec4(1.0); }";
  tShader shader(bad.data(), static_cast<int>(bad.size()), fragment.data(), static_cast<int>(fragment.size()));
  EXPECT_FALSE(shader.isValid());
  EXPECT_EQ(static_cast<unsigned>(shader), 0u);
  EXPECT_TRUE(logged("GL Shader: "));
  EXPECT_EQ(errors().size(), 1u);  // the fragment stage compiled
  shader.dealloc();

  // Both stages compile but do not link: the fragment stage reads what no vertex stage writes.
  const std::string vertex = "void main() { gl_Position = vec4(0.0); }";
  const std::string reads = "varying vec3 v_missing; void main() { gl_FragColor = vec4(v_missing, 1.0); }";
  tShader unlinked(vertex.data(), static_cast<int>(vertex.size()), reads.data(), static_cast<int>(reads.size()));
  EXPECT_FALSE(unlinked.isValid());
  EXPECT_TRUE(logged("GL Program: "));

  // A source given with its length is not read past it (the embedded ones have no NUL).
  const std::string padded = fragment + "garbage that does not compile";
  tShader delimited(vertex.data(), static_cast<int>(vertex.size()), padded.data(),
                    static_cast<int>(fragment.size()));
  EXPECT_TRUE(delimited.isValid());
  delimited.dealloc();
}

TEST_F(tGlHelpersTest, ShadersFromFiles) {
  nTestFiles::tTempDir dir;
  const std::string vertexPath = dir.write("v.glsl", "void main() { gl_Position = vec4(0.0); }\n").string();
  const std::string fragmentPath =
      dir.write("f.glsl", "void main() { gl_FragColor = vec4(1.0); }\n").string();
  tShader fromFiles{wxString(vertexPath), wxString(fragmentPath)};
  EXPECT_TRUE(fromFiles.isValid());
  fromFiles.dealloc();
  const std::string missingPath = (dir / "none.glsl").string();
  tShader missing{wxString(missingPath), wxString(fragmentPath)};
  EXPECT_FALSE(missing.isValid());
  EXPECT_TRUE(logged("Couldn't read shader " + missingPath));
}

TEST_F(tGlHelpersTest, StateGuardHandsTheRendererItsStateBack) {
  GLuint rendererVao = 0;
  glGenVertexArrays(1, &rendererVao);
  glBindVertexArray(rendererVao);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
  glDisable(GL_DEPTH_TEST);
  glDepthFunc(GL_GREATER);
  glDepthMask(GL_FALSE);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_FRONT);
  glFrontFace(GL_CW);
  {
    tGlStateGuard guard;
    GLint vao = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_NE(vao, static_cast<GLint>(rendererVao));  // the overlay's own
    tGlStateGuard::solidModels();
    tGlStateGuard::clearDepth();
    tGlStateGuard::screenText();
  }
  GLint value = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &value);
  EXPECT_EQ(value, static_cast<GLint>(rendererVao));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  glGetIntegerv(GL_DEPTH_FUNC, &value);
  EXPECT_EQ(value, GL_GREATER);
  GLboolean mask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
  EXPECT_EQ(mask, GL_FALSE);
  glGetIntegerv(GL_CULL_FACE_MODE, &value);
  EXPECT_EQ(value, GL_FRONT);
  glGetIntegerv(GL_FRONT_FACE, &value);
  EXPECT_EQ(value, GL_CW);
  glGetIntegerv(GL_BLEND_SRC_RGB, &value);
  EXPECT_EQ(value, GL_ONE);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &value);
  EXPECT_EQ(value, GL_ZERO);
  EXPECT_FALSE(GL_HERE.isError());
  glDeleteVertexArrays(1, &rendererVao);
}

}  // namespace
