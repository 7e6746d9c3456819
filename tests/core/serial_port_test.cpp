// The serial port library over real pseudo-terminals: the test holds the master side and
// reads the line's settings from there, as a device would see them.
#include <gtest/gtest.h>

#include "serial/serial.h"

// Only the kernel's termios: it carries the real rate (termios2), and it clashes with
// <termios.h>, so this file does without the C library's.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using std::chrono::steady_clock;

constexpr uint32_t kShortTimeoutMs = 200;
// Long enough that a time-out which is not honoured runs into the test's own time limit.
constexpr uint32_t kEndlessTimeoutMs = 600000;
constexpr auto kDeadline = std::chrono::seconds(20);

serial::Timeout timeoutOf(uint32_t readMs, uint32_t writeMs = kShortTimeoutMs,
                          uint32_t interByteMs = serial::Timeout::max()) {
  // Passes the limits to serial::Timeout's constructor in the order inter-byte, read, write, with
  // zero for the two remaining arguments; the inter-byte limit defaults to Timeout::max().
  return serial::Timeout(interByteMs, readMs, 0, writeMs, 0);
}

// Owns the master side of a fresh pseudo-terminal, and the port under test opens the slave by its
// path. Closing the master, early or in the destructor, hangs up the slave the port holds.
class tPtyPair {
 public:
  tPtyPair() {
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of programs started by exec.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
      // A failure in any of the three steps throws, so a machine without pseudo-terminals fails
      // the test in setup.
      throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
    }
    char name[128];
    // The reentrant form writes into the local buffer, and a name longer than 128 bytes fails
    // here.
    if (ptsname_r(m_master, name, sizeof name) != 0) {
      throw std::runtime_error("pseudo-terminal has no name");
    }
    m_slavePath = name;
  }
  ~tPtyPair() { closeMaster(); }

  const std::string& slavePath() const { return m_slavePath; }

  // The -1 guard makes a second call, and the destructor after an early close, do nothing.
  void closeMaster() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

  // Loops because write may take only part of the bytes. On failure ASSERT_GT returns only from
  // this function, so the test goes on with fewer bytes sent.
  void send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t count = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
      ASSERT_GT(count, 0) << std::strerror(errno);
      sent += static_cast<size_t>(count);
    }
  }

  // Reads until `count` bytes came or the deadline passed.
  std::string receive(size_t count) {
    std::string bytes;
    const auto deadline = steady_clock::now() + kDeadline;
    while (bytes.size() < count && steady_clock::now() < deadline) {
      struct pollfd entry = {m_master, POLLIN, 0};
      // Polls in 100 ms slices so the deadline is checked even while nothing comes; a poll
      // time-out or error just loops again.
      if (poll(&entry, 1, 100) <= 0) continue;
      char chunk[4096];
      // Asks for no more than is still missing, so bytes beyond `count` stay in the terminal for a
      // later call.
      const ssize_t got = ::read(m_master, chunk, std::min(sizeof chunk, count - bytes.size()));
      // End of file or a read error ends the loop early with what came so far.
      if (got <= 0) break;
      bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
  }

  // The slave's settings: the master answers for its slave.
  struct termios2 settings() const {
    struct termios2 result;
    // Zeroed so that a failing ioctl leaves zero fields, which the callers' checks then also
    // reject.
    std::memset(&result, 0, sizeof result);
    // TCGETS2 on the master reads the line's shared settings, including the numeric c_ispeed and
    // c_ospeed fields.
    EXPECT_EQ(ioctl(m_master, TCGETS2, &result), 0) << std::strerror(errno);
    return result;
  }

 private:
  int m_master = -1;
  std::string m_slavePath;
};

