// kvldump: cuts a traffic log (.kvl) or a raw capture through the program's own stream
// cutter and prints one JSON line per unit: where it starts, how many bytes it consumed, its
// flags, its text (lines) or bytes in hexadecimal (everything else), and for binary units and
// record lines the report's kind, validity and every field that is set. A run of dropped
// bytes is one line. With --stats it prints only a summary: units, bytes and valid reports
// per format, dropped bytes and the time taken.
//
//   kvldump [--stats] <file>    or    kvldump [--stats] -    (standard input)

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kvldump_writer.h"

namespace {

constexpr size_t kInputBlock = 1 << 16;  // read at a time; cut in the playback source's blocks

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--stats] <file.kvl | capture | ->\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool stats = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stats") == 0 && !stats) {
      stats = true;
    } else if (path == nullptr && (argv[i][0] != '-' || std::strcmp(argv[i], "-") == 0)) {
      path = argv[i];
    } else {
      return usage(argv[0]);
    }
  }
  if (path == nullptr) return usage(argv[0]);
  const bool fromStdin = std::strcmp(path, "-") == 0;
  std::FILE* input = fromStdin ? stdin : std::fopen(path, "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "kvldump: cannot open %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::unique_ptr<aDumpSink> sink;
  tJsonDumpWriter* json = nullptr;
  if (stats) {
    sink = std::make_unique<tStatsDumpWriter>(stdout);
  } else {
    auto writer = std::make_unique<tJsonDumpWriter>(stdout);
    json = writer.get();
    sink = std::move(writer);
  }
  tDumpCutter cutter(*sink);
  static char s_acBlock[kInputBlock];
  size_t got = 0;
  while ((got = std::fread(s_acBlock, 1, sizeof s_acBlock, input)) > 0) cutter.feed(s_acBlock, got);
  const bool failed = std::ferror(input) != 0;
  if (!fromStdin) std::fclose(input);
  cutter.finish();
  if (failed) {
    std::fprintf(stderr, "kvldump: read error on %s\n", path);
    return 1;
  }
  if ((json != nullptr && !json->good()) || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kvldump: cannot write the output\n");
    return 1;
  }
  return 0;
}
