#include "serial.h"

#include <wx/log.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr size_t kMaxLineBytes = 65536;  // a line without its end is cut here
// Of a line's end only these characters, and at most this many, are trimmed; anything before
// them belongs to the answer.
constexpr size_t kMaxTrimmedChars = 3;

bool isLineEndChar(char ch) { return ch == '\r' || ch == '\n' || ch == ' '; }

tSerial* owner(const _tSerialPort* port) { return static_cast<tSerial*>(port->context); }

void cbSerialOpen(const _tSerialPort*, unsigned) {}
void cbSerialClose(const _tSerialPort*) {}

bool cbSerialRead(const _tSerialPort* port, unsigned char* byte) {
  return owner(port)->readByte(byte);
}

void cbSerialWrite(const _tSerialPort* port, unsigned char byte) { owner(port)->write(&byte, 1); }

uint64_t cbGetMs(const _tSerialPort*) {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 1000000);
}

void cbChangeBaud(const _tSerialPort* port, unsigned baud) { owner(port)->changeBaud(baud); }

}  // namespace

tSerial::tSerial(std::string const& port, int baud, uint16_t timeoutMs)
    : m_port(port, static_cast<uint32_t>(baud),
             serial::Timeout(serial::Timeout::max(), timeoutMs, 0, timeoutMs, 0)),
      m_timeout(timeoutMs) {
  if (!isOpen()) {
    wxLogError("Couldn't open serial port %s@%d", port.c_str(), baud);
    return;
  }
  m_serialPort.open = cbSerialOpen;
  m_serialPort.close = cbSerialClose;
  m_serialPort.readByte = cbSerialRead;
  m_serialPort.writeByte = cbSerialWrite;
  m_serialPort.getMs = cbGetMs;
  m_serialPort.changeBaud = cbChangeBaud;
  m_serialPort.context = this;
}

bool tSerial::isOpen() {
  try {
    return m_port.isOpen();
  } catch (...) {
    return false;
  }
}

void tSerial::close() {
  try {
    m_port.close();
  } catch (...) {
  }
}

int tSerial::read(char* buffer, unsigned length) {
  if (!isOpen()) return -1;
  try {
    return static_cast<int>(m_port.read(reinterpret_cast<uint8_t*>(buffer), length));
  } catch (...) {
    close();
    return -1;
  }
}

bool tSerial::readByte(unsigned char* byte) {
  if (!isOpen()) return false;
  try {
    uint8_t got = 0;
    if (m_port.read(&got, 1) != 1) return false;
    *byte = got;
    return true;
  } catch (...) {
    close();
    return false;
  }
}

bool tSerial::readByte(char* byte) { return readByte(reinterpret_cast<unsigned char*>(byte)); }

int tSerial::readLine(std::string& line, int timeoutMs) {
  if (!isOpen()) return -1;
  line.clear();
  const auto start = std::chrono::steady_clock::now();
  const auto timeout = std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  const auto giveUpAt = start + std::max<std::chrono::milliseconds>(timeout, m_timeout) + m_timeout;
  for (;;) {
    size_t count = 0;
    try {
      count = readLineUntil(line, giveUpAt);
    } catch (...) {
      close();
      return -1;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (count != 0 || elapsed >= timeout) break;
  }
  size_t trimmed = 0;
  while (trimmed < kMaxTrimmedChars && !line.empty() && isLineEndChar(line.back())) {
    line.pop_back();
    ++trimmed;
  }
  return static_cast<int>(line.size());
}

size_t tSerial::readLineUntil(std::string& line, std::chrono::steady_clock::time_point giveUpAt) {
  size_t count = 0;
  while (count < kMaxLineBytes) {
    uint8_t byte = 0;
    if (m_port.read(&byte, 1) == 0) break;
    line.push_back(static_cast<char>(byte));
    ++count;
    if (byte == '\n' && line.size() >= 2 && line[line.size() - 2] == '\r') break;
    if (std::chrono::steady_clock::now() >= giveUpAt) break;
  }
  return count;
}

bool tSerial::write(const char* data, unsigned length) {
  return write(reinterpret_cast<const unsigned char*>(data), length);
}

bool tSerial::write(const unsigned char* data, unsigned length) {
  try {
    return m_port.write(data, length) == length;
  } catch (...) {
    close();
    return false;
  }
}

bool tSerial::writeLine(std::string text) {
  text += "\r\n";
  return write(text.data(), static_cast<unsigned>(text.size()));
}

void tSerial::flushInput() {
  try {
    m_port.flushInput();
  } catch (...) {
    close();
  }
}

void tSerial::flushOutput() {
  try {
    m_port.flushOutput();
  } catch (...) {
    close();
  }
}

void tSerial::flush() {
  try {
    m_port.flush();
  } catch (...) {
    close();
  }
}

void tSerial::changeBaud(unsigned baud) {
  try {
    if (m_port.getBaudrate() != baud) m_port.setBaudrate(baud);
  } catch (...) {
    close();
    // On a closed port the library only notes the rate: the reopen then uses it, and the
    // device, restarted or not, is never looked for at the rate it was leaving.
    try {
      m_port.setBaudrate(baud);
    } catch (...) {
    }
  }
}

unsigned tSerial::getBaud() {
  try {
    return m_port.getBaudrate();
  } catch (...) {
    close();
    return 0;
  }
}

bool tSerial::reconnect() {
  if (isOpen()) return true;
  try {
    m_port.open();
    m_port.flushInput();
    return true;
  } catch (...) {
    close();
    return false;
  }
}
