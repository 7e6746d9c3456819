/*
 * Implements the machine clock, a sleep that only the deadline ends, and the stop signal.
 * tStopSignal's sleeps wait on its own mutex and condition variable through the injected clock, so
 * a test clock decides when deadlines pass and requestStop wakes them.
 */
#include "proto/clock.h"

bool tSystemClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                             tSteadyTime deadline, std::function<bool()> const& done) {
  return changed.wait_until(lock, deadline, done);
}

aClock& clockSystem() {
  static tSystemClock s_clock;
  return s_clock;
}

void clockSleep(aClock& clock, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock<std::mutex> lock(mutex);
  // The condition is never notified and the predicate never holds, so only the deadline ends the
  // wait; the local mutex exists only to satisfy waitUntil's locking rule.
  clock.waitUntil(lock, never,
                  clock.steadyNow() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration),
                  [] { return false; });
}

void tStopSignal::requestStop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_changed.notify_all();
}

bool tStopSignal::stopRequested() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

bool tStopSignal::sleepFor(std::chrono::nanoseconds duration) {
  return sleepUntil(m_clock.steadyNow() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration));
}

bool tStopSignal::sleepUntil(aClock::tSteadyTime deadline) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // waitUntil is true when the predicate held, so the negation is true only when the whole time
  // passed with no stop.
  return !m_clock.waitUntil(lock, m_changed, deadline, [this] { return m_stopped; });
}
