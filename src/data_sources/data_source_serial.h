// Reads a live device on a serial port. On each start a short start-up thread shows the
// device's "AT+INFO" answer in the communication monitor; then the worker reads the port in
// blocks and feeds the stream cutter. It reopens a lost port by itself, sends the lines the
// AT console queues and lends its port to the settings dialog and the firmware update.
//
// One thread at a time talks to the port: the worker, the start-up thread or a borrower.
// Which one is decided by a token under m_portMutex; the worker holds that mutex for each of
// its short port operations, so whoever takes the token knows the worker is out.
// Destroying the source ends every wait of the start-up exchange and of borrow() at once; a
// port operation in progress finishes within its time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <wx/thread.h>

#include "data_sources/data_source_base.h"
#include "serial.h"

// Final: its constructor starts the worker, which must not see a further-derived part
// still under construction.
class tDataSourceSerial final : public tDataSourceBase {
 public:
  static constexpr uint16_t kPortTimeoutMs = 200;

  // Opens the port (the port library's exception passes on when it cannot) and runs. The
  // start-up exchange and borrow() wait through `clock`.
  tDataSourceSerial(std::string port, long baud, aClock& clock = clockSystem());
  ~tDataSourceSerial() override;

  // Queues a line (without its line end) for the device. Any thread.
  void sendMessage(std::string line);
  // The oldest queued line, taken out of the queue; empty when there is none.
  std::string getMessage();

  // Lends the port for exclusive use: pauses the worker and returns once nothing else uses
  // the port (a start-up exchange in progress is waited for). Null when the port is not free
  // within `maxWait`, while it is being reconnected, while it is lent already and while the
  // source is being destroyed; the worker then goes on as before.
  tSerial* borrow(std::chrono::milliseconds maxWait);
  // Ends a loan and sets the worker running, whatever its state was.
  void release();

  std::string const& getPortName() const { return m_portName; }
  // The port was lost and is not open again yet. Any thread.
  bool isReconnecting() const { return m_reconnecting; }
  // The rate the source was created with: the device's run rate.
  long getBaud() const { return m_baud; }

 private:
  enum class tPortHolder { kWorker, kStartup, kBorrower };

  void onStart() override;
  void onLoop() override;
  void onNeedMoreData() override;

  void startupSequence();
  // Shows the device's answer to "AT+INFO" in the monitor.
  void showInfo();
  // Takes the port from the worker for `holder`; false when the source is being destroyed.
  bool takePort(tPortHolder holder);
  void givePortBack();

  std::string m_portName;
  long m_baud;
  std::deque<std::string> m_queue;
  wxMutex m_queueMutex;
  tSerial m_serial;
  std::atomic<bool> m_reconnecting{false};
  std::atomic<bool> m_ready{false};  // the first start-up exchange has ended
  std::chrono::steady_clock::time_point m_lastDot{};    // worker thread only
  std::chrono::steady_clock::time_point m_lastBytes{};  // a read last got bytes; worker only
  // Worker thread and destructor only. The base derives from tSafeThread privately, so the
  // name is spelled from the global scope.
  std::unique_ptr<::tSafeThread> m_startup;

  std::mutex m_portMutex;  // held by the worker for each port operation
  std::condition_variable m_portFree;
  tPortHolder m_portHolder = tPortHolder::kWorker;  // under m_portMutex
  bool m_closing = false;                           // under m_portMutex
};
