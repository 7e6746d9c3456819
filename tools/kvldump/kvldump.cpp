// kvldump: cuts a traffic log (.kvl) or a raw capture through the program's own stream
// cutter and prints one JSON line per unit: where it starts, how many bytes it consumed, its
// flags, its text (lines) or bytes in hexadecimal (everything else), and for binary units and
// record lines the report's kind, validity and every field that is set.
//
//   kvldump <file>    or    kvldump -    (standard input)

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "data_sources/proto_processor.h"

namespace {

constexpr size_t kReadBlock = 400;  // the block size of the file playback source

using tJson = nlohmann::ordered_json;

std::string toHex(const std::string& bytes) {
  static const char s_acDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += s_acDigits[b >> 4];
    hex += s_acDigits[b & 0x0F];
  }
  return hex;
}

void putInt(tJson& json, const char* name, int value, int unset) {
  if (value != unset) json[name] = value;
}

void putReal(tJson& json, const char* name, double value) {
  if (!std::isnan(value)) json[name] = value;
}

tJson reportToJson(const tProtoFrame& report) {
  tJson json;
  json["kind"] = report.kind;
  json["valid"] = report.valid;
  if (report.icao != 0) {
    char icao[16];
    std::snprintf(icao, sizeof icao, "%06X", static_cast<unsigned>(report.icao));
    json["icao"] = icao;
  }
  if (!report.ident.empty()) json["ident"] = report.ident;
  putInt(json, "time", report.time, INT_MIN);
  putInt(json, "gnssExtra", report.gnssExtra, INT_MIN);
  putInt(json, "flags", report.flags, INT_MIN);
  putInt(json, "squawk", report.squawk, INT_MIN);
  putInt(json, "nicNac", report.nicNac, -1);
  putInt(json, "ecat", report.ecat, INT_MIN);
  putReal(json, "lat", report.pos.lat);
  putReal(json, "lon", report.pos.lon);
  putReal(json, "altBaro", report.altBaro);
  putReal(json, "altGeo", report.altGeo);
  putReal(json, "track", report.track);
  putReal(json, "velo", report.velo);
  putReal(json, "vrate", report.vrate);
  putReal(json, "dst", report.dst);
  putReal(json, "sigs", report.sigs);
  putReal(json, "sigq", report.sigq);
  putReal(json, "fps", report.fps);
  if (report.fromLxr) json["fromLxr"] = true;
  return json;
}

// Prints every unit the processor can cut now; returns the offset after the last one.
size_t drain(tProtoProcessor& processor, size_t offset) {
  std::string text;
  tProcessFlagSet flags;
  for (;;) {
    const size_t before = processor.getBufferedSize();
    const tProtoFrame report = processor.getNextFrame(text, flags);
    if (flags.empty()) return offset;
    const size_t consumed = before - processor.getBufferedSize();
    tJson unit;
    unit["offset"] = offset;
    unit["consumed"] = consumed;
    unit["flags"] = flags.bits();
    const bool isLine = flags.has(tProcessFlags::kRecord);
    if (isLine) {
      unit["text"] = text;
    } else {
      unit["hex"] = toHex(text);
    }
    if (flags.has(tProcessFlags::kBinary) || (isLine && !flags.has(tProcessFlags::kText))) {
      unit["report"] = reportToJson(report);
    }
    // Lines may hold any byte: show what is not UTF-8 as U+FFFD rather than fail.
    std::puts(unit.dump(-1, ' ', false, tJson::error_handler_t::replace).c_str());
    offset += consumed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.kvl | capture | ->\n", argv[0]);
    return 2;
  }
  const bool fromStdin = std::strcmp(argv[1], "-") == 0;
  std::FILE* input = fromStdin ? stdin : std::fopen(argv[1], "rb");
  if (input == nullptr) {
    std::fprintf(stderr, "kvldump: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  tProtoProcessor processor;
  size_t offset = 0;
  char block[kReadBlock];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, input)) > 0) {
    processor.insertData(std::string(block, got));
    offset = drain(processor, offset);
  }
  const bool failed = std::ferror(input) != 0;
  if (!fromStdin) std::fclose(input);
  processor.finish();
  drain(processor, offset);
  if (failed) {
    std::fprintf(stderr, "kvldump: read error on %s\n", argv[1]);
    return 1;
  }
  return 0;
}
