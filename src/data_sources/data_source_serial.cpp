#include "data_sources/data_source_serial.h"

#include <functional>
#include <utility>

#include <wx/log.h>
#include <wx/utils.h>

#include "safe_thread.h"
#include "ui/nx.h"

namespace {

const char* const kInputKey = "Serial";
constexpr unsigned kReadBlockBytes = 400;
constexpr unsigned long kIdleSleepMs = 10;  // a turn without the port, or a reopen attempt
// Dots while the port is lost come no more often than this ("more than 1 s").
constexpr auto kDotInterval = std::chrono::nanoseconds(999999999);
constexpr unsigned long kInfoSettleMs = 1000;  // the device settles in configuration mode
constexpr unsigned long kInfoAnswerMs = 100;   // the first answer line is on its way
constexpr int kMaxInfoLines = 100;             // far more than any device sends
constexpr int kSingleRead = 0;                 // readLine time-out: exactly one attempt

// Gives the port back to the worker when the start-up exchange ends, however it ends.
class tStartupEnd {
 public:
  explicit tStartupEnd(std::function<void()> onEnd) : m_onEnd(std::move(onEnd)) {}
  ~tStartupEnd() { m_onEnd(); }
  tStartupEnd(tStartupEnd const&) = delete;
  tStartupEnd& operator=(tStartupEnd const&) = delete;

 private:
  std::function<void()> m_onEnd;
};

}  // namespace

tDataSourceSerial::tDataSourceSerial(std::string port, long baud)
    : m_portName(std::move(port)),
      m_baud(baud),
      m_serial(m_portName, static_cast<int>(baud), kPortTimeoutMs) {
  if (m_serial.isOpen()) {
    setState(kRun);
  } else {
    wxLogError("Couldn't open serial: %s@%d", m_portName.c_str(), static_cast<int>(m_baud));
  }
  startWorker();
}

tDataSourceSerial::~tDataSourceSerial() {
  {
    std::lock_guard<std::mutex> lock(m_portMutex);
    m_closing = true;
  }
  m_portFree.notify_all();
  // The worker first: it is the one that starts start-up threads.
  quit();
  if (m_startup) {
    m_startup->Wait();
    m_startup.reset();
  }
}

void tDataSourceSerial::sendMessage(std::string line) {
  wxMutexLocker lock(m_queueMutex);
  m_queue.push_back(std::move(line));
}

std::string tDataSourceSerial::getMessage() {
  wxMutexLocker lock(m_queueMutex);
  if (m_queue.empty()) return std::string();
  std::string line = std::move(m_queue.front());
  m_queue.pop_front();
  return line;
}

tSerial* tDataSourceSerial::borrow() {
  if (m_reconnecting) return nullptr;
  setState(kPause);
  std::unique_lock<std::mutex> lock(m_portMutex);
  // Holding the mutex means the worker is between two port operations; with the token
  // taken it starts no other.
  m_portFree.wait(lock, [this] { return m_portHolder != tPortHolder::kStartup || m_closing; });
  if (m_closing || m_portHolder == tPortHolder::kBorrower) return nullptr;
  m_portHolder = tPortHolder::kBorrower;
  return &m_serial;
}

void tDataSourceSerial::release() {
  {
    std::lock_guard<std::mutex> lock(m_portMutex);
    if (m_portHolder == tPortHolder::kBorrower) m_portHolder = tPortHolder::kWorker;
  }
  m_portFree.notify_all();
  setState(kRun);
}

bool tDataSourceSerial::takePort(tPortHolder holder) {
  std::unique_lock<std::mutex> lock(m_portMutex);
  m_portFree.wait(lock, [this] { return m_portHolder == tPortHolder::kWorker || m_closing; });
  if (m_closing) return false;
  m_portHolder = holder;
  return true;
}

void tDataSourceSerial::givePortBack() {
  {
    std::lock_guard<std::mutex> lock(m_portMutex);
    m_portHolder = tPortHolder::kWorker;
  }
  m_portFree.notify_all();
}

