// devsim: plays a device of the NX/QL families on the far side of a pseudo-terminal, for
// the program and its tests to talk to: AT commands in run and configuration mode, traffic
// from a recorded log, a bootloader speaking SLIP, and faults on command (unplugging,
// silence, delays, garbage). Written apart from the program's protocol code on purpose.
#include <cstdio>
#include <exception>

#include "device.h"
#include "options.h"

int main(int argc, char** argv) {
  try {
    nDevsim::tOptions options;
    bool help = false;
    std::string error;
    if (!nDevsim::parseOptions(argc, argv, options, help, error)) {
      std::fprintf(stderr, "devsim: %s\n", error.c_str());
      nDevsim::printUsage(argv[0]);
      return 2;
    }
    if (help) {
      nDevsim::printUsage(argv[0]);
      return 0;
    }
    nDevsim::tSimDevice device(options);
    return device.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "devsim: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "devsim: unknown exception\n");
  }
  return 1;
}
