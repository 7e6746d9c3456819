#include "map/log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "tangram/log.h"

namespace {

std::mutex s_logMutex;
std::vector<std::string> s_logLines;

}  // namespace

namespace Tangram {

void logMsg(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(s_logMutex);
  s_logLines.emplace_back(buffer);
  std::fprintf(stderr, "[tangram] %s\n", buffer);
}

}  // namespace Tangram

namespace nTestMap {

std::vector<std::string> loggedLines() {
  std::lock_guard<std::mutex> lock(s_logMutex);
  return s_logLines;
}

size_t countLogged(const std::string& fragment) {
  std::lock_guard<std::mutex> lock(s_logMutex);
  size_t count = 0;
  for (const auto& line : s_logLines) count += line.find(fragment) != std::string::npos ? 1 : 0;
  return count;
}

void clearLog() {
  std::lock_guard<std::mutex> lock(s_logMutex);
  s_logLines.clear();
}

}  // namespace nTestMap
