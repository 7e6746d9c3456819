/*
 * Reads long-only command-line options into tOptions, checking each value as it arrives and
 * stopping at the first bad one with a message naming it. Identity defaults are written first so
 * that options can override them. Fault rules are checked by parsing them into a throwaway plan,
 * but only their text is kept. After the loop, a few boot values are derived from the identity:
 * the numeric serial number and, unless --uc-version was given, the microcontroller version taken
 * from the firmware text.
 */
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fault_plan.h"

namespace nDevsim {
namespace {

// Upper bound of --bytes-per-second: 3000000 / 10 = 300000.
constexpr uint32_t kMaxBytesPerSecond = 3000000 / 10;  // the fastest line: 10 bits a byte
constexpr uint32_t kMaxDelayMs = 60000;                // beyond any time-out of the program
// --run-baud therefore accepts only 0, 1 or 2.
constexpr unsigned kBaudIndexCount = 3;

// The codes start at 1000 so that they never clash with a character code or the '?' that
// getopt_long returns for an unknown option.
enum : int {
  kOptLink = 1000,
  kOptControl,
  kOptTranscript,
  kOptTraffic,
  kOptBytesPerSecond,
  kOptLineInterval,
  kOptStrictBaud,
  kOptAnswerDelay,
  kOptMode,
  kOptSerial,
  kOptDevice,
  kOptFirmware,
  kOptFirmwareNx,
  kOptRunBaud,
  kOptProductId,
  kOptHardwareId,
  kOptBootProtocol,
  kOptBootVersion,
  kOptUcVersion,
  kOptFpgaVersion,
  kOptWifiVersion,
  kOptHostVersion,
  kOptHost,
  kOptHostFlag,
  kOptKfw,
  kOptState,
  kOptFault,
  kOptBootLog,
  kOptSeed,
  kOptHelp,
};

const struct option kLongOptions[] = {
    {"link", required_argument, nullptr, kOptLink},
    {"control", required_argument, nullptr, kOptControl},
    {"transcript", required_argument, nullptr, kOptTranscript},
    {"traffic", required_argument, nullptr, kOptTraffic},
    {"bytes-per-second", required_argument, nullptr, kOptBytesPerSecond},
    {"line-interval-ms", required_argument, nullptr, kOptLineInterval},
    {"strict-baud", no_argument, nullptr, kOptStrictBaud},
    {"answer-delay-ms", required_argument, nullptr, kOptAnswerDelay},
    {"mode", required_argument, nullptr, kOptMode},
    {"serial", required_argument, nullptr, kOptSerial},
    {"device", required_argument, nullptr, kOptDevice},
    {"firmware", required_argument, nullptr, kOptFirmware},
    {"firmware-nx", required_argument, nullptr, kOptFirmwareNx},
    {"run-baud", required_argument, nullptr, kOptRunBaud},
    {"product-id", required_argument, nullptr, kOptProductId},
    {"hardware-id", required_argument, nullptr, kOptHardwareId},
    {"boot-protocol", required_argument, nullptr, kOptBootProtocol},
    {"boot-version", required_argument, nullptr, kOptBootVersion},
    {"uc-version", required_argument, nullptr, kOptUcVersion},
    {"fpga-version", required_argument, nullptr, kOptFpgaVersion},
    {"wifi-version", required_argument, nullptr, kOptWifiVersion},
    {"host-version", required_argument, nullptr, kOptHostVersion},
    {"host", no_argument, nullptr, kOptHost},
    {"host-flag", required_argument, nullptr, kOptHostFlag},
    {"kfw", required_argument, nullptr, kOptKfw},
    {"state", required_argument, nullptr, kOptState},
    {"fault", required_argument, nullptr, kOptFault},
    {"boot-log", no_argument, nullptr, kOptBootLog},
    {"seed", required_argument, nullptr, kOptSeed},
    {"help", no_argument, nullptr, kOptHelp},
    {nullptr, 0, nullptr, 0},
};

bool parseNumber(const char* text, uint32_t min, uint32_t max, uint32_t& value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long number = std::strtoul(text, &end, 10);
  // strtoul would accept "-1" and wrap it, so a leading '-' is refused outright. end == text
  // refuses empty text, *end refuses trailing text such as "12ms" or "0x10", and errno catches
  // values too large for unsigned long.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || number < min || number > max) {
    return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

// "N" or "N:TEXT": a version number and the text shown beside it.
bool parseVersion(const char* text, tSimVersion& version) {
  // Splits at the first colon: "10203:1.2.3" gives the number 10203 and the text "1.2.3", while
  // "10203" leaves the text untouched.
  const char* colon = std::strchr(text, ':');
  const std::string number = colon != nullptr ? std::string(text, colon) : std::string(text);
  if (!parseNumber(number.c_str(), 0, UINT32_MAX, version.number)) return false;
  if (colon == nullptr) return true;
  version.text = colon + 1;
  return version.text.size() < kVersionTextSize;
}

// The hardware record holds the serial number as a number: its digits, when they fit.
uint32_t serialDigits(const std::string& serialNumber) {
  uint64_t value = 0;
  for (const char c : serialNumber) {
    // Non-digits are skipped, so the default "06-000123" becomes 6000123.
    if (c < '0' || c > '9') continue;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX * 10 + 9 and the uint64_t cannot
    // overflow. Too many digits give 0 instead of a wrapped number.
    if (value > UINT32_MAX) return 0;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

bool parseOptions(int argc, char** argv, tOptions& options, bool& help, std::string& error) {
  options.identity.serialNumber = "06-000123";
  options.identity.device = "NX-50";
  options.identity.firmware = "20100003";
  options.identity.firmwareNx = "10100002";
  help = false;
  // Resetting optind lets a second call parse its arguments from the start again.
  optind = 1;
  int option;
  int index = 0;
  // Records an explicit --uc-version so the firmware-derived default after the loop does not
  // overwrite it.
  bool ucVersionGiven = false;
  while ((option = getopt_long(argc, argv, "", kLongOptions, &index)) != -1) {
    bool valid = true;
    uint32_t number = 0;
    switch (option) {
      case kOptLink:
        options.linkPath = optarg;
        break;
      case kOptControl:
        options.controlPath = optarg;
        break;
      case kOptTranscript:
        options.transcriptPath = optarg;
        break;
      case kOptTraffic:
        options.trafficPath = optarg;
        break;
      case kOptBytesPerSecond:
        valid = parseNumber(optarg, 1, kMaxBytesPerSecond, options.bytesPerSecond);
        break;
      case kOptLineInterval:
        valid = parseNumber(optarg, 1, kMaxDelayMs, options.lineIntervalMs);
        break;
      case kOptStrictBaud:
        options.strictBaud = true;
        break;
      case kOptAnswerDelay:
        valid = parseNumber(optarg, 0, kMaxDelayMs, options.answerDelayMs);
        break;
      case kOptMode: {
        const std::string mode = optarg;
        valid = mode == "run" || mode == "config" || mode == "boot";
        // An unknown mode still stores kRun, but valid is false, so the call fails before that
        // value is used.
        options.startMode = mode == "config" ? tMode::kConfig
                            : mode == "boot" ? tMode::kBoot
                                             : tMode::kRun;
        break;
      }
      case kOptSerial:
        options.identity.serialNumber = optarg;
        break;
      case kOptDevice:
        options.identity.device = optarg;
        break;
      case kOptFirmware:
        options.identity.firmware = optarg;
        break;
      case kOptFirmwareNx:
        options.identity.firmwareNx = optarg;
        break;
      case kOptRunBaud:
        // Parsed into a local first because runBaudIndex is not assumed to be uint32_t; the same
        // holds for hostFlag below.
        valid = parseNumber(optarg, 0, kBaudIndexCount - 1, number);
        options.identity.runBaudIndex = number;
        break;
      case kOptProductId:
        valid = parseNumber(optarg, 0, UINT32_MAX, options.boot.productId);
        break;
      case kOptHardwareId:
        valid = parseNumber(optarg, 0, UINT32_MAX, options.boot.hardwareId);
        break;
      case kOptBootProtocol:
        valid = parseNumber(optarg, 0, UINT32_MAX, options.boot.protocolId);
        break;
      case kOptBootVersion:
        valid = parseVersion(optarg, options.boot.bootloader);
        break;
      case kOptUcVersion:
        valid = parseVersion(optarg, options.boot.uc);
        ucVersionGiven = true;
        break;
      case kOptFpgaVersion:
        valid = parseVersion(optarg, options.boot.fpga);
        break;
      case kOptWifiVersion:
        valid = parseVersion(optarg, options.boot.wifi);
        break;
      case kOptHostVersion:
        valid = parseVersion(optarg, options.boot.host);
        break;
      case kOptHost:
        options.boot.hasHost = true;
        break;
      case kOptHostFlag:
        valid = parseNumber(optarg, 0, UINT32_MAX, number);
        options.boot.hostFlag = number;
        break;
      case kOptKfw:
        options.boot.containerPath = optarg;
        break;
      case kOptState:
        options.statePath = optarg;
        break;
      case kOptFault: {
        // The error text from add is passed on unchanged, since it already names the fault. Rules
        // are kept as text so the device can build its own plan from them.
        tFaultPlan check;
        if (!check.add(optarg, error)) return false;
        options.faults.push_back(optarg);
        break;
      }
      case kOptBootLog:
        options.bootLog = true;
        break;
      case kOptSeed:
        valid = parseNumber(optarg, 0, UINT32_MAX, options.seed);
        break;
      // Returns at once, so options after --help, even invalid ones, are never looked at.
      case kOptHelp:
        help = true;
        return true;
      // getopt_long returns '?' for an unknown option or a missing argument, after printing its
      // own message to stderr.
      default:
        error = "unknown option";
        return false;
    }
    if (!valid) {
      // getopt_long sets index only for long options, and every option here is long, so this names
      // the option just read.
      error = std::string("bad value for --") + kLongOptions[index].name;
      return false;
    }
  }
  // getopt_long moves non-option arguments to the end, so any left from optind onwards are stray
  // words.
  if (optind < argc) {
    error = std::string("unexpected argument ") + argv[optind];
    return false;
  }
  // Derived after the loop so the last --serial counts, wherever it stood on the command line.
  options.boot.serialNumber = serialDigits(options.identity.serialNumber);
  // The bootloader reports the firmware the AT side names, when that is a number.
  uint32_t firmware = 0;
  // With the default firmware "20100003", uc.number becomes 20100003; firmware text such as "2.1"
  // fails parseNumber and leaves uc as it was.
  if (!ucVersionGiven && parseNumber(options.identity.firmware.c_str(), 0, UINT32_MAX, firmware)) {
    options.boot.uc.number = firmware;
  }
  return true;
}

void printUsage(const char* program) {
  // Prints to stdout, both for --help and after a parse error that main has already reported on
  // stderr.
  std::printf(
      "usage: %s [options]\n"
      "Plays a device of the NX/QL families on a pseudo-terminal.\n"
      "  --link PATH              publish the port as this symlink\n"
      "  --control PATH           Unix socket for fault commands (also read from stdin)\n"
      "  --transcript FILE        JSON lines of every byte received and sent\n"
      "  --traffic FILE           run-mode traffic: a traffic log (.kvl), played in a loop\n"
      "  --bytes-per-second N     traffic pace (default 2000)\n"
      "  --line-interval-ms N     traffic pace: one line every N ms instead\n"
      "  --strict-baud            garble both directions while the rates differ\n"
      "  --answer-delay-ms N      delay of every answer (default 0)\n"
      "  --mode run|config|boot   mode at power-up (default run)\n"
      "  --serial TEXT            serial number (default 06-000123)\n"
      "  --device TEXT            device name (default NX-50)\n"
      "  --firmware TEXT          firmware version, build form: major times 10000000 plus\n"
      "                           the rest (default 20100003, major 2)\n"
      "  --firmware-nx TEXT       NX firmware version (default 10100002)\n"
      "  --run-baud 0|1|2         BAUDRATE: 115200, 921600 or 3000000 in run mode\n"
      "  --product-id N           bootloader product id (default 2)\n"
      "  --hardware-id N          bootloader hardware id (default 2)\n"
      "  --boot-protocol N        bootloader protocol id (default 4; up to 3: no host flag)\n"
      "  --boot-version N[:TEXT]  bootloader version in the hello (default 10203:1.2.3)\n"
      "  --uc-version N[:TEXT]    device microcontroller version (default: --firmware)\n"
      "  --fpga-version N[:TEXT]  FPGA version (default 10203)\n"
      "  --wifi-version N[:TEXT]  WIFI module version (default 10203)\n"
      "  --host-version N[:TEXT]  host microcontroller version (default 10203004)\n"
      "  --host                   bootloader on a host microcontroller, device behind it\n"
      "  --host-flag N            host flag of the hello (default 1 with --host, else 0)\n"
      "  --kfw FILE               container to check programmed images against\n"
      "  --state FILE             JSON of the device's state, rewritten as it changes\n"
      "  --fault RULE             a fault rule (repeatable; see fault below)\n"
      "  --boot-log               bootloader sends an \"L\" log line before each answer\n"
      "  --seed N                 seed of the garbage bytes\n"
      "Commands, one per line: unplug, replug, silence on|off, delay MS, garbage N,\n"
      "status, state, fault RULE, fault clear, bootlog on|off, quit.\n"
      "A fault RULE: CMD KIND [ARG] [skip N] [times N]; CMD a bootloader command number\n"
      "or an AT command; KIND silence, delay MS, gap MS, status N, badcrc, cut, noreboot,\n"
      "answer TEXT. See tools/devsim/README.md.\n",
      program);
}

}  // namespace nDevsim
