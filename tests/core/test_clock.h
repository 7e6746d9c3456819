// A clock that the test moves. It starts frozen: time stands still until the test advances
// it, so a wait ends only when the test says so (or when its condition comes true). It can
// also run, faster than real time, for stretches where the test only needs time to pass.
// Every wait in progress is visible, so a test can tell where a thread is waiting.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "proto/clock.h"

class tTestClock final : public aClock {
 public:
  using tDuration = std::chrono::steady_clock::duration;

  // Waits look at the time this often (real time): the clock cannot wake them itself.
  static constexpr auto kWaitPoll = std::chrono::milliseconds(1);
  // How long a test looks for a wait before it gives up: only a hang fails.
  static constexpr auto kDeadline = std::chrono::seconds(60);

  tTestClock() = default;
  tTestClock(tTestClock const&) = delete;
  tTestClock& operator=(tTestClock const&) = delete;

  tSteadyTime steadyNow() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_steadyStart + elapsedLocked();
  }
  tWallTime wallNow() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wallStart + std::chrono::duration_cast<tWallTime::duration>(elapsedLocked());
  }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 tSteadyTime deadline, std::function<bool()> const& done) override {
    const tDuration length = deadline - steadyNow();
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> own(m_mutex);
      id = ++m_lastWaitId;
      m_waits.push_back({id, length});
    }
    bool result = false;
    for (;;) {
      if (done()) {
        result = true;
        break;
      }
      if (steadyNow() >= deadline) break;
      changed.wait_for(lock, kWaitPoll);
    }
    std::lock_guard<std::mutex> own(m_mutex);
    m_waits.erase(std::find_if(m_waits.begin(), m_waits.end(),
                               [id](tWait const& wait) { return wait.id == id; }));
    return result;
  }

  // Moves frozen time on.
  void advance(tDuration by) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frozenElapsed += by;
  }
  // Lets time flow at `rate` times real time from now on.
  void run(int rate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frozenElapsed = elapsedLocked();
    m_runningSince = std::chrono::steady_clock::now();
    m_rate = rate;
  }
  void freeze() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frozenElapsed = elapsedLocked();
    m_rate = 0;
  }

  // The length of every wait in progress, as it was asked for.
  std::vector<tDuration> waits() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<tDuration> lengths;
    for (auto const& wait : m_waits) lengths.push_back(wait.length);
    return lengths;
  }
  // Waits (real time, up to kDeadline) until some thread waits for `length`; gives the wait's
  // number for awaitEnd.
  bool awaitWait(tDuration length, uint64_t* id = nullptr) {
    return poll([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (auto const& wait : m_waits) {
        if (wait.length != length) continue;
        if (id != nullptr) *id = wait.id;
        return true;
      }
      return false;
    });
  }
  // Waits (real time, up to kDeadline) until the wait `id` has ended.
  bool awaitEnd(uint64_t id) {
    return poll([&] {
      std::lock_guard<std::mutex> lock(m_mutex);
      return std::none_of(m_waits.begin(), m_waits.end(),
                          [id](tWait const& wait) { return wait.id == id; });
    });
  }

 private:
  struct tWait {
    uint64_t id;
    tDuration length;
  };

  static bool poll(std::function<bool()> const& condition) {
    const auto giveUp = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(kWaitPoll);
    }
    return true;
  }

  tDuration elapsedLocked() const {
    if (m_rate == 0) return m_frozenElapsed;
    return m_frozenElapsed + (std::chrono::steady_clock::now() - m_runningSince) * m_rate;
  }

  std::mutex m_mutex;
  // Far from both clocks' epochs, so "long ago" is in the past.
  const tSteadyTime m_steadyStart{std::chrono::hours(1000)};
  const tWallTime m_wallStart{std::chrono::hours(400000)};
  tDuration m_frozenElapsed{};
  std::chrono::steady_clock::time_point m_runningSince{};
  int m_rate = 0;  // 0: frozen
  std::vector<tWait> m_waits;
  uint64_t m_lastWaitId = 0;
};