// All 256 values in order, NUL, CR, LF and the XON and XOFF characters among them, which a line
// that is not raw would translate or swallow.
std::string allByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// Calls read again and again because one read may return fewer bytes than asked, or zero at a
// time-out. It returns short only when the deadline passes.
std::string readAtLeast(serial::Serial& port, size_t count) {
  std::string bytes;
  const auto deadline = steady_clock::now() + kDeadline;
  while (bytes.size() < count && steady_clock::now() < deadline) {
    uint8_t chunk[512];
    const size_t got = port.read(chunk, std::min(sizeof chunk, count - bytes.size()));
    bytes.append(reinterpret_cast<const char*>(chunk), got);
  }
  return bytes;
}

TEST(SerialPort, CarriesEveryByteValueBothWaysUntranslated) {
  tPtyPair pty;
  serial::Serial port(pty.slavePath(), 115200, timeoutOf(kShortTimeoutMs));
  ASSERT_TRUE(port.isOpen());
  const std::string bytes = allByteValues();

  // One write call must take all 256 bytes.
  EXPECT_EQ(port.write(bytes), bytes.size());
  EXPECT_EQ(pty.receive(bytes.size()), bytes);

  pty.send(bytes);
  // readAtLeast rather than one read, since the bytes may come in several pieces.
  EXPECT_EQ(readAtLeast(port, bytes.size()), bytes);
}

TEST(SerialPort, ReadlineStopsAfterEndOfLineAfterSizeOrWhenTheLineFallsSilent) {
  struct Case {
    const char* name;
    std::string sent;
    size_t size;
    std::vector<std::string> lines;  // one readline call each
  };
  const Case kCases[] = {
      {"two CR LF lines", "AT+OK\r\nAT+CONFIG=1\r\n", 65536, {"AT+OK\r\n", "AT+CONFIG=1\r\n"}},
      {"LF alone does not end the line", "A\nB\r\n", 65536, {"A\nB\r\n"}},
      {"CR alone does not end the line either", "X\r", 65536, {"X\r"}},
      {"size limit", "ABCDEFGH\r\n", 4, {"ABCD", "EFGH"}},
      {"partial line", "PART", 65536, {"PART"}},
      {"silence", "", 65536, {""}},
  };
  // A fresh terminal for each case, so no bytes left from one case reach the next.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tPtyPair pty;
    serial::Serial port(pty.slavePath(), 115200, timeoutOf(kShortTimeoutMs));
    pty.send(c.sent);
    for (const auto& expected : c.lines) {
      // The buffer starts with "kept:" so each case also checks that readline appends rather than
      // replaces, and that its return counts only the appended bytes.
      std::string buffer = "kept:";
      // Only the full "\r\n" pair ends a line, and `size` caps each call. With "ABCDEFGH\r\n" and
      // size 4, the calls give "ABCD" and then "EFGH". On a silent line the call returns 0 after
      // the read time-out.
      EXPECT_EQ(port.readline(buffer, c.size, "\r\n"), expected.size());
      EXPECT_EQ(buffer, "kept:" + expected);
    }
  }
}

TEST(SerialPort, ReadWaitsForTheWholeSizeWithinItsTimeOut) {
  tPtyPair pty;
  // Endless read limit and the maximum inter-byte limit: the read may return only because all five
  // bytes came, not because a timer ran out.
  serial::Serial port(pty.slavePath(), 115200, timeoutOf(kEndlessTimeoutMs));
  std::thread writer([&] {
    pty.send("ab");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a gap on the line
    pty.send("cde");
  });
  uint8_t buffer[5] = {};
  // One call asked for 5 bytes must gather "ab" and "cde" across the gap.
  const size_t got = port.read(buffer, sizeof buffer);
  // Joined before the checks so the thread never outlives `pty`.
  writer.join();
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "abcde");
}

