// kfwtool build ...: writes a KFW container. kfwtool info FILE: reads one with the updater's
// own reader and prints it as JSON, or the reader's "ERR: " reason with exit status 1.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kfw_build.h"
#include "proto/string_extensions.h"
#include "proto/updater_esp.h"
#include "proto/updater_fpga.h"
#include "proto/updater_kfw.h"
#include "proto/updater_lib.h"
#include "proto/updater_uc.h"

namespace {

using tJson = nlohmann::ordered_json;

// Used by parseComponent when a --component spec leaves out its chunk count.
constexpr uint32_t kDefaultChunks = 8;
// Used by parseComponent when a --component spec leaves out its chunk size.
constexpr uint32_t kDefaultChunkSize = 256;
constexpr uint32_t kDefaultDeviceId = 2;  // the simulated device's product and hardware id
// The most characters of a version's text that info prints; strnlen also stops at the first NUL,
// so the field needs no terminator within this length.
constexpr size_t kShownTextLength = 11;
// readFile asks for at most this much per read, and only the bytes left up to the size limit plus
// one near the end.
constexpr size_t kReadChunk = 64 * 1024;  // a read's size: few calls, a pipe's buffer whole

// Codes start at 1000, above any character getopt_long returns for a short option such as 'o', so
// both kinds share one switch in build.
enum : int {
  kOptOutput = 1000,
  kOptFormat,
  kOptProductId,
  kOptHardwareId,
  kOptIv,
  kOptUcVersion,
  kOptFpgaVersion,
  kOptWifiVersion,
  kOptHostVersion,
  kOptComponent,
  kOptBlock,
};

// Each entry's last value is the code build's switch handles; getopt_long sets build's index to
// the matched entry, whose name the bad-value message prints. The all-zero entry ends the table.
const struct option kBuildOptions[] = {
    {"output", required_argument, nullptr, kOptOutput},
    {"format", required_argument, nullptr, kOptFormat},
    {"product-id", required_argument, nullptr, kOptProductId},
    {"hardware-id", required_argument, nullptr, kOptHardwareId},
    {"iv", required_argument, nullptr, kOptIv},
    {"uc-version", required_argument, nullptr, kOptUcVersion},
    {"fpga-version", required_argument, nullptr, kOptFpgaVersion},
    {"wifi-version", required_argument, nullptr, kOptWifiVersion},
    {"host-version", required_argument, nullptr, kOptHostVersion},
    {"component", required_argument, nullptr, kOptComponent},
    {"block", required_argument, nullptr, kOptBlock},
    {nullptr, 0, nullptr, 0},
};

// Goes to standard output; main returns 0 after it for --help or -h and 2 otherwise.
void printUsage() {
  std::printf(
      "usage: kfwtool build -o FILE [options]    write a KFW container\n"
      "       kfwtool info FILE                  print a container as JSON\n"
      "build options:\n"
      "  --format N                 1 or 2 (default 2; other values are written as given)\n"
      "  --product-id N, --hardware-id N   the device it is for (default 2 and 2)\n"
      "  --iv HEX                   16 bytes as 32 hex digits (default 000102...0F)\n"
      "  --uc-version N[:TEXT]      also --fpga-version, --wifi-version, --host-version\n"
      "  --component NAME[:CHUNKS[:CHUNK_SIZE[:SEED]]]\n"
      "                             the blocks of host, uc, wifi or fpga, filled with\n"
      "                             repeatable bytes (default 8 chunks of 256 bytes)\n"
      "  --block type=T[,chunk=C][,size=S|data=PATH][,seed=N][,p0=..][,p1=..][,p2=..][,p3=..]\n"
      "          [,pblock=HEX]      one block of any type, in the order given\n");
}

// strtoull with base 0 takes decimal, 0x hex and leading-zero octal, so "0x10" and "16" both give
// 16. Empty text, trailing characters, a leading '-', ERANGE overflow and values above max all
// return false and leave value untouched.
bool parseNumber(const std::string& text, uint64_t max, uint32_t& value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || text.empty() || *end != '\0' || text[0] == '-' || number > max) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

// Exactly `size` bytes, as two hexadecimal digits each.
bool parseHex(const std::string& text, uint8_t* out, size_t size) {
  // The length test runs first, so strHexToBin only sees text of exactly 2*size digits; success
  // needs it to report all size bytes converted, e.g. 32 digits for the 16-byte --iv.
  return text.size() == 2 * size && strHexToBin(text.c_str(), out) == static_cast<int>(size);
}

// "7:beta" gives number 7 with text "beta"; with no colon, substr(0, npos) is the whole text and
// the text is empty. version changes only on success.
bool parseVersion(const std::string& text, _tComponentVersion& version) {
  const size_t colon = text.find(':');
  uint32_t number = 0;
  if (!parseNumber(text.substr(0, colon), UINT32_MAX, number)) return false;
  version = kfwMakeVersion(number, colon == std::string::npos ? "" : text.substr(colon + 1));
  return true;
}

// The whole file, or false and why not. Reading stops once the file has proved larger than
// a container may be, so an input that never ends (/dev/zero, a pipe) costs no more than
// that; a FIFO without a writer reads as empty instead of holding the open for ever.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    reason = "Could not read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Closes the descriptor on every return below, success or failure.
  const struct tCloser {
    int fd;
    ~tCloser() { close(fd); }
  } closer{fd};
  // Reads wait again: a pipe's writer may be slower than this reader.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // Built once because both the up-front size check and the read loop report it.
  const std::string tooLarge = path + " is too large for a KFW container (more than " +
                               std::to_string(kKfwMaxFileSize) + " bytes)";
  struct stat status;
  // A regular file's size is known before reading, so one above the limit is turned away at once;
  // pipes and devices report no useful size and are caught by the loop instead.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<uintmax_t>(status.st_size) > kKfwMaxFileSize) {
    reason = tooLarge;
    return false;
  }
  // One byte past the limit tells a file that is too large from one that just fits. Room
  // for all of it at once: growing by doubling would hold twice the limit at the end, and
  // memory is taken only as bytes arrive.
  std::vector<uint8_t> content;
  content.reserve(kKfwMaxFileSize + 1);
  for (;;) {
    const size_t have = content.size();
    // With limit L, reads are 64 KiB each until fewer bytes remain; the last asks only for the
    // bytes up to L+1.
    const size_t want = std::min(kReadChunk, kKfwMaxFileSize + 1 - have);
    content.resize(have + want);
    const ssize_t got = read(fd, content.data() + have, want);
    // Captured right after read so the resize below cannot change the value used for EINTR and the
    // message.
    const int readErrno = errno;
    // The vector was grown for the whole request; this shrinks it to what actually arrived, and to
    // the old size on an error.
    content.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    // An interrupted read added nothing, so the loop simply retries.
    if (got < 0 && readErrno == EINTR) continue;
    if (got < 0) {
      reason = "Could not read " + path + ": " + std::strerror(readErrno);
      return false;
    }
    // Zero bytes means end of input, including a FIFO that never had a writer.
    if (got == 0) break;
    // Holding L+1 bytes proves the input exceeds the limit.
    if (content.size() > kKfwMaxFileSize) {
      reason = tooLarge;
      return false;
    }
  }
  // bytes is left untouched on every failure path.
  bytes = std::move(content);
  return true;
}

