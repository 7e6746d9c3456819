// The tile blob inflater on arbitrary bytes (what an MBTiles file or a tile server may hold),
// and on the same bytes compressed, which must come back unchanged.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tangram/mbtiles.h"
#include "tangram_hooks.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

bool looksCompressed(const uint8_t* d, size_t size) {
  const bool gzip = size >= 2 && d[0] == 0x1F && d[1] == 0x8B;
  const bool zlib = size >= 2 && (d[0] & 0x0F) == 8 && (d[0] >> 4) <= 7 && ((d[0] << 8) | d[1]) % 31 == 0;
  return gzip || zlib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  std::vector<char> out;
  const bool ok = Tangram::inflateTileData(bytes, size, out);
  if (!ok) check(out.empty());
  if (!looksCompressed(data, size)) check(ok && out.size() == size && (size == 0 || std::memcmp(out.data(), data, size) == 0));

  std::vector<Bytef> packed(compressBound(size) + 18);
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  check(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  check(Tangram::inflateTileData(reinterpret_cast<const char*>(packed.data()), packed.size(), out));
  check(out.size() == size && (size == 0 || std::memcmp(out.data(), data, size) == 0));
  return 0;
}
