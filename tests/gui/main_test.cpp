// The application object: its log, its frame, its crash record.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <wx/display.h>

#include "gui_harness.h"
#include "main.h"
#include "main_frame.h"

using nGuiTest::readFile;

// The harness starts the application before the body runs, so the log already holds what startup
// wrote; closeApp shuts it down so the closing record can then be read back from the same file.
TEST_F(tAppTest, StartWritesAppInitFirstAndShutdownAppClosed) {
  const std::string atStart = readFile(logPath());
  ASSERT_NE(atStart.find("App init"), std::string::npos) << atStart;
  // the first record of a fresh log
  EXPECT_LT(atStart.find("App init"), atStart.find('\n'));
  // No closing record may exist yet, so its appearance after closeApp shows that the shutdown
  // wrote it.
  EXPECT_EQ(atStart.find("App closed"), std::string::npos);

  closeApp();
  const std::string atEnd = readFile(logPath());
  EXPECT_NE(atEnd.find("App closed"), std::string::npos) << atEnd;
}

TEST_F(tAppTest, StartLogsNoBacktrace) {
  // A normal start must leave no backtrace marker; the exception and crash tests below look for
  // this marker after an abnormal-end record.
  EXPECT_EQ(readFile(logPath()).find("[BACKTRACE]"), std::string::npos) << readFile(logPath());
}

TEST_F(tAppTest, FrameTakesThreeQuartersOfTheScreenAndThePlainTitle) {
  const wxSize screen = wxGetDisplaySize();
  // Integer division truncates each side: a 1920x1080 display gives 1440x810, and a width of 1366
  // gives 1024 (4098 / 4).
  EXPECT_EQ(frame()->GetSize(), wxSize(screen.x * 3 / 4, screen.y * 3 / 4));
  EXPECT_EQ(frame()->GetTitle(), "Travonel ver. 1.17.1");
  EXPECT_TRUE(frame()->GetIcon().IsOk());
  // The application's accessor must hand back the same frame the harness holds.
  EXPECT_EQ(wxGetApp().getFrame(), frame());
}

TEST_F(tAppTest, RecordsAfterShutdownDoNotReachTheLog) {
  closeApp();
  // Sent through the wx log API after closeApp; it must not be appended to the file.
  wxLogError("late record from a worker that ended after the frame");
  EXPECT_EQ(readFile(logPath()).find("late record"), std::string::npos);
}

// A log left by an earlier run.
class tSecondStartTest : public tAppTest {
 protected:
  // Runs before the application starts, so the log file already exists with a foreign record when
  // startup opens it.
  void beforeStart() override {
    // The test home may lack the folder, and the ofstream below cannot create the file without it.
    std::filesystem::create_directories(home() + "/.config/Kestrova");
    std::ofstream(logPath()) << "12:00:00: record of the previous run\n";
  }
};

TEST_F(tSecondStartTest, RewritesThePreviousLog) {
  const std::string log = readFile(logPath());
  // The old record must be gone, so startup truncates the log instead of appending to it.
  EXPECT_EQ(log.find("previous run"), std::string::npos) << log;
  EXPECT_NE(log.find("App init"), std::string::npos) << log;
}

// A first instance that still runs: it holds its log, as the program holds its own.
class tSecondInstanceTest : public tAppTest {
 protected:
  // The exact content of the first instance's log, compared byte for byte before and after the
  // second instance runs.
  static constexpr const char* kFirstsRecords = "12:00:00: a record of the first instance\n";