TEST(SerialPort, ReadEndsAtTheTimeOutsWithWhatCame) {
  struct Case {
    const char* name;
    serial::Timeout timeout;
    std::string sent;
  };
  // With an endless read limit but a 50 ms inter-byte limit, the read ends after "ab" instead of
  // waiting for 16 bytes. A zero limit on a silent line returns at once with nothing.
  const Case kCases[] = {
      {"silent line, read time-out", timeoutOf(50), ""},
      {"silent line, zero time-out", timeoutOf(0), ""},
      {"inter-byte time-out after the first bytes", timeoutOf(kEndlessTimeoutMs, 200, 50), "ab"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tPtyPair pty;
    serial::Serial port(pty.slavePath(), 115200, c.timeout);
    pty.send(c.sent);
    uint8_t buffer[16] = {};
    const size_t got = port.read(buffer, sizeof buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), c.sent);
  }
}

TEST(SerialPort, WriteEndsAtItsTimeOutWhenTheFarSideDoesNotRead) {
  tPtyPair pty;
  serial::Serial port(pty.slavePath(), 115200, timeoutOf(kShortTimeoutMs, 100));
  // One megabyte, far more than the terminal holds while the master is not read, so the write has
  // to end at its 100 ms limit.
  const std::string bytes(1 << 20, 'x');
  const size_t sent = port.write(bytes);
  // Some bytes fit into the terminal, but not all of them.
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, bytes.size());
}

TEST(SerialPort, FlushInputDropsWhatCameBefore) {
  tPtyPair pty;
  serial::Serial port(pty.slavePath(), 115200, timeoutOf(kShortTimeoutMs));
  pty.send("stale\r\n");
  // Reading one byte first proves that the stale bytes had reached the port before the flush.
  EXPECT_EQ(readAtLeast(port, 1), "s");
  // Drops the remaining "tale\r\n".
  port.flushInput();
  pty.send("fresh");
  // Exactly "fresh": any stale byte left behind would come first.
  EXPECT_EQ(readAtLeast(port, 5), "fresh");
}

