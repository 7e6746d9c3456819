#include "mouse3d/mouse3d.h"

#include <sys/socket.h>

#include <cstdint>

#include <spnav.h>

namespace nMouse3d {
namespace {

constexpr int kSpnavProtocolWithDevices = 1;  // from here on the daemon names its device
constexpr int kDeviceNameBytes = 128;
// A newer daemon answers libspnav's protocol request by echoing it: this tag and request in
// the upper 24 bits of one 32-bit word, the version it speaks in the low byte. The first
// protocol never answers, and sends nothing but 32-byte events whose first word is small.
constexpr uint32_t kProtocolAnswerMask = 0xffffff00u;
constexpr uint32_t kProtocolAnswer = 0x7faa5500u;

// The spacenav daemon through libspnav's socket protocol. libspnav keeps one connection per
// process, so at most one of these is open at a time.
class tSpnavBackend : public aBackend {
 public:
  ~tSpnavBackend() override { close(); }

  tOpenStatus open(std::string const& appName) override {
    if (m_open) return {tOpenResult::kOpened, 0, {}};
    if (spnav_open() == -1) return {tOpenResult::kDriverNotFound, 0, {}};
    m_open = true;
    // libspnav waits 300 ms for the daemon to name its protocol, then takes the first one.
    // A newer daemon that answered later has switched the connection to its own protocol
    // all the same: until the first event shows which daemon this is, poll() looks out for
    // that late answer.
    m_firstProtocolUnproven = spnav_protocol() < kSpnavProtocolWithDevices;
    if (!m_firstProtocolUnproven) {
      spnav_client_name(appName.c_str());
      char name[kDeviceNameBytes] = {};
      if (spnav_dev_name(name, sizeof name) < 0) {
        close();
        return {tOpenResult::kNoDevice, 0, {}};
      }
    }
    return {tOpenResult::kOpened, 0, {}};
  }

  bool poll(tMotion& motion) override {
    if (!m_open) return false;
    if (m_firstProtocolUnproven && !checkProtocol()) return false;
    spnav_event event;
    while (spnav_poll_event(&event) != 0) {
      if (event.type != SPNAV_EVENT_MOTION) continue;
      motion.axes = {event.motion.x, event.motion.y, event.motion.z,
                     event.motion.rx, event.motion.ry, event.motion.rz};
      motion.periodMs = event.motion.period;
      return true;
    }
    return false;
  }

  void close() override {
    if (!m_open) return;
    spnav_close();
    m_open = false;
  }

  bool isOpen() const override { return m_open; }

 private:
  // Looks at what the daemon sent first, without taking it; false while nothing is known yet,
  // and when the connection had to be let go. A late protocol answer means the daemon and
  // libspnav speak different protocols on it, and the events that follow would be read out of
  // step; the next open negotiates afresh.
  bool checkProtocol() {
    uint32_t first = 0;
    const ssize_t got = ::recv(spnav_fd(), &first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
    if (got < static_cast<ssize_t>(sizeof first)) return false;
    if ((first & kProtocolAnswerMask) == kProtocolAnswer) {
      close();
      return false;
    }
    m_firstProtocolUnproven = false;
    return true;
  }

  bool m_open = false;
  bool m_firstProtocolUnproven = false;
};

class tNullBackend : public aBackend {
 public:
  tOpenStatus open(std::string const&) override { return {tOpenResult::kDriverNotFound, 0, {}}; }
  bool poll(tMotion&) override { return false; }
  void close() override {}
  bool isOpen() const override { return false; }
};

}  // namespace

std::unique_ptr<aBackend> makeSpnavBackend() { return std::make_unique<tSpnavBackend>(); }
std::unique_ptr<aBackend> makeNullBackend() { return std::make_unique<tNullBackend>(); }

}  // namespace nMouse3d
