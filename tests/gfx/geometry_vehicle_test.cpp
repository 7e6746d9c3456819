// The aircraft, disk and sphere models drawn on a real GL context and read back: colours with
// their black outline, heading, batches, and what a missing variable or buffer does.
#include <epoxy/gl.h>

#include <gtest/gtest.h>

#include <string>

#include "gfx/embedded.h"
#include "gfx/geometry_sphere.h"
#include "gfx/geometry_vehicle.h"
#include "gfx/gl_helpers.h"
#include "gfx/map_logic.h"
#include "gfx/shader.h"
#include "gl_fixture.h"

namespace {

::testing::Environment* const s_wxEnv = ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment);

// Used both to scale each model in at() and to turn model units back into pixels in modelPixel(),
// so the two stay consistent.
constexpr float kScale = 80.0f;  // pixels per model unit
constexpr float kCx = 160.0f;
constexpr float kCy = 120.0f;

// Each test draws into the cleared window and reads single pixels back, comparing them with a
// tolerance through near().
class tVehicleTest : public tGlTest {
 protected:
  void SetUp() override {
    tGlTest::SetUp();
    m_shader = tShader(incbin_plane_vsh_glsl_data, incbin_plane_vsh_glsl_size, incbin_plane_fsh_glsl_data,
                       incbin_plane_fsh_glsl_size);
    ASSERT_TRUE(m_shader.isValid());
    // The program is made current before any prepareForDraw, because prepareForDraw looks up the
    // attributes of whichever program is current, as the test without colours shows.
    glUseProgram(m_shader);
    tGlStateGuard::solidModels();
  }
  void TearDown() override {
    // The shader is released before the base fixture's teardown, the reverse of the order SetUp
    // built things in.
    m_shader.dealloc();
    tGlTest::TearDown();
  }
  // y up, as the map's world is: model (x, y) lands at window pixel (x, height - y).
  static glm::mat4 worldProjection() { return glm::ortho(0.0f, float(kWidth), 0.0f, float(kHeight), -1000.0f, 1000.0f); }
  // Places a model at world (x, y) with kScale pixels per unit, turned to `track` in degrees;
  // track 90 is the unturned model with its nose along +x.
  static glm::mat4 at(float x, float y, double track) { return glmapModelMatrix({x, y}, 0.0, track, kScale); }
  // The window pixel of a point given in model units of an unturned model at the centre.
  tRgba modelPixel(float mx, float my) const {
    // Example: the outline point (0.10, 0.36) maps to column int(160 + 8.0) = 168 and row
    // int(kHeight - 148.8). This only holds for a model drawn at the centre with track 90.
    return pixel(static_cast<int>(kCx + mx * kScale), static_cast<int>(kHeight - (kCy + my * kScale)));
  }

  tShader m_shader;
};

