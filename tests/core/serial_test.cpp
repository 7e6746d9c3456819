// The serial wrapper on real pseudo-terminals: a bare one whose far side the test drives byte
// by byte, and the simulated device for everything a device does (answers, rates, unplugging).
#include "serial.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/devsim_process.h"

namespace {

using nTestDevsim::tDevsimProcess;
using nTestDevsim::waitUntil;

// Passed as the port's own time-out, separate from the limit given to each readLine call.
constexpr uint16_t kPortTimeoutMs = 200;  // what the program's callers use
// Long enough for answers that come only after several port time-outs.
constexpr int kLongLineTimeoutMs = 10000;

// The far end of a bare pseudo-terminal: the test is the device.
class tPty {
 public:
  tPty() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    // All four steps are checked in one condition, so a failure throws without saying which step
    // failed.
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    m_slavePath = name;
  }
  ~tPty() {
    if (m_master >= 0) ::close(m_master);
    if (m_held >= 0) ::close(m_held);
  }

  std::string const& path() const { return m_slavePath; }

  // One write call must take all the bytes; a short write fails the assertion.
  void send(std::string const& bytes) {
    ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Waits for `count` bytes from the program's side.
  std::string receive(size_t count) {
    std::string bytes;
    // The lambda returns true once `count` bytes have come, and the zero poll time-out keeps each
    // call from blocking.
    waitUntil([&] {
      struct pollfd entry = {m_master, POLLIN, 0};
      if (poll(&entry, 1, 0) > 0) {
        char chunk[256];
        // Takes up to 256 bytes at a time, so more than `count` bytes may come back.
        const ssize_t got = ::read(m_master, chunk, sizeof chunk);
        if (got > 0) bytes.append(chunk, static_cast<size_t>(got));
      }
      return bytes.size() >= count;
    });
    return bytes;
  }

  // The line hangs up for good: a line end held open keeps its number, which another
  // test's new terminal would otherwise take, so that the "lost" port opened again.
  void unplug() {
    // Once the master is gone, a second call does nothing.
    if (m_master < 0) return;
    // The slave is opened, non-blocking, before the master closes, and it stays open until the
    // destructor.
    if (m_held < 0) m_held = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ::close(m_master);
    m_master = -1;
  }

 private:
  int m_master = -1;
  int m_held = -1;
  std::string m_slavePath;
};

TEST(SerialReadLine, Table) {
  struct Case {
    const char* name;
    std::string bytes;
    int result;
    std::string line;
  };
  const Case kCases[] = {
      {"answer with CR LF", "AT+OK\r\n", 5, "AT+OK"},
      {"space before CR LF goes too", " x \r\n", 2, " x"},
      {"CR LF alone", "\r\n", 0, ""},
      {"bootloader answer with a trailing space", "AT+BOOT=1 \r\n", 9, "AT+BOOT=1"},
      {"partial line keeps its inner spaces", "AT+DEVICE=NX 50", 15, "AT+DEVICE=NX 50"},
      {"partial line loses its trailing space", "AT+DEVICE=NX ", 12, "AT+DEVICE=NX"},
      {"a tab is no line end", "a\t\r\n", 2, "a\t"},
      {"only one line at a time", "A\r\nB\r\n", 1, "A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tPty pty;
    tSerial serial(pty.path(), 115200, kPortTimeoutMs);
    pty.send(c.bytes);
    // "stale" in the string: readLine must replace it, not append to it.
    std::string line = "stale";
    // The result is the line's length without CR LF and trailing spaces. Leading and inner spaces
    // and tabs stay, and "A\r\nB\r\n" gives only "A" per call.
    EXPECT_EQ(serial.readLine(line, 0), c.result);
    EXPECT_EQ(line, c.line);
  }
}

TEST(SerialReadLine, SilentPortGivesNothing) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  std::string line = "stale";
  // With both a zero and a 100 ms line limit, a silent port returns 0, clears the line and stays
  // open.
  EXPECT_EQ(serial.readLine(line, 0), 0);
  EXPECT_EQ(line, "");
  EXPECT_EQ(serial.readLine(line, 100), 0);
  EXPECT_TRUE(serial.isOpen());
}

TEST(SerialReadLine, KeepsTryingWithinItsTimeOut) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  // The answer comes only after several port time-outs have passed.
  std::thread device([&] {
    // Waits 600 ms, three port time-outs, before the answer goes out.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPortTimeoutMs));
    pty.send("AT+CONFIG=0\r\n");
  });
  std::string line;
  // 11 is the length of "AT+CONFIG=0" without its CR LF.
  EXPECT_EQ(serial.readLine(line, kLongLineTimeoutMs), 11);
  EXPECT_EQ(line, "AT+CONFIG=0");
  device.join();
}

