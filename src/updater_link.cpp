#include "updater_link.h"

#include <chrono>

#include "serial.h"

namespace {

tUpdaterLink& self(void* user) { return *static_cast<tUpdaterLink*>(user); }

}  // namespace

tUpdaterLink::tUpdaterLink(tSerial& serial) : m_serial(serial) {
  m_callbacks.cbWrite = [](uint8_t byte, void* user) {
    tSerial& port = self(user).m_serial;
    port.write(&byte, 1);
    port.reconnect();  // a write that failed closed the port
  };
  m_callbacks.cbRead = [](uint8_t* byte, void* user) {
    tSerial& port = self(user).m_serial;
    const bool got = port.readByte(byte);
    if (!got) port.reconnect();
    return got;
  };
  m_callbacks.cbBaud = [](uint32_t baud, void* user) { self(user).m_serial.changeBaud(baud); };
  m_callbacks.cbGetMs = [](void*) { return nowMs(); };
  m_callbacks.cbLog = [](const char* text, void* user) {
    if (self(user).onLog) self(user).onLog(text);
  };
  m_callbacks.cbProgress = [](uint8_t percent, void* user) {
    if (self(user).onProgress) self(user).onProgress(percent);
  };
  m_callbacks.cbCancel = [](void* user) {
    return self(user).isCancelled && self(user).isCancelled();
  };
  m_callbacks.pUser = this;
}

bool tUpdaterLink::run(int op, std::vector<uint8_t> const& container, bool verbose) {
  return updater(op, container.empty() ? nullptr : container.data(), container.size(), verbose,
                 &m_callbacks);
}

uint64_t tUpdaterLink::nowMs() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 1000000);
}
