/*
 * Stands in for the renderer's `logMsg` and `logWarning` in the map tests. Each call formats its
 * message, stores it with a warning flag in one list guarded by a mutex, and echoes it to the
 * standard error stream. The `nTestMap` functions read, count or clear that list under the same
 * mutex, so lines logged from other threads arrive whole.
 */
#include "map/log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tangram/log.h"

namespace {

std::mutex s_logMutex;
struct tLine {
  bool warning;
  std::string text;
};
std::vector<tLine> s_logLines;

size_t count(const std::string& fragment, bool warningsOnly) {
  std::lock_guard<std::mutex> lock(s_logMutex);
  size_t n = 0;
  for (const auto& line : s_logLines) {
    // With `warningsOnly` false every line holding `fragment` counts; with it true only warnings
    // do.
    n += (line.warning || !warningsOnly) && line.text.find(fragment) != std::string::npos ? 1 : 0;
  }
  return n;
}

void keep(bool warning, const char* format, va_list args) {
  char buffer[2048];
  // Messages longer than 2047 bytes are cut there, since the buffer keeps one byte for the
  // terminating NUL.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::lock_guard<std::mutex> lock(s_logMutex);
  s_logLines.push_back({warning, buffer});
  std::fprintf(stderr, "[tangram%s] %s\n", warning ? " warning" : "", buffer);
}

}  // namespace

namespace Tangram {

void logMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  keep(false, format, args);
  va_end(args);
}

void logWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  keep(true, format, args);
  va_end(args);
}

}  // namespace Tangram

namespace nTestMap {

// Copies the texts under the lock, so the caller reads them after it is released.
std::vector<std::string> loggedLines() {
  std::lock_guard<std::mutex> lock(s_logMutex);
  std::vector<std::string> lines;
  for (const auto& line : s_logLines) lines.push_back(line.text);
  return lines;
}

size_t countLogged(const std::string& fragment) { return count(fragment, false); }

size_t countWarnings(const std::string& fragment) { return count(fragment, true); }

void clearLog() {
  std::lock_guard<std::mutex> lock(s_logMutex);
  s_logLines.clear();
}

}  // namespace nTestMap
