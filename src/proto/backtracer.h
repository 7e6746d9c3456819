// Symbolised stack traces of the calling thread, one "[BACKTRACE] " line per frame, handed
// to a line sink that the application installs at start-up. Symbols, files and lines come
// from the program's own debugging information.
#pragma once

#include <functional>
#include <string>

// Call once, before any other thread exists. The sink must be callable from any thread.
void backtracerInit(std::string const& executableName, std::function<void(const char*)> sink);
// Writes the trace, its first line being this function's own frame. Returns 0 without a
// sink (nothing written), otherwise what the stack walk returns.
int backtracerDump();
