#include "safe_thread.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>

#include "core/wx_environment.h"

namespace {

using nTestWx::tLogCapture;

::testing::Environment* const s_wxEnv =
    ::testing::AddGlobalTestEnvironment(new nTestWx::tWxEnvironment(nTestWx::backtracesToLog));

struct tCase {
  const char* name;
  std::function<void*()> fn;
  intptr_t exitCode;
  const char* firstLine;  // regular expression; null: nothing may be logged
};

const tCase kCases[] = {
    {"normal return gives its result", [] { return reinterpret_cast<void*>(42); }, 42, nullptr},
    {"standard exception", []() -> void* { throw std::runtime_error("port vanished"); }, 1,
     R"(^.*safe_thread\.cpp:[0-9]+\(Entry\): exception: port vanished$)"},
    {"derived standard exception", []() -> void* { throw std::out_of_range("map::at"); }, 1,
     R"(^.*safe_thread\.cpp:[0-9]+\(Entry\): exception: map::at$)"},
    {"non-standard throw", []() -> void* { throw 42; }, 1,
     R"(^.*safe_thread\.cpp:[0-9]+\(Entry\): unknown exception$)"},
    {"empty function", nullptr, 1,
     R"(^.*safe_thread\.cpp:[0-9]+\(Entry\): exception: bad_function_call$)"},
};

TEST(SafeThread, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    tLogCapture log;
    tSafeThread thread(c.fn, wxTHREAD_JOINABLE);
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    EXPECT_EQ(reinterpret_cast<intptr_t>(thread.Wait(wxTHREAD_WAIT_BLOCK)), c.exitCode);
    const auto lines = log.lines();
    if (!c.firstLine) {
      EXPECT_TRUE(lines.empty()) << lines.front().second;
      continue;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, wxLOG_Error);
    EXPECT_TRUE(std::regex_match(lines[0].second, std::regex(c.firstLine))) << lines[0].second;
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].first, wxLOG_Error);
      EXPECT_EQ(lines[i].second.rfind("[BACKTRACE] ", 0), 0u) << lines[i].second;
    }
  }
}

// A detached thread deletes itself when its function ends, even when that function throws.
class tSignallingThread : public tSafeThread {
 public:
  tSignallingThread(std::function<void*()> fn, std::promise<void>& deleted)
      : tSafeThread(std::move(fn), wxTHREAD_DETACHED), m_deleted(deleted) {}
  ~tSignallingThread() override { m_deleted.set_value(); }

 private:
  std::promise<void>& m_deleted;
};

// Runs in a child process that leaves by _Exit: a detached thread cannot be joined, so the
// parent's exit could otherwise tear the toolkit down under the thread's last steps.
TEST(SafeThreadDeathTest, DetachedThreadDeletesItself) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr auto kDeadline = std::chrono::seconds(60);  // generous: only a hang fails
  auto runBoth = [&] {
    for (bool throws : {false, true}) {
      std::promise<void> deleted;
      std::promise<void> ran;
      auto* thread = new tSignallingThread(
          [&]() -> void* {
            ran.set_value();
            if (throws) throw std::runtime_error("update failed");
            return nullptr;
          },
          deleted);
      if (thread->Run() != wxTHREAD_NO_ERROR) return 1;
      if (ran.get_future().wait_for(kDeadline) != std::future_status::ready) return 2;
      if (deleted.get_future().wait_for(kDeadline) != std::future_status::ready) return 3;
    }
    return 0;
  };
  EXPECT_EXIT(std::_Exit(runBoth()), ::testing::ExitedWithCode(0), "");
}

// Killing a thread cancels it by unwinding its stack; the guard must let that through, or the
// runtime aborts the whole process.
TEST(SafeThreadDeathTest, KilledThreadDoesNotAbortTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr auto kDeadline = std::chrono::seconds(60);
  constexpr unsigned long kNapMs = 10;
  auto killRunning = [&] {
    std::promise<void> running;
    tSafeThread thread(
        [&]() -> void* {
          running.set_value();
          for (;;) wxThread::Sleep(kNapMs);  // a cancellation point each turn
        },
        wxTHREAD_JOINABLE);
    if (thread.Run() != wxTHREAD_NO_ERROR) return 1;
    if (running.get_future().wait_for(kDeadline) != std::future_status::ready) return 2;
    if (thread.Kill() != wxTHREAD_NO_ERROR) return 3;
    thread.Wait(wxTHREAD_WAIT_BLOCK);  // the cancelled thread has unwound
    return 0;
  };
  EXPECT_EXIT(std::_Exit(killRunning()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