TEST(SerialPort, HungUpLineThrowsFromEveryLineOperation) {
  struct Case {
    const char* name;
    std::function<void(serial::Serial&)> operation;
  };
  const Case kCases[] = {
      {"read",
       [](serial::Serial& port) {
         uint8_t buffer[8];
         port.read(buffer, sizeof buffer);
       }},
      {"readline",
       [](serial::Serial& port) {
         std::string line;
         port.readline(line);
       }},
      {"write", [](serial::Serial& port) { port.write("AT+CONFIG?\r\n"); }},
      {"flush", [](serial::Serial& port) { port.flush(); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tPtyPair pty;
    // An endless time-out: a hang-up that is not seen would wait for ever.
    serial::Serial port(pty.slavePath(), 115200, timeoutOf(kEndlessTimeoutMs, kEndlessTimeoutMs));
    // Unread bytes are pending at the hang-up, yet every operation, reading included, must throw
    // EIO rather than return them.
    pty.send("pending");
    pty.closeMaster();
    try {
      c.operation(port);
      ADD_FAILURE() << "no exception";
    } catch (const serial::IOException& error) {
      // EIO is what the slave side reports once the master has gone.
      EXPECT_EQ(error.getErrorNumber(), EIO) << error.what();
    }
    // Still open: closing is the caller's choice.
    EXPECT_TRUE(port.isOpen());
    port.close();
    EXPECT_FALSE(port.isOpen());
  }
}

TEST(SerialPort, ClosedPortReopensByName) {
  tPtyPair pty;
  serial::Serial port(pty.slavePath(), 921600, timeoutOf(kShortTimeoutMs));
  port.close();
  // open() without arguments reuses the stored path and rate; the settings check below shows that
  // the rate was applied again.
  port.open();
  ASSERT_TRUE(port.isOpen());
  EXPECT_EQ(pty.settings().c_ospeed, 921600u);
  pty.send("again");
  EXPECT_EQ(readAtLeast(port, 5), "again");
}

TEST(SerialPort, OpenIsExclusive) {
  tPtyPair pty;
  // Held in a unique_ptr so that reset() can close it at a chosen point in the test.
  auto first = std::make_unique<serial::Serial>(pty.slavePath(), 115200, timeoutOf(50));
  try {
    // While `first` holds the path, a second open must fail with EBUSY.
    serial::Serial second(pty.slavePath(), 115200, timeoutOf(50));
    ADD_FAILURE() << "a held port opened twice";
  } catch (const serial::IOException& error) {
    EXPECT_EQ(error.getErrorNumber(), EBUSY) << error.what();
  }
  // Destroying the first port releases its hold, so the third open must succeed.
  first.reset();
  serial::Serial third(pty.slavePath(), 115200, timeoutOf(50));
  EXPECT_TRUE(third.isOpen());
}

// Root passes the terminal's exclusive flag, so the flag itself is checked by a user
// without privileges, in a child when the test runs as root: the flag must keep a second
// opener out and must not outlive the port's close while the far side stays open.
TEST(SerialPort, ExclusiveFlagHoldsForUnprivilegedUsersAndEndsWithTheClose) {
  constexpr uid_t kUnprivilegedId = 65534;  // "nobody"
  // The child's exit codes: 0 passes, and each failure has its own value from 10 up, so the
  // parent's check shows which step failed.
  enum : int { kPassed = 0, kSetupFailed = 10, kSecondOpened, kSecondNotBusy, kNotReopened };
  // Reports by return code so the same steps can run in this process or become a forked child's
  // exit status.
  const auto scenario = []() -> int {
    try {
      tPtyPair pty;
      auto first = std::make_unique<serial::Serial>(pty.slavePath(), 115200, timeoutOf(50));
      try {
        serial::Serial second(pty.slavePath(), 115200, timeoutOf(50));
        return kSecondOpened;
      } catch (const serial::IOException& error) {
        if (error.getErrorNumber() != EBUSY) return kSecondNotBusy;
      }
      first.reset();
      try {
        serial::Serial third(pty.slavePath(), 115200, timeoutOf(50));
      } catch (const serial::SerialException&) {
        return kNotReopened;
      }
      return kPassed;
    } catch (...) {
      return kSetupFailed;
    }
  };
  // Without root the exclusive flag already holds for this process, so the scenario runs here.
  if (geteuid() != 0) {
    EXPECT_EQ(scenario(), kPassed);
    return;
  }
  // Forks so that the loss of privileges affects only the child.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is set before the user, since after setuid the process could no longer change its
    // group.
    if (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0) _exit(kSetupFailed);
    // _exit ends the child without running the destructors and exit handlers it shares with the
    // parent's test run.
    _exit(scenario());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal fails here instead of its status being read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kPassed);
}

TEST(SerialPort, OpenFailsOnPathsThatAreNoUsablePort) {
  struct Case {
    const char* name;
    std::string path;
    int errorNumber;
  };
  // A missing path fails with ENOENT; /dev/null opens but is no terminal, so it fails with ENOTTY.
  const Case kCases[] = {
      {"missing", "/dev/travonel-no-such-port", ENOENT},
      {"not a terminal", "/dev/null", ENOTTY},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      serial::Serial port(c.path, 115200, timeoutOf(50));
      ADD_FAILURE() << "opened";
    } catch (const serial::IOException& error) {
      EXPECT_EQ(error.getErrorNumber(), c.errorNumber) << error.what();
    }
  }
}