// A device chattering at the wrong rate never ends a line: the read gives up by time, long
// before it has taken a line's worth of bytes.
TEST(SerialReadLine, GivesUpOnALineThatNeverEnds) {
  constexpr auto kByteGap = std::chrono::milliseconds(5);  // 200 bytes a second, without end
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  std::atomic<bool> chatter{true};
  std::thread device([&] {
    while (chatter) {
      // 0xA5 never forms CR LF, so no line ever ends.
      pty.send("\xA5");
      std::this_thread::sleep_for(kByteGap);
    }
  });
  for (int timeoutMs : {0, 100}) {
    SCOPED_TRACE(timeoutMs);
    // Runs on its own thread so that a readLine that never returns shows up as a failed wait below
    // instead of hanging the test.
    auto read = std::async(std::launch::async, [&] {
      std::string line;
      return serial.readLine(line, timeoutMs);
    });
    ASSERT_EQ(read.wait_for(nTestDevsim::kDeadline), std::future_status::ready);
    EXPECT_GT(read.get(), 0);  // what came, as a partial line
  }
  // Stops the sender so the join can return.
  chatter = false;
  device.join();
}

TEST(SerialWrite, LineAndBytesGoOutAsGiven) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  // writeLine appends CR LF, so 11 characters become 13 bytes on the line.
  EXPECT_TRUE(serial.writeLine("AT+CONFIG=1"));
  EXPECT_EQ(pty.receive(13), "AT+CONFIG=1\r\n");
  // NUL and bytes above 0x7F must pass unchanged.
  const unsigned char binary[] = {0xC0, 0x00, 0xDB, 0xFF};
  EXPECT_TRUE(serial.write(binary, sizeof binary));
  EXPECT_TRUE(serial.write("xy", 2));
  // The explicit length of 6 is needed because the literal holds a NUL byte.
  EXPECT_EQ(pty.receive(6), std::string("\xC0\x00\xDB\xFF"
                                        "xy",
                                        6));
}

TEST(SerialReads, BytesAndBlocks) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  pty.send("abc");
  unsigned char byte = 0;
  // readByte takes both unsigned char and char pointers.
  ASSERT_TRUE(serial.readByte(&byte));
  EXPECT_EQ(byte, 'a');
  char signedByte = 0;
  ASSERT_TRUE(serial.readByte(&signedByte));
  EXPECT_EQ(signedByte, 'b');
  char buffer[8] = {};
  // Only 'c' is left, so a read for 8 returns 1.
  EXPECT_EQ(serial.read(buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(serial.read(buffer, sizeof buffer), 0);  // silent: the time-out, no error
  EXPECT_FALSE(serial.readByte(&byte));
}

TEST(SerialLifecycle, ClosedPortReportsItself) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  pty.send("abc");
  serial.close();
  EXPECT_FALSE(serial.isOpen());
  // A marker value, so the check below proves that a failed readByte leaves the byte untouched.
  unsigned char byte = 0x5A;
  EXPECT_FALSE(serial.readByte(&byte));
  EXPECT_EQ(byte, 0x5A);
  char buffer[4];
  // A closed port gives -1, unlike the 0 that a time-out gives.
  EXPECT_EQ(serial.read(buffer, sizeof buffer), -1);
  std::string line;
  EXPECT_EQ(serial.readLine(line, 0), -1);
  EXPECT_FALSE(serial.writeLine("AT"));
  serial.flushInput();  // no exception escapes
  serial.flush();
  // Reopened, the stale input is gone.
  ASSERT_TRUE(serial.reconnect());
  EXPECT_TRUE(serial.isOpen());
  EXPECT_EQ(serial.readLine(line, 0), 0);
}

TEST(SerialLifecycle, HungUpLineClosesThePort) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  pty.unplug();
  char buffer[4];
  // The read sees the hang-up, returns -1 and closes the port itself.
  EXPECT_EQ(serial.read(buffer, sizeof buffer), -1);
  EXPECT_FALSE(serial.isOpen());
  EXPECT_FALSE(serial.write("AT", 2));
  EXPECT_FALSE(serial.reconnect());  // the port is gone for good
}

TEST(SerialLifecycle, PortThatCannotOpenThrowsFromTheConstructorOnly) {
  // Only the constructor throws; the other methods report failure by their return values, as the
  // tests above show.
  EXPECT_ANY_THROW(tSerial("/nonexistent/port", 115200, kPortTimeoutMs));
  tPty pty;
  tSerial first(pty.path(), 115200, kPortTimeoutMs);
  EXPECT_ANY_THROW(tSerial(pty.path(), 115200, kPortTimeoutMs));  // held by `first`
}

