// Finds the computer's serial ports and probes one port at a time for a device: its serial
// number, model name and run baud rate, or whether it sits in its bootloader. The connection
// dialog lists the ports on the GUI thread and probes them one after another on a worker.
#pragma once

#include <serial/serial.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "proto/clock.h"

class tSerialDetector {
 public:
  // The probe's pauses and its times of probing go by `clock`.
  explicit tSerialDetector(aClock& clock = clockSystem()) : m_clock(clock) {}

  // One port and what its last probe learnt.
  struct tSerialDef {
    tSerialDef() = default;
    // A port not probed yet; its first probe comes kMinProbeInterval after now at the soonest.
    explicit tSerialDef(std::string portName) : port(std::move(portName)), lastProbe(nowNs()) {}

    std::string port;
    std::string serialNumber;  // empty when no device was found
    std::string deviceName;    // empty when the device did not tell or none was found
    int baud = kDefaultBaud;   // the device's run rate; kDefaultBaud when it did not tell
    bool found = false;
    bool bootloader = false;
    int64_t lastProbe = 0;  // system clock, nanoseconds since the epoch
  };

  static constexpr int kDefaultBaud = 115200;
  // Probing wakes the device up; a port is left alone for this long after a probe.
  static constexpr std::chrono::milliseconds kMinProbeInterval{1200};
  static constexpr const char* kHiddenPortText = "Active Management Technology";

  // The ports to offer, in the port library's order. When there is at least one,
  // `onPortsFound` (may be empty) is called, so the caller can note that its query was
  // answered.
  std::vector<std::string> queryPortNames(std::function<void()> const& onPortsFound = {}) const;
  // The names of `ports` that may be offered: a remote-management console is no device.
  static std::vector<std::string> offeredPortNames(std::vector<serial::PortInfo> const& ports);

  // The probed state of `def`'s port. Blocks for up to several seconds; never throws. A
  // device in run or configuration mode is left in run mode, one in its bootloader stays
  // there.
  tSerialDef detectPort(tSerialDef const& def) const;

  // The system clock's time, as a probe record holds it.
  static int64_t nowNs();

 private:
  aClock& m_clock;
};
