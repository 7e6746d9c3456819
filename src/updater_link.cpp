#include "updater_link.h"

#include <chrono>

#include "serial.h"

namespace {

// A read on a lost port waits as a live port's would, so a caller polling it does not spin.
constexpr auto kLostPortReadWait = std::chrono::milliseconds(100);

tUpdaterLink& self(void* user) { return *static_cast<tUpdaterLink*>(user); }

}  // namespace

tUpdaterLink::tUpdaterLink(tSerial& serial, aClock& clock) : m_serial(serial), m_clock(clock) {
  m_callbacks.cbWrite = [](uint8_t byte, void* user) {
    tUpdaterLink& link = self(user);
    if (link.m_portLost) return;
    link.m_serial.write(&byte, 1);
    link.checkPort();
  };
  m_callbacks.cbRead = [](uint8_t* byte, void* user) {
    tUpdaterLink& link = self(user);
    if (link.m_portLost) {
      clockSleep(link.m_clock, kLostPortReadWait);
      return false;
    }
    const bool got = link.m_serial.readByte(byte);
    if (!got) link.checkPort();
    return got;
  };
  m_callbacks.cbBaud = [](uint32_t baud, void* user) {
    tUpdaterLink& link = self(user);
    if (link.m_portLost) return;
    link.m_serial.changeBaud(baud);
    link.checkPort();
  };
  m_callbacks.cbGetMs = [](void* user) { return self(user).nowMs(); };
  m_callbacks.cbLog = [](const char* text, void* user) {
    if (self(user).onLog) self(user).onLog(text);
  };
  m_callbacks.cbProgress = [](uint8_t percent, void* user) {
    if (self(user).onProgress) self(user).onProgress(percent);
  };
  // A lost port ends the update as a cancel would: nothing more can reach the device.
  m_callbacks.cbCancel = [](void* user) {
    return self(user).m_portLost || (self(user).isCancelled && self(user).isCancelled());
  };
  m_callbacks.cbSleep = [](uint32_t ms, void* user) {
    clockSleep(self(user).m_clock, std::chrono::milliseconds(ms));
  };
  m_callbacks.pUser = this;
}

bool tUpdaterLink::run(int op, std::vector<uint8_t> const& container, bool verbose) {
  m_portLost = false;
  return updater(op, container.empty() ? nullptr : container.data(), container.size(), verbose,
                 &m_callbacks);
}

uint64_t tUpdaterLink::nowMs() const {
  const auto sinceEpoch = m_clock.wallNow().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 1000000);
}

void tUpdaterLink::checkPort() {
  if (m_portLost || m_serial.isOpen()) return;
  m_portLost = true;
  if (onLog) onLog("ERR: The device was disconnected (its serial port reported an error)");
}
