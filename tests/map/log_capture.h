// The map tests' own `Tangram::logMsg` and `logWarning`: keeps every line the renderer layer logs, so a test can
// check that bad input gave one clear line, and echoes it to the standard error stream.
#pragma once

#include <string>
#include <vector>

namespace nTestMap {

std::vector<std::string> loggedLines();
// How many logged lines contain `fragment`.
size_t countLogged(const std::string& fragment);
// How many of them were logged as warnings.
size_t countWarnings(const std::string& fragment);
void clearLog();

}  // namespace nTestMap
