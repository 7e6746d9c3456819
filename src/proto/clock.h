// Time as an input. Code that waits, sets deadlines or dates reports asks a clock instead of
// the machine: steady time for waits and deadlines, wall time for the time of a report, and
// waits that end early when a condition comes true. The machine's clock is the default; tests
// pass their own and move time themselves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class aClock {
 public:
  using tSteadyTime = std::chrono::steady_clock::time_point;
  using tWallTime = std::chrono::system_clock::time_point;

  virtual ~aClock() = default;

  virtual tSteadyTime steadyNow() = 0;
  virtual tWallTime wallNow() = 0;
  // Waits until `done()` holds or `deadline` has passed on this clock; true when `done()`
  // holds. `lock` holds the mutex that guards what `done` reads, and whoever changes that
  // notifies `changed` (under or after that mutex).
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         tSteadyTime deadline, std::function<bool()> const& done) = 0;
};

// The machine's clocks.
class tSystemClock final : public aClock {
 public:
  tSteadyTime steadyNow() override { return std::chrono::steady_clock::now(); }
  tWallTime wallNow() override { return std::chrono::system_clock::now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 tSteadyTime deadline, std::function<bool()> const& done) override;
};

// The one system clock of the process, the default of every owner of a clock.
aClock& clockSystem();
// Sleeps on `clock`; nothing ends the sleep early.
void clockSleep(aClock& clock, std::chrono::nanoseconds duration);

// Lets the owner of a job end the job's waits at once: a sleep through it returns early when
// a stop is requested, and every later one returns at once. Thread-safe.
class tStopSignal {
 public:
  explicit tStopSignal(aClock& clock = clockSystem()) : m_clock(clock) {}
  tStopSignal(tStopSignal const&) = delete;
  tStopSignal& operator=(tStopSignal const&) = delete;

  aClock& clock() const { return m_clock; }
  void requestStop();
  bool stopRequested() const;
  // False when a stop request ended the sleep or came before it.
  bool sleepFor(std::chrono::nanoseconds duration);
  bool sleepUntil(aClock::tSteadyTime deadline);

 private:
  aClock& m_clock;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stopped = false;  // under m_mutex
};
