// Stands in for a 3D mouse driver interface. A backend opens the device for the program,
// hands out its motion events when polled (never blocking) and closes it. Backends: the
// system's spacenav daemon through libspnav, none at all (reports that no driver is
// installed), and one that a test feeds with events.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>

namespace nMouse3d {

// One motion event: translations TX, TY, TZ and rotations RX, RY, RZ as the device reports
// them, and the milliseconds since the previous motion event.
struct tMotion {
  std::array<int, 6> axes{};
  unsigned periodMs = 0;
};

enum class tOpenResult {
  kOpened,          // events will follow
  kDriverNotFound,  // no driver or daemon to talk to
  kInitFailed,      // the driver is there but would not start
  kNoDevice,        // the driver runs but has no device to open
};

struct tOpenStatus {
  tOpenResult result = tOpenResult::kDriverNotFound;
  int code = 0;      // the driver's own error code for kInitFailed
  std::string text;  // and its text
};

class aBackend {
 public:
  virtual ~aBackend() = default;
  virtual tOpenStatus open(std::string const& appName) = 0;
  // The next pending motion event; false when none is pending. Other events are dropped.
  virtual bool poll(tMotion& motion) = 0;
  virtual void close() = 0;
  // False once closed, and when the backend let the device go by itself (its connection
  // turned out unusable): the program then opens it again.
  virtual bool isOpen() const = 0;
};

std::unique_ptr<aBackend> makeSpnavBackend();
std::unique_ptr<aBackend> makeNullBackend();

// A backend for tests: open() answers what it is told, poll() hands out injected events.
class tInjectBackend : public aBackend {
 public:
  explicit tInjectBackend(tOpenStatus status = {tOpenResult::kOpened, 0, {}}) : m_status(std::move(status)) {}
  tOpenStatus open(std::string const& appName) override {
    ++m_opens;
    m_appName = appName;
    if (m_status.result == tOpenResult::kOpened) m_open = true;
    return m_status;
  }
  bool poll(tMotion& motion) override {
    if (!m_open || m_events.empty()) return false;
    motion = m_events.front();
    m_events.pop_front();
    return true;
  }
  void close() override {
    ++m_closes;
    m_open = false;
  }
  bool isOpen() const override { return m_open; }

  // The device lets go by itself, as a broken driver connection would.
  void drop() { m_open = false; }
  void inject(tMotion const& motion) { m_events.push_back(motion); }
  void setStatus(tOpenStatus status) { m_status = std::move(status); }
  int opens() const { return m_opens; }
  int closes() const { return m_closes; }
  std::string const& appName() const { return m_appName; }
  size_t pending() const { return m_events.size(); }

 private:
  tOpenStatus m_status;
  std::deque<tMotion> m_events;
  std::string m_appName;
  bool m_open = false;
  int m_opens = 0;
  int m_closes = 0;
};

}  // namespace nMouse3d
