// A serial line in memory for the plain-function serial layer and SLIP framing: the bytes a
// device would send, with silences between them, and a millisecond clock that moves only
// while the line is silent (or by msPerByte with every byte), so time-outs are exact and never
// wait.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "proto/serial_port.h"

class tLoopbackLine {
 public:
  static constexpr uint32_t kEmptyReadMs = 10;  // what one read of a silent line costs

  tLoopbackLine() {
    m_block.readByte = [](const _tSerialPort* port, unsigned char* out) {
      return self(port)->readByte(out);
    };
    m_block.writeByte = [](const _tSerialPort* port, unsigned char byte) {
      self(port)->sent.push_back(byte);
    };
    m_block.getMs = [](const _tSerialPort* port) { return self(port)->nowMs; };
    m_block.context = this;
  }
  tLoopbackLine(tLoopbackLine const&) = delete;
  tLoopbackLine& operator=(tLoopbackLine const&) = delete;

  const _tSerialPort* port() const { return &m_block; }
  _tSerialPort* block() { return &m_block; }

  void feed(std::vector<uint8_t> const& bytes) {
    for (uint8_t byte : bytes) m_script.push_back(byte);
  }
  void feedText(std::string const& text) { feed(std::vector<uint8_t>(text.begin(), text.end())); }
  // The next read finds nothing and the clock moves on by `ms`.
  void silence(uint32_t ms) { m_script.push_back(-static_cast<int64_t>(ms)); }
  size_t pending() const { return m_script.size(); }

  uint64_t nowMs = 1000000;
  uint32_t msPerByte = 0;  // a slow line: every byte takes this long to come
  std::vector<uint8_t> sent;
  unsigned reads = 0;

 private:
  static tLoopbackLine* self(const _tSerialPort* port) {
    return static_cast<tLoopbackLine*>(port->context);
  }

  bool readByte(unsigned char* out) {
    ++reads;
    if (m_script.empty()) {
      nowMs += kEmptyReadMs;
      return false;
    }
    const int64_t item = m_script.front();
    m_script.pop_front();
    if (item < 0) {
      nowMs += static_cast<uint64_t>(-item);
      return false;
    }
    *out = static_cast<unsigned char>(item);
    nowMs += msPerByte;
    return true;
  }

  _tSerialPort m_block{};
  std::deque<int64_t> m_script;
};
