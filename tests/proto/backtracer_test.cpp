#include "proto/backtracer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// libbacktrace is not instrumented: ThreadSanitizer cannot see its atomics, reports races
// in it and can deadlock reporting them from inside dl_iterate_phdr.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

std::mutex s_mLines;
std::vector<std::string> s_vLines;

void collectLine(const char* line) {
  std::lock_guard<std::mutex> lock(s_mLines);
  s_vLines.emplace_back(line);
}

std::vector<std::string> takeLines() {
  std::lock_guard<std::mutex> lock(s_mLines);
  return std::move(s_vLines);
}

void initWithThisProgram() { backtracerInit("/proc/self/exe", collectLine); }

// Each frame must stay a frame of its own: no inlining, no tail call, and no folding of
// identical functions into one (hence a different mark in each).
volatile int s_iFrameMark = 0;

__attribute__((noinline)) int innerFrameOfTest() {
  int result = backtracerDump();
  s_iFrameMark = 1;
  return result;
}

__attribute__((noinline)) int outerFrameOfTest() {
  int result = innerFrameOfTest();
  s_iFrameMark = 2;
  return result;
}

__attribute__((noinline)) int otherThreadFrameOfTest() {
  int result = backtracerDump();
  s_iFrameMark = 3;
  return result;
}

#define BT_TEST_CAT_(a, b) a##b
#define BT_TEST_CAT(a, b) BT_TEST_CAT_(a, b)
#define BT_TEST_TWICE(a) BT_TEST_CAT(a, a)
// 30 characters repeated 64 times: well beyond a line.
#define BT_TEST_LONG_NAME \
  BT_TEST_TWICE(BT_TEST_TWICE(BT_TEST_TWICE(BT_TEST_TWICE(BT_TEST_TWICE(BT_TEST_TWICE( \
      frameWithANameLongerThanALine_))))))

__attribute__((noinline)) int BT_TEST_LONG_NAME() {
  int result = backtracerDump();
  s_iFrameMark = 4;
  return result;
}

size_t findLine(const std::vector<std::string>& lines, const std::string& part) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return lines.size();
}

bool isNumber(const std::string& text, size_t from, size_t to) {
  if (from < to && text[from] == '-') ++from;
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// "[BACKTRACE] <pc> <function or symbol or ??> <file or ??>:<line>\n", the pc in lower-case
// hexadecimal without leading zeros, or "[BACKTRACE] Error <message>(<number>)".
bool hasLineForm(const std::string& line) {
  const std::string prefix = "[BACKTRACE] ";
  if (line.rfind(prefix, 0) != 0) return false;
  if (line.rfind(prefix + "Error ", 0) == 0) {
    size_t open = line.rfind('(');
    return open != std::string::npos && line.back() == ')' &&
           isNumber(line, open + 1, line.size() - 1);
  }
  size_t pcEnd = line.find(' ', prefix.size());
  if (pcEnd == std::string::npos || pcEnd == prefix.size() || line[prefix.size()] == '0') {
    return false;
  }
  for (size_t i = prefix.size(); i < pcEnd; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(line[i])) || std::isupper(line[i])) return false;
  }
  if (line.back() != '\n') return false;
  size_t place = line.rfind(' ');
  size_t colon = line.rfind(':');
  return place > pcEnd + 1 && colon != std::string::npos && colon > place + 1 &&
         isNumber(line, colon + 1, line.size() - 1);
}

TEST(BacktracerDump, NamesEveryFrameFromTheDumpOutwards) {
  initWithThisProgram();
  takeLines();
  EXPECT_EQ(outerFrameOfTest(), 0);
  std::vector<std::string> lines = takeLines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(hasLineForm(line));
  }
  EXPECT_NE(lines[0].find("backtracerDump"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("backtracer.cpp:"), std::string::npos) << lines[0];
  size_t inner = findLine(lines, "innerFrameOfTest");
  size_t outer = findLine(lines, "outerFrameOfTest");
  ASSERT_LT(inner, lines.size());
  ASSERT_LT(outer, lines.size());
  EXPECT_LT(inner, outer);
  size_t file = lines[inner].find("backtracer_test.cpp:");
  ASSERT_NE(file, std::string::npos) << lines[inner];
  EXPECT_NE(lines[inner][file + 20], '0');
  EXPECT_TRUE(isNumber(lines[inner], file + 20, lines[inner].size() - 1)) << lines[inner];
  // The program's entry point carries a symbol but no debugging information.
  EXPECT_LT(findLine(lines, " _start ??:0\n"), lines.size());
}

TEST(BacktracerDump, CutsALineAtTheBuffer) {
  initWithThisProgram();
  takeLines();
  EXPECT_EQ(BT_TEST_LONG_NAME(), 0);
  std::vector<std::string> lines = takeLines();
  size_t cut = findLine(lines, "frameWithANameLongerThanALine_");
  ASSERT_LT(cut, lines.size());
  EXPECT_EQ(lines[cut].size(), 999u);
  EXPECT_EQ(lines[cut].rfind("[BACKTRACE] ", 0), 0u);
  EXPECT_NE(lines[cut].back(), '\n');
  // The frames beyond it are still written.
  EXPECT_LT(cut + 1, lines.size());
}

TEST(BacktracerDump, SeveralThreadsAtOnce) {
  if (kUnderThreadSanitizer) GTEST_SKIP() << "concurrent walks inside uninstrumented code";
  initWithThisProgram();
  takeLines();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(otherThreadFrameOfTest);
  for (std::thread& t : threads) t.join();
  std::vector<std::string> lines = takeLines();
  int dumps = 0, named = 0;
  for (const std::string& line : lines) {
    EXPECT_TRUE(hasLineForm(line)) << line;
    if (line.find("backtracerDump") != std::string::npos) ++dumps;
    if (line.find("otherThreadFrameOfTest") != std::string::npos) ++named;
  }
  EXPECT_EQ(dumps, kThreads);
  EXPECT_EQ(named, kThreads);
}

// Fresh processes: the module's statics must not have been set by another test.
TEST(BacktracerDeathTest, DumpBeforeInitIsHarmless) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(_exit(backtracerDump() == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Lines seen by the sink without allocating: there is no memory to be had.
int s_iLinesSeen = 0;
char s_acFirstLine[64];

void countLine(const char* line) {
  if (s_iLinesSeen++ == 0) std::strncpy(s_acFirstLine, line, sizeof(s_acFirstLine) - 1);
}

void dumpAfterFailedInit() {
  // No new mappings from here on, so the library cannot allocate its state.
  rlimit noMore{};
  getrlimit(RLIMIT_AS, &noMore);
  noMore.rlim_cur = 0;
  if (setrlimit(RLIMIT_AS, &noMore) != 0) _exit(2);
  backtracerInit("x", countLine);
  if (s_iLinesSeen != 1 || std::strncmp(s_acFirstLine, "[BACKTRACE] Error ", 18) != 0) {
    _exit(3);  // the failure was not reported
  }
  int result = backtracerDump();
  _exit(result == 0 && s_iLinesSeen == 1 ? 0 : 4);
}

TEST(BacktracerDeathTest, FailedStateCreationLeavesDumpHarmless) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(dumpAfterFailedInit(), testing::ExitedWithCode(0), "");
}

}  // namespace