// getline keeps empty middle parts: "a::b" gives "a", "", "b". A trailing separator adds no empty
// part, and empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

// "uc:4:128" adds uc as 4 chunks of 128 bytes; the seed defaults to the number of blocks already
// in spec plus one. At most four parts; each number is capped at 65535, and a zero count or size
// is rejected.
bool parseComponent(const std::string& text, _tKfwBuildSpec& spec, std::string& error) {
  const std::vector<std::string> parts = split(text, ':');
  tKfwComponent component;
  uint32_t values[] = {kDefaultChunks, kDefaultChunkSize, static_cast<uint32_t>(spec.blocks.size() + 1)};
  bool valid = !parts.empty() && parts.size() <= 4 && kfwComponentByName(parts[0], component);
  // Part i fills values[i-1]: chunks, chunk size, then seed.
  for (size_t i = 1; valid && i < parts.size(); ++i) valid = parseNumber(parts[i], UINT16_MAX, values[i - 1]);
  if (!valid || values[0] == 0 || values[1] == 0) {
    error = "bad --component " + text;
    return false;
  }
  kfwAddComponent(spec, component, values[0], values[1], values[2]);
  return true;
}

// Items are comma-separated key=value pairs applied in order, so a repeated key keeps its last
// value. An item without '=' is rejected even when its key is known. A data path takes precedence
// over size and seed.
bool parseBlock(const std::string& text, _tKfwBuildSpec& spec, std::string& error) {
  _tKfwBuildBlock block;
  bool hasType = false;
  uint32_t size = 0;
  uint32_t seed = static_cast<uint32_t>(spec.blocks.size() + 1);
  std::string dataPath;
  for (const std::string& item : split(text, ',')) {
    const size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
    bool valid = equals != std::string::npos;
    if (key == "type") {
      valid = valid && parseNumber(value, UINT32_MAX, block.type);
      hasType = true;
    } else if (key == "chunk") {
      valid = valid && parseNumber(value, UINT32_MAX, block.chunkSize);
    } else if (key == "size") {
      valid = valid && parseNumber(value, kKfwMaxFileSize, size);
    } else if (key == "seed") {
      valid = valid && parseNumber(value, UINT32_MAX, seed);
    } else if (key == "data") {
      dataPath = value;
    } else if (key == "p0" || key == "p1" || key == "p2" || key == "p3") {
      uint32_t* params[] = {&block.param0, &block.param1, &block.param2, &block.param3};
      // key[1] - '0' maps p0..p3 to indices 0..3.
      valid = valid && parseNumber(value, UINT32_MAX, *params[key[1] - '0']);
    } else if (key == "pblock") {
      // The hex text must fill the whole parameter block, two digits per byte.
      valid = valid && parseHex(value, block.paramBlock.data(), block.paramBlock.size());
    } else {
      valid = false;
    }
    if (!valid) {
      error = "bad --block item " + item;
      return false;
    }
  }
  if (!hasType) {
    error = "--block needs type=";
    return false;
  }
  if (!dataPath.empty()) {
    // readFile's reason becomes the error that build prints.
    if (!readFile(dataPath, block.data, error)) return false;
  } else {
    // Size and seed matter only here; the defaults give an empty block.
    block.data = kfwPatternData(size, seed);
  }
  spec.blocks.push_back(std::move(block));
  return true;
}

