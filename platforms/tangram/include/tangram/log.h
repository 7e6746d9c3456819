// The renderer layer's log output. The host supplies the definition (the map canvas routes it
// to the application log); tests may supply their own.
#pragma once

namespace Tangram {

// printf-style; callable from any thread.
void logMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tangram
