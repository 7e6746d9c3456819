// The firmware updater over a serial port: its callback table filled over a tSerial (bytes
// written one at a time, reads that wait up to the port's time-out, the bootloader's rate set
// on the port), a clock (the system clock unless a test gives its own) that the updater's
// waits sleep on, and the caller's own log, progress and cancel. A port that reports a
// hang-up or an error ends the update: the device was unplugged or lost its power, and
// whatever comes back on that port starts afresh. The firmware dialog's worker runs its
// update through one.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "proto/clock.h"
#include "proto/updater_lib.h"

class tSerial;

class tUpdaterLink {
 public:
  // The port must outlive the link, and the link's thread must be the port's only user.
  explicit tUpdaterLink(tSerial& serial, aClock& clock = clockSystem());
  tUpdaterLink(tUpdaterLink const&) = delete;
  tUpdaterLink& operator=(tUpdaterLink const&) = delete;

  // Each may stay empty; they run on the updating thread.
  std::function<void(const char* text)> onLog;
  std::function<void(uint8_t percent)> onProgress;
  std::function<bool()> isCancelled;

  // Runs one operation of the updater to its end (blocks).
  bool run(int op, std::vector<uint8_t> const& container, bool verbose = false);

  // The clock's wall time in milliseconds.
  uint64_t nowMs() const;
  // True once the port has failed during a run.
  bool portLost() const { return m_portLost; }

 private:
  // Called after every read and write: a port that closed itself has failed.
  void checkPort();

  tSerial& m_serial;
  aClock& m_clock;
  bool m_portLost = false;
  _tUpdaterCallbacks m_callbacks{};
};