void tDataSourceSerial::onStart() {
  {
    wxMutexLocker lock(m_queueMutex);
    m_queue.clear();
  }
  if (m_startup) {
    m_startup->Wait();
    m_startup.reset();
  }
  // Taken here, before the thread exists, so the worker cannot slip in a read or a write
  // before the exchange begins.
  if (!takePort(tPortHolder::kStartup)) return;
  m_startup = std::make_unique<::tSafeThread>(
      [this]() -> void* {
        startupSequence();
        return nullptr;
      },
      wxTHREAD_JOINABLE);
  if (m_startup->Run() != wxTHREAD_NO_ERROR) {
    wxLogError("Couldn't start the serial start-up thread");
    m_startup.reset();
    givePortBack();
    m_ready = true;
  }
}

void tDataSourceSerial::startupSequence() {
  const tStartupEnd end([this] {
    givePortBack();
    m_ready = true;
  });
  const auto closing = [this] {
    std::lock_guard<std::mutex> lock(m_portMutex);
    return m_closing;
  };
  if (closing()) return;
  // tNx asks at the run rate, talks to configuration mode at its own rate and puts the run
  // rate back when it leaves.
  tNx nx(m_serial);
  if (!nx.runToConfig()) return;
  wxMilliSleep(kInfoSettleMs);
  if (!closing()) {
    m_serial.writeLine("AT+INFO");
    wxMilliSleep(kInfoAnswerMs);
    std::string line;
    for (int i = 0; i < kMaxInfoLines && m_serial.readLine(line, kSingleRead) > 0; ++i) {
      addPendingToRx(line + "\n", tProcessFlags::kRecord);
    }
  }
  nx.configToRun();
}

void tDataSourceSerial::onNeedMoreData() {
  std::unique_lock<std::mutex> lock(m_portMutex);
  if (m_portHolder != tPortHolder::kWorker || !m_ready) {
    // Someone else talks to the device: nothing to read, and no reason to spin.
    lock.unlock();
    wxMilliSleep(kIdleSleepMs);
    return;
  }
  if (m_serial.isOpen()) {
    char block[kReadBlockBytes];
    const int got = m_serial.read(block, sizeof block);
    lock.unlock();
    // A start-up exchange (a stop and run while the port was lost) reopens the port by
    // itself; left set, the flag would refuse every loan from then on.
    if (m_reconnecting.exchange(false)) addPendingToRx("Reconnected.\n", tProcessFlags::kRecord);
    const auto now = std::chrono::steady_clock::now();
    if (got > 0) {
      m_lastBytes = now;
      postForProcessing(kInputKey, std::string(block, static_cast<size_t>(got)));
    } else if (now - m_lastBytes >= std::chrono::milliseconds(tProtoProcessor::kLinkQuietTimeMs)) {
      // The device has said all it will for now: its last unit must not wait for the next.
      quietProcessing(kInputKey);
    }
    return;
  }
  const bool reopened = m_serial.reconnect();
  lock.unlock();
  if (reopened) {
    addPendingToRx("Reconnected.\n", tProcessFlags::kRecord);
    m_reconnecting = false;
  } else if (m_reconnecting) {
    const auto now = std::chrono::system_clock::now();
    if (now - m_lastDot > kDotInterval) {
      m_lastDot = now;
      addPendingToRx(".", tProcessFlags::kRecord);
    }
  } else {
    addPendingToRx("Reconnecting...", tProcessFlags::kRecord);
    m_reconnecting = true;
  }
  wxMilliSleep(kIdleSleepMs);
}

void tDataSourceSerial::onLoop() {
  std::lock_guard<std::mutex> portLock(m_portMutex);
  // Lines wait in the queue while another thread has the port.
  if (m_portHolder != tPortHolder::kWorker) return;
  std::string line;
  {
    wxMutexLocker lock(m_queueMutex);
    if (m_queue.empty()) return;
    line = std::move(m_queue.front());
    m_queue.pop_front();
  }
  if (m_serial.isOpen()) m_serial.writeLine(line);  // a line for a lost port is dropped
}
