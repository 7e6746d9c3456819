#include "mouse3d/mouse3d.h"

#include <spnav.h>

namespace nMouse3d {
namespace {

constexpr int kSpnavProtocolWithDevices = 1;  // from here on the daemon names its device
constexpr int kDeviceNameBytes = 128;

// The spacenav daemon through libspnav's socket protocol. libspnav keeps one connection per
// process, so at most one of these is open at a time.
class tSpnavBackend : public aBackend {
 public:
  ~tSpnavBackend() override { close(); }

  tOpenStatus open(std::string const& appName) override {
    if (m_open) return {tOpenResult::kOpened, 0, {}};
    if (spnav_open() == -1) return {tOpenResult::kDriverNotFound, 0, {}};
    m_open = true;
    if (spnav_protocol() >= kSpnavProtocolWithDevices) {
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

 private:
  bool m_open = false;
};

class tNullBackend : public aBackend {
 public:
  tOpenStatus open(std::string const&) override { return {tOpenResult::kDriverNotFound, 0, {}}; }
  bool poll(tMotion&) override { return false; }
  void close() override {}
};

}  // namespace

std::unique_ptr<aBackend> makeSpnavBackend() { return std::make_unique<tSpnavBackend>(); }
std::unique_ptr<aBackend> makeNullBackend() { return std::make_unique<tNullBackend>(); }

}  // namespace nMouse3d
