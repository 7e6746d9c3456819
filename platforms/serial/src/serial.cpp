#include "serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include "custom_baud.h"

namespace serial {
namespace {

// Beyond any wait (about 35 years), and small enough that sums of time-outs never overflow.
constexpr uint64_t kMaxTimeoutMs = uint64_t{1} << 40;

struct tStandardRate {
  uint32_t baudrate;
  speed_t code;
};

// The rates termios names; any other goes through termios2.
constexpr tStandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool findStandardRate(uint32_t baudrate, speed_t& code) {
  for (const auto& rate : kStandardRates) {
    if (rate.baudrate == baudrate) {
      code = rate.code;
      return true;
    }
  }
  return false;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Monotonic deadline of a time-out of `constant` + `multiplier` × `count` ms.
int64_t deadlineAfter(uint32_t constant, uint32_t multiplier, size_t count) {
  uint64_t total = constant;
  if (multiplier != 0) {
    total += count > kMaxTimeoutMs / multiplier ? kMaxTimeoutMs : uint64_t{multiplier} * count;
  }
  return nowMs() + static_cast<int64_t>(std::min(total, kMaxTimeoutMs));
}

}  // namespace

Serial::Serial(const std::string& port, uint32_t baudrate, Timeout timeout, bytesize_t, parity_t,
               stopbits_t, flowcontrol_t)
    : m_port(port), m_baudrate(baudrate), m_timeout(timeout) {
  open();
}

Serial::~Serial() { close(); }

void Serial::open() {
  if (isOpen()) throw SerialException(m_port + ": open: the port is open already");
  const int fd = ::open(m_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fail("open", errno);
  const auto giveUp = [&](const char* operation, int errorNumber) {
    ::close(fd);
    fail(operation, errorNumber);
  };
  if (!isatty(fd)) giveUp("open", ENOTTY);
  // TIOCEXCL keeps other openers out, but not root; the lock does, among cooperating ones.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) giveUp("lock", errno == EWOULDBLOCK ? EBUSY : errno);
  if (ioctl(fd, TIOCEXCL) != 0) giveUp("make exclusive", errno);
  m_fd = fd;
  try {
    applySettings(m_baudrate);
  } catch (...) {
    close();
    throw;
  }
}

void Serial::close() {
  if (m_fd < 0) return;
  // The exclusive flag outlives this descriptor while anyone else holds the terminal (a
  // pseudo-terminal's far side does): clear it, or the next open would be refused.
  ioctl(m_fd, TIOCNXCL);
  ::close(m_fd);
  m_fd = -1;
}

void Serial::requireOpen(const char* operation) const {
  if (m_fd < 0) throw PortNotOpenedException(m_port + ": " + operation + ": the port is not open");
}

void Serial::fail(const char* operation, int errorNumber) const {
  throw IOException(m_port + ": " + operation + ": " + std::strerror(errorNumber), errorNumber);
}

void Serial::applySettings(uint32_t baudrate) {
  struct termios settings;
  if (tcgetattr(m_fd, &settings) != 0) fail("get settings", errno);
  cfmakeraw(&settings);
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  // Reads never block in the driver: every wait is a poll with its own deadline.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  speed_t code = B0;
  const bool standard = findStandardRate(baudrate, code);
  if (standard && (cfsetispeed(&settings, code) != 0 || cfsetospeed(&settings, code) != 0)) {
    fail("set baud rate", errno);
  }
  if (tcsetattr(m_fd, TCSANOW, &settings) != 0) fail("set settings", errno);
  if (!standard) {
    const int errorNumber = detail::setCustomBaud(m_fd, baudrate);
    if (errorNumber != 0) fail("set baud rate", errorNumber);
  }
}

bool Serial::waitFor(short events, int64_t deadlineMs, const char* operation) {
  for (;;) {
    const int64_t remaining = std::max<int64_t>(0, deadlineMs - nowMs());
    struct pollfd entry = {m_fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::min<int64_t>(remaining, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      fail(operation, errno);
    }
    if ((entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) fail(operation, EIO);
    if ((entry.revents & events) != 0) return true;
    if (remaining == 0 || nowMs() >= deadlineMs) return false;
  }
}

size_t Serial::read(uint8_t* buffer, size_t size) {
  requireOpen("read");
  const int64_t totalDeadline =
      deadlineAfter(m_timeout.read_timeout_constant, m_timeout.read_timeout_multiplier, size);
  int64_t deadline = totalDeadline;
  size_t got = 0;
  while (got < size) {
    if (!waitFor(POLLIN, deadline, "read")) break;
    const ssize_t count = ::read(m_fd, buffer + got, size - got);
    if (count > 0) {
      got += static_cast<size_t>(count);
      if (m_timeout.inter_byte_timeout != Timeout::max()) {
        deadline = std::min(totalDeadline, nowMs() + m_timeout.inter_byte_timeout);
      }
      continue;
    }
    // Readable yet empty: the far side is gone.
    if (count == 0) fail("read", EIO);
    if (errno == EINTR || errno == EAGAIN) continue;
    fail("read", errno);
  }
  return got;
}

size_t Serial::readline(std::string& buffer, size_t size, const std::string& eol) {
  requireOpen("readline");
  size_t count = 0;
  while (count < size) {
    uint8_t byte = 0;
    if (read(&byte, 1) == 0) break;
    buffer.push_back(static_cast<char>(byte));
    ++count;
    if (!eol.empty() && count >= eol.size() &&
        buffer.compare(buffer.size() - eol.size(), eol.size(), eol) == 0) {
      break;
    }
  }
  return count;
}

size_t Serial::write(const uint8_t* data, size_t size) {
  requireOpen("write");
  const int64_t deadline =
      deadlineAfter(m_timeout.write_timeout_constant, m_timeout.write_timeout_multiplier, size);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t count = ::write(m_fd, data + sent, size - sent);
    if (count > 0) {
      sent += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno != EAGAIN) fail("write", errno);
    if (!waitFor(POLLOUT, deadline, "write")) break;
  }
  return sent;
}

size_t Serial::write(const std::string& data) {
  return write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

void Serial::flush() {
  requireOpen("flush");
  while (tcdrain(m_fd) != 0) {
    if (errno != EINTR) fail("flush", errno);
  }
}

void Serial::flushInput() {
  requireOpen("flushInput");
  if (tcflush(m_fd, TCIFLUSH) != 0) fail("flushInput", errno);
}

void Serial::flushOutput() {
  requireOpen("flushOutput");
  if (tcflush(m_fd, TCOFLUSH) != 0) fail("flushOutput", errno);
}

void Serial::setBaudrate(uint32_t baudrate) {
  if (isOpen()) applySettings(baudrate);
  m_baudrate = baudrate;
}

}  // namespace serial