TEST(SerialPort, LineIsRawEightNoneOneWithoutFlowControl) {
  tPtyPair pty;
  serial::Serial port(pty.slavePath(), 115200, timeoutOf(50));
  const struct termios2 settings = pty.settings();
  // Eight data bits.
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // No parity, one stop bit and no hardware flow control.
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // CLOCAL ignores the modem control lines and CREAD turns the receiver on; both bits must be set.
  EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  // No software flow control and no translation or stripping on input, so every byte value arrives
  // unchanged.
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  // No output processing, so LF is not turned into CR LF.
  EXPECT_EQ(settings.c_oflag & OPOST, 0u);
  // Not canonical: no line editing, no echo, no signal characters and no extended input
  // processing.
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST(SerialPort, BaudRateReachesTheLine) {
  struct Case {
    uint32_t baudrate;
    tcflag_t code;  // what the line's settings carry: a named rate, or "other"
  };
  // 250000 has no named code, so the line carries BOTHER and holds the rate only in c_ispeed and
  // c_ospeed.
  const Case kCases[] = {
      {115200, B115200},
      {921600, B921600},
      {3000000, B3000000},
      {250000, BOTHER},
  };
  tPtyPair pty;
  // Opened at 3000000 so the constructor's rate is checked before the loop.
  serial::Serial port(pty.slavePath(), 3000000, timeoutOf(50));
  EXPECT_EQ(pty.settings().c_ospeed, 3000000u);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.baudrate);
    port.setBaudrate(c.baudrate);
    EXPECT_EQ(port.getBaudrate(), c.baudrate);
    const struct termios2 settings = pty.settings();
    EXPECT_EQ(settings.c_cflag & CBAUD, c.code);
    EXPECT_EQ(settings.c_ospeed, c.baudrate);
    EXPECT_EQ(settings.c_ispeed, c.baudrate);
  }
  // Set while closed: taken by the next open.
  port.close();
  port.setBaudrate(921600);
  EXPECT_EQ(port.getBaudrate(), 921600u);
  port.open();
  EXPECT_EQ(pty.settings().c_ospeed, 921600u);
}

TEST(SerialPort, ClosedPortRefusesLineOperations) {
  tPtyPair pty;
  serial::Serial port(pty.slavePath(), 115200, timeoutOf(50));
  // Opening a port that is already open throws.
  EXPECT_THROW(port.open(), serial::SerialException);
  port.close();
  // A second close must not throw.
  port.close();
  uint8_t byte = 0;
  std::string line;
  EXPECT_THROW(port.read(&byte, 1), serial::PortNotOpenedException);
  EXPECT_THROW(port.readline(line), serial::PortNotOpenedException);
  EXPECT_THROW(port.write("x"), serial::PortNotOpenedException);
  EXPECT_THROW(port.flush(), serial::PortNotOpenedException);
  EXPECT_THROW(port.flushInput(), serial::PortNotOpenedException);
  EXPECT_THROW(port.flushOutput(), serial::PortNotOpenedException);
}

TEST(SerialPortList, AddsTheExistingExtraPortsOnceAfterTheMachinesOwn) {
  tPtyPair first;
  tPtyPair second;
  // Entries: first, a missing path, an empty entry between the two colons, second, and first
  // again. Only first and second must come out, once each and in that order.
  const std::string extra = first.slavePath() +
                            ":/dev/travonel-no-such-port::" + second.slavePath() + ":" +
                            first.slavePath();
  ASSERT_EQ(setenv("TRAVONEL_EXTRA_PORTS", extra.c_str(), 1), 0);
  const std::vector<serial::PortInfo> ports = serial::list_ports();
  // Unset right after the call so that no later list_ports call sees the variable.
  unsetenv("TRAVONEL_EXTRA_PORTS");

  std::vector<std::string> extraNames;
  bool extrasBegun = false;
  for (const auto& port : ports) {
    // Extra ports are known by their description. Every other entry must come before the first of
    // them and be a /dev/ path.
    if (port.description == "Extra port") {
      extrasBegun = true;
      extraNames.push_back(port.port);
      EXPECT_EQ(port.hardware_id, "n/a");
    } else {
      EXPECT_FALSE(extrasBegun) << port.port << " listed after the extra ports";
      EXPECT_EQ(port.port.compare(0, 5, "/dev/"), 0) << port.port;
    }
  }
  EXPECT_EQ(extraNames, (std::vector<std::string>{first.slavePath(), second.slavePath()}));

  // Without the variable, a pseudo-terminal is no port of the machine.
  for (const auto& port : serial::list_ports()) EXPECT_NE(port.port, first.slavePath());
}

}  // namespace