TEST(SerialCallbackBlock, ReadsWritesAndCountsSystemMilliseconds) {
  tPty pty;
  tSerial serial(pty.path(), 115200, kPortTimeoutMs);
  // A table of function pointers, each taking the table itself as its first argument; `context`
  // points back at the tSerial.
  _tSerialPort* port = serial.getSerialPort();
  ASSERT_NE(port->readByte, nullptr);
  ASSERT_NE(port->changeBaud, nullptr);
  EXPECT_EQ(port->context, &serial);

  // Milliseconds since the system clock's epoch, the scale that getMs is checked against.
  const auto msNow = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  const uint64_t before = msNow();
  const uint64_t reading = port->getMs(port);
  // A getMs reading taken between two clock readings must lie between them.
  EXPECT_LE(before, reading);
  EXPECT_LE(reading, msNow());

  port->writeByte(port, 0xC0);
  port->writeByte(port, 'A');
  EXPECT_EQ(pty.receive(2),
            "\xC0"
            "A");
  pty.send("z");
  unsigned char byte = 0;
  ASSERT_TRUE(port->readByte(port, &byte));
  EXPECT_EQ(byte, 'z');
  // No input is left, so readByte returns false after the port time-out.
  EXPECT_FALSE(port->readByte(port, &byte));

  // open and close through the table leave the tSerial open and its rate unchanged; only
  // changeBaud changes the rate.
  port->open(port, 921600);
  port->close(port);
  EXPECT_TRUE(serial.isOpen());
  EXPECT_EQ(serial.getBaud(), 115200u);
  port->changeBaud(port, 921600);
  EXPECT_EQ(serial.getBaud(), 921600u);
}

// ---- against the simulated device

TEST(SerialDevice, AnswersAndBaudChanges) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  ASSERT_TRUE(serial.writeLine("AT+CONFIG?"));
  std::string line;
  EXPECT_EQ(serial.readLine(line, kLongLineTimeoutMs), 11);
  EXPECT_EQ(line, "AT+CONFIG=0");
  // The device got exactly the one line, with its CR LF.
  EXPECT_TRUE(waitUntil([&] { return devsim.received() == "AT+CONFIG?\r\n"; }));

  for (unsigned baud : {921600u, 3000000u, 115200u}) {
    SCOPED_TRACE(baud);
    serial.changeBaud(baud);
    EXPECT_EQ(serial.getBaud(), baud);
    // The device reports the rate it sees on the line.
    EXPECT_EQ(devsim.status("line_baud"), std::to_string(baud));
  }
}

TEST(SerialDevice, FlushInputDropsWhatCame) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  ASSERT_TRUE(serial.writeLine("AT+SERIAL_NUMBER?"));
  // Waits until the transcript shows the device's answer, so the answer was sent before the flush.
  ASSERT_TRUE(waitUntil([&] {
    return devsim.transcript().find("\"text\":\"AT+SERIAL_NUMBER=") != std::string::npos;
  }));
  // Drops the answer, so the readLine that follows finds nothing.
  serial.flushInput();
  std::string line;
  EXPECT_EQ(serial.readLine(line, 0), 0);
}

TEST(SerialDevice, ReconnectsAfterUnplugAndReplug) {
  tDevsimProcess devsim({});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 921600, kPortTimeoutMs);
  // Reconnecting a port that is already open returns true.
  EXPECT_TRUE(serial.reconnect());  // open already

  ASSERT_EQ(devsim.command("unplug"), "ok");
  char buffer[16];
  // Reads again until one returns a negative count, which means the hang-up was seen.
  EXPECT_TRUE(waitUntil([&] { return serial.read(buffer, sizeof buffer) < 0; }));
  EXPECT_FALSE(serial.isOpen());
  EXPECT_FALSE(serial.write("AT", 2));
  // While the device is unplugged, reconnecting fails.
  EXPECT_FALSE(serial.reconnect());

  ASSERT_EQ(devsim.command("replug"), "ok");
  // Retried until the device is back.
  ASSERT_TRUE(waitUntil([&] { return serial.reconnect(); }));
  EXPECT_TRUE(serial.isOpen());
  // Reopened at the rate it had.
  EXPECT_EQ(serial.getBaud(), 921600u);
  EXPECT_EQ(devsim.status("line_baud"), "921600");
  serial.changeBaud(115200);
  ASSERT_TRUE(serial.writeLine("AT+DEVICE?"));
  std::string line;
  EXPECT_GT(serial.readLine(line, kLongLineTimeoutMs), 0);
  EXPECT_EQ(line, "AT+DEVICE=NX-50");
}

// A hung-up line refuses a rate change; the port must still reopen at the rate asked for,
// not at the one it was leaving.
TEST(SerialDevice, RateAskedForOnAHungUpLineHoldsAfterTheReopen) {
  tDevsimProcess devsim({"--strict-baud", "--run-baud", "1"});
  ASSERT_TRUE(devsim.started());
  tSerial serial(devsim.link(), 115200, kPortTimeoutMs);
  ASSERT_EQ(devsim.command("unplug"), "ok");
  // The line refuses the change, yet the port keeps the rate asked for.
  serial.changeBaud(921600);
  EXPECT_EQ(serial.getBaud(), 921600u);
  ASSERT_EQ(devsim.command("replug"), "ok");
  ASSERT_TRUE(waitUntil([&] { return serial.reconnect(); }));
  EXPECT_EQ(serial.getBaud(), 921600u);
  // The device sees the rate asked for while the line was hung up.
  EXPECT_EQ(devsim.status("line_baud"), "921600");
  ASSERT_TRUE(serial.writeLine("AT+DEVICE?"));
  std::string line;
  EXPECT_GT(serial.readLine(line, kLongLineTimeoutMs), 0);
  EXPECT_EQ(line, "AT+DEVICE=NX-50");
}

}  // namespace
