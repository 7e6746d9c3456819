// Writes a traffic log (.kvl) of a generated scenario, as the traffic log writer would have
// recorded it from a device.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trafficgen.h"

namespace {

constexpr unsigned long kMaxAircraft = 100000;     // beyond any receiver's range
constexpr unsigned long kMaxSeconds = 7 * 86400;   // a week of traffic is plenty

void usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--format text|asterix|gdl90|mavlink|lxr|mix] [--aircraft N]\n"
               "          [--seconds S] [--seed X] [--garbage] [--out FILE]\n"
               "Writes a traffic log of N aircraft over S seconds (standard output without "
               "--out).\n",
               program);
}

// Accepts only a whole decimal number with no trailing characters, no leading minus (strtoul would
// wrap "-1" to a huge value) and no value above max; on failure *value is left untouched.
bool parseNumber(const char* text, unsigned long max, unsigned long* value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v > max || text[0] == '-') return false;
  *value = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  _tTrafficScenario scenario;
  const char* out = nullptr;
  // An option that takes a value consumes it by advancing i; a missing or unparsable value falls
  // through to the usage branch, so "--aircraft abc" or a trailing "--seconds" exits with status
  // 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    unsigned long number = 0;
    if (arg == "--garbage") {
      scenario.garbage = true;
    } else if (arg == "--format" && hasValue) {
      if (!trafficgenParseFormat(argv[++i], &scenario.format)) {
        std::fprintf(stderr, "unknown format: %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--aircraft" && hasValue && parseNumber(argv[i + 1], kMaxAircraft, &number)) {
      scenario.aircraft = static_cast<unsigned>(number);
      ++i;
    } else if (arg == "--seconds" && hasValue && parseNumber(argv[i + 1], kMaxSeconds, &number)) {
      scenario.seconds = static_cast<unsigned>(number);
      ++i;
    } else if (arg == "--seed" && hasValue && parseNumber(argv[i + 1], UINT32_MAX, &number)) {
      scenario.seed = static_cast<uint32_t>(number);
      ++i;
    } else if (arg == "--out" && hasValue) {
      out = argv[++i];
    } else {
      usage(argv[0]);
      return 2;
    }
  }

  // The whole log is built in memory before the output is opened, so a failed open still follows
  // generation.
  const std::string log = trafficgenLog(scenario);
  // Binary mode keeps the encoded bytes unchanged on write.
  FILE* file = out ? std::fopen(out, "wb") : stdout;
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", out, std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(log.data(), 1, log.size(), file) == log.size();
  // Standard output is flushed rather than closed; either way a buffered write error surfaces here
  // and gives status 1, apart from usage errors' 2.
  const bool closed = out ? std::fclose(file) == 0 : std::fflush(file) == 0;
  if (!written || !closed) {
    std::fprintf(stderr, "cannot write %s\n", out ? out : "standard output");
    return 1;
  }
  return 0;
}
