#include "world_base.h"

#include <cmath>
#include <map>
#include <mutex>

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tangram/log.h"
#include "tile_builder.h"

namespace Tangram {

namespace {

constexpr int kFineScaleFromZoom = 5;    // 1:50m coasts look angular from here on
constexpr size_t kMaxWorldFileBytes = 64u << 20;  // far past the 1:10m files; a bigger file is not ours
constexpr int kGzipBufferBytes = 1 << 16;

struct tBox {
  double x0, y0, x1, y1;
};

// Sutherland-Hodgman against one edge of the box at a time.
std::vector<glm::dvec2> clipRing(const std::vector<glm::dvec2>& ring, const tBox& box) {
  std::vector<glm::dvec2> in = ring, out;
  for (int edge = 0; edge < 4 && !in.empty(); ++edge) {
    auto inside = [&](const glm::dvec2& p) {
      switch (edge) {
        case 0: return p.x >= box.x0;
        case 1: return p.x <= box.x1;
        case 2: return p.y >= box.y0;
        default: return p.y <= box.y1;
      }
    };
    auto cross = [&](const glm::dvec2& a, const glm::dvec2& b) {
      const double t = edge == 0 ? (box.x0 - a.x) / (b.x - a.x)
                       : edge == 1 ? (box.x1 - a.x) / (b.x - a.x)
                       : edge == 2 ? (box.y0 - a.y) / (b.y - a.y)
                                   : (box.y1 - a.y) / (b.y - a.y);
      return a + (b - a) * t;
    };
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
      const glm::dvec2& a = in[i];
      const glm::dvec2& b = in[(i + 1) % in.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) out.push_back(a);
      if (ia != ib) out.push_back(cross(a, b));
    }
    std::swap(in, out);
  }
  return in;
}

// Liang-Barsky: the part of segment a-b inside the box, if any.
bool clipSegment(glm::dvec2& a, glm::dvec2& b, const tBox& box) {
  double t0 = 0.0, t1 = 1.0;
  const glm::dvec2 d = b - a;
  const double p[4] = {-d.x, d.x, -d.y, d.y};
  const double q[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0.0) {
      if (q[i] < 0.0) return false;
      continue;
    }
    const double t = q[i] / p[i];
    if (p[i] < 0.0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const glm::dvec2 start = a;
  a = start + d * t0;
  b = start + d * t1;
  return true;
}

bool overlaps(const tWorldShape& shape, const tBox& box) {
  return shape.max.x >= box.x0 && shape.min.x <= box.x1 && shape.max.y >= box.y0 && shape.min.y <= box.y1;
}

// Lines clipped to the box, each run inside it bucketed by where it lies.
void appendLines(const std::vector<std::vector<glm::dvec2>>& lines, const tBox& box,
                 const std::function<glm::vec2(const glm::dvec2&)>& toTile, float halfWidth,
                 uint32_t color, int order, tBuckets& buckets) {
  std::vector<std::vector<glm::vec2>> run(1);
  const auto flush = [&] {
    if (run[0].size() > 1) {
      glm::vec2 min, max;
      tileBounds(run, min, max);
      meshLine(run[0], halfWidth, color, buckets.at(order, true, 0, min, max, halfWidth));
    }
    run[0].clear();
  };
  for (const auto& line : lines) {
    for (size_t i = 1; i < line.size(); ++i) {
      glm::dvec2 a = line[i - 1], b = line[i];
      if (!clipSegment(a, b, box)) {
        flush();
        continue;
      }
      if (run[0].empty()) run[0].push_back(toTile(a));
      run[0].push_back(toTile(b));
      if (b != line[i]) flush();  // left the box
    }
    flush();
  }
}

}  // namespace

double worldGraticuleStep(int zoom) {
  if (zoom <= 1) return 30.0;
  if (zoom <= 3) return 10.0;
  if (zoom <= 5) return 5.0;
  if (zoom <= 7) return 1.0;
  return 0.5;
}

bool worldReadCompressed(const std::string& path, std::string& text, std::string* error) {
  text.clear();
  const auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    text.clear();
    return false;
  };
  // Without waiting: opening a FIFO for reading blocks until a writer comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    struct stat folder {};
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    if (code == ENOENT && !dir.empty() && ::stat(dir.c_str(), &folder) != 0) return fail("folder not found");
    return fail(code == ENOENT ? "file not found" : std::string("cannot open: ") + std::strerror(code));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  if (info.st_size == 0) {
    ::close(fd);
    return fail("empty file");
  }
  gzFile file = gzdopen(fd, "rb");  // takes the descriptor; also reads a file that is not compressed
  if (file == nullptr) {
    ::close(fd);
    return fail("cannot read");
  }
  std::vector<char> buffer(kGzipBufferBytes);
  int n = 0;
  while ((n = gzread(file, buffer.data(), unsigned(buffer.size()))) > 0) {
    text.append(buffer.data(), size_t(n));
    if (text.size() > kMaxWorldFileBytes) break;
  }
  int status = Z_OK;
  std::string why = gzerror(file, &status);
  const size_t named = why.find(": ");  // after "<fd:N>: "
  if (status == Z_ERRNO) why = std::strerror(errno);
  else if (named != std::string::npos) why.erase(0, named + 2);
  gzclose(file);
  if (text.size() > kMaxWorldFileBytes) {
    return fail("more than " + std::to_string(kMaxWorldFileBytes >> 20) + " MiB uncompressed");
  }
  if (n != 0 || status != Z_OK) return fail("corrupt or unreadable: " + why);
  return true;
}