// argv[0] is "build". Resetting optind makes getopt_long scan from the word after it. Defaults:
// device ids 2 and 2, IV bytes 0 to 15.
int build(int argc, char** argv) {
  _tKfwBuildSpec spec;
  spec.productId = kDefaultDeviceId;
  spec.hardwareId = kDefaultDeviceId;
  for (size_t i = 0; i < spec.iv.size(); ++i) spec.iv[i] = static_cast<uint8_t>(i);
  std::string output;
  std::string error;
  optind = 1;
  int option;
  int index = 0;
  while ((option = getopt_long(argc, argv, "o:", kBuildOptions, &index)) != -1) {
    uint32_t number = 0;
    bool valid = true;
    // Every option takes an argument, so optarg is normally set; the guard keeps value
    // well-defined.
    const std::string value = optarg != nullptr ? optarg : "";
    switch (option) {
      case 'o':
      case kOptOutput:
        output = value;
        break;
      case kOptFormat:
        valid = parseNumber(value, UINT16_MAX, number);
        spec.format = static_cast<uint16_t>(number);
        break;
      case kOptProductId:
        valid = parseNumber(value, UINT32_MAX, spec.productId);
        break;
      case kOptHardwareId:
        valid = parseNumber(value, UINT32_MAX, spec.hardwareId);
        break;
      case kOptIv:
        valid = parseHex(value, spec.iv.data(), spec.iv.size());
        break;
      case kOptUcVersion:
        valid = parseVersion(value, spec.uc);
        break;
      case kOptFpgaVersion:
        valid = parseVersion(value, spec.fpga);
        break;
      case kOptWifiVersion:
        valid = parseVersion(value, spec.wifi);
        break;
      case kOptHostVersion:
        valid = parseVersion(value, spec.host);
        break;
      case kOptComponent:
        if (!parseComponent(value, spec, error)) valid = false;
        break;
      case kOptBlock:
        if (!parseBlock(value, spec, error)) valid = false;
        break;
      // getopt_long returns '?' for an unknown option or a missing argument.
      default:
        printUsage();
        return 2;
    }
    if (!valid) {
      // Only parseComponent and parseBlock fill error; the other parsers leave it empty, so the
      // message names the option through index instead.
      std::fprintf(stderr, "kfwtool: %s\n",
                   error.empty() ? ("bad value for --" + std::string(kBuildOptions[index].name)).c_str()
                                 : error.c_str());
      return 2;
    }
  }
  // getopt_long moves operands to the end, so optind below argc means extra words were given.
  if (output.empty() || optind != argc) {
    printUsage();
    return 2;
  }
  // Closing before the stream test makes a failed open, write or close all end as "cannot write"
  // with status 1.
  const std::vector<uint8_t> bytes = kfwBuild(spec);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "kfwtool: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}

// info passes true for the uc and host versions, which then include the build number. The text
// stops at kShownTextLength characters or the first NUL.
tJson versionJson(const _tComponentVersion& version, bool buildForm) {
  char shown[kUpdaterVersionTextSize];
  (buildForm ? fmtMajMinFixBuild : fmtMajMinFix)(shown, version.version);
  return tJson{{"version", version.version},
               {"shown", shown},
               {"text", std::string(version.text, strnlen(version.text, kShownTextLength))}};
}

// Two lower-case digits per byte: {0x0A, 0xFF} gives "0aff".
std::string hex(const uint8_t* bytes, size_t size) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// Types past the table's end share the name of type 0.
const char* blockName(uint32_t type) {
  static const char* const kNames[] = {"unknown",     "wifi ram",   "wifi ram data",
                                       "wifi flash",  "fpga nvcm0", "fpga nvcm1",
                                       "fpga usercode", "device uc", "host uc"};
  return type < std::size(kNames) ? kNames[type] : "unknown";
}

// The inclusive type ranges pick which component's version a block shows; any other type gives
// JSON null.
tJson blockVersion(const uint8_t* file, uint32_t type) {
  if (type >= kKfwBlockEspRam && type <= kKfwBlockEspFlash) return kfwGetEspVersion(file).version;
  if (type >= kKfwBlockFpgaNvcm0 && type <= kKfwBlockFpgaUsercode) {
    return kfwGetFpgaVersion(file).version;
  }
  if (type == kKfwBlockDevUc) return kfwGetUcVersion(file).version;
  if (type == kKfwBlockHostUc) return kfwGetHostVersion(file).version;
  return nullptr;
}

// A read failure prints "ERR: " and its reason; a validation failure prints kfwValidate's reason
// as it is. Both exit 1, and the getters below run only on a container that passed validation.
int info(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!readFile(path, bytes, reason)) {
    std::printf("ERR: %s\n", reason.c_str());
    return 1;
  }
  if (!kfwValidate(bytes.data(), bytes.size(), reason)) {
    std::printf("%s\n", reason.c_str());
    return 1;
  }
  const uint8_t* file = bytes.data();
  tJson json;
  json["format"] = kfwGetFormat(file);
  json["product_id"] = kfwGetPrId(file);
  json["hardware_id"] = kfwGetHwId(file);
  json["iv"] = hex(kfwGetIv(file), kKfwIvSize);
  json["versions"]["uc"] = versionJson(kfwGetUcVersion(file), true);
  json["versions"]["fpga"] = versionJson(kfwGetFpgaVersion(file), false);
  json["versions"]["wifi"] = versionJson(kfwGetEspVersion(file), false);
  // Only containers whose format is not 1 carry a host version here.
  if (kfwGetFormat(file) != kKfwFormat1) {
    json["versions"]["host"] = versionJson(kfwGetHostVersion(file), true);
  }
  json["components"] = tJson::array();
  if (updaterUcInFile(file, true)) json["components"].push_back("host");
  if (updaterUcInFile(file, false)) json["components"].push_back("uc");
  if (updaterEspInFile(file)) json["components"].push_back("wifi");
  if (updaterFpgaInFile(file)) json["components"].push_back("fpga");
  json["blocks"] = tJson::array();
  for (unsigned index = 0; index < kfwGetBlockCount(file); ++index) {
    // The loop index is passed to kfwGetBlock as a uint8_t.
    const uint8_t* start = kfwGetBlock(file, static_cast<uint8_t>(index));
    const _tKfwBlock block = kfwReadBlock(start);
    // The block header's position from the start of the file; the block's data follows
    // kKfwBlockHeaderSize bytes later.
    const size_t offset = static_cast<size_t>(start - file);
    json["blocks"].push_back(tJson{
        {"index", index},
        {"type", block.type},
        {"name", blockName(block.type)},
        {"version", blockVersion(file, block.type)},
        {"chunk_size", block.chunkSize},
        {"size", block.size},
        {"offset", offset},
        {"data_offset", offset + kKfwBlockHeaderSize},
        {"params", {block.param0, block.param1, block.param2, block.param3}},
        {"param_block", hex(block.paramBlock, sizeof block.paramBlock)},
    });
  }
  // Indent of two spaces; the replace handler prints invalid UTF-8 in version text as U+FFFD
  // instead of throwing.
  std::cout << json.dump(2, ' ', false, tJson::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

// Shifting argv makes "build" its subcommand's argv[0]; info needs exactly one path after it.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "build") return build(argc - 1, argv + 1);
  if (command == "info" && argc == 3) return info(argv[2]);
  printUsage();
  // --help and -h exit 0; any other word, or none, exits 2.
  return command == "--help" || command == "-h" ? 0 : 2;
}
