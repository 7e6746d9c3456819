// The simulator's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "at_engine.h"
#include "bootloader.h"

namespace nDevsim {

struct tOptions {
  std::string linkPath;
  std::string controlPath;
  std::string transcriptPath;
  std::string trafficPath;
  uint32_t bytesPerSecond = 2000;
  uint32_t lineIntervalMs = 0;  // 0: paced by bytes per second
  bool strictBaud = false;
  uint32_t answerDelayMs = 0;
  tMode startMode = tMode::kRun;
  tIdentity identity;
  tBootIdentity boot;
  std::string statePath;
  std::vector<std::string> faults;  // fault rules, as the control command takes them
  bool bootLog = false;             // the bootloader sends an "L" line before each answer
  uint32_t seed = 1;
};

// False with `error` set when the command line is wrong; `help` when usage was asked for.
bool parseOptions(int argc, char** argv, tOptions& options, bool& help, std::string& error);
void printUsage(const char* program);

}  // namespace nDevsim
