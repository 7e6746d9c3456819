// The simulated device: its modes, answers, traffic and faults, driven by one poll loop
// over the pseudo-terminal, the control channels and its own timers. Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>

#include "at_engine.h"
#include "bootloader.h"
#include "control.h"
#include "fault_plan.h"
#include "options.h"
#include "pty_link.h"
#include "sim_slip.h"
#include "traffic.h"
#include "transcript.h"

namespace nDevsim {

class tSimDevice {
 public:
  explicit tSimDevice(const tOptions& options);
  ~tSimDevice();

  // Runs until "quit" or a termination signal; the process's exit code.
  int run();

 private:
  struct tPending {
    int64_t dueUs;
    std::string bytes;
    uint32_t deviceBaud;  // the rate the device sends them at
  };

  bool start();
  int pollTimeoutMs() const;
  uint32_t deviceBaud() const;
  bool isGarbled(uint32_t deviceBaud, uint32_t lineBaud) const;

  void receiveFromLine();
  // Feeds bytes as the line brought them until the mode changes or the device gets busy;
  // the number taken.
  size_t take(const char* bytes, size_t count);
  // What arrived while the device was busy, once it is free again.
  void takeHeld();
  bool busy() const;
  void feed(uint8_t byte);
  void handleCommandLine(const std::string& line);
  void setMode(tMode mode);

  void queue(std::string bytes, int64_t dueUs, uint32_t deviceBaud);
  void emitDue();
  void sendToLine(const std::string& bytes, uint32_t deviceBaud);
  void playTraffic();
  bool trafficActive() const;

  void execute(const tCommand& command);
  bool executeBootCommand(const std::string& verb, const std::string& argument,
                          std::string& error);
  void unplug();
  std::string status() const;
  std::string stateText() const;
  // Writes the state file when it changed: at once when `now`, else at most every so often.
  void saveState(bool now);

  tOptions m_options;
  tPtyLink m_link;
  tAtEngine m_engine;
  tSimKfw m_kfw;
  tFaultPlan m_faults;
  tTranscript m_transcript;
  tBootloader m_bootloader;
  tTrafficPlayer m_traffic;
  tControl m_control;
  tSlipSplitter m_splitter;
  std::mt19937 m_random;

  tMode m_mode;
  tMode m_requestedMode;  // set by a command, applied once the bytes before it are logged
  std::string m_commandLine;
  bool m_discardingLine = false;
  std::deque<tPending> m_pending;
  size_t m_pendingBytes = 0;
  int64_t m_nextTrafficUs = 0;
  bool m_silent = false;
  int64_t m_busyUntilUs = 0;  // a late answer: the device takes nothing in until then
  std::string m_held;         // bytes that arrived while it was busy
  uint32_t m_answerDelayMs;
  bool m_bootLog;
  bool m_stateDirty = true;
  int64_t m_stateSavedUs = 0;
  bool m_quit = false;
  int m_signalFd = -1;
};

}  // namespace nDevsim
