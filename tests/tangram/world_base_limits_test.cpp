// The world base's data as the scene's folder holds it: missing, empty, unreadable, a FIFO,
// broken, each named once in the log with the reason and none waited on; land that would
// take GLU minutes left out like a tile's polygons; the shipped data drawn whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>

#include <gtest/gtest.h>

#include "core/temp_dir.h"
#include "map/log_capture.h"
#include "tangram/test_platform.h"
#include "world_base.h"

using namespace Tangram;

namespace {

// The file the world base reads for zoom 0.
constexpr const char* kCoarseFile = "countries-50m.json.gz";

TEST(WorldBase, DataThatCannotBeReadIsNamedOnceWithTheReason) {
  nTestFiles::tTempDir dir;
  enum class tMake { nothing, folder, file, folderInItsPlace };
  struct Case {
    const char* name;
    tMake make;
    std::string bytes;
    const char* reason;
  };
  const Case kCases[] = {
      {"no such folder", tMake::nothing, "", "folder not found"},
      {"an empty folder", tMake::folder, "", "file not found"},
      {"an empty file", tMake::file, "", "empty file"},
      {"a folder in the file's place", tMake::folderInItsPlace, "", "not a regular file"},
      {"a gzip file cut short", tMake::file, std::string("\x1f\x8b\x08\x00\x00", 5), "corrupt or unreadable"},
      {"not TopoJSON", tMake::file, "land ho", "not a JSON object"},
  };
  nTestMap::clearLog();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = dir / c.name;
    if (c.make != tMake::nothing) std::filesystem::create_directory(folder);
    if (c.make == tMake::file) dir.write(std::string(c.name) + "/" + kCoarseFile, c.bytes);
    if (c.make == tMake::folderInItsPlace) std::filesystem::create_directory(folder / kCoarseFile);
    const std::string line = "World base " + (folder / kCoarseFile).string() + " not read: " + c.reason;
    EXPECT_EQ(worldBaseData(folder.string(), 0), nullptr);
    EXPECT_EQ(worldBaseData(folder.string(), 1), nullptr);  // asked again: known, not read again
    EXPECT_EQ(nTestMap::countWarnings(line), 1u) << line;
  }
}

// Opening a FIFO for reading waits for a writer; the world base must not.
TEST(WorldBase, AFifoIsRefusedWithoutWaiting) {
  nTestFiles::tTempDir dir;
  const std::string fifo = (dir / kCoarseFile).string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  nTestMap::clearLog();
  auto reading = std::async(std::launch::async, [&] { return worldBaseData(dir.path().string(), 0); });
  if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // a writer come and gone lets the reading end
    reading.wait();
    FAIL() << "the world base waited for a writer of the FIFO";
  }
  EXPECT_EQ(reading.get(), nullptr);
  EXPECT_EQ(nTestMap::countWarnings("World base " + fifo + " not read: not a regular file"), 1u);
}

// A topology of two land polygons in degrees, not quantized: a square island and a star of
// `points` points whose edges cross one another some points²/2 times.
std::string squareAndStar(int points) {
  std::string star;
  for (int i = 0; i <= points; ++i) {
    const double a = 2.0 * M_PI * double(i % points) * (points / 2) / points;
    star += (i == 0 ? "[" : ",[") + std::to_string(40.0 * std::cos(a)) + "," + std::to_string(40.0 * std::sin(a)) + "]";
  }
  return R"({"type": "Topology", "arcs": [[[100, 10], [110, 10], [110, 20], [100, 20], [100, 10]], [)" + star +
         R"(]], "objects": {"land": {"type": "GeometryCollection", "geometries": [
            {"type": "Polygon", "arcs": [[0]]}, {"type": "Polygon", "arcs": [[1]]}]}}})";
}

TEST(WorldBase, LandTooCostlyToFillIsLeftOutAndTheRestDrawn) {
  tWorldData data;
  std::string error;
  ASSERT_TRUE(topojsonRead(squareAndStar(101), "land", "countries", data, error)) << error;
  ASSERT_EQ(data.land.size(), 2u);
  tWorldStyle style;
  style.land = {0.9f, 0.9f, 0.8f, 1.0f};
  style.borderWidth = {};
  style.graticuleWidth = {};
  tTessellator tessellator;
  tTileMesh mesh;
  const tTileSkips skips = worldBaseBuild(&data, style, tTileId{0, 0, 0}, tessellator, mesh);
  EXPECT_EQ(skips.text(), "polygons too costly to fill: 1");
  EXPECT_EQ(mesh.indices.size(), 6u);  // the island's two triangles

  std::atomic<bool> cancel{true};
  tTileMesh none;
  EXPECT_TRUE(worldBaseBuild(&data, style, tTileId{0, 0, 0}, tessellator, none, &cancel).cancelled);
  EXPECT_TRUE(none.indices.empty());
}

// Every tile of the zooms that take the coarse data, and the fine data over Europe's coasts
// (fjords, islands, the Baltic, the Mediterranean). Every tile up to zoom 8 was checked by hand.
TEST(WorldBase, TheShippedDataIsDrawnWhole) {
  const std::string folder = nTestMap::sourcePath("tangram/world");
  struct Window {
    int z, x0, x1, y0, y1;
  };
  const Window kWindows[] = {{0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}, {2, 0, 3, 0, 3}, {3, 0, 7, 0, 7},
                             {4, 0, 15, 0, 15}, {5, 14, 19, 8, 11}, {6, 32, 35, 17, 20}};
  tWorldStyle style;
  tTessellator tessellator;
  for (const Window& w : kWindows) {
    const auto data = worldBaseData(folder, w.z);
    ASSERT_NE(data, nullptr);
    size_t drawn = 0;
    for (int x = w.x0; x <= w.x1; ++x) {
      for (int y = w.y0; y <= w.y1; ++y) {
        tTileMesh mesh;
        const tTileSkips skips = worldBaseBuild(data.get(), style, tTileId{w.z, x, y}, tessellator, mesh);
        EXPECT_FALSE(skips.any()) << w.z << "/" << x << "/" << y << ": " << skips.text();
        drawn += mesh.indices.empty() ? 0 : 1;
      }
    }
    EXPECT_GT(drawn, 0u) << "zoom " << w.z;
  }
}

}  // namespace
