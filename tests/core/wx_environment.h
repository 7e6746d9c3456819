// The toolkit's base for a test program, and a log target that keeps what is logged.
#pragma once

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "proto/backtracer.h"

namespace nTestWx {

// Brings wxBase up before the first test and down after the last; `afterInit` runs once it
// is up. Register one per test program with ::testing::AddGlobalTestEnvironment.
class tWxEnvironment : public ::testing::Environment {
 public:
  explicit tWxEnvironment(std::function<void()> afterInit = nullptr)
      : m_afterInit(std::move(afterInit)) {}
  void SetUp() override {
    m_init = std::make_unique<wxInitializer>();
    if (m_afterInit) m_afterInit();
  }
  void TearDown() override { m_init.reset(); }

 private:
  std::function<void()> m_afterInit;
  std::unique_ptr<wxInitializer> m_init;
};

// As the application does: every backtrace line goes to the log as an error.
inline void backtracesToLog() {
  backtracerInit("/proc/self/exe", [](const char* line) { wxLogError("%s", line); });
}

// Collects every log line, of every level, while it is installed. Other threads' lines
// reach it when the main thread flushes the log, which reading does.
class tLogCapture : public wxLog {
 public:
  using tLine = std::pair<wxLogLevel, std::string>;  // level, text without its line end

  tLogCapture() {
    m_previousLevel = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Max);
    m_previous = wxLog::SetActiveTarget(this);
  }
  ~tLogCapture() override {
    wxLog::SetActiveTarget(m_previous);
    wxLog::SetLogLevel(m_previousLevel);
  }
  tLogCapture(tLogCapture const&) = delete;
  tLogCapture& operator=(tLogCapture const&) = delete;

  std::vector<tLine> lines() {
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  std::vector<std::string> errors() {
    std::vector<std::string> texts;
    for (const auto& line : lines()) {
      if (line.first == wxLOG_Error) texts.push_back(line.second);
    }
    return texts;
  }

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    std::string text = msg.ToStdString();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.emplace_back(level, text);
  }

 private:
  wxLog* m_previous = nullptr;
  wxLogLevel m_previousLevel = wxLOG_Max;
  std::mutex m_mutex;
  std::vector<tLine> m_lines;
};

}  // namespace nTestWx
