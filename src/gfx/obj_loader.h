// Reads the small part of Wavefront OBJ that the overlay's models use (positions, normals,
// triangles with normal references, named objects) into one vertex list of the caller's type
// and one index list, three indices per triangle. Within an object the normals of each
// position are averaged into one smooth normal; equal vertices are shared. Bad lines are
// reported on an error stream and skipped; a face that refers to what the text does not
// define makes the whole model fail.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace objLoader {

struct tObj {
  std::string name;  // without surrounding white space; empty for faces before any "o"
  std::vector<std::pair<int32_t, int32_t>> corners;  // (position, normal), zero-based
};

namespace detail {

constexpr size_t kReserveFirst = 1000;  // the models are small: one allocation each

inline std::string trim(std::string const& text) {
  const char* const kSpace = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A one-based OBJ number as std::stoi reads it (white space, a sign, digits up to the first
// other character), made zero-based; false when there is no number or it is out of range.
inline bool parseIndex(std::string const& text, int32_t& index) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digitsFrom = i;
  int64_t value = 0;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + (text[i++] - '0');
    if (value > kLimit) return false;
  }
  if (i == digitsFrom) return false;
  value = (negative ? -value : value) - 1;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  index = static_cast<int32_t>(value);
  return true;
}

inline glm::vec3 readVec3(std::istream& in) {
  glm::vec3 v(0.0f);
  for (int i = 0; i < 3; ++i) {
    float value = 0.0f;
    if (in >> value) v[i] = value;  // a number missing or unreadable counts as 0
  }
  return v;
}

// Hash and equality of a vertex made of floats, as == compares them (-0 equals 0).
template <typename V>
struct tVertexHash {
  static_assert(std::is_trivially_copyable<V>::value && sizeof(V) % sizeof(float) == 0,
                "a vertex is a record of floats");
  size_t operator()(V const& vertex) const {
    float parts[sizeof(V) / sizeof(float)];
    std::memcpy(parts, &vertex, sizeof(V));
    size_t hash = 0;
    for (float part : parts) {
      uint32_t bits = 0;
      const float canonical = part == 0.0f ? 0.0f : part;
      std::memcpy(&bits, &canonical, sizeof bits);
      hash = hash * 1000003u ^ bits;
    }
    return hash;
  }
};

}  // namespace detail

// Appends what the text holds to the three lists.
inline void readRawFromStream(std::istream& in, std::vector<glm::vec3>& positions,
                              std::vector<glm::vec3>& normals, std::vector<tObj>& objects,
                              std::ostream& errors) {
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    std::string type;
    if (!(fields >> type)) continue;
    if (type[0] == '#' || type == "s") continue;  // comments, smoothing groups
    if (type == "v") {
      positions.push_back(detail::readVec3(fields));
    } else if (type == "vn") {
      normals.push_back(detail::readVec3(fields));
    } else if (type == "o") {
      std::string rest;
      std::getline(fields, rest);
      objects.push_back(tObj{detail::trim(rest), {}});
    } else if (type == "f") {
      if (objects.empty()) {
        objects.push_back(tObj{});
        objects.back().corners.reserve(detail::kReserveFirst);
      }
      // Only the first three corners count; a face with a bad corner is dropped whole, so
      // the corner list stays three to a triangle.
      std::pair<int32_t, int32_t> face[3];
      int valid = 0;
      int read = 0;
      std::string token;
      while (read < 3 && fields >> token) {
        ++read;
        const size_t slash1 = token.find('/');
        const size_t slash2 = slash1 == std::string::npos ? slash1 : token.find('/', slash1 + 1);
        int32_t position = 0;
        int32_t normal = 0;
        if (slash2 == std::string::npos || !detail::parseIndex(token.substr(0, slash1), position) ||
            !detail::parseIndex(token.substr(slash2 + 1), normal)) {
          errors << "OBJLOADER: Error while parsing: face of invalid format:" << token << '\n';
          continue;
        }
        face[valid++] = {position, normal};
      }
      if (read < 3) {
        errors << "OBJLOADER: Error while parsing: face with fewer than three corners: " << line
               << '\n';
      }
      if (valid == 3) objects.back().corners.insert(objects.back().corners.end(), face, face + 3);
    } else {
      errors << "OBJLOADER: Unknown .obj line type '" << type << "' in line: " << line
             << std::endl;
    }
  }
}

// Replaces the two lists with the model in the stream; makeVertex(name, position, normal)
// builds each vertex. False, with both lists empty, when a face refers to a position or a
// normal the text does not define or the model has more vertices than the index type counts.
template <typename V, typename I, typename F>
bool fromStream(std::istream& in, std::vector<V>& vertices, std::vector<I>& indices,
                F makeVertex, std::ostream& errors) {
  std::vector<glm::vec3> positions;
  std::vector<glm::vec3> normals;
  std::vector<tObj> objects;
  positions.reserve(detail::kReserveFirst);
  normals.reserve(detail::kReserveFirst);
  readRawFromStream(in, positions, normals, objects, errors);

  vertices.clear();
  indices.clear();
  size_t cornerCount = 0;
  for (const tObj& obj : objects) cornerCount += obj.corners.size();
  vertices.reserve(cornerCount);
  indices.reserve(cornerCount);

  const auto fail = [&](const char* why) {
    errors << "OBJLOADER: Error: " << why << '\n';
    vertices.clear();
    indices.clear();
    vertices.shrink_to_fit();
    indices.shrink_to_fit();
    return false;
  };
  constexpr uint64_t kMaxVertices = uint64_t{std::numeric_limits<I>::max()} + 1;
  std::unordered_map<V, size_t, detail::tVertexHash<V>> known;
  for (const tObj& obj : objects) {
    // Each position's normal: the sum over this object's corners, then made unit length.
    std::unordered_map<int32_t, glm::vec3> smooth;
    for (const auto& corner : obj.corners) {
      if (corner.first < 0 || static_cast<size_t>(corner.first) >= positions.size() ||
          corner.second < 0 || static_cast<size_t>(corner.second) >= normals.size()) {
        return fail("face refers to a position or normal that is not defined");
      }
      auto it = smooth.emplace(corner.first, glm::vec3(0.0f)).first;
      it->second += normals[static_cast<size_t>(corner.second)];
    }
    for (auto& entry : smooth) {
      const float length = glm::length(entry.second);
      entry.second = length > 0.0f ? entry.second / length : glm::vec3(0.0f);
    }
    for (const auto& corner : obj.corners) {
      const V vertex = makeVertex(obj.name, positions[static_cast<size_t>(corner.first)],
                                  smooth[corner.first]);
      auto found = known.find(vertex);
      size_t index = 0;
      if (found != known.end()) {
        index = found->second;
      } else {
        index = vertices.size();
        if (index >= kMaxVertices) return fail("more vertices than the index type counts");
        vertices.push_back(vertex);
        // A vertex that is not equal to itself (NaN) is never shared, as a search would not.
        if (vertex == vertex) known.emplace(vertex, index);
      }
      indices.push_back(static_cast<I>(index));
    }
  }
  vertices.shrink_to_fit();
  indices.shrink_to_fit();
  return true;
}

}  // namespace objLoader
