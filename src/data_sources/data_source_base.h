// The acquisition worker that every data source shares: a thread that reads input through
// the derived source, cuts it into units with one stream cutter per input key, records
// every unit in the traffic log while recording is on, batches the received text for the
// communication monitor and hands every valid report, with its time, to the aircraft store.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include <wx/thread.h>

#include "data_sources/proto_processor.h"
#include "plane_data.h"
#include "proto/clock.h"
#include "proto/proto_frame.h"
#include "safe_thread.h"

// The thread is a private base: its operations are no part of a source's face. (Inside a
// derived class, the thread class itself is therefore named ::tSafeThread.)
class tDataSourceBase : private tSafeThread {
 public:
  enum tWorkerState : uint8_t { kRun = 0, kPause = 1, kStop = 2, kQuit = 3 };

  tDataSourceBase(tDataSourceBase const&) = delete;
  tDataSourceBase& operator=(tDataSourceBase const&) = delete;
  // A derived destructor must call quit() first: the worker calls the derived part.
  ~tDataSourceBase() override;

  tWorkerState getState();
  // The worker acts on a new state at its next turn.
  void setState(tWorkerState state);
  // Makes the worker end without flushing or stopping, and waits for it. Waits through
  // sleepFor end at once.
  void quit();

 protected:
  // The worker exists but is not started: the most-derived constructor calls startWorker()
  // as its last step, so the thread never sees a half-built object. It starts in the stop
  // state and calls nothing of the derived part until the state is first set to run. The
  // monitor's batching and the reports' wall-clock times go by `clock`.
  explicit tDataSourceBase(aClock& clock = clockSystem());
  void startWorker();

  aClock& clock() const { return m_stop.clock(); }
  // Ends when quit() is called; a derived destructor may ask for that sooner.
  tStopSignal& stopSignal() { return m_stop; }
  // Sleeps on the source's clock; false when quit() ended the sleep.
  bool sleepFor(std::chrono::nanoseconds duration) { return m_stop.sleepFor(duration); }

  // Read more input and post it (worker thread).
  virtual void onNeedMoreData() = 0;
  // The worker goes from stop to run.
  virtual void onStart() {}
  // The worker enters the stop state, after the pending monitor text was flushed.
  virtual void onStop() {}
  // At the end of every run turn.
  virtual void onLoop() {}
  // The time a valid report gets; the wall clock (of the source's clock) here.
  virtual tTimePoint onValidFrame(tProtoFrame const& frame);

  // Appends bytes to the cutter of `key`, created on its first bytes (worker thread).
  void postForProcessing(std::string const& key, std::string const& bytes);
  // The input of `key` has ended: its buffered bytes are cut as final (worker thread).
  void finishProcessing(std::string const& key);
  // The live input of `key` has been quiet for tProtoProcessor::kLinkQuietTimeMs: the units
  // it holds back waiting for more are cut (worker thread).
  void quietProcessing(std::string const& key);
  // Drops the cutter of `key` with whatever it still holds (worker thread).
  void discardProcessing(std::string const& key);

  // Appends the text to the pending monitor text in its display form: binary units in
  // hexadecimal, dropped text bytes as themselves when printable, lines verbatim.
  // Any thread may call it.
  void addPendingToRx(std::string const& text, tProcessFlagSet flags);
  // Appends a message of the program's own to the pending monitor text, on a new line when
  // the text before it did not end one. Any thread.
  void addNoticeToRx(std::string const& text);
  // Queues the pending text to the monitor (when there is one) and empties it.
  void sendPendingToRx();
  // Sends the pending text, then a message of the program's own straight to the monitor, on
  // a new line when the text before it did not end one.
  void sendNoticeToRx(std::string const& text);
  // Writes the unit's text to the traffic log writer while recording is on.
  void writeToLog(std::string const& text);
  // Hands a report to the aircraft store.
  void postPacket(tProtoFrame&& frame, tTimePoint t);
  // One turn in the run state: one unit from each cutter, or a read when none had one.
  void runLoop();

 private:
  void* workerLoop();

  std::map<std::string, tProtoProcessor> m_processors;  // worker thread only
  tWorkerState m_state = kStop;
  wxMutex m_stateMutex;
  std::string m_pending;
  // Steady time: a wall clock set back must not hold the monitor's text.
  aClock::tSteadyTime m_lastFlush{};
  wxMutex m_pendingMutex;  // guards m_pending and m_lastFlush
  tStopSignal m_stop;
  bool m_started = false;  // the thread runs or ran: there is something to wait for
  bool m_joined = false;
};
