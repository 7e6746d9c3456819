// What the data-source tests watch: the window events that the sources send (through the
// window-event seam, captured on the sending thread) and the moments the tests note
// themselves, in one order, with waiting on a condition under a generous deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_events.h"

class tEventJournal {
 public:
  using tEntries = std::vector<std::string>;
  // Runs on the sending thread for every window event, before it is journaled.
  using tOnEvent = std::function<void(std::string const& entry)>;

  static constexpr const char* kMonitorPrefix = "monitor:";
  static constexpr const char* kEndOfFile = "eof";
  // Long enough for a sanitizer build on a loaded machine: only a hang fails.
  static constexpr std::chrono::seconds kDeadline{90};

  tEventJournal() {
    nApp::setWindowEventSink([this](int windowId, wxEventType type, const wxString& text) {
      std::string entry;
      if (windowId == nApp::kIdMonitor && type == evtRX_DISPLAY) {
        entry = kMonitorPrefix + std::string(text.utf8_str());
      } else if (windowId == nApp::kIdConsolePage && type == wxMYEVT_DATASOURCE_EOF) {
        entry = kEndOfFile;
      } else {
        entry = "window " + std::to_string(windowId) + " type " + std::to_string(type);
      }
      tOnEvent onEvent;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        onEvent = m_onEvent;
      }
      if (onEvent) onEvent(entry);
      add(entry);
    });
  }
  ~tEventJournal() { nApp::setWindowEventSink(nullptr); }
  tEventJournal(tEventJournal const&) = delete;
  tEventJournal& operator=(tEventJournal const&) = delete;

  void setOnEvent(tOnEvent onEvent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onEvent = std::move(onEvent);
  }

  void add(std::string entry) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_entries.push_back(std::move(entry));
    }
    m_changed.notify_all();
  }

  tEntries entries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
  }

  size_t count(std::string const& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& e : m_entries) n += e == entry;
    return n;
  }

  // Everything the monitor received, in order, as one text.
  std::string monitorText() {
    std::string text;
    for (const auto& e : entries()) {
      if (e.rfind(kMonitorPrefix, 0) == 0) text += e.substr(std::char_traits<char>::length(kMonitorPrefix));
    }
    return text;
  }

  // False when the deadline passed first.
  bool waitFor(std::function<bool(tEntries const&)> const& condition) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, kDeadline, [&] { return condition(m_entries); });
  }
  bool waitForCount(std::string const& entry, size_t n) {
    return waitFor([&](tEntries const& entries) {
      size_t seen = 0;
      for (const auto& e : entries) seen += e == entry;
      return seen >= n;
    });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  tEntries m_entries;
  tOnEvent m_onEvent;
};

// Polls a condition that nothing signals (the store, counters) until the deadline.
inline bool waitUntil(std::function<bool()> const& condition) {
  const auto deadline = std::chrono::steady_clock::now() + tEventJournal::kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