TEST_F(tVehicleTest, ColoursWithABlackOutline) {
  tGeometryVehicle aircraft(incbin_plane_obj_data, incbin_plane_obj_size);
  ASSERT_TRUE(aircraft.isValid());
  struct tCase {
    const char* name;
    glm::vec3 colour;
    int r, g, b;
  };
  // Expected channels are the glmapPlaneColour results scaled to 0–255 and checked within 2 of
  // each value; the first argument picks the state.
  const tCase cases[] = {
      {"normal", glmapPlaneColour(1, 2, 3), 255, 191, 0},
      {"highlighted", glmapPlaneColour(3, 2, 3), 143, 255, 0},
      {"selected", glmapPlaneColour(2, 2, 3), 255, 26, 0},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from white, so an earlier case's colour cannot satisfy the checks.
    m_gl->clear(1, 1, 1);
    aircraft.prepareForDraw();
    aircraft.draw(at(kCx, kCy, 90.0), worldProjection(), c.colour);
    snapshot(std::string("aircraft-") + c.name);
    EXPECT_TRUE(near(modelPixel(0.0f, 0.0f), c.r, c.g, c.b, 2)) << modelPixel(0.0f, 0.0f);  // fuselage
    EXPECT_TRUE(near(modelPixel(-0.13f, 0.5f), c.r, c.g, c.b, 2)) << modelPixel(-0.13f, 0.5f);  // wing
    // Just beyond the nose and the wing's leading edge, the outline shell.
    EXPECT_TRUE(near(modelPixel(1.04f, 0.0f), 0, 0, 0, 2)) << modelPixel(1.04f, 0.0f);
    EXPECT_TRUE(near(modelPixel(0.10f, 0.36f), 0, 0, 0, 2)) << modelPixel(0.10f, 0.36f);
    // A tolerance of 0 means nothing at all was drawn there, whether colour or outline, 1.3 units
    // ahead of the nose.
    EXPECT_TRUE(near(modelPixel(1.3f, 0.0f), 255, 255, 255, 0));
  }
  // The receiver's disk: green inside a black rim.
  tGeometryVehicle disk(incbin_disk_obj_data, incbin_disk_obj_size);
  m_gl->clear(1, 1, 1);
  disk.prepareForDraw();
  // Track 0 here, because a disk looks the same at any heading.
  disk.draw(at(kCx, kCy, 0.0), worldProjection(), kReceiverColour);
  snapshot("disk");
  // The rim is read both along +x and along -y, so the whole disk is outlined, not just one side.
  EXPECT_TRUE(near(modelPixel(0.0f, 0.0f), 56, 168, 56, 2)) << modelPixel(0.0f, 0.0f);
  EXPECT_TRUE(near(modelPixel(0.70f, 0.0f), 0, 0, 0, 2)) << modelPixel(0.70f, 0.0f);
  EXPECT_TRUE(near(modelPixel(0.0f, -0.72f), 0, 0, 0, 2)) << modelPixel(0.0f, -0.72f);
  EXPECT_TRUE(near(modelPixel(0.8f, 0.0f), 255, 255, 255, 0));
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tVehicleTest, NoseFollowsTheTrack) {
  tGeometryVehicle aircraft(incbin_plane_obj_data, incbin_plane_obj_size);
  aircraft.prepareForDraw();
  // In 0–255 this is (255, 191, 0): 0.75 × 255 = 191.25, truncated.
  const glm::vec3 amber(1.0f, 0.75f, 0.0f);
  // Track 90 (east): the wings span north and south.
  aircraft.draw(at(kCx, kCy, 90.0), worldProjection(), amber);
  EXPECT_TRUE(near(modelPixel(-0.13f, 0.5f), 255, 191, 0, 2));
  EXPECT_TRUE(near(modelPixel(-0.13f, -0.5f), 255, 191, 0, 2));
  EXPECT_TRUE(near(modelPixel(0.5f, 0.3f), 255, 255, 255, 0));
  // Track 0 (north): the nose points up the screen and the wings span east and west.
  m_gl->clear(1, 1, 1);
  aircraft.draw(at(kCx, kCy, 0.0), worldProjection(), amber);
  snapshot("aircraft-north");
  // Turning from track 90 to track 0 rotates the model a quarter turn, so the wing points (-0.13,
  // ±0.5) move to (±0.5, -0.13).
  EXPECT_TRUE(near(modelPixel(0.5f, -0.13f), 255, 191, 0, 2));
  EXPECT_TRUE(near(modelPixel(-0.5f, -0.13f), 255, 191, 0, 2));
  EXPECT_TRUE(near(modelPixel(0.0f, 1.04f), 0, 0, 0, 2));  // the outline beyond the nose
  EXPECT_TRUE(near(modelPixel(0.3f, 0.5f), 255, 255, 255, 0));
  // Track 180 (south): the nose points down.
  m_gl->clear(1, 1, 1);
  aircraft.draw(at(kCx, kCy, 180.0), worldProjection(), amber);
  EXPECT_TRUE(near(modelPixel(0.0f, -1.04f), 0, 0, 0, 2));
  EXPECT_TRUE(near(modelPixel(0.5f, 0.13f), 255, 191, 0, 2));
  // At track 180 the wings sit at y = +0.13, so the point at -0.13 that was wing at track 0 is now
  // background.
  EXPECT_TRUE(near(modelPixel(0.5f, -0.13f), 255, 255, 255, 0));
}

