// Stands in for the serial port library that the serial wrapper and the port probe call,
// which this platform does not package.
//
// Promises, over POSIX termios on Linux:
// - `serial::Serial`: a port opened by name at a baud rate with `serial::Timeout`s, always
//   8 data bits, no parity, 1 stop bit, no flow control and raw (no echo, no line editing,
//   no translation of CR or LF, no XON/XOFF, no signals from the line).
//   - Opening is exclusive: a port that another `Serial` (in this or another process) holds
//     does not open. A port that does not exist, is no terminal or is held throws
//     `IOException`; `open` on a port that is open already throws `SerialException`.
//   - `read` waits until `size` bytes came, or the read time-out (constant + multiplier per
//     byte asked) passed, or, once a byte came, the inter-byte time-out passed between two
//     bytes; it returns what came, 0 when nothing did. `readline` appends to its buffer,
//     stopping after `eol`, after `size` bytes, or when one byte does not come within the
//     read time-out (constant + one multiplier); it returns the count appended.
//   - `write` writes all bytes unless the write time-out (constant + multiplier per byte)
//     passes first; it returns how many went out.
//   - A line that hung up (the device went away: poll reports a hang-up or an error, the
//     line reads EIO, or it is readable and gives 0 bytes) throws `IOException` from the
//     reading or writing call. The port stays open until `close()`, and `open()` reopens it
//     by name once it exists again.
//   - `setBaudrate` takes effect at once on an open port, else at the next `open`; any rate
//     the driver accepts, the standard ones and others (through termios2) alike.
//   - `flush` waits until the output has gone out; `flushInput`/`flushOutput` discard.
//   - Reading, writing and flushing a closed port throw `PortNotOpenedException`. Every
//     time-out runs on a monotonic clock.
//   - One thread uses a `Serial` at a time.
// - `serial::list_ports`: the machine's serial ports with hardware behind them (from sysfs),
//   with a description and a hardware id, sorted by name; then each existing path named in
//   the environment variable TRAVONEL_EXTRA_PORTS (colon-separated), such as a simulated
//   device's pseudo-terminal, with the description "Extra port" and the hardware id "n/a".
// Not provided: other framings, modem lines (RTS, DTR, CTS...), break, waiting for bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace serial {

class SerialException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A system call failed or the line hung up; `getErrorNumber` is the errno (EIO for a hang-up).
class IOException : public SerialException {
 public:
  IOException(const std::string& what, int errorNumber)
      : SerialException(what), m_errorNumber(errorNumber) {}
  int getErrorNumber() const { return m_errorNumber; }

 private:
  int m_errorNumber;
};

class PortNotOpenedException : public SerialException {
 public:
  using SerialException::SerialException;
};

// The only framing the devices use; the types say it where a port is opened.
enum bytesize_t { eightbits = 8 };
enum parity_t { parity_none = 0 };
enum stopbits_t { stopbits_one = 1 };
enum flowcontrol_t { flowcontrol_none = 0 };

// Milliseconds. `max()` as the inter-byte time-out switches that limit off.
struct Timeout {
  static constexpr uint32_t max() { return UINT32_MAX; }

  Timeout() = default;
  Timeout(uint32_t interByte, uint32_t readConstant, uint32_t readMultiplier,
          uint32_t writeConstant, uint32_t writeMultiplier)
      : inter_byte_timeout(interByte),
        read_timeout_constant(readConstant),
        read_timeout_multiplier(readMultiplier),
        write_timeout_constant(writeConstant),
        write_timeout_multiplier(writeMultiplier) {}

  uint32_t inter_byte_timeout = max();
  uint32_t read_timeout_constant = 0;
  uint32_t read_timeout_multiplier = 0;
  uint32_t write_timeout_constant = 0;
  uint32_t write_timeout_multiplier = 0;
};

class Serial {
 public:
  // Opens the port at once.
  Serial(const std::string& port, uint32_t baudrate, Timeout timeout,
         bytesize_t bytesize = eightbits, parity_t parity = parity_none,
         stopbits_t stopbits = stopbits_one, flowcontrol_t flowcontrol = flowcontrol_none);
  ~Serial();
  Serial(const Serial&) = delete;
  Serial& operator=(const Serial&) = delete;

  void open();
  void close();
  bool isOpen() const { return m_fd >= 0; }
  const std::string& getPort() const { return m_port; }

  size_t read(uint8_t* buffer, size_t size);
  size_t readline(std::string& buffer, size_t size = 65536, const std::string& eol = "\r\n");
  size_t write(const uint8_t* data, size_t size);
  size_t write(const std::string& data);

  void flush();
  void flushInput();
  void flushOutput();

  void setBaudrate(uint32_t baudrate);
  uint32_t getBaudrate() const { return m_baudrate; }

 private:
  void requireOpen(const char* operation) const;
  [[noreturn]] void fail(const char* operation, int errorNumber) const;
  void applySettings(uint32_t baudrate);
  // Waits for `events` until the monotonic deadline (ms); false when it passed first.
  bool waitFor(short events, int64_t deadlineMs, const char* operation);

  std::string m_port;
  uint32_t m_baudrate;
  Timeout m_timeout;
  int m_fd = -1;
};

struct PortInfo {
  std::string port;
  std::string description;
  std::string hardware_id;
};

std::vector<PortInfo> list_ports();

}  // namespace serial
