// The renderer layer's host hooks for a fuzz target: its log goes nowhere.
#pragma once

#include "tangram/log.h"
#include "tangram/platform.h"

namespace Tangram {
void logMsg(const char*, ...) {}
void logWarning(const char*, ...) {}
void setCurrentThreadPriority(int) {}
void initGLExtensions() {}
}  // namespace Tangram
