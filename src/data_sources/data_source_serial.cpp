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
constexpr auto kInfoSettle = std::chrono::milliseconds(1000);  // the device settles in
                                                               // configuration mode
constexpr auto kInfoAnswer = std::chrono::milliseconds(100);   // the first line is on its way
constexpr int kMaxInfoLines = 100;                             // far more than any device sends
// A device that never stops answering (chatter at the wrong rate) is left after this long.
constexpr auto kMaxInfoRead = std::chrono::milliseconds(2000);
constexpr int kSingleRead = 0;  // readLine time-out: exactly one attempt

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

tDataSourceSerial::tDataSourceSerial(std::string port, long baud, aClock& clock)
    : tDataSourceBase(clock),
      m_portName(std::move(port)),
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
  // The worker first: it is the one that starts start-up threads. Quitting ends the start-up
  // exchange's waits too.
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

tSerial* tDataSourceSerial::borrow(std::chrono::milliseconds maxWait) {
  if (m_reconnecting) return nullptr;
  const aClock::tSteadyTime deadline = clock().steadyNow() + maxWait;
  std::unique_lock<std::mutex> lock(m_portMutex);
  if (m_closing || m_portHolder == tPortHolder::kBorrower) return nullptr;
  // Holding the mutex with the worker holding the token means the worker is between two
  // port operations; with the token taken it starts no other.
  const bool free = clock().waitUntil(lock, m_portFree, deadline, [this] {
    return m_portHolder == tPortHolder::kWorker || m_closing;
  });
  // A lost port is the worker's to reopen, also when the start-up exchange lost it.
  if (!free || m_closing || m_reconnecting || !m_serial.isOpen()) return nullptr;
  m_portHolder = tPortHolder::kBorrower;
  lock.unlock();
  setState(kPause);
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
  tStopSignal& stop = stopSignal();
  // Whatever the exchange ends with, the port goes back to the rate the device runs at: a
  // port left at the configuration rate would read the traffic as noise for ever. (Not when
  // the source is going: the port closes with it.)
  const unsigned runBaud = m_serial.getBaud();
  const tStartupEnd end([this, &stop, runBaud] {
    if (runBaud != 0 && !stop.stopRequested()) m_serial.changeBaud(runBaud);
    givePortBack();
    m_ready = true;
  });
  if (stop.stopRequested()) return;
  // tNx asks at the run rate, talks to configuration mode at its own rate and puts the run
  // rate back when it leaves.
  tNx nx(m_serial, stop);
  const bool config = nx.runToConfig();
  if (config && stop.sleepFor(kInfoSettle)) showInfo();
  // Also after an entry cut short by a stop: the device may have heard the request.
  if (config || stop.stopRequested()) nx.configToRun();
}

void tDataSourceSerial::showInfo() {
  tStopSignal& stop = stopSignal();
  m_serial.writeLine("AT+INFO");
  if (!stop.sleepFor(kInfoAnswer)) return;
  const aClock::tSteadyTime giveUpAt = clock().steadyNow() + kMaxInfoRead;
  std::string line;
  for (int i = 0; i < kMaxInfoLines && !stop.stopRequested() && clock().steadyNow() < giveUpAt &&
                  m_serial.readLine(line, kSingleRead) > 0;
       ++i) {
    addNoticeToRx(line + "\n");
  }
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
    const auto now = clock().steadyNow();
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
    const auto now = clock().steadyNow();
    if (now - m_lastDot > kDotInterval) {
      m_lastDot = now;
      addPendingToRx(".", tProcessFlags::kRecord);
    }
  } else {
    addNoticeToRx("Reconnecting...");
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