TEST_F(tVehicleTest, ManyInstancesInOneDraw) {
  tGeometryVehicle aircraft(incbin_plane_obj_data, incbin_plane_obj_size);
  aircraft.prepareForDraw();
  // At 20 px per unit the three aircraft, 100 px apart, do not touch, and the midpoint at x 110
  // stays white.
  constexpr float kSmall = 20.0f;
  const std::vector<tGeometryVehicle::tInstance> instances = {
      {glmapModelMatrix({60, 120}, 0, 90, kSmall), {1.0f, 0.0f, 0.0f}},
      {glmapModelMatrix({160, 120}, 0, 90, kSmall), {0.0f, 0.0f, 1.0f}},
      {glmapModelMatrix({260, 120}, 0, 90, kSmall), {1.0f, 0.0f, 1.0f}},
  };
  // One call draws every instance, each in its own colour, which the three differently coloured
  // centres confirm.
  aircraft.drawInstances(instances, worldProjection());
  EXPECT_TRUE(near(pixel(60, 120), 255, 0, 0, 2)) << pixel(60, 120);
  EXPECT_TRUE(near(pixel(160, 120), 0, 0, 255, 2)) << pixel(160, 120);
  EXPECT_TRUE(near(pixel(260, 120), 255, 0, 255, 2)) << pixel(260, 120);
  EXPECT_TRUE(near(pixel(110, 120), 255, 255, 255, 0));
  // Fewer instances the next frame reuse the buffers.
  m_gl->clear(1, 1, 1);
  // Only the first entry of the reused buffers is drawn, so the red aircraft from the previous
  // frame must not reappear.
  aircraft.drawInstances({instances[1]}, worldProjection());
  EXPECT_TRUE(near(pixel(60, 120), 255, 255, 255, 0));
  EXPECT_TRUE(near(pixel(160, 120), 0, 0, 255, 2));
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tVehicleTest, AProgramWithoutColoursStillDrawsAndLeavesNoArrayEnabled) {
  // This program declares no colour attributes and no outline uniform, so every colour lookup made
  // by the model fails.
  const std::string vertex = "attribute vec3 a_position; uniform mat4 u_mvp;\n"
                             "void main() { gl_Position = u_mvp * vec4(a_position, 1.0); }";
  const std::string fragment = "void main() { gl_FragColor = vec4(0.0, 0.0, 1.0, 1.0); }";
  tShader plain(vertex.data(), static_cast<int>(vertex.size()), fragment.data(), static_cast<int>(fragment.size()));
  ASSERT_TRUE(plain.isValid());
  glUseProgram(plain);
  tGeometryVehicle aircraft(incbin_plane_obj_data, incbin_plane_obj_size);
  aircraft.prepareForDraw();
  // The first prepareForDraw against a new program reports each missing name.
  EXPECT_TRUE(logged("Attribute 'a_color' not found"));
  aircraft.prepareForDraw();  // the same program: not looked up, not reported again
  aircraft.draw(at(kCx, kCy, 90.0), worldProjection(), {1, 0, 0});
  EXPECT_TRUE(near(modelPixel(0.0f, 0.0f), 0, 0, 255, 2));
  GLint attributes = 0;
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
  // Every attribute slot the driver offers is checked, so no array left enabled by the draw can
  // slip through.
  for (GLint i = 0; i < attributes; ++i) {
    GLint enabled = 0;
    glGetVertexAttribiv(static_cast<GLuint>(i), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0) << "attribute " << i;
  }
  int notFound = 0;
  for (const auto& line : m_log->lines()) notFound += line.second.find("not found") != std::string::npos;
  // Three names missing across two prepareForDraw calls, each reported once, give exactly 3 lines.
  EXPECT_EQ(notFound, 3);  // a_color, a_mainColor, u_outlineColor: once each
  plain.dealloc();
}

TEST_F(tVehicleTest, AModelWithoutBuffersDrawsNothing) {
  // A face line that refers to vertices which are never defined, so buffer creation fails.
  const std::string broken = "f 1//1 2//1 3//1\n";
  tGeometryVehicle model(reinterpret_cast<const unsigned char*>(broken.data()),
                         static_cast<unsigned>(broken.size()));
  EXPECT_FALSE(model.isValid());
  EXPECT_TRUE(logged("Error creating plane buffers"));
  model.prepareForDraw();
  model.draw(at(kCx, kCy, 90.0), worldProjection(), {1, 0, 0});
  // Each draw path on an invalid model has to do nothing and raise no GL error.
  model.drawInstances({{at(kCx, kCy, 90.0), {1, 0, 0}}}, worldProjection());
  EXPECT_TRUE(near(modelPixel(0.0f, 0.0f), 255, 255, 255, 0));
  EXPECT_FALSE(GL_HERE.isError());
}

TEST_F(tVehicleTest, LitSphere) {
  tShader sphereShader(incbin_sphere_vsh_glsl_data, incbin_sphere_vsh_glsl_size, incbin_sphere_fsh_glsl_data,
                       incbin_sphere_fsh_glsl_size);
  ASSERT_TRUE(sphereShader.isValid());
  glUseProgram(sphereShader);
  tGeometrySphere sphere;
  ASSERT_TRUE(sphere.isValid());
  EXPECT_EQ(sphere.vertexCount(), 162u);
  // 960 indices make 320 triangles.
  EXPECT_EQ(sphere.indexCount(), 960);
  const glm::mat4 model = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(kCx, kCy, 0)), glm::vec3(kScale));
  sphere.prepareForDraw(glm::vec3(kCx, kCy, 900.0f));
  // With the red and bright flags the side comes out full red, with less green; the same point
  // drawn without flags comes out greener than it is red.
  sphere.draw(model, worldProjection(), kSphereRed | kSphereBright);
  const tRgba side = modelPixel(0.7f, 0.0f);
  EXPECT_EQ(side.r, 255);
  EXPECT_LT(side.g, side.r);
  m_gl->clear(1, 1, 1);
  sphere.draw(model, worldProjection());
  const tRgba green = modelPixel(0.7f, 0.0f);
  EXPECT_GT(green.g, green.r);
  // 1.1 units from the centre lies outside the drawn sphere, so the background there is untouched.
  EXPECT_TRUE(near(modelPixel(1.1f, 0.0f), 255, 255, 255, 0));
  EXPECT_FALSE(GL_HERE.isError());
  sphereShader.dealloc();
}

}  // namespace