std::shared_ptr<const tWorldData> worldBaseData(const std::string& dataDir, int zoom) {
  static std::mutex s_mutex;
  static std::map<std::string, std::shared_ptr<const tWorldData>> s_loaded;  // null: failed once
  const std::string path = dataDir + (zoom >= kFineScaleFromZoom ? "/countries-10m.json.gz" : "/countries-50m.json.gz");
  std::lock_guard<std::mutex> lock(s_mutex);  // one reader; the others wait for its result
  const auto known = s_loaded.find(path);
  if (known != s_loaded.end()) return known->second;
  std::string text, error;
  auto data = std::make_shared<tWorldData>();
  if (!worldReadCompressed(path, text, &error) || !topojsonRead(text, "land", "countries", *data, error)) {
    logWarning("World base %s not read: %s; the map shows no coasts or borders at the zooms it serves\n",
               path.c_str(), error.c_str());
    data = nullptr;
  }
  s_loaded[path] = data;
  return data;
}

tTileSkips worldBaseBuild(const tWorldData* data, const tWorldStyle& style, const tTileId& tile,
                          tTessellator& tessellator, tTileMesh& mesh, const std::atomic<bool>* cancel) {
  const tTileId id = tile.unwrapped();
  const glm::dvec2 origin = id.origin();
  const double size = id.sizeMeters();
  const tBox box{origin.x, origin.y, origin.x + size, origin.y + size};
  auto toTile = [&](const glm::dvec2& p) {
    return glm::vec2(float((p.x - origin.x) / size), float((origin.y + size - p.y) / size));
  };
  const float styleZoom = float(tile.z) + 0.5f;
  tBuckets buckets;
  tLimitedBuild build(tessellator, cancel);

  if (data != nullptr) {
    std::vector<std::vector<glm::vec2>> rings;
    for (const tWorldShape& shape : data->land) {
      if (!overlaps(shape, box)) continue;
      rings.clear();
      for (const auto& ring : shape.parts) {
        const std::vector<glm::dvec2> clipped = clipRing(ring, box);
        if (clipped.size() < 3) continue;
        rings.emplace_back();
        for (const auto& p : clipped) rings.back().push_back(toTile(p));
      }
      if (rings.empty()) continue;
      glm::vec2 min, max;
      tileBounds(rings, min, max);
      build.fill(rings, 0, rings.size(), style.land.packed(), buckets.at(0, false, 0, min, max));
    }
    const float borderHalf = 0.5f * style.borderWidth.at(styleZoom);
    if (borderHalf > 0) {
      for (const tWorldShape& border : data->borders) {
        if (overlaps(border, box)) appendLines(border.parts, box, toTile, borderHalf, style.border.packed(), 2, buckets);
      }
    }
  }

  const float graticuleHalf = 0.5f * style.graticuleWidth.at(styleZoom);
  if (graticuleHalf > 0) {
    const double step = worldGraticuleStep(tile.z);
    std::vector<std::vector<glm::dvec2>> lines;
    const double maxLat = std::floor(MapProjection::kMaxLatitudeDeg / step) * step;
    for (double lon = -180.0; lon < 180.0; lon += step) {
      const double x = MapProjection::LonLatToMeters({lon, 0.0}).x;
      if (x < box.x0 || x > box.x1) continue;
      lines.push_back({MapProjection::LonLatToMeters({lon, -maxLat}), MapProjection::LonLatToMeters({lon, maxLat})});
    }
    for (double lat = -maxLat; lat <= maxLat; lat += step) {
      const double y = MapProjection::LonLatToMeters({0.0, lat}).y;
      if (y < box.y0 || y > box.y1) continue;
      lines.push_back({{box.x0, y}, {box.x1, y}});
    }
    appendLines(lines, box, toTile, graticuleHalf, style.graticule.packed(), 1, buckets);
  }
  const tTileSkips skips = build.skips();
  if (!skips.cancelled) buckets.moveInto(mesh);
  return skips;
}

}  // namespace Tangram
