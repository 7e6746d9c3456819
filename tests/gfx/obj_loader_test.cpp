// The OBJ loader: the embedded models, the subset of the format it reads, and malformed
// texts, which fail clearly or are skipped, never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/embedded.h"
#include "gfx/geometry_sphere.h"
#include "gfx/geometry_vehicle.h"
#include "gfx/obj_loader.h"

namespace {

// The outcome of one load: whether fromStream succeeded, the vertex and index arrays it filled,
// and everything it wrote to the error stream, so a case can check all four at once.
struct tLoaded {
  bool ok = false;
  std::vector<tVehicleVertex> vertices;
  std::vector<uint16_t> indices;
  std::string errors;
};

// The vertex maker handed to the loader. It gets the object name, position and normal, drops the
// normal, and gives colour index 1.0 only to an object named exactly "main" (0.0 otherwise). The
// cases use that index to tell which object a vertex came from.
tVehicleVertex vehicleVertex(std::string const& name, glm::vec3 position, glm::vec3) {
  return {position, name == "main" ? 1.0f : 0.0f};
}

// Feeds the text through string streams, so no test needs a file. The errors come back as one
// string for substring checks.
tLoaded load(std::string const& text) {
  tLoaded out;
  std::istringstream in(text);
  std::ostringstream errors;
  out.ok = objLoader::fromStream(in, out.vertices, out.indices, vehicleVertex, errors);
  out.errors = errors.str();
  return out;
}

// Built with an explicit size, so the embedded bytes are not read as a NUL-terminated string.
std::string embedded(const unsigned char* data, unsigned size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Three positions and one normal but no faces. Cases append face lines that refer to positions 1
// to 3 and normal 1.
const char* const kTriangle =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\n";

TEST(ObjLoader, EmbeddedModels) {
  const tLoaded disk = load(embedded(incbin_disk_obj_data, incbin_disk_obj_size));
  ASSERT_TRUE(disk.ok) << disk.errors;
  EXPECT_EQ(disk.errors, "");
  // Two closed 32-sided cylinders: 64 positions and 124 triangles each.
  EXPECT_EQ(disk.vertices.size(), 128u);
  // 124 triangles times 3 corners times 2 cylinders gives 744 indices; 64 positions times 2 gives
  // 128 vertices.
  EXPECT_EQ(disk.indices.size(), 744u);
  ASSERT_GE(disk.indices.size(), 3u);
  // The first face's corners become the first three vertices added.
  EXPECT_EQ(disk.indices[0], 0);
  EXPECT_EQ(disk.indices[1], 1);
  EXPECT_EQ(disk.indices[2], 2);

  const tLoaded plane = load(embedded(incbin_plane_obj_data, incbin_plane_obj_size));
  ASSERT_TRUE(plane.ok) << plane.errors;
  EXPECT_EQ(plane.errors, "");
  size_t main = 0;
  // The bounds start inverted, so the first vertex replaces both; min and max then grow them into
  // the bounding box.
  glm::vec3 low(1e9f), high(-1e9f);
  for (const tVehicleVertex& v : plane.vertices) {
    // Only vehicleVertex sets 1.0, and only for the object "main".
    if (v.colorIndex == 1.0f) ++main;
    low = glm::min(low, v.position);
    high = glm::max(high, v.position);
  }
  EXPECT_GT(main, 0u);
  EXPECT_LT(main, plane.vertices.size());  // an outline too
  EXPECT_EQ(plane.indices.size() % 3, 0u);
  // Nose towards +x, about 2 long and 1.6 wide, the fin towards +z.
  EXPECT_NEAR(high.x - low.x, 2.2, 0.3);
  EXPECT_NEAR(high.y - low.y, 1.8, 0.3);
  EXPECT_GT(high.z, 0.3f);
  // Few triangles: thousands of aircraft are drawn every frame.
  EXPECT_LE(plane.indices.size() / 3, 40u);

  std::istringstream sphereText(embedded(incbin_sphere_obj_data, incbin_sphere_obj_size));
  std::vector<tVaoOut> sphere;
  std::vector<uint16_t> sphereIndices;
  std::ostringstream errors;
  // This vertex maker keeps position and normal both, so the smoothed normals can be checked.
  ASSERT_TRUE(objLoader::fromStream(
      sphereText, sphere, sphereIndices,
      [](std::string const&, glm::vec3 p, glm::vec3 n) { return tVaoOut{p, n}; }, errors));
  EXPECT_EQ(sphere.size(), 162u);
  // 960 indices are 320 triangles.
  EXPECT_EQ(sphereIndices.size(), 960u);
  for (const tVaoOut& v : sphere) {
    EXPECT_NEAR(glm::length(v.position), 1.0f, 1e-3f);
    // One normal per face in the text; smoothed, every normal points out of the centre.
    EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-4f);
    // With both vectors of unit length, a dot product above 0.98 keeps each normal within about
    // 11.5 degrees of the radial direction.
    EXPECT_GT(glm::dot(v.normal, v.position), 0.98f);
  }
}

TEST(ObjLoader, ObjectsAndCorners) {
  struct tCase {
    const char* name;
    std::string text;
    size_t vertices;
    std::vector<uint16_t> indices;
    std::vector<float> colours;  // colour index per vertex
  };
  const std::string t = kTriangle;
  // "a later o line" gives 6 vertices because the same positions now differ in colour index (0,
  // then 1). In "equal vertices of two objects are shared" neither object is "main", so the
  // vertices are equal and reused: indices 0, 1, 2, 0, 1, 2.
  const tCase cases[] = {
      {"faces before any o line form an unnamed object", t + "f 1//1 2//1 3//1\n", 3, {0, 1, 2}, {0, 0, 0}},
      {"a later o line starts a new object", t + "f 1//1 2//1 3//1\no main\nf 1//1 2//1 3//1\n", 6,
       {0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 1}},
      {"texture numbers are ignored", t + "vt 0 0\no main\nf 1/7/1 2/8/1 3/9/1\n", 3, {0, 1, 2}, {1, 1, 1}},
      {"only the first three corners count", t + "v 1 1 0\no main\nf 1//1 2//1 3//1 4//1\n", 3,
       {0, 1, 2}, {1, 1, 1}},
      {"blank lines and comments add nothing",
       "v 0 0 0\n\n   \n# note\n#note\nv 1 0 0\nv 0 1 0\nvn 0 0 1\ns off\nf 1//1 2//1 3//1\n", 3,
       {0, 1, 2}, {0, 0, 0}},
      {"blanks around the name", t + "o   main \t\r\nf 1//1 2//1 3//1\n", 3, {0, 1, 2}, {1, 1, 1}},
      {"Main is not main", t + "o Main\nf 1//1 2//1 3//1\n", 3, {0, 1, 2}, {0, 0, 0}},
      {"equal vertices of two objects are shared", t + "o a\nf 1//1 2//1 3//1\no b\nf 1//1 2//1 3//1\n", 3,
       {0, 1, 2, 0, 1, 2}, {0, 0, 0}},
      {"a last line without a line end is read", t + "o main\nf 1//1 2//1 3//1", 3, {0, 1, 2}, {1, 1, 1}},
      {"CR LF line ends", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvn 0 0 1\r\nf 1//1 2//1 3//1\r\n", 3,
       {0, 1, 2}, {0, 0, 0}},
      {"no faces: an empty model", t, 0, {}, {}},
  };
  for (const tCase& c : cases) {
    // Labels any failure below with the case name.
    SCOPED_TRACE(c.name);
    const tLoaded got = load(c.text);
    EXPECT_TRUE(got.ok) << got.errors;
    // An assertion, because the colour loop indexes got.vertices up to the expected count.
    ASSERT_EQ(got.vertices.size(), c.vertices);
    EXPECT_EQ(got.indices, c.indices);
    for (size_t i = 0; i < c.colours.size(); ++i) EXPECT_EQ(got.vertices[i].colorIndex, c.colours[i]);
  }
}

TEST(ObjLoader, NormalsAreAveragedPerObjectAndPosition) {
  // Position 1 is used by two faces with different normals; the other object's normal for it
  // does not count.
  const std::string text =
      "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nvn 0 0 1\nvn 1 0 0\nvn 0 1 0\n"
      "o a\nf 1//1 2//1 3//1\nf 1//2 3//2 4//2\no b\nf 1//3 2//3 4//3\n";
  std::istringstream in(text);
  std::vector<tVaoOut> vertices;
  std::vector<uint16_t> indices;
  std::ostringstream errors;
  ASSERT_TRUE(objLoader::fromStream(
      in, vertices, indices, [](std::string const&, glm::vec3 p, glm::vec3 n) { return tVaoOut{p, n}; },
      errors));
  // Three faces of three corners each.
  ASSERT_EQ(indices.size(), 9u);
  // Position 1 in object a has normals (0,0,1) and (1,0,0). Added and normalised they give (√0.5,
  // 0, √0.5).
  const glm::vec3 firstInA = vertices[indices[0]].normal;
  EXPECT_NEAR(firstInA.x, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(firstInA.z, std::sqrt(0.5f), 1e-5f);
  // indices[6] is position 1 in object b, whose only normal (0,1,0) comes through unchanged.
  const glm::vec3 firstInB = vertices[indices[6]].normal;
  EXPECT_EQ(firstInB, glm::vec3(0, 1, 0));
  // Opposite normals add up to nothing: a zero normal, not NaN.
  const std::string flat = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//1 2//1 3//1\nf 1//2 3//2 2//2\n";
  std::istringstream flatIn(flat);
  // The second face winds the same corners the other way with normal (0,0,-1), so every position's
  // normals sum to zero.
  ASSERT_TRUE(objLoader::fromStream(
      flatIn, vertices, indices, [](std::string const&, glm::vec3 p, glm::vec3 n) { return tVaoOut{p, n}; },
      errors));
  for (const tVaoOut& v : vertices) EXPECT_EQ(v.normal, glm::vec3(0.0f));
}

TEST(ObjLoader, MalformedTexts) {
  struct tCase {
    const char* name;
    std::string text;
    bool ok;
    size_t indices;
    const char* message;  // part of what the error stream gets
  };
  const std::string t = kTriangle;
  // INT_MIN (-2147483648) minus one for zero-basing would leave the int range, so it is refused as
  // a format error. -2147483647 minus one is exactly INT_MIN: it reads, but refers to nothing.
  // "1e999" and "x" read as 0 with no message, and an empty message matches any error string.
  const tCase cases[] = {
      {"corners without slashes", t + "f 1 2 3\n", true, 0, "face of invalid format:1\n"},
      {"a corner without a normal number", t + "f 1//1 2/1 3//1\n", true, 0, "face of invalid format:2/1"},
      {"a corner that is not a number", t + "f x//1 2//1 3//1\n", true, 0, "face of invalid format:x//1"},
      {"fewer than three corners", t + "f 1//1 2//1\n", true, 0, "fewer than three corners"},
      {"an unknown line type", t + "foo bar\nf 1//1 2//1 3//1\n", true, 3,
       "Unknown .obj line type 'foo' in line: foo bar"},
      {"a missing position", t + "f 1//1 2//1 9//1\n", false, 0, "not defined"},
      {"a missing normal", t + "f 1//1 2//1 3//2\n", false, 0, "not defined"},
      {"position number 0", t + "f 0//1 2//1 3//1\n", false, 0, "not defined"},
      {"a relative position", t + "f -1//1 2//1 3//1\n", false, 0, "not defined"},
      {"a number beyond any integer", t + "f 99999999999999999999//1 2//1 3//1\n", true, 0,
       "face of invalid format"},
      {"one below the smallest integer once made zero-based", t + "f -2147483648//1 2//1 3//1\n", true,
       0, "face of invalid format"},
      {"the smallest integer once made zero-based", t + "f -2147483647//1 2//1 3//1\n", false, 0,
       "not defined"},
      {"numbers that do not read count as 0", "v x y z\nv 1e999 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n",
       true, 3, ""},
      {"a face with no object and nothing defined", "f 1//1 2//1 3//1\n", false, 0, "not defined"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    const tLoaded got = load(c.text);
    // ok true with 0 indices means the face was skipped with a message and loading went on; ok
    // false means the whole load failed.
    EXPECT_EQ(got.ok, c.ok);
    EXPECT_EQ(got.indices.size(), c.indices);
    if (!c.ok) {
      EXPECT_TRUE(got.vertices.empty());
    }
    // The expected message need only occur somewhere in the error output.
    EXPECT_NE(got.errors.find(c.message), std::string::npos) << got.errors;
  }
}

TEST(ObjLoader, MoreVerticesThanTheIndexTypeCounts) {
  std::string text = "vn 0 0 1\n";
  // 21846 × 3 = 65538 corners. Each position's x is distinct, so each corner makes its own vertex:
  // two more than the 65536 values a uint16_t index can hold.
  constexpr int kTriangles = 21846;  // 65538 corners, every one a vertex of its own
  for (int i = 0; i < kTriangles * 3; ++i) text += "v " + std::to_string(i) + " 0 0\n";
  for (int i = 0; i < kTriangles; ++i) {
    text += "f " + std::to_string(3 * i + 1) + "//1 " + std::to_string(3 * i + 2) + "//1 " +
            std::to_string(3 * i + 3) + "//1\n";
  }
  const tLoaded got = load(text);
  EXPECT_FALSE(got.ok);
  // A failed load leaves no partial index list behind.
  EXPECT_TRUE(got.indices.empty());
  EXPECT_NE(got.errors.find("more vertices than the index type counts"), std::string::npos);
}

}  // namespace
