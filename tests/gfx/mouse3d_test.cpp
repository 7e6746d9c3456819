// The 3D-mouse backends: none installed, the spacenav daemon (a stand-in of the test's own
// on a socket libspnav is pointed at), and the one tests feed with events.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mouse3d/mouse3d.h"

namespace {

using nMouse3d::tMotion;
using nMouse3d::tOpenResult;

constexpr int kDeadlineMs = 30000;  // only a hang misses it

// Waits until `fd` has something to read (or its peer closed); false at the deadline.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kDeadlineMs) == 1;
}

// Writes the whole packet; false when the peer has gone (without the signal that would end
// the test program).
bool sendAll(int fd, const void* data, size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

// Reads `size` bytes; fewer when the peer closes first or nothing comes before the deadline.
size_t readAll(int fd, void* data, size_t size) {
  size_t got = 0;
  while (got < size && readable(fd)) {
    const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// A spacenav daemon of the test's own, on a socket in a fresh folder that libspnav finds
// through SPNAV_SOCKET. It serves one client at a time, on a thread of its own, in one of
// three ways:
// - a daemon of the first protocol, which answers no request and sends the events it is
//   given once the client has set its sensitivity;
// - a newer daemon (protocol 1) without a device: it echoes the protocol request, takes the
//   client's name without an answer and answers every other request with a failure, as the
//   real daemon does, so that what libspnav makes of it never depends on which thread runs
//   first;
// - a newer daemon that answers the protocol request only after libspnav has stopped waiting
//   for it (the client has sent the sensitivity of the first protocol), with the events it is
//   given right behind the answer.
class tSpacenavd {
 public:
  using tPacket = std::array<int32_t, 8>;  // the protocol's unit: eight 32-bit numbers
  enum class tKind { kFirstProtocol, kNoDevice, kLateAnswer };
  struct tSession {
    bool closed = false;   // the client closed its connection
    std::string received;  // every byte it sent
  };

  static constexpr int32_t kMotion = 0;  // the first number of an event
  static constexpr int32_t kPress = 1;
  static constexpr int32_t kRelease = 2;
  static constexpr int kStatus = 7;  // an answer's last number: its status, negative for a failure
  static constexpr int32_t kRequestMask = 0xffff;
  static constexpr int32_t kSetName = 0x1000;  // the client's name, which is never answered

  tSpacenavd() {
    char folder[] = "/tmp/travonel-spnav-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    m_folder = folder;
    m_path = m_folder + "/spnav.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    m_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 1) != 0) {
      return;
    }
    ::setenv("SPNAV_SOCKET", m_path.c_str(), 1);
    m_ok = true;
  }
  ~tSpacenavd() {
    if (m_thread.joinable()) m_thread.join();
    ::unsetenv("SPNAV_SOCKET");
    if (m_listen >= 0) ::close(m_listen);
    ::unlink(m_path.c_str());
    ::rmdir(m_folder.c_str());
  }
  tSpacenavd(tSpacenavd const&) = delete;
  tSpacenavd& operator=(tSpacenavd const&) = delete;

  bool ok() const { return m_ok; }
  // Serves the next client; finish() tells what it did.
  void serve(tKind kind, std::vector<tPacket> events = {}) {
    m_session = tSession{};
    m_thread = std::thread([this, kind, events] { session(kind, events); });
  }
  tSession finish() {
    if (m_thread.joinable()) m_thread.join();
    return m_session;
  }

 private:
  void session(tKind kind, std::vector<tPacket> const& events) {
    if (!readable(m_listen)) return;
    const int client = ::accept(m_listen, nullptr, nullptr);
    if (client < 0) return;
    int32_t request = 0;  // the client asks for a newer protocol first
    keep(&request, readAll(client, &request, sizeof request));
    if (kind == tKind::kNoDevice) {
      if (sendAll(client, &request, sizeof request)) {  // protocol 1, the one asked for
        tPacket packet{};
        while (readAll(client, packet.data(), sizeof packet) == sizeof packet) {
          keep(packet.data(), sizeof packet);
          if ((packet[0] & kRequestMask) == kSetName) continue;
          packet[kStatus] = -1;
          if (!sendAll(client, packet.data(), sizeof packet)) break;
        }
      }
    } else {
      float sensitivity = 0;  // what the client sends when its request goes unanswered
      keep(&sensitivity, readAll(client, &sensitivity, sizeof sensitivity));
      bool sending = kind != tKind::kLateAnswer || sendAll(client, &request, sizeof request);
      for (size_t i = 0; sending && i < events.size(); ++i) {
        sending = sendAll(client, events[i].data(), sizeof events[i]);
      }
    }
    char rest[64];
    size_t got = 0;
    while ((got = readAll(client, rest, sizeof rest)) == sizeof rest) keep(rest, got);
    keep(rest, got);
    // Nothing more within the deadline means the client hung up rather than went quiet.
    m_session.closed = readable(client) && ::read(client, rest, 1) == 0;
    ::close(client);
  }
  void keep(const void* data, size_t size) {
    m_session.received.append(static_cast<const char*>(data), size);
  }

  bool m_ok = false;
  std::string m_folder;
  std::string m_path;
  int m_listen = -1;
  std::thread m_thread;
  tSession m_session;
};

tSpacenavd::tPacket motionEvent(std::array<int32_t, 6> const& axes, int32_t periodMs) {
  return {tSpacenavd::kMotion, axes[0], axes[1], axes[2], axes[3], axes[4], axes[5], periodMs};
}
tSpacenavd::tPacket buttonEvent(int32_t type, int32_t button) { return {type, button, 0, 0, 0, 0, 0, 0}; }

// The next motion event, waiting for it to arrive; false at the deadline.
bool nextMotion(nMouse3d::aBackend& backend, tMotion& motion) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (!backend.poll(motion)) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Mouse3d, WithoutADriver) {
  auto none = nMouse3d::makeNullBackend();
  EXPECT_EQ(none->open("Travonel").result, tOpenResult::kDriverNotFound);
  tMotion motion;
  EXPECT_FALSE(none->poll(motion));
  none->close();
}

TEST(Mouse3d, SpacenavHandsOutMotionInOrderAndNothingElse) {
  tSpacenavd daemon;
  ASSERT_TRUE(daemon.ok());
  daemon.serve(tSpacenavd::tKind::kFirstProtocol,
               {buttonEvent(tSpacenavd::kPress, 3), motionEvent({1, 2, 3, 4, 5, 6}, 16),
                buttonEvent(tSpacenavd::kRelease, 3), motionEvent({-7, 0, 0, 0, 0, 9}, 8)});
  auto spnav = nMouse3d::makeSpnavBackend();
  ASSERT_EQ(spnav->open("Travonel").result, tOpenResult::kOpened);
  tMotion motion;
  ASSERT_TRUE(nextMotion(*spnav, motion));
  EXPECT_EQ(motion.axes, (std::array<int, 6>{1, 2, 3, 4, 5, 6}));  // TX, TY, TZ, RX, RY, RZ
  EXPECT_EQ(motion.periodMs, 16u);
  ASSERT_TRUE(nextMotion(*spnav, motion));
  EXPECT_EQ(motion.axes, (std::array<int, 6>{-7, 0, 0, 0, 0, 9}));
  EXPECT_EQ(motion.periodMs, 8u);
  EXPECT_FALSE(spnav->poll(motion));  // the buttons are not motion
  spnav->close();
  EXPECT_TRUE(daemon.finish().closed);
  spnav->close();  // twice is harmless
}

TEST(Mouse3d, SpacenavWithoutADeviceLetsTheConnectionGo) {
  tSpacenavd daemon;
  ASSERT_TRUE(daemon.ok());
  auto spnav = nMouse3d::makeSpnavBackend();
  daemon.serve(tSpacenavd::tKind::kNoDevice);
  EXPECT_EQ(spnav->open("Travonel").result, tOpenResult::kNoDevice);
  EXPECT_FALSE(spnav->isOpen());
  const tSpacenavd::tSession session = daemon.finish();
  EXPECT_TRUE(session.closed);
  EXPECT_NE(session.received.find("Travonel"), std::string::npos);  // it named itself
  tMotion motion;
  EXPECT_FALSE(spnav->poll(motion));
  // The process has one connection to the daemon: the next try gets it.
  daemon.serve(tSpacenavd::tKind::kFirstProtocol);
  EXPECT_EQ(spnav->open("Travonel").result, tOpenResult::kOpened);
  spnav->close();
  EXPECT_TRUE(daemon.finish().closed);
}

// libspnav waits 300 ms for the protocol answer, then speaks the first protocol on a connection
// the daemon has switched to its own. Nothing read from it can be trusted: the backend lets it go
// at the late answer, and the next open negotiates afresh.
TEST(Mouse3d, SpacenavAnswerAfterLibspnavStoppedWaitingLetsTheConnectionGo) {
  tSpacenavd daemon;
  ASSERT_TRUE(daemon.ok());
  daemon.serve(tSpacenavd::tKind::kLateAnswer, {motionEvent({1, 2, 3, 4, 5, 6}, 16)});
  auto spnav = nMouse3d::makeSpnavBackend();
  ASSERT_EQ(spnav->open("Travonel").result, tOpenResult::kOpened);  // all libspnav can tell yet
  tMotion motion;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  while (spnav->isOpen() && std::chrono::steady_clock::now() < giveUp) {
    EXPECT_FALSE(spnav->poll(motion)) << "motion read out of step";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(spnav->isOpen());
  EXPECT_TRUE(daemon.finish().closed);
  daemon.serve(tSpacenavd::tKind::kNoDevice);
  EXPECT_EQ(spnav->open("Travonel").result, tOpenResult::kNoDevice);
  EXPECT_TRUE(daemon.finish().closed);
}

TEST(Mouse3d, InjectedEvents) {
  nMouse3d::tInjectBackend backend;
  tMotion motion;
  backend.inject({{1, 2, 3, 4, 5, 6}, 16});
  EXPECT_FALSE(backend.poll(motion));  // nothing before it is opened
  EXPECT_EQ(backend.open("Travonel").result, tOpenResult::kOpened);
  EXPECT_EQ(backend.appName(), "Travonel");
  ASSERT_TRUE(backend.poll(motion));
  EXPECT_EQ(motion.axes[4], 5);
  EXPECT_EQ(motion.periodMs, 16u);
  EXPECT_FALSE(backend.poll(motion));
  backend.close();
  EXPECT_EQ(backend.closes(), 1);
  nMouse3d::tInjectBackend failing({tOpenResult::kInitFailed, 7, "no way"});
  EXPECT_EQ(failing.open("Travonel").code, 7);
  EXPECT_FALSE(failing.isOpen());
}

}  // namespace
