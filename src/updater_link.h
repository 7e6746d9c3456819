// The firmware updater over a serial port: its callback table filled over a tSerial (bytes
// written one at a time, reads that wait up to the port's time-out, a port that closed is
// reopened, the bootloader's rate set on the port, the system clock), with the caller's own
// log, progress and cancel. The firmware dialog's worker runs its update through one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "proto/updater_lib.h"

class tSerial;

class tUpdaterLink {
 public:
  // The port must outlive the link, and the link's thread must be the port's only user.
  explicit tUpdaterLink(tSerial& serial);
  tUpdaterLink(tUpdaterLink const&) = delete;
  tUpdaterLink& operator=(tUpdaterLink const&) = delete;

  // Each may stay empty; they run on the updating thread.
  std::function<void(const char* text)> onLog;
  std::function<void(uint8_t percent)> onProgress;
  std::function<bool()> isCancelled;

  // Runs one operation of the updater to its end (blocks).
  bool run(int op, std::vector<uint8_t> const& container, bool verbose = false);

  // The system clock in milliseconds.
  static uint64_t nowMs();

 private:
  tSerial& m_serial;
  _tUpdaterCallbacks m_callbacks{};
};
