// The program's one handle on an open serial port: 8N1, no flow control. Apart from the
// constructor nothing here lets an exception out: a failing call closes the port and reports
// failure, and `reconnect` opens it again. One thread uses a tSerial at a time.
#pragma once

#include <serial/serial.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "proto/serial_port.h"

class tSerial {
 public:
  // Throws the port library's exception when the port cannot be opened.
  tSerial(std::string const& port, int baud, uint16_t timeoutMs);
  tSerial(tSerial const&) = delete;
  tSerial& operator=(tSerial const&) = delete;

  bool isOpen();
  void close();
  // Bytes that came within the read time-out (0 when none); -1 when the port is closed.
  int read(char* buffer, unsigned length);
  // True only when a byte was stored.
  bool readByte(unsigned char* byte);
  bool readByte(char* byte);
  // One line ended by "\r\n", retried while nothing came and less than `timeoutMs` passed
  // (at least one attempt). A line still coming when the longer of `timeoutMs` and the port's
  // time-out, and one more port time-out, have passed is given up as it stands: a device
  // chattering at the wrong rate must not hold the caller. Trailing CR, LF and spaces (at most
  // three) are cut. Returns the line's length, 0 when nothing came, -1 when the port is closed.
  int readLine(std::string& line, int timeoutMs);
  // True when every byte went out in one write.
  bool write(const char* data, unsigned length);
  bool write(const unsigned char* data, unsigned length);
  // The text and "\r\n" in one write.
  bool writeLine(std::string text);
  void flushInput();
  void flushOutput();
  void flush();
  // Leaves the port alone when it has the rate already. When the line refuses the change (it
  // hung up) the port closes and the rate asked for is kept for the next reopen.
  void changeBaud(unsigned baud);
  // 0 when the rate cannot be read.
  unsigned getBaud();
  // Reopens a closed port with its name, current rate and time-outs and drops stale input.
  bool reconnect();
  // Reads and writes through this tSerial; all callbacks null when the port did not open.
  _tSerialPort* getSerialPort() { return &m_serialPort; }

 private:
  // Appends to `line` until "\r\n", the line limit, a byte that does not come within the port's
  // time-out, or `giveUpAt`; returns the bytes appended. Throws what the port throws.
  size_t readLineUntil(std::string& line, std::chrono::steady_clock::time_point giveUpAt);

  serial::Serial m_port;
  _tSerialPort m_serialPort{};
  std::chrono::milliseconds m_timeout;
};