  void beforeStart() override {
    std::filesystem::create_directories(home() + "/.config/Kestrova");
    std::ofstream(logPath()) << kFirstsRecords;
    // Opened without O_TRUNC so the record just written stays; O_CLOEXEC keeps the descriptor out
    // of any program the process executes.
    m_firstsLock = open(logPath().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(m_firstsLock, 0);
    // LOCK_NB makes the setup fail at once instead of blocking if the lock is already taken; the
    // exclusive flock stays held while the application starts and runs.
    ASSERT_EQ(flock(m_firstsLock, LOCK_EX | LOCK_NB), 0);
  }
  void TearDown() override {
    // The base teardown runs first, so the application closes while the lock is still held; the
    // descriptor is closed afterwards, which releases the lock.
    tAppTest::TearDown();
    // Still -1 if beforeStart failed before open succeeded.
    if (m_firstsLock >= 0) close(m_firstsLock);
  }
  // The log the second instance writes when the first one's log is locked.
  std::string secondLogPath() const { return home() + "/.config/Kestrova/Travonel-2.log"; }

  int m_firstsLock = -1;
};

TEST_F(tSecondInstanceTest, NeitherTruncatesNorWritesIntoTheFirstsLog) {
  // By now the second instance has started; the locked file must still hold only the first
  // instance's record.
  EXPECT_EQ(readFile(logPath()), kFirstsRecords);
  EXPECT_NE(readFile(secondLogPath()).find("App init"), std::string::npos);
  wxLogError("a record of the second instance");
  closeApp();
  // Neither a later record nor the closing record may have reached the locked file.
  EXPECT_EQ(readFile(logPath()), kFirstsRecords);
  const std::string second = readFile(secondLogPath());
  EXPECT_NE(second.find("a record of the second instance"), std::string::npos) << second;
  EXPECT_NE(second.find("App closed"), std::string::npos) << second;
}

// An exception out of an event handler reaches the toolkit's handler, which passes it on to
// the handler of exceptions that nothing caught: the log says so once, with a backtrace.
TEST_F(tAppTest, ExceptionOutOfAnEventHandlerIsLoggedWithABacktrace) {
  try {
    throw std::runtime_error("a handler failed");
  } catch (...) {
    // Called inside a catch block so that a current exception exists for it to rethrow; the test
    // expects it to propagate and not be swallowed.
    EXPECT_THROW(wxGetApp().OnExceptionInMainLoop(), std::runtime_error);
  }
  try {
    // A fresh throw, because the first exception left through EXPECT_THROW and no longer is
    // current for the next handler.
    throw std::runtime_error("a handler failed");
  } catch (...) {
    wxGetApp().OnUnhandledException();
  }
  const std::string log = readFile(logPath());
  const size_t record = log.find("Error: Application ended abnormally");
  ASSERT_NE(record, std::string::npos) << log;
  const std::string recordText = "Error: Application ended abnormally";
  // Searching again from past the end of the first match shows that the abnormal-end record
  // appears once, not once per handler.
  EXPECT_EQ(log.find(recordText, record + recordText.size()), std::string::npos) << log;
  // Searching from the record ties the exception text and the backtrace to this record, not to
  // earlier lines.
  EXPECT_NE(log.find("exception: a handler failed", record), std::string::npos) << log;
  EXPECT_NE(log.find("[BACKTRACE] ", record), std::string::npos) << log;
}

TEST_F(tAppTest, UnhandledExceptionIsLoggedWithABacktrace) {
  try {
    // An int is no std::exception, so the handler has no message to give and must report it as
    // unknown.
    throw 42;
  } catch (...) {
    wxGetApp().OnUnhandledException();
  }
  const std::string log = readFile(logPath());
  const size_t record = log.find("Error: Application ended abnormally");
  ASSERT_NE(record, std::string::npos) << log;
  EXPECT_NE(log.find("unknown exception", record), std::string::npos) << log;
  EXPECT_NE(log.find("[BACKTRACE] ", record), std::string::npos) << log;
}

// A fresh account whose XDG configuration folder does not exist yet.
class tFreshAccountTest : public tAppTest {
 protected:
  // Removes the whole folder, so startup must create the configuration directory itself before it
  // can open the log.
  void beforeStart() override { std::filesystem::remove_all(home() + "/.config"); }
};

TEST_F(tFreshAccountTest, StillWritesItsLog) {
  EXPECT_NE(readFile(logPath()).find("App init"), std::string::npos);
}

TEST_F(tAppTest, CrashOnAWorkerThreadLeavesItsRecordAndBacktrace) {
  // fork without exec: the child inherits the started application and its open log
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The fast style forks the running process, so the child is the started application; the saved
  // style is restored afterwards for later tests.
  GTEST_FLAG_SET(death_test_style, "fast");
  // An exception leaving a std::thread function calls std::terminate, so the child dies; the empty
  // pattern accepts any error output.
  EXPECT_DEATH(
      {
        std::thread worker([] { throw std::runtime_error("nobody catches this"); });
        worker.join();
      },
      "");
  GTEST_FLAG_SET(death_test_style, style);
  // The child wrote into the shared log file, which the parent reads after the child has ended.
  const std::string log = readFile(logPath());
  const size_t crash = log.find("Error: Application ended abnormally");
  ASSERT_NE(crash, std::string::npos) << log;
  // symbolised frames: libbacktrace found the program's debugging information
  EXPECT_NE(log.find("[BACKTRACE] ", crash), std::string::npos) << log;
  // A frame named after the dump function shows that the backtrace holds symbol names, not only
  // addresses.
  EXPECT_NE(log.find("backtracerDump", crash), std::string::npos) << log;
}
